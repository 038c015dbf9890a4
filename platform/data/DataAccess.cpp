#include "DataAccess.h"

#include "ADOConnection.h"
#include "Application.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace DataAccess {
namespace {

constexpr const char* kNamePrefix = "tolvane-";

struct Runtime {
    bool started = false;
    // Why the default provider cannot work here, or empty.
    QString providerMissing;
    QObject* hub = nullptr; // lives on the GUI thread; results are delivered through it
    // Counts run here at low priority, so that scrolling stays smooth.
    QThreadPool pool;
    QList<CancelFlag> cancels;
    QList<TADOConnection*> connections;
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

std::atomic<quint64> nameCounter{0};

void startup() {
    Runtime& r = runtime();
    r.providerMissing = Data::ProviderMissing(QString());
    r.pool.setThreadPriority(QThread::LowPriority);
    if (!r.hub)
        r.hub = new QObject;
    r.started = true;
}

// Registered from the library itself, so every executable that links the
// platform gets the runtime with Application->Initialize.
const bool registered = [] {
    TApplication::RegisterInitProc({"data access", startup, Shutdown});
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

void Shutdown() {
    Runtime& r = runtime();
    // Connections nobody deleted: their datasets are closed the way deleting
    // the connection closes them, so a pending edit is posted or reported.
    while (!r.connections.isEmpty()) {
        TADOConnection* connection = r.connections.takeLast();
        connection->release();
    }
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
