// SPDX-License-Identifier: MIT
#include "SqlStatements.h"

namespace Data {

// Builds the SQL text for one table from its schema and an engine's dialect; nothing is run here.
// The constructor prepares quoted names, order clauses and select lists, and the methods join
// those pieces into statements with ? placeholders. Callers bind by position, so where() and
// AppendLocateValues must go through the same columns in the same order. Pages use a select list
// of their own, in which long texts may be cut and flags follow the columns, while single records
// and written rows come back in the plain layout of selectList_.
SqlStatements::SqlStatements(const TableSchema& schema, SqlDialect dialect)
    : schema_(schema), dialect_(std::move(dialect)) {
    table_ = dialect_.quote(schema_.name);
    if (!schema_.schemaName.isEmpty())
        table_ = dialect_.quote(schema_.schemaName) + u'.' + table_;
    for (const ColumnSchema& column : schema_.columns)
        columns_.append(dialect_.quote(column.name));
    // columns_ keeps the bare quoted names, which SET, WHERE and INSERT need; only the reading
    // side takes the dialect's expressions.
    QStringList read = columns_;
    if (dialect_.readAs)
        for (int i = 0; i < columns_.size(); ++i)
            read[i] = dialect_.readAs(schema_.columns.at(i), columns_.at(i));
    QStringList keys;
    switch (schema_.paging) {
    case Paging::RowKey:
        keys.append(schema_.rowKey);
        break;
    case Paging::PrimaryKey:
        for (int k : schema_.primaryKey)
            keys.append(columns_.at(k));
        break;
    // With no key to page by, sorting by all columns is what gives the offsets a repeatable order.
    case Paging::Position:
        keys = columns_;
        break;
    }
    const QStringList params(keys.size(), QStringLiteral("?"));
    keyList_ = keys.join(QStringLiteral(", "));
    keyTuple_ = u'(' + keyList_ + u')';
    keyParams_ = u'(' + params.join(QStringLiteral(", ")) + u')';
    // A bare name in ORDER BY may refer to an output column of the select list. Once readAs puts
    // expressions there, the table prefix makes the sort use the stored column, the same one the
    // key comparisons use.
    QStringList order = keys;
    if (dialect_.readAs)
        for (QString& key : order)
            key = table_ + u'.' + key;
    orderAsc_ = QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    // DESC applies to one term only, so it is repeated for each: keys a and b give "a DESC, b
    // DESC".
    orderDesc_ = QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(" DESC, ")) +
                 QStringLiteral(" DESC");
    selectList_ = read.join(QStringLiteral(", "));
    // The row key comes first in the result, which moves each table column one place to the right.
    if (schema_.paging == Paging::RowKey)
        selectList_ = schema_.rowKey + QStringLiteral(", ") + selectList_;
    select_ = QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + table_;
    // A page holds what a screen shows of a long text; the record is read
    // whole by its key when it becomes the current one.
    cut_ = QList<bool>(schema_.columns.size(), false);
    read_ = read;
    pageColumns_ = read;
    const bool bytes = dialect_.textStartBytes && dialect_.isText;
    // Primary key columns stay whole because their values find the row again. A table located by
    // all its values is not cut at all, since a shortened value would no longer match its row.
    if ((dialect_.textStart || bytes) && schema_.location != RowLocation::AllValues)
        for (int i = 0; i < columns_.size(); ++i)
            if (!schema_.primaryKey.contains(i)) {
                cut_[i] = true;
                // The one character beyond PageTextChars tells a longer text from one that fits
                // exactly.
                pageColumns_[i] = bytes ? dialect_.textStartBytes(read.at(i), PageTextBytes)
                                        : dialect_.textStart(read.at(i), PageTextChars + 1);
            }
    countAll_ = QStringLiteral("SELECT count(*) FROM ") + table_;
    const auto integer = [](TFieldType type) { return type == ftInteger || type == ftLargeint; };
    // Set only for a single integer key; KeyRange, CountBetween and CountBefore return an empty
    // text without it.
    integerKey_ = schema_.paging == Paging::RowKey
                      ? dialect_.integerRowKey
                      : schema_.paging == Paging::PrimaryKey && schema_.primaryKey.size() == 1 &&
                            integer(schema_.columns.at(schema_.primaryKey.front()).fieldType);
    // The list follows directly, so the dialect's text must bring its own spaces on both sides.
    // Sharing selectList_ lets a written row be read like a fetched one.
    returning_ = dialect_.returning + selectList_;
}

