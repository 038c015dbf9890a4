// SPDX-License-Identifier: MIT
#include "SqlCount.h"

#include "DataAccess.h"
#include "PendingEvents.h"
#include "Wait.h"

#include <optional>

namespace Data {
namespace {

// Keys skipped by one counting step: about a tenth of a millisecond of
// reading, which is also the longest a write waits for a count.
constexpr qint64 kCountChunk = RecordMarks::Spacing;
// The same on the GUI thread's own connection: a few milliseconds.
constexpr qint64 kStepChunk = 20000;

} // namespace

std::shared_ptr<CountStepper> CountInSteps(const QSqlDatabase& db, const CountSteps& steps,
                                           CancelFlag cancel, QObject* receiver,
                                           std::function<void(qint64, RecordMarks)> done) {
    auto counting = std::make_shared<CountStepper>(db, steps, kStepChunk);
    auto step = std::make_shared<std::function<void()>>();
    *step = [kept = std::weak_ptr<CountStepper>(counting), cancel, receiver, done = std::move(done),
             weak = std::weak_ptr<std::function<void()>>(step)] {
        const std::shared_ptr<CountStepper> stepper = kept.lock();
        if (*cancel || !stepper || !stepper->IsOpen())
            return;
        // A statement on this connection waits: the step comes after it.
        if (Wait::Waiting()) {
            if (const auto again = weak.lock())
                Wait::AfterWaits(receiver, [again] { (*again)(); });
            return;
        }
        bool finished = true;
        qint64 count = -1;
        try {
            finished = stepper->Step();
            count = stepper->Total();
        } catch (const EDatabaseError&) {
            count = -1; // the count stays unknown; the records are unaffected
        }
        if (!finished) {
            if (const auto next = weak.lock())
                QMetaObject::invokeMethod(
                    receiver, [next] { (*next)(); }, Qt::QueuedConnection);
            return;
        }
        if (!*cancel)
            done(count, RecordMarks());
    };
    // The step holds itself alive until the count ends or is cancelled;
    // the first one comes after the first paint.
    AfterPendingEvents(receiver, [step] { (*step)(); });
    return counting;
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
    : db_(db), steps_(std::move(steps)), chunk_(chunk), marks_(marks), gated_(gated) {}

QSqlQuery CountStepper::prepared(const QString& sql) const {
    QSqlQuery statement(db_);
    statement.setForwardOnly(true);
    if (!statement.prepare(sql))
        throw fail(statement);
    return statement;
}

EDatabaseError CountStepper::fail(const QSqlQuery& query) {
    return EDatabaseError(
        QStringLiteral("Cannot count the records: %1").arg(query.lastError().databaseText()),
        EDatabaseError::Kind::Other, query.lastError().nativeErrorCode());
}

qint64 CountStepper::single(QSqlQuery& statement) {
    if (!statement.exec())
        throw fail(statement);
    const qint64 value = statement.next() ? statement.value(0).toLongLong() : 0;
    statement.finish();
    return value;
}

bool CountStepper::Step() {
    if (done_)
        return true;
    // Between writes only (see DataAccess::CountStep), on a connection of its own.
    std::optional<DataAccess::CountStep> gate;
    if (gated_)
        gate.emplace();
    if (steps_.keyColumns == 0) {
        QSqlQuery all = prepared(steps_.countAll);
        total_ = single(all);
        done_ = true;
        return true;
    }
    QSqlQuery step = prepared(last_.isEmpty() ? steps_.firstChunk : steps_.nextChunk);
    int bound = 0;
    for (const QVariant& key : last_)
        step.bindValue(bound++, key);
    step.bindValue(bound, chunk_ - 1);
    if (!step.exec())
        throw fail(step);
    if (step.next()) {
        last_.clear();
        for (int i = 0; i < steps_.keyColumns; ++i)
            last_.append(step.value(i));
        step.finish();
        total_ += chunk_;
        if (marks_)
            marks_->keys.push_back(last_);
        return false;
    }
    step.finish();
    // Fewer than a chunk left: count them.
    QSqlQuery rest = prepared(last_.isEmpty() ? steps_.countAll : steps_.countAfter);
    for (int i = 0; i < last_.size(); ++i)
        rest.bindValue(i, last_.at(i));
    total_ += single(rest);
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
