// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <functional>

// A start-up procedure and the shutdown step that undoes it. The layers that
// need one register it from their own files; the application object runs the
// start-up procedures in the order they were registered and, when it goes,
// the shutdown steps of those that ran, in reverse order.
struct TInitProc {
    const char* name;
    std::function<void()> startup;
    std::function<void()> shutdown;
};

void RegisterInitProc(TInitProc proc);

// Runs the start-up procedures, appending each one's shutdown step to
// shutdownSteps as soon as it ran, so that a later one that raises leaves
// the earlier ones to be undone.
void RunInitProcs(QList<std::function<void()>>& shutdownSteps);
