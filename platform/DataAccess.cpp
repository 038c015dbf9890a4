/*
 * Runs the process-wide side of database access: start-up and shutdown, connection names, and row
 * counts that stay out of the way of writes. A background count works on its own thread in short
 * steps, each inside a CountStep, while a write holds a WriteGate; the two meet in one shared
 * Gate. Count results go back through the hub, an object on the GUI thread, so their callbacks do
 * not run on the worker. Runtime has no lock, so its lists belong to the GUI thread. startup must
 * precede a background count, and Shutdown joins the workers before it deletes the hub.
 */
#include "DataAccess.h"

#include "ADOConnection.h"
#include "Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>

namespace DataAccess {
namespace {

constexpr const char* kDriver = "QSQLITE";
constexpr const char* kNamePrefix = "tolvane-";
// Keys skipped by one counting step: about a tenth of a millisecond of
// reading, which is also the longest a write waits for the count.
constexpr qint64 kCountChunk = RecordMarks::Spacing;

// Writers in progress and the count step in progress, across the process.
struct Gate {
    // Guards both counters. Each decrement is followed by notify_all on `changed`, because a
    // waiting writer and a waiting count step sleep on the same condition.
    std::mutex mutex;
    std::condition_variable changed;
    int writers = 0;
    int steps = 0;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

// One step of a count, taken only while no write is in progress.
class CountStep {
  public:
    // Waits on writers alone, so count steps of several threads may overlap. The step is
    // registered under the same lock that saw no writer, which leaves no gap for a write to slip
    // into.
    CountStep() {
        Gate& g = gate();
        std::unique_lock lock(g.mutex);
        g.changed.wait(lock, [&g] { return g.writers == 0; });
        ++g.steps;
    }
    ~CountStep() {
        Gate& g = gate();
        {
            std::lock_guard lock(g.mutex);
            --g.steps;
        }
        g.changed.notify_all();
    }
    CountStep(const CountStep&) = delete;
    CountStep& operator=(const CountStep&) = delete;
};

// Posted below the priority of repaints, so it comes after them.
class DeferredCall : public QEvent {
  public:
    // The event type is registered once, on first use, and Hub::event compares against the same
    // number.
    static QEvent::Type kind() {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    DeferredCall(QPointer<QObject> context, std::function<void()> call)
        : QEvent(kind()), context_(std::move(context)), call_(std::move(call)) {}
    // A timer of its own, so the call comes in the event loop's next turn,
    // after the one that painted.
    void run() {
        if (!context_)
            return;
        // The context owns the timer, so destroying the context before the timer fires also drops
        // the call.
        auto* timer = new QTimer(context_.data());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, context_.data(), [timer, call = call_] {
            timer->deleteLater();
            call();
        });
        timer->start(0);
    }

  private:
    QPointer<QObject> context_;
    std::function<void()> call_;
};

class Hub : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() != DeferredCall::kind())
            return QObject::event(event);
        static_cast<DeferredCall*>(event)->run();
        return true;
    }
};

// Holds what Shutdown must release. Worker threads don't touch it: they capture the hub pointer
// and their flag when they are created.
struct Runtime {
    bool started = false;
    bool driverAvailable = false;
    QObject* hub = nullptr; // lives on the GUI thread; results are delivered through it
    QList<QThread*> workers;
    QList<CancelFlag> cancels;
    QList<TADOConnection*> connections;
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

// Atomic because count workers draw names on their own threads.
std::atomic<quint64> nameCounter{0};

void startup() {
    Runtime& r = runtime();
    r.driverAvailable = QSqlDatabase::isDriverAvailable(QString::fromLatin1(kDriver));
    if (r.driverAvailable) {
        // Loads the driver's plugin now, with the application, rather than
        // on the way to the first table shown.
        const QString probe = NewConnectionName("driver");
        // The returned handle is dropped at once, since removeDatabase expects no handle of that
        // connection to be left.
        QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), probe);
        QSqlDatabase::removeDatabase(probe);
    }
    // A second start-up after Shutdown makes a new hub, while a repeated one without it keeps the
    // hub that running workers point to.
    if (!r.hub)
        r.hub = new Hub;
    r.started = true;
}

