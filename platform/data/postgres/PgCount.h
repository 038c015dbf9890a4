// SPDX-License-Identifier: MIT
#pragma once

#include "PgSession.h"
#include "Provider.h"
#include "SqlCount.h"
#include "SqlStatements.h"

#include <QSqlError>
#include <functional>
#include <memory>
#include <optional>

namespace Postgres {

// A table's count on the server, in short steps that pass the marks a jump
// reads from (Data::RecordMarks): on the table's one connection, whose
// password is not kept for a second one, so each step must leave it soon.
//
// By key, a step walks five marks down the key's index in one statement.
// By row position (a table without a key), a step counts one range of the
// table's pages, which the server reads by position without a sort of the
// whole table, and numbers the rows of that range alone. Data::CountInSteps
// runs it.
class Count : public Data::SteppedCount {
  public:
    // Runs one statement on the table's connection, as PostgresProvider::Run.
    using Run = std::function<std::optional<QSqlError>(
        const QString& sql, const QVariantList& values, const Session::Row& row)>;

    // `dialect`: how names are quoted and key columns read, as a page does.
    Count(const Data::TableSchema& schema, const Data::SqlDialect& dialect, Run run);

    bool Step() override;
    qint64 Total() const override { return total_; }
    Data::RecordMarks TakeMarks() override { return std::move(marks_); }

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

} // namespace Postgres
