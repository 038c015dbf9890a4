// SPDX-License-Identifier: MIT
#pragma once

#include "Provider.h"
#include "SqlStatements.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace Data {

// Counts through `db` in the steps given; -1 once `cancel` is set. Raises
// EDatabaseError. Fills `marks` when given and the count goes by key.
qint64 CountRows(const QSqlDatabase& db, const CountSteps& steps, const std::atomic_bool& cancel,
                 RecordMarks* marks = nullptr);

// A count made one short statement at a time, on a connection the table's
// reads use too.
class SteppedCount {
  public:
    virtual ~SteppedCount() = default;
    // True once Total is the count. Raises EDatabaseError.
    virtual bool Step() = 0;
    virtual qint64 Total() const = 0;
    // Its connection is still open.
    virtual bool IsOpen() const { return true; }
    // The marks passed so far.
    virtual RecordMarks TakeMarks() { return {}; }
};

// Runs one counting statement with `values` bound and hands back its first
// row, or nothing when it has none; raises EDatabaseError.
using CountStatement =
    std::function<std::optional<QVariantList>(const QString& sql, const QVariantList& values)>;

// The same count through Qt SQL: each Step skips `chunk` keys, or counts
// what is left.
class CountStepper : public SteppedCount {
  public:
    // `marks`: filled with the key of every chunk-th record passed; `gated`:
    // each step waits for writes in progress (off the GUI thread only).
    CountStepper(const QSqlDatabase& db, CountSteps steps, qint64 chunk,
                 RecordMarks* marks = nullptr, bool gated = false);
    bool Step() override;
    qint64 Total() const override { return total_; }
    bool IsOpen() const override { return open_(); }
    // Keys skipped by one step on the GUI thread's own connection: a few
    // milliseconds.
    static constexpr qint64 StepChunk = 20000;

  private:
    qint64 single(const QString& sql, const QVariantList& values) const;

    CountStatement run_;
    std::function<bool()> open_;
    CountSteps steps_;
    qint64 chunk_;
    QVariantList last_;
    qint64 total_ = 0;
    bool done_ = false;
    RecordMarks* marks_;
    bool gated_;
};

// Runs `count` one step per turn of the event loop, so the window stays
// live; the first step comes after the first paint, and a step waits for a
// statement waiting on the connection. `done` hears the count (-1 when it
// cannot be made) and its marks unless `cancel` is set first or `receiver`
// is gone. The steps hold the count handed back weakly: whoever keeps it
// keeps the count going.
std::shared_ptr<SteppedCount> CountInSteps(std::shared_ptr<SteppedCount> count, CancelFlag cancel,
                                           QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done);
// The same through Qt SQL on the table's own connection `db`
// (CountStepper::StepChunk keys a step).
std::shared_ptr<SteppedCount> CountInSteps(const QSqlDatabase& db, const CountSteps& steps,
                                           CancelFlag cancel, QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done);

// A table's count off the GUI thread, on a connection `reader` opens for it,
// started once the first screen is painted; `done` hears the count and the
// keys it passed through the event loop.
void CountInBackground(std::function<QSqlDatabase(const QString& name)> reader,
                       const CountSteps& steps, CancelFlag cancel, QObject* receiver,
                       std::function<void(qint64, RecordMarks)> done);

} // namespace Data
