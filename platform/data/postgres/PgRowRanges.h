// SPDX-License-Identifier: MIT
#pragma once

#include "PgSession.h"
#include "Provider.h"
#include "SqlStatements.h"

#include <functional>
#include <optional>

namespace Postgres {

// The table's size in pages now (binds the table's quoted name), and the
// row position before every row of a page, as a statement binds it.
QString PageCountStatement();
QString PageStart(qint64 page);

// The pages of a table paged by row position (ctid, a table without a key).
// The server finds a range of positions without a scan (a TID range scan),
// but no index holds them in order, so a read bounded on one side only
// sorts every row from there to the end of the table. Here each read asks
// for a few pages first, and for twice as many each time too few rows come
// back, until the range would pass the table's last page: that read is left
// open at the end, so that rows on pages added since are read too.
class RowRanges {
  public:
    // Runs a page's statement, handing back its rows in the statement's
    // order; raises EDatabaseError.
    using Read = std::function<QList<Data::Record>(const QString& sql, const QVariantList& values)>;
    // Runs a statement, calling `row` for each row; raises EDatabaseError.
    using Run = std::function<void(const QString& sql, const QVariantList& values,
                                   const Session::Row& row)>;

    // `statements`: the table's, kept by reference.
    RowRanges(const Data::TableSchema& schema, const Data::SqlDialect& dialect,
              const Data::SqlStatements& statements, Read read, Run run);

    // As TableAccess::Fetch.
    QList<Data::Record> Fetch(Data::Fetch how, const Data::Record* anchor, qint64 offset,
                              int limit);

    // The pages a read asks for first.
    static constexpr qint64 FirstSpan = 16;

  private:
    qint64 pageCount();
    QList<Data::Record> unbounded(Data::Fetch how, const Data::Record* anchor, qint64 offset,
                                  int limit);

    const Data::SqlStatements& statements_;
    Read read_;
    Run run_;
    QString qualified_; // the table's quoted name, as a value
    // The table's pages when last asked; reads past them ask again.
    qint64 pages_ = -1;
};

} // namespace Postgres
