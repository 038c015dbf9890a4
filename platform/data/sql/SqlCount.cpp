// SPDX-License-Identifier: MIT
#include "SqlCount.h"

#include "DataAccess.h"
#include "PendingEvents.h"
#include "Wait.h"

#include <QSqlRecord>
#include <optional>

namespace Data {
namespace {

// Keys skipped by one counting step: about a tenth of a millisecond of
// reading, which is also the longest a write waits for a count.
constexpr qint64 kCountChunk = RecordMarks::Spacing;

EDatabaseError failed(const QSqlQuery& query) {
    return EDatabaseError(
        QStringLiteral("Cannot count the records: %1").arg(query.lastError().databaseText()),
        EDatabaseError::Kind::Other, query.lastError().nativeErrorCode());
}

// A counting statement through Qt SQL on `db`.
CountStatement throughQt(const QSqlDatabase& db) {
    return [db](const QString& sql, const QVariantList& values) -> std::optional<QVariantList> {
        QSqlQuery statement(db);
        statement.setForwardOnly(true);
        if (!statement.prepare(sql))
            throw failed(statement);
        for (int i = 0; i < values.size(); ++i)
            statement.bindValue(i, values.at(i));
        if (!statement.exec())
            throw failed(statement);
        if (!statement.next()) {
            statement.finish();
            return std::nullopt;
        }
        QVariantList row;
        for (int i = 0, n = statement.record().count(); i < n; ++i)
            row.append(statement.value(i));
        statement.finish();
        return row;
    };
}

} // namespace

std::shared_ptr<SteppedCount> CountInSteps(const QSqlDatabase& db, const CountSteps& steps,
                                           CancelFlag cancel, QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done) {
    return CountInSteps(std::make_shared<CountStepper>(db, steps, CountStepper::StepChunk),
                        std::move(cancel), receiver, std::move(done));
}

std::shared_ptr<SteppedCount> CountInSteps(std::shared_ptr<SteppedCount> count, CancelFlag cancel,
                                           QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done) {
    auto step = std::make_shared<std::function<void()>>();
    *step = [kept = std::weak_ptr<SteppedCount>(count), cancel, receiver, done = std::move(done),
             weak = std::weak_ptr<std::function<void()>>(step)] {
        const std::shared_ptr<SteppedCount> counting = kept.lock();
        if (*cancel || !counting || !counting->IsOpen())
            return;
        // A statement waits for its answer (its wait runs the event loop):
        // the step comes after it, as the connection takes one at a time.
        if (Wait::Waiting()) {
            if (const auto again = weak.lock())
                Wait::AfterWaits(receiver, [again] { (*again)(); });
            return;
        }
        bool finished = true;
        qint64 total = -1;
        try {
            finished = counting->Step();
            total = counting->Total();
        } catch (const EDatabaseError&) {
            total = -1; // the count stays unknown; the records are unaffected
        }
        if (!finished) {
            if (const auto next = weak.lock())
                QMetaObject::invokeMethod(
                    receiver, [next] { (*next)(); }, Qt::QueuedConnection);
            return;
        }
        if (!*cancel)
            done(total, total < 0 ? RecordMarks() : counting->TakeMarks());
    };
    // The step holds itself alive until the count ends or is cancelled;
    // the first one comes after the first paint.
    AfterPendingEvents(receiver, [step] { (*step)(); });
    return count;
}

void CountInBackground(std::function<QSqlDatabase(const QString& name)> reader,
                       const CountSteps& steps, CancelFlag cancel, QObject* receiver,
                       std::function<void(qint64, RecordMarks)> done) {
    // Started once the first screen is painted, and delivered through the
    // event loop: an open returns as soon as its first page is in.
    AfterPendingEvents(receiver, [reader, steps, cancel, receiver, done = std::move(done)] {
        if (*cancel)
            return;
        auto marks = std::make_shared<RecordMarks>();
        DataAccess::RunInBackground(
            [reader, steps, cancel, marks]() -> qint64 {
                qint64 count = -1;
                const QString name = DataAccess::NewConnectionName("count");
                {
                    QSqlDatabase db = reader(name);
                    if (db.isOpen()) {
                        try {
                            count = CountRows(db, steps, *cancel, marks.get());
                        } catch (const EDatabaseError&) {
                            // A count that cannot be made leaves the count
                            // unknown; the records are read on their own.
                            count = -1;
                        }
                        db.close();
                    }
                }
                QSqlDatabase::removeDatabase(name);
                return count;
            },
            cancel, receiver,
            [done, marks](qint64 count) { done(count, count < 0 ? RecordMarks() : *marks); });
    });
}

CountStepper::CountStepper(const QSqlDatabase& db, CountSteps steps, qint64 chunk,
                           RecordMarks* marks, bool gated)
    : run_(throughQt(db)), open_([db] { return db.isOpen(); }), steps_(std::move(steps)),
      chunk_(chunk), marks_(marks), gated_(gated) {}

qint64 CountStepper::single(const QString& sql, const QVariantList& values) const {
    const std::optional<QVariantList> row = run_(sql, values);
    return row ? row->value(0).toLongLong() : 0;
}

bool CountStepper::Step() {
    if (done_)
        return true;
    // Between writes only (see DataAccess::CountStep), on a connection of its own.
    std::optional<DataAccess::CountStep> gate;
    if (gated_)
        gate.emplace();
    if (steps_.keyColumns == 0) {
        total_ = single(steps_.countAll, {});
        done_ = true;
        return true;
    }
    QVariantList values = last_;
    values.append(chunk_ - 1);
    if (const std::optional<QVariantList> row =
            run_(last_.isEmpty() ? steps_.firstChunk : steps_.nextChunk, values)) {
        last_ = row->mid(0, steps_.keyColumns);
        total_ += chunk_;
        if (marks_)
            marks_->keys.push_back(last_);
        return false;
    }
    // Fewer than a chunk left: count them.
    total_ += single(last_.isEmpty() ? steps_.countAll : steps_.countAfter, last_);
    done_ = true;
    return true;
}

qint64 CountRows(const QSqlDatabase& db, const CountSteps& steps, const std::atomic_bool& cancel,
                 RecordMarks* marks) {
    CountStepper stepper(db, steps, kCountChunk, marks, true);
    while (!cancel)
        if (stepper.Step())
            return stepper.Total();
    return -1;
}

} // namespace Data