// Registered from the library itself, so every executable that links the
// platform gets the runtime with Application->Initialize.
const bool registered = [] {
    TApplication::RegisterInitProc({"data access", startup, Shutdown});
    return true;
}();

[[noreturn]] void fail(const QSqlQuery& query) {
    throw EDatabaseError(
        QStringLiteral("Cannot count the records: %1").arg(query.lastError().databaseText()));
}

} // namespace

bool Ready() {
    const Runtime& r = runtime();
    return r.started && r.driverAvailable;
}

void CheckReady() {
    const Runtime& r = runtime();
    if (!r.started)
        throw Exception(QStringLiteral(
            "The data-access runtime is not initialized (Application->Initialize was not called)"));
    if (!r.driverAvailable)
        throw Exception(QStringLiteral("The SQLite database driver (%1) is not installed")
                            .arg(QString::fromLatin1(kDriver)));
}

// The number alone makes the name unique, and the shared prefix is how Shutdown recognizes the
// connections to remove.
QString NewConnectionName(const char* purpose) {
    return QStringLiteral("%1%2-%3")
        .arg(QString::fromLatin1(kNamePrefix), QString::fromLatin1(purpose))
        .arg(++nameCounter);
}

void ReportCurrentException(TObject* sender) {
    if (Application) {
        Application->HandleException(sender);
        return;
    }
    try {
        // Rethrows the exception in flight to learn its type. Outside a catch block there is none,
        // and the bare throw would end the program.
        throw;
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    } catch (...) {
        qWarning("unknown exception");
    }
}

void Register(TADOConnection* connection) {
    runtime().connections.append(connection);
}

void Unregister(TADOConnection* connection) {
    runtime().connections.removeAll(connection);
}

// Announces the writer before waiting, so no new step can start and the wait lasts for the steps
// already running at most. Writers don't exclude each other here. A thread holding this gate must
// not call CountRows: its CountStep would wait for the very writer that is waiting for it.
WriteGate::WriteGate() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    ++g.writers;
    g.changed.wait(lock, [&g] { return g.steps == 0; });
}

WriteGate::~WriteGate() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        --g.writers;
    }
    g.changed.notify_all();
}

void AfterPendingEvents(QObject* context, std::function<void()> call) {
    Runtime& r = runtime();
    // The hub can only stand in when the context shares its thread. Otherwise the call is queued
    // straight to the context, in ordinary posting order.
    QObject* target = r.hub && context->thread() == r.hub->thread() ? r.hub : nullptr;
    if (!target) {
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
        return;
    }
    QCoreApplication::postEvent(target, new DeferredCall(context, std::move(call)),
                                Qt::LowEventPriority - 1);
}

// With a key, hops from chunk to chunk and then counts the remainder. For 10000 rows the steps
// land on records 4096 and 8192, the third finds nothing, and countAfter adds 1808. With exactly
// 4096 rows the second step finds nothing and the remainder is 0.
qint64 CountRows(const QSqlDatabase& db, const CountQuery& query, const std::atomic_bool& cancel,
                 RecordMarks* marks) {
    const auto prepared = [&db](const QString& sql) {
        QSqlQuery statement(db);
        statement.setForwardOnly(true);
        if (!statement.prepare(sql))
            fail(statement);
        return statement;
    };
    // A single count holds the gate for its whole run, so a table without a key makes a writer
    // wait until it is finished.
    const auto single = [](QSqlQuery& statement) {
        const CountStep step;
        if (!statement.exec())
            fail(statement);
        const qint64 value = statement.next() ? statement.value(0).toLongLong() : 0;
        statement.finish();
        return value;
    };
    if (query.keyColumns == 0) {
        QSqlQuery all = prepared(query.countAll);
        return cancel ? -1 : single(all);
    }
    QSqlQuery first = prepared(query.firstChunk);
    QSqlQuery next = prepared(query.nextChunk);
    qint64 total = 0;
    QVariantList last;
    while (!cancel) {
        QSqlQuery& step = last.isEmpty() ? first : next;
        int bound = 0;
        for (const QVariant& key : last)
            step.bindValue(bound++, key);
        // The offset follows the key values. Skipping 4095 keys lands on the 4096th, which is why
        // a hit is worth a full chunk.
        step.bindValue(bound, kCountChunk - 1);
        bool more = false;
        {
            const CountStep gated;
            if (!step.exec())
                fail(step);
            more = step.next();
            if (more) {
                last.clear();
                for (int i = 0; i < query.keyColumns; ++i)
                    last.append(step.value(i));
            }
            // Finished while the gate is still held, so that the statement's read lock is gone
            // before a waiting write goes ahead.
            step.finish();
        }
        if (more) {
            total += kCountChunk;
            if (marks)
                marks->keys.push_back(last);
            continue;
        }
        // Fewer than a chunk left: count them.
        QSqlQuery rest = prepared(last.isEmpty() ? query.countAll : query.countAfter);
        for (int i = 0; i < last.size(); ++i)
            rest.bindValue(i, last.at(i));
        return total + single(rest);
    }
    return -1;
}

