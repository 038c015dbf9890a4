// SPDX-License-Identifier: MIT
#include "PgCount.h"

#include "Exception.h"
#include "PgRowRanges.h"

#include <QStringList>

namespace Postgres {
namespace {

// Kept as text because it is joined into the SQL rather than bound.
const QString spacing = QString::number(Data::RecordMarks::Spacing);

} // namespace

// Only prepares statements; nothing reaches the server until Step. The schema's paging picks one
// of three ways to count, which Step later tells apart by rowPosition_ and keyColumns_.
Count::Count(const Data::TableSchema& schema, const Data::SqlDialect& dialect, Run run)
    : run_(std::move(run)) {
    // Built by joining pieces: a name may hold anything, a % too.
    QString table = dialect.quote(schema.name);
    if (!schema.schemaName.isEmpty())
        table = dialect.quote(schema.schemaName) + u'.' + table;
    // Bound as a value to the page count statement, whose cast to regclass parses it as an SQL
    // name, so it must stay quoted.
    qualified_ = table;
    countAll_ = QStringLiteral("SELECT pg_catalog.count(*) FROM ") + table;
    if (schema.paging == Data::Paging::RowKey) {
        rowPosition_ = true;
        pages_ = PageCountStatement();
        // Each row of the range numbered in position order; only the marks
        // come back, each with the range's count, and its last row.
        const QString head =
            QStringLiteral("SELECT tolvane_n, tolvane_total, ctid FROM (SELECT "
                           "pg_catalog.row_number() OVER (ORDER BY ctid) AS tolvane_n, "
                           "pg_catalog.count(*) OVER () AS tolvane_total, ctid FROM ") +
            table + QStringLiteral(" WHERE ctid >= ?::pg_catalog.tid");
        // The added parameter is the number of rows since the last mark in earlier ranges, so
        // marks stay evenly spaced across ranges. The range's last row comes back even when it is
        // no mark, because it carries the range's count.
        const QString tail = QStringLiteral(") AS tolvane_range WHERE (tolvane_n + ?) % ") +
                             spacing +
                             QStringLiteral(" = 0 OR tolvane_n = tolvane_total ORDER BY tolvane_n");
        // The placeholders are bound in textual order: start page, end page where there is one,
        // then the rows carried over. byPosition fills its values in that order.
        pageRange_ = head + QStringLiteral(" AND ctid < ?::pg_catalog.tid") + tail;
        pageTail_ = head + tail;
        return;
    }
    if (schema.paging != Data::Paging::PrimaryKey)
        return; // one count: there is no order to step along
    QStringList keys, names, outer, read;
    for (int k : schema.primaryKey) {
        const Data::ColumnSchema& column = schema.columns.at(k);
        // Plain aliases c1, c2 and so on need no quoting and cannot clash with each other,
        // whatever the key columns are called.
        const QString name = QStringLiteral("c") + QString::number(names.size() + 1);
        keys.append(dialect.quote(column.name));
        names.append(name);
        outer.append(QStringLiteral("tolvane_marks.") + name);
        // As a page reads the key, so that a mark equals a record's key.
        read.append(dialect.readAs ? dialect.readAs(column, name) : name);
    }
    // Above zero, this is what sends Step to byKey; it is also the number of values byKey reads
    // from each row.
    keyColumns_ = int(keys.size());
    const QString list = keys.join(QStringLiteral(", "));
    const QString tuple = u'(' + list + u')';
    const QString params = u'(' + QStringList(keys.size(), QStringLiteral("?")).join(u',') + u')';
    // OFFSET skips Spacing - 1 rows and LIMIT takes the next one, so a mark is the last row of its
    // block of Spacing rows. With fewer rows left nothing is returned, which ends the recursion.
    const QString order = QStringLiteral(" ORDER BY ") + list + QStringLiteral(" LIMIT 1 OFFSET ") +
                          QString::number(Data::RecordMarks::Spacing - 1);
    // A walk down the key's index: each mark is the key Spacing rows after
    // the one before, found in the index alone.
    const auto walk = [&](const QString& from) {
        // The tuple comparison follows the same column order as ORDER BY, so each step resumes
        // exactly after the previous mark for keys of several columns too. The recursion stops
        // once tolvane_n reaches MarksPerStep.
        return QStringLiteral("WITH RECURSIVE tolvane_marks(tolvane_n, ") +
               names.join(QStringLiteral(", ")) + QStringLiteral(") AS ((SELECT 1, ") + list +
               QStringLiteral(" FROM ") + table + from + order +
               QStringLiteral(") UNION ALL SELECT tolvane_marks.tolvane_n + 1, tolvane_next.* "
                              "FROM tolvane_marks CROSS JOIN LATERAL (SELECT ") +
               list + QStringLiteral(" FROM ") + table + QStringLiteral(" AS tolvane_rows WHERE ") +
               tuple + QStringLiteral(" > (") + outer.join(QStringLiteral(", ")) + u')' + order +
               QStringLiteral(") AS tolvane_next WHERE tolvane_marks.tolvane_n < ") +
               QString::number(MarksPerStep) + QStringLiteral(") SELECT ") +
               read.join(QStringLiteral(", ")) +
               QStringLiteral(" FROM tolvane_marks ORDER BY tolvane_n");
    };
    firstMarks_ = walk(QString());
    nextMarks_ = walk(QStringLiteral(" WHERE ") + tuple + QStringLiteral(" > ") + params);
    // Takes the same parameters as nextMarks_, one per key column, so last_ can be bound to
    // either.
    countAfter_ = countAll_ + QStringLiteral(" WHERE ") + tuple + QStringLiteral(" > ") + params;
}

// Turns a returned error into an exception, so the steps need no checks of their own; the server's
// error code is passed along.
void Count::run(const QString& sql, const QVariantList& values, const Session::Row& row) {
    if (const std::optional<QSqlError> error = run_(sql, values, row))
        throw EDatabaseError(
            QStringLiteral("Cannot count the records: %1").arg(error->databaseText().trimmed()),
            EDatabaseError::Kind::Other, error->nativeErrorCode());
}

bool Count::Step() {
    // Further calls after the end neither query the server nor add to the total.
    if (done_)
        return true;
    // A step that throws leaves done_ false, as it is set only after the step returns.
    const bool finished = rowPosition_ ? byPosition()
                          : keyColumns_ > 0
                              ? byKey()
                              : [this] {
                                    run(countAll_, {}, [this](const PGresult* result, int row) {
                                        total_ = Session::ValueAt(result, row, 0).toLongLong();
                                    });
                                    return true;
                                }();
    done_ = finished;
    return finished;
}

bool Count::byKey() {
    int found = 0;
    // last_ is empty until the first mark is found, so it also tells whether the walk starts at
    // the top of the table or after a key.
    run(last_.isEmpty() ? firstMarks_ : nextMarks_, last_,
        [this, &found](const PGresult* result, int row) {
            QVariantList key;
            for (int i = 0; i < keyColumns_; ++i)
                key.append(Session::ValueAt(result, row, i));
            marks_.keys.push_back(key);
            last_ = key;
            ++found;
        });
    // Each mark found stands for Spacing rows, the mark's own row included.
    total_ += found * Data::RecordMarks::Spacing;
    // A full set of marks may have more rows behind it. If the table ends exactly at the fifth
    // mark, the next step finds none and counts a rest of 0.
    if (found == MarksPerStep)
        return false;
    // Fewer than a mark's spacing of rows are left: count them.
    qint64 rest = 0;
    // With no mark at all the table holds fewer than Spacing rows, and the plain count covers it.
    run(last_.isEmpty() ? countAll_ : countAfter_, last_, [&rest](const PGresult* result, int row) {
        rest = Session::ValueAt(result, row, 0).toLongLong();
    });
    total_ += rest;
    return true;
}

bool Count::byPosition() {
    // The first step only asks for the table's size; ranges are counted from the second step on.
    if (pageCount_ < 0) {
        run(pages_, {qualified_}, [this](const PGresult* result, int row) {
            pageCount_ = Session::ValueAt(result, row, 0).toLongLong();
        });
        return false;
    }
    // The last range has no end: rows written on pages added meanwhile
    // are counted too.
    const bool last = nextPage_ + PagesPerStep >= pageCount_;
    QVariantList values{PageStart(nextPage_)};
    if (!last)
        values.append(PageStart(nextPage_ + PagesPerStep));
    // Were Spacing 1000 and 2500 rows counted so far, 500 would be bound, and row 500 of this
    // range would become the mark for row 3000.
    values.append(total_ % Data::RecordMarks::Spacing);
    // A range without rows returns nothing and so adds 0.
    qint64 inRange = 0;
    run(last ? pageTail_ : pageRange_, values, [this, &inRange](const PGresult* result, int row) {
        const qint64 number = Session::ValueAt(result, row, 0).toLongLong();
        inRange = Session::ValueAt(result, row, 1).toLongLong();
        // Leaves out the range's last row when it was returned only for its count.
        if ((total_ + number) % Data::RecordMarks::Spacing == 0)
            marks_.keys.push_back({Session::ValueAt(result, row, 2)});
    });
    // Added only after the rows are read, since the mark test above needs the total before this
    // range.
    total_ += inRange;
    nextPage_ += PagesPerStep;
    return last;
}

} // namespace Postgres
