// SPDX-License-Identifier: MIT
#include "PgRowRanges.h"

#include <algorithm>

namespace Postgres {
namespace {

// The page of a row position as the server spells it: "(page,item)".
std::optional<qint64> pageOf(const QVariant& position) {
    // For "(12,5)" this gives 12; text of another shape gives nullopt, and Fetch then reads
    // without a page bound.
    const QString text = position.toString();
    if (!text.startsWith(u'(') || !text.endsWith(u')'))
        return std::nullopt;
    bool ok = false;
    const qint64 page = QStringView(text).mid(1).split(u',').value(0).toLongLong(&ok);
    return ok && page >= 0 ? std::optional(page) : std::nullopt;
}

} // namespace

QString PageCountStatement() {
    // Size in bytes divided by the block size: 81920 bytes in blocks of 8192 are 10 pages. The
    // setting comes as text, hence the cast.
    return QStringLiteral("SELECT pg_catalog.pg_relation_size(?::pg_catalog.regclass) / "
                          "pg_catalog.current_setting('block_size')::pg_catalog.int8");
}

QString PageStart(qint64 page) {
    // Row items on a page are numbered from 1, so item 0 sorts before all of them.
    return QStringLiteral("(%1,0)").arg(page);
}

RowRanges::RowRanges(const Data::TableSchema& schema, const Data::SqlDialect& dialect,
                     const Data::SqlStatements& statements, Read read, Run run)
    : statements_(statements), read_(std::move(read)), run_(std::move(run)) {
    qualified_ = dialect.quote(schema.name);
    if (!schema.schemaName.isEmpty())
        qualified_ = dialect.quote(schema.schemaName) + u'.' + qualified_;
}

qint64 RowRanges::pageCount() {
    // The result stays in pages_ for later reads, which ask again only when their range would
    // reach past it.
    run_(PageCountStatement(), {qualified_}, [this](const PGresult* result, int row) {
        pages_ = Session::ValueAt(result, row, 0).toLongLong();
    });
    return pages_;
}

QList<Data::Record> RowRanges::Fetch(Data::Fetch how, const Data::Record* anchor, qint64 offset,
                                     int limit) {
    using F = Data::Fetch;
    const bool skip = how == F::After && offset > 0;
    const bool forward = how == F::First || how == F::Position || how == F::After;
    const bool anchored = how == F::After || how == F::Before;
    const bool offsetBound = how == F::Position || how == F::PositionFromEnd || skip;
    // Forward: the range's first page; backward: the page after its last.
    qint64 from = 0;
    if (anchored) {
        const std::optional<qint64> page = pageOf(anchor->key.value(0));
        if (!page)
            return unbounded(how, anchor, offset, limit);
        // A backward range ends after the anchor's page, so that rows before the anchor on that
        // page are included. From page 40 with a span of 16, forward is bounded at page 56 and
        // backward at page 25.
        from = forward ? *page : *page + 1;
    } else if (!forward) {
        from = pageCount();
    }
    // Forward, the table's pages as asked in this read, or once before.
    bool asked = false;
    if (forward && pages_ < 0) {
        pageCount();
        asked = true;
    }
    const QString sql = statements_.PageFetchWithin(how, skip);
    // Each try starts from the same place with a wider span and replaces the previous result, so
    // the offset keeps its meaning and no row is returned twice.
    for (qint64 span = FirstSpan;; span *= 2) {
        const qint64 bound = forward ? from + span : from - span;
        if (forward && bound >= pages_ && !asked) {
            // The table may have grown since the last read.
            asked = true;
            pageCount();
        }
        // For a first page of 100 pages, the bounds 16, 32 and 64 are tried; 128 passes the end
        // and the open read takes over. This also ends the loop for a table with too few rows.
        if (forward ? bound >= pages_ : bound <= 0)
            return unbounded(how, anchor, offset, limit);
        // The order matches the statement's placeholders: anchor, bound, limit, offset.
        QVariantList values;
        if (anchored)
            values.append(anchor->key.value(0));
        values.append(PageStart(bound));
        values.append(limit);
        if (offsetBound)
            values.append(offset);
        QList<Data::Record> records = read_(sql, values);
        // A full page settles the read; a short one may only mean that the range was too narrow.
        if (records.size() >= limit) {
            // Such statements return rows from the far end first, and callers get them in
            // ascending order.
            if (statements_.Descending(how))
                std::reverse(records.begin(), records.end());
            return records;
        }
    }
}

QList<Data::Record> RowRanges::unbounded(Data::Fetch how, const Data::Record* anchor, qint64 offset,
                                         int limit) {
    using F = Data::Fetch;
    const bool skip = how == F::After && offset > 0;
    // The same values as in Fetch without the page bound, for the statement that has no
    // placeholder for it.
    QVariantList values;
    if (how == F::After || how == F::Before)
        values.append(anchor->key.value(0));
    values.append(limit);
    if (how == F::Position || how == F::PositionFromEnd || skip)
        values.append(offset);
    // Here fewer rows than the limit are a final answer, as no page bound cut them off.
    QList<Data::Record> records = read_(statements_.PageFetch(how, skip), values);
    if (statements_.Descending(how))
        std::reverse(records.begin(), records.end());
    return records;
}

} // namespace Postgres
