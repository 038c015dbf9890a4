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

class QObject;

namespace Data {

// Counts through `db` in the steps given; -1 once `cancel` is set. Raises
// EDatabaseError. Fills `marks` when given and the count goes by key.
qint64 CountRows(const QSqlDatabase& db, const CountSteps& steps, const std::atomic_bool& cancel,
                 RecordMarks* marks = nullptr);

// The same count one statement at a time: each Step skips `chunk` keys, or
// counts what is left; true once Total is the count. Raises EDatabaseError.
class CountStepper {
  public:
    // `marks`: filled with the key of every chunk-th record passed; `gated`:
    // each step waits for writes in progress (off the GUI thread only).
    CountStepper(const QSqlDatabase& db, CountSteps steps, qint64 chunk,
                 RecordMarks* marks = nullptr, bool gated = false);
    bool Step();
    qint64 Total() const { return total_; }
    bool IsOpen() const { return db_.isOpen(); }

  private:
    QSqlQuery prepared(const QString& sql) const;
    static EDatabaseError fail(const QSqlQuery& query);
    static qint64 single(QSqlQuery& statement);

    QSqlDatabase db_;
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

// A table's count off the GUI thread, on a connection `reader` opens for it,
// started once the first screen is painted; `done` hears the count and the
// keys it passed through the event loop.
void CountInBackground(std::function<QSqlDatabase(const QString& name)> reader,
                       const CountSteps& steps, CancelFlag cancel, QObject* receiver,
                       std::function<void(qint64, RecordMarks)> done);

} // namespace Data
