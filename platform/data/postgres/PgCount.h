// SPDX-License-Identifier: MIT
#pragma once

#include "PgSession.h"
#include "Provider.h"
#include "SqlStatements.h"

#include <QSqlError>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace Postgres {

// A table's count on the server, in short steps that pass the marks a jump
// reads from (Data::RecordMarks): on the table's one connection, whose
// password is not kept for a second one, so each step must leave it soon.
//
// By key, a step walks five marks down the key's index in one statement.
// By row position (a table without a key), a step counts one range of the
// table's pages, which the server reads by position without a sort of the
// whole table, and numbers the rows of that range alone.
class Count {
  public:
    // Runs one statement on the table's connection, as PostgresProvider::Run.
    using Run = std::function<std::optional<QSqlError>(
        const QString& sql, const QVariantList& values, const Session::Row& row)>;

    // `dialect`: how names are quoted and key columns read, as a page does.
    Count(const Data::TableSchema& schema, const Data::SqlDialect& dialect, Run run);

    // True once Total is the count. Raises EDatabaseError.
    bool Step();
    qint64 Total() const { return total_; }
    // The marks passed so far.
    Data::RecordMarks TakeMarks() { return std::move(marks_); }

    // Marks a keyed step passes; pages a step by row position counts.
    static constexpr int MarksPerStep = 5;
    static constexpr qint64 PagesPerStep = 256;

  private:
    bool byKey();
    bool byPosition();
    void run(const QString& sql, const QVariantList& values, const Session::Row& row);

    Run run_;
    int keyColumns_ = 0; // 0: by row position, or (paging by position) one count
    bool rowPosition_ = false;
    QString countAll_;
    QString firstMarks_, nextMarks_, countAfter_;
    QString pages_, pageRange_, pageTail_;
    QString qualified_; // the table's quoted name, as a value
    QVariantList last_; // the last mark's key
    qint64 total_ = 0;
    qint64 pageCount_ = -1;
    qint64 nextPage_ = 0;
    bool done_ = false;
    Data::RecordMarks marks_;
};

// Runs `count` one step per turn of the event loop, the first after the
// first paint; `done` hears the count (-1 when it cannot be made) and its
// marks unless `cancel` is set first or `receiver` is gone. The steps hold
// the count handed back weakly: whoever keeps it keeps the count going.
std::shared_ptr<Count> CountInSteps(std::shared_ptr<Count> count, Data::CancelFlag cancel,
                                    QObject* receiver,
                                    std::function<void(qint64, Data::RecordMarks)> done);

} // namespace Postgres