QString SqlStatements::Fetch(Data::Fetch how) const {
    // Here `how` makes no difference: each fetch is a limit and an offset, bound in that order.
    if (schema_.paging == Paging::Position)
        return select_ + orderAsc_ + QStringLiteral(" LIMIT ? OFFSET ?");
    switch (how) {
    case Data::Fetch::First:
        return select_ + orderAsc_ + QStringLiteral(" LIMIT ?");
    case Data::Fetch::Last:
        return select_ + orderDesc_ + QStringLiteral(" LIMIT ?");
    // The tuples compare column by column: after (1, 5) come (1, 6) and (2, 0). One value per key
    // column is bound first, then the limit.
    case Data::Fetch::After:
        return select_ + QStringLiteral(" WHERE ") + keyTuple_ + QStringLiteral(" > ") +
               keyParams_ + orderAsc_ + QStringLiteral(" LIMIT ?");
    // Descending order makes the limit keep the rows nearest the anchor; ascending, it would keep
    // the first rows of the table.
    case Data::Fetch::Before:
        return select_ + QStringLiteral(" WHERE ") + keyTuple_ + QStringLiteral(" < ") +
               keyParams_ + orderDesc_ + QStringLiteral(" LIMIT ?");
    case Data::Fetch::Position:
        return select_ + orderAsc_ + QStringLiteral(" LIMIT ? OFFSET ?");
    case Data::Fetch::PositionFromEnd:
        return select_ + orderDesc_ + QStringLiteral(" LIMIT ? OFFSET ?");
    }
    return {};
}

// Binds the key values, then the limit, then the offset. By position, the plain fetch already has
// an offset.
QString SqlStatements::FetchAfterSkipping() const {
    if (schema_.paging == Paging::Position)
        return Fetch(Data::Fetch::After);
    return select_ + QStringLiteral(" WHERE ") + keyTuple_ + QStringLiteral(" > ") + keyParams_ +
           orderAsc_ + QStringLiteral(" LIMIT ? OFFSET ?");
}

QString SqlStatements::PageFetch(Data::Fetch how, bool skipping, const QList<bool>& apart) const {
    const QString sql = skipping ? FetchAfterSkipping() : Fetch(how);
    // Swaps the select list by cutting off select_, so each text Fetch and FetchAfterSkipping
    // return must begin with exactly that.
    return pageSelect(apart) + sql.mid(select_.size());
}

// Adds a bound on the row key at the far end of the read, so the engine need not go past it. A
// page shorter than its limit may therefore mean only that the range held few keys, not that the
// table ended.
QString SqlStatements::PageFetchWithin(Data::Fetch how, bool skipping,
                                       const QList<bool>& apart) const {
    if (schema_.paging != Paging::RowKey)
        return PageFetch(how, skipping, apart);
    const QString& key = schema_.rowKey;
    QString where, tail;
    switch (how) {
    case Data::Fetch::First:
        where = key + QStringLiteral(" < ?");
        tail = orderAsc_ + QStringLiteral(" LIMIT ?");
        break;
    case Data::Fetch::Position:
        where = key + QStringLiteral(" < ?");
        tail = orderAsc_ + QStringLiteral(" LIMIT ? OFFSET ?");
        break;
    // Binds the anchor, then the bound, then the limit: 100, 200 and 50 read up to 50 rows with
    // keys 101 to 199.
    case Data::Fetch::After:
        where = key + QStringLiteral(" > ? AND ") + key + QStringLiteral(" < ?");
        tail = orderAsc_ +
               (skipping ? QStringLiteral(" LIMIT ? OFFSET ?") : QStringLiteral(" LIMIT ?"));
        break;
    // The anchor is bound before the bound here too. The lower bound is included, while the upper
    // bounds of the ascending reads are not, so ranges that meet at a key don't overlap.
    case Data::Fetch::Before:
        where = key + QStringLiteral(" < ? AND ") + key + QStringLiteral(" >= ?");
        tail = orderDesc_ + QStringLiteral(" LIMIT ?");
        break;
    case Data::Fetch::Last:
        where = key + QStringLiteral(" >= ?");
        tail = orderDesc_ + QStringLiteral(" LIMIT ?");
        break;
    case Data::Fetch::PositionFromEnd:
        where = key + QStringLiteral(" >= ?");
        tail = orderDesc_ + QStringLiteral(" LIMIT ? OFFSET ?");
        break;
    }
    return pageSelect(apart) + QStringLiteral(" WHERE ") + where + tail;
}

