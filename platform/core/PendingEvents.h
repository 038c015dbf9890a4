// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QObject;

// Runs `call` on `context`'s thread in a turn of the event loop after the
// events already posted, repaints included, have been handled: for work the
// first screen does not need. Nothing runs when `context` is gone by then.
void AfterPendingEvents(QObject* context, std::function<void()> call);