// Without a started runtime it returns and `done` is not called. The flag is shared by the caller,
// the worker and the list that Shutdown walks.
void CountInBackground(const QString& file, const QString& connectOptions, CountQuery query,
                       CancelFlag cancel, QObject* receiver,
                       std::function<void(qint64, RecordMarks)> done) {
    Runtime& r = runtime();
    if (!r.started || !r.hub)
        return;
    // Drops flags that nobody but this list still holds; their counts are over.
    r.cancels.removeIf([](const CancelFlag& flag) { return flag.use_count() == 1; });
    r.cancels.append(cancel);
    QObject* hub = r.hub;
    QThread* worker =
        QThread::create([file, connectOptions, query = std::move(query), cancel, hub,
                         receiver = QPointer<QObject>(receiver), done = std::move(done)] {
            qint64 count = -1;
            RecordMarks marks;
            const QString name = NewConnectionName("count");
            {
                // The inner scope destroys this handle before removeDatabase below. The connection
                // is opened and used on this thread alone, as Qt SQL requires.
                QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), name);
                db.setDatabaseName(file);
                db.setConnectOptions(connectOptions);
                if (db.open()) {
                    try {
                        count = CountRows(db, query, *cancel, &marks);
                    } catch (const EDatabaseError&) {
                        // A count that cannot be made leaves the count unknown;
                        // the records themselves are read on their own.
                        count = -1;
                    }
                    db.close();
                }
            }
            QSqlDatabase::removeDatabase(name);
            if (*cancel)
                return;
            QMetaObject::invokeMethod(
                hub,
                [receiver, cancel, done, count, marks = std::move(marks)] {
                    // Tested again on the GUI thread, because the receiver may have gone or the
                    // flag been set while the result was queued.
                    if (receiver && !*cancel)
                        done(count, count < 0 ? RecordMarks() : marks);
                },
                Qt::QueuedConnection);
        });
    r.workers.append(worker);
    // With the hub as context the cleanup is queued to the GUI thread, where the list may be
    // changed.
    QObject::connect(worker, &QThread::finished, hub, [worker] {
        runtime().workers.removeAll(worker);
        // The finished signal comes shortly before the thread has really ended, and deleting a
        // running QThread is fatal.
        worker->wait();
        delete worker;
    });
    worker->start(QThread::LowPriority);
}

void Shutdown() {
    Runtime& r = runtime();
    // Connections nobody deleted: their datasets are closed the way deleting
    // the connection closes them, so a pending edit is posted or reported.
    while (!r.connections.isEmpty()) {
        // Taken off the list before it is released, so each round shortens the list by itself.
        TADOConnection* connection = r.connections.takeLast();
        connection->release();
    }
    // All flags are set before the first wait, so the workers wind down together rather than one
    // after another.
    for (const CancelFlag& cancel : r.cancels)
        *cancel = true;
    r.cancels.clear();
    for (QThread* worker : std::as_const(r.workers)) {
        worker->wait();
        delete worker;
    }
    r.workers.clear();
    // Comes after the joins, when no worker can post to the hub any more. Results and cleanups
    // still queued for it vanish with it, so the workers deleted above are not deleted twice.
    delete r.hub;
    r.hub = nullptr;
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (!name.startsWith(QLatin1String(kNamePrefix)))
            continue;
        // Passing false fetches the connection without opening it.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    r.started = false;
}

} // namespace DataAccess
