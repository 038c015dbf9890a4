#pragma once

#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class TADOConnection;
class TObject;

// The data-access runtime. A start-up procedure of the application readies
// it (the SQLite driver must be there) and the application's shutdown
// releases it: connections still open are closed, counts still running are
// stopped, and no Qt SQL connection of ours is left behind.
namespace DataAccess {

bool Ready();
// Raises an Exception, saying why, when connections cannot be made.
void CheckReady();

// A Qt SQL connection name no other connection of the process uses.
QString NewConnectionName(const char* purpose);

// Connections alive, for shutdown.
void Register(TADOConnection* connection);
void Unregister(TADOConnection* connection);

// How to count a table's rows in bounded steps: with a key, each step skips
// a chunk of keys in one short statement, so no read lock is held for long
// and cancelling takes effect between steps. Without one, countAll counts
// in a single statement.
struct CountQuery {
    QString countAll;   // SELECT count(*) FROM t
    QString firstChunk; // SELECT key FROM t ORDER BY key LIMIT 1 OFFSET ?
    QString nextChunk;  // SELECT key FROM t WHERE (key) > (?) ORDER BY key LIMIT 1 OFFSET ?
    QString countAfter; // SELECT count(*) FROM t WHERE (key) > (?)
    int keyColumns = 0;
};
using CancelFlag = std::shared_ptr<std::atomic_bool>;

// What a count by key passes on its way: the key of every Spacing-th
// record, keys[i] that of record number (i + 1) * Spacing. A jump reads
// from the nearest of them instead of skipping every record before it.
struct RecordMarks {
    static constexpr qint64 Spacing = 4096;
    std::vector<QVariantList> keys;
};

// Counts through `db`; -1 once `cancel` is set. Raises EDatabaseError.
// Fills `marks` when given and the count goes by key.
qint64 CountRows(const QSqlDatabase& db, const CountQuery& query, const std::atomic_bool& cancel,
                 RecordMarks* marks = nullptr);

// Counts on a worker thread, over a read-only connection of its own to
// `file`, and calls `done` on the GUI thread, unless `receiver` is gone or
// `cancel` was set by then. done(-1): the count could not be made.
void CountInBackground(const QString& file, const QString& connectOptions, CountQuery query,
                       CancelFlag cancel, QObject* receiver,
                       std::function<void(qint64, RecordMarks)> done);

// Held for the length of a write through one of our connections: counts
// running in the background pause between their steps meanwhile, so the
// write never waits for a reader's lock (nor sleeps in the busy handler).
class WriteGate {
  public:
    WriteGate();
    ~WriteGate();
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;
};

// Runs `call` on `context`'s thread in a turn of the event loop after the
// events already posted, repaints included, have been handled: for work the
// first screen does not need. Nothing runs when `context` is gone by then.
void AfterPendingEvents(QObject* context, std::function<void()> call);

// Reports the exception being handled (call it inside a catch block) through
// the application, or on standard error when there is none: for the places
// that must go on after a failure, such as a destructor.
void ReportCurrentException(TObject* sender);

// The application's shutdown step (registered by this runtime).
void Shutdown();

} // namespace DataAccess
