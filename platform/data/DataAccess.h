// SPDX-License-Identifier: MIT
#pragma once

#include "Provider.h"

#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QObject;
class TADOConnection;
class TObject;

// The data-access runtime. A start-up procedure of the application readies
// it (the default provider's driver must be there) and the application's shutdown
// releases it: connections still open are closed, counts still running are
// stopped, and no Qt SQL connection of ours is left behind.
namespace DataAccess {

using Data::CancelFlag;

bool Ready();
// Raises an Exception, saying why, when connections cannot be made.
void CheckReady();

// A Qt SQL connection name no other connection of the process uses.
QString NewConnectionName(const char* purpose);

// Connections alive, for shutdown.
void Register(TADOConnection* connection);
void Unregister(TADOConnection* connection);

// Runs `task` on the runtime's pool of worker threads and calls `done` with
// its result on the GUI thread, unless `receiver` is gone or `cancel` was
// set by then. Shutdown sets every flag and waits for the tasks still
// running, so a task must look at `cancel` between bounded steps.
void RunInBackground(std::function<qint64()> task, CancelFlag cancel, QObject* receiver,
                     std::function<void(qint64)> done);

// Held for the length of a write through one of our connections: counts
// running in the background pause between their steps meanwhile, so the
// write never waits for a reader's lock (nor in the busy handler).
class WriteGate {
  public:
    WriteGate();
    ~WriteGate();
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;
};

// Held for one bounded step of a count: taken only while no write is in
// progress nor was in the last 2 ms, and what a write waits for at most.
class CountStep {
  public:
    CountStep();
    ~CountStep();
    CountStep(const CountStep&) = delete;
    CountStep& operator=(const CountStep&) = delete;
};

// The application's shutdown step (registered by this runtime).
void Shutdown();

} // namespace DataAccess
