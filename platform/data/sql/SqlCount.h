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

// Runs one counting statement with `values` bound and hands back its first
// row, or nothing when it has none; raises EDatabaseError. For an engine
// whose statements do not go through Qt SQL.
using CountStatement =
    std::function<std::optional<QVariantList>(const QString& sql, const QVariantList& values)>;

// The same count one statement at a time: each Step skips `chunk` keys, or
// counts what is left; true once Total is the count. Raises EDatabaseError.
class CountStepper {
  public:
    // `marks`: filled with the key of every chunk-th record passed; `gated`:
    // each step waits for writes in progress (off the GUI thread only).
    CountStepper(const QSqlDatabase& db, CountSteps steps, qint64 chunk,
                 RecordMarks* marks = nullptr, bool gated = false);
    // On an engine's own connection: `open` tells whether it still is,
    // `ready` whether a step may run now (false while another statement
    // waits on it).
    CountStepper(CountStatement run, std::function<bool()> open, std::function<bool()> ready,
                 CountSteps steps, qint64 chunk);
    bool Step();
    qint64 Total() const { return total_; }
    bool IsOpen() const { return open_(); }
    bool Ready() const { return !ready_ || ready_(); }
    // Keys skipped by one step on the GUI thread's own connection: a few
    // milliseconds.
    static constexpr qint64 StepChunk = 20000;

  private:
    qint64 single(const QString& sql, const QVariantList& values) const;

    CountStatement run_;
    std::function<bool()> open_;
    std::function<bool()> ready_;
    CountSteps steps_;
    qint64 chunk_;
    QVariantList last_;
    qint64 total_ = 0;
    bool done_ = false;
    RecordMarks* marks_;
    bool gated_;
};

// A table's count on its own connection `db`, one short step per turn of the
// event loop, so the window stays live; the first step comes after the first
// paint. `done` hears the count (-1 when it cannot be made) unless `cancel`
// is set first. The steps hold the stepper handed back weakly: whoever keeps
// it keeps the count going.
std::shared_ptr<CountStepper> CountInSteps(const QSqlDatabase& db, const CountSteps& steps,
                                           CancelFlag cancel, QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done);
// The same through a stepper of the caller's (CountStepper::StepChunk keys
// a step).
std::shared_ptr<CountStepper> CountInSteps(std::shared_ptr<CountStepper> counting,
                                           CancelFlag cancel, QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done);

// A table's count off the GUI thread, on a connection `reader` opens for it,
// started once the first screen is painted; `done` hears the count and the
// keys it passed through the event loop.
void CountInBackground(std::function<QSqlDatabase(const QString& name)> reader,
                       const CountSteps& steps, CancelFlag cancel, QObject* receiver,
                       std::function<void(qint64, RecordMarks)> done);

} // namespace Data
