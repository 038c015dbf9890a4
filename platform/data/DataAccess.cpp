// SPDX-License-Identifier: MIT
#include "DataAccess.h"

#include "ADOConnection.h"
#include "InitProc.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace DataAccess {
namespace {

constexpr const char* kNamePrefix = "tolvane-";

} // namespace

// The runtime's state; the one maker of the badge that lets it release the
// connections nobody deleted.
class Runtime {
  public:
    void ReleaseConnections() {
        while (!connections.isEmpty())
            connections.takeLast()->Release({});
    }

    bool started = false;
    // Why the default provider cannot work here, or empty.
    QString providerMissing;
    QObject* hub = nullptr; // lives on the GUI thread; results are delivered through it
    // Counts run here at low priority, so that scrolling stays smooth.
    QThreadPool pool;
    QList<CancelFlag> cancels;
    QList<TADOConnection*> connections;
};

namespace {

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

std::atomic<quint64> nameCounter{0};

// Writers in progress and count steps in progress, across the process.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int writers = 0;
    int steps = 0;
    std::chrono::steady_clock::time_point lastWrite;
};

// A count waits this long after a write before its next step, so that a
// run of posts never waits for one: the count resumes when they pause.
constexpr std::chrono::milliseconds kQuietAfterWrite{2};

Gate& gate() {
    static Gate instance;
    return instance;
}

void startup() {
    Runtime& r = runtime();
    r.providerMissing = Data::ProviderMissing(QString());
    if (r.providerMissing.isEmpty())
        Data::PrepareProvider(QString());
    r.pool.setThreadPriority(QThread::LowPriority);
    if (!r.hub)
        r.hub = new QObject;
    r.started = true;
}

// Registered from the library itself, so every executable that links the
// platform gets the runtime with Application->Initialize.
const bool registered = [] {
    RegisterInitProc({"data access", startup, Shutdown});
    return true;
}();

} // namespace

bool Ready() {
    const Runtime& r = runtime();
    return r.started && r.providerMissing.isEmpty();
}

void CheckReady() {
    const Runtime& r = runtime();
    if (!r.started)
        throw Exception(QStringLiteral(
            "The data-access runtime is not initialized (Application->Initialize was not called)"));
    if (!r.providerMissing.isEmpty())
        throw Exception(r.providerMissing);
}

QString NewConnectionName(const char* purpose) {
    return QStringLiteral("%1%2-%3")
        .arg(QString::fromLatin1(kNamePrefix), QString::fromLatin1(purpose))
        .arg(++nameCounter);
}

void Register(TADOConnection* connection) {
    runtime().connections.append(connection);
}

void Unregister(TADOConnection* connection) {
    runtime().connections.removeAll(connection);
}

void RunInBackground(std::function<qint64()> task, CancelFlag cancel, QObject* receiver,
                     std::function<void(qint64)> done) {
    Runtime& r = runtime();
    if (!r.started || !r.hub)
        return;
    r.cancels.removeIf([](const CancelFlag& flag) { return flag.use_count() == 1; });
    r.cancels.append(cancel);
    QObject* hub = r.hub;
    r.pool.start([task = std::move(task), cancel, hub, receiver = QPointer<QObject>(receiver),
                  done = std::move(done)] {
        const qint64 result = task();
        if (*cancel)
            return;
        QMetaObject::invokeMethod(
            hub,
            [receiver, cancel, done, result] {
                if (receiver && !*cancel)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

WriteGate::WriteGate() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    ++g.writers;
    g.changed.wait(lock, [&g] { return g.steps == 0; });
}

// Wakes nobody: a count may not step before the quiet time after this
// write anyway, and looks again by itself then. Waking it here would cost
// every post a switch to the counting thread for nothing.
WriteGate::~WriteGate() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    --g.writers;
    g.lastWrite = std::chrono::steady_clock::now();
}

CountStep::CountStep() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    for (;;) {
        if (g.writers > 0) {
            g.changed.wait_for(lock, kQuietAfterWrite);
            continue;
        }
        const auto quiet = g.lastWrite + kQuietAfterWrite;
        if (std::chrono::steady_clock::now() >= quiet)
            break;
        g.changed.wait_until(lock, quiet);
    }
    ++g.steps;
}

CountStep::~CountStep() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        --g.steps;
    }
    g.changed.notify_all();
}

void Shutdown() {
    Runtime& r = runtime();
    // Connections nobody deleted: their datasets are closed the way deleting
    // the connection closes them, so a pending edit is posted or reported.
    r.ReleaseConnections();
    for (const CancelFlag& cancel : r.cancels)
        *cancel = true;
    r.cancels.clear();
    r.pool.waitForDone();
    delete r.hub;
    r.hub = nullptr;
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (!name.startsWith(QLatin1String(kNamePrefix)))
            continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    r.started = false;
}

} // namespace DataAccess