// Flags go after all the columns, so a column keeps its place in the result whether or not it has
// one. PageTextFlag computes their places and must follow the same order.
QString SqlStatements::pageSelect(const QList<bool>& apart) const {
    QStringList list = pageColumns_;
    for (int i = 0; i < read_.size(); ++i) {
        if (PageReadsApart(i, apart))
            list[i] = dialect_.textLeftOut(read_.at(i));
        if (PageTextFlag(i, apart) >= 0)
            list.append(dialect_.isText(read_.at(i)));
    }
    QString pageList = list.join(QStringLiteral(", "));
    if (schema_.paging == Paging::RowKey)
        pageList = schema_.rowKey + QStringLiteral(", ") + pageList;
    return QStringLiteral("SELECT ") + pageList + QStringLiteral(" FROM ") + table_;
}

// A list too short for `column`, such as an empty one, counts as false, so nothing is then read
// apart.
bool SqlStatements::PageReadsApart(int column, const QList<bool>& apart) const {
    return schema_.paging == Paging::RowKey && dialect_.textLeftOut && dialect_.isText &&
           cut_.value(column) && apart.value(column);
}

int SqlStatements::PageTextFlag(int column, const QList<bool>& apart) const {
    const auto flagged = [&](int i) {
        return cut_.value(i) &&
               (PageReadsApart(i, apart) || (dialect_.textStartBytes && dialect_.isText));
    };
    if (!flagged(column))
        return -1;
    // Flags stand in column order behind the row. With one row key column and three table columns,
    // of which 1 and 2 are flagged, column 2 has its flag at 1 + 3 + 1 = 5.
    int flag = RowKeyColumns() + int(columns_.size());
    for (int i = 0; i < column; ++i)
        flag += flagged(i);
    return flag;
}

// True when Fetch sorts backwards, so that rows arrive last one first.
bool SqlStatements::Descending(Data::Fetch how) const {
    if (schema_.paging == Paging::Position)
        return false;
    return how == Data::Fetch::Last || how == Data::Fetch::Before ||
           how == Data::Fetch::PositionFromEnd;
}

// The columns compared to find a row, without duplicates. Changed columns are included, so an
// update matches only while they still hold their original values. Primary key {0} with changed
// {2, 0} gives {0, 2}.
QList<int> SqlStatements::located(const QList<int>& changed) const {
    QList<int> used;
    switch (schema_.location) {
    case RowLocation::PrimaryKey:
        used = schema_.primaryKey;
        break;
    case RowLocation::RowKey:
        break;
    case RowLocation::AllValues:
        for (int i = 0; i < columns_.size(); ++i)
            used.append(i);
        break;
    }
    for (int i : changed)
        if (!used.contains(i))
            used.append(i);
    return used;
}

QString SqlStatements::where(const QList<int>& changed) const {
    QStringList terms;
    if (schema_.location == RowLocation::RowKey)
        terms.append(schema_.rowKey + QStringLiteral(" = ?"));
    for (int i : located(changed)) {
        // Key columns may use the dialect's plain comparison; the others can hold NULL, which an
        // ordinary = never matches. Either operator text must contain the placeholder, as one
        // value is bound per term.
        if (schema_.location == RowLocation::PrimaryKey && schema_.primaryKey.contains(i) &&
            !dialect_.keyEquals.isEmpty())
            terms.append(columns_.at(i) + dialect_.keyEquals);
        else if (dialect_.compareAs)
            terms.append(dialect_.compareAs(schema_.columns.at(i), columns_.at(i)) +
                         dialect_.nullSafeEquals);
        else
            terms.append(columns_.at(i) + dialect_.nullSafeEquals);
    }
    return QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

QVariantList SqlStatements::LocateValues(const Record& original, const QList<int>& changed) const {
    QVariantList values;
    AppendLocateValues(original, changed, values);
    return values;
}

void SqlStatements::AppendLocateValues(const Record& original, const QList<int>& changed,
                                       QVariantList& values) const {
    // The values of located(changed), in its order, without building it:
    // every post asks.
    values.reserve(values.size() + LocateValuesAtMost(changed));
    if (schema_.location == RowLocation::RowKey)
        values.append(original.key.value(0));
    const bool all = schema_.location == RowLocation::AllValues;
    const bool byKey = schema_.location == RowLocation::PrimaryKey;
    if (all)
        for (int i = 0; i < columns_.size(); ++i)
            values.append(original.values.value(i));
    if (byKey)
        for (int k : schema_.primaryKey)
            values.append(original.values.value(k));
    // Skips what is already listed and repeats within `changed`, as located() does: primary key
    // {0} with changed {2, 0, 2} appends the values of 0 and 2.
    for (qsizetype n = 0; n < changed.size(); ++n) {
        const int i = changed.at(n);
        const bool listed =
            all ? i >= 0 && i < columns_.size() : byKey && schema_.primaryKey.contains(i);
        if (!listed && !changed.first(n).contains(i))
            values.append(original.values.value(i));
    }
}

// An upper bound for reserving: it allows for a row key and counts overlapping columns twice.
qsizetype SqlStatements::LocateValuesAtMost(const QList<int>& changed) const {
    return 1 + changed.size() +
           (schema_.location == RowLocation::AllValues ? columns_.size()
                                                       : schema_.primaryKey.size());
}

QString SqlStatements::Locate() const {
    return select_ + where({});
}

QString SqlStatements::Insert(const QList<int>& columns) const {
    // An empty column list with empty VALUES is not standard SQL, so a row without values has its
    // own form.
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO ") + table_ + QStringLiteral(" DEFAULT VALUES") +
               returning_;
    QStringList names;
    for (int i : columns)
        names.append(columns_.at(i));
    const QStringList params(columns.size(), QStringLiteral("?"));
    return QStringLiteral("INSERT INTO ") + table_ + QStringLiteral(" (") +
           names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           params.join(QStringLiteral(", ")) + u')' + returning_;
}

// Binds the new values in the order of `changed`, then those of AppendLocateValues; a changed
// column is thus bound twice, new and original. `changed` must not be empty, or SET has nothing to
// assign.
QString SqlStatements::Update(const QList<int>& changed) const {
    QStringList sets;
    for (int i : changed)
        sets.append(columns_.at(i) + QStringLiteral(" = ?"));
    return QStringLiteral("UPDATE ") + table_ + QStringLiteral(" SET ") +
           sets.join(QStringLiteral(", ")) + where(changed) + returning_;
}

// Deleted rows are returned, so an empty result means that no row matched.
QString SqlStatements::Delete() const {
    return QStringLiteral("DELETE FROM ") + table_ + where({}) + returning_;
}

// Counts by stepping along the sorted keys. Offset 999 in firstChunk gives the key of the 1000th
// row, and nextChunk from there the key of the 2000th. When no key comes back, countAfter counts
// the rest. By position there is no key to step from, so only countAll is set.
CountSteps SqlStatements::Counting() const {
    CountSteps steps;
    steps.countAll = countAll_;
    if (schema_.paging == Paging::Position)
        return steps;
    steps.keyColumns = schema_.paging == Paging::RowKey ? 1 : int(schema_.primaryKey.size());
    const QString keys = QStringLiteral("SELECT ") + keyList_ + QStringLiteral(" FROM ") + table_;
    steps.firstChunk = keys + orderAsc_ + QStringLiteral(" LIMIT 1 OFFSET ?");
    steps.nextChunk = keys + QStringLiteral(" WHERE ") + keyTuple_ + QStringLiteral(" > ") +
                      keyParams_ + orderAsc_ + QStringLiteral(" LIMIT 1 OFFSET ?");
    steps.countAfter =
        countAll_ + QStringLiteral(" WHERE ") + keyTuple_ + QStringLiteral(" > ") + keyParams_;
    return steps;
}

// An empty table still gives one row, with two NULLs. Both names go into a single arg call, so a
// %2 inside a column name is not replaced.
QString SqlStatements::KeyRange() const {
    if (!integerKey_)
        return {};
    // Apart, each is one step down the key's index; together in one select
    // list, SQLite reads every row to find them.
    return QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
        .arg(keyList_, table_);
}

// Both ends are left out: between 10 and 20 it counts keys 11 to 19. arg applies only to the
// condition, so a % in the table name stays untouched.
QString SqlStatements::CountBetween() const {
    if (!integerKey_)
        return {};
    return countAll_ + QStringLiteral(" WHERE %1 > ? AND %1 < ?").arg(keyList_);
}

QString SqlStatements::CountBefore() const {
    if (!integerKey_)
        return {};
    return countAll_ + QStringLiteral(" WHERE %1 < ?").arg(keyList_);
}

} // namespace Data
