#include "PgStatements.h"

#include <QByteArray>
#include <QSqlDriver>
#include <QStringList>

namespace Postgres {

namespace {

// An empty text must not turn into a null string, which Qt binds as NULL;
// NULL itself is an invalid QVariant, as for every field.
QString NotNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

Statements::Statements(const QSqlDriver* driver, Table table)
    : driver_(driver), table_(std::move(table)) {}

QString Statements::name(int column) const {
    return QuoteIdentifier(driver_, table_.columns[column].name);
}

QString Statements::from() const {
    return QuoteIdentifier(driver_, table_.schema) + u'.' + QuoteIdentifier(driver_, table_.name);
}

QString Statements::selectList() const {
    QStringList list;
    for (int i = 0; i < table_.columns.size(); ++i)
        list << (table_.columns[i].kind == ValueKind::Text ? name(i) + QStringLiteral("::text")
                                                           : name(i));
    if (table_.pagedByRowPosition)
        list << QStringLiteral("ctid::text");
    return list.join(QStringLiteral(", "));
}

// Qualified: a bare name would order by the select list's column of that
// name, the text form of the value, and not by the value itself.
QString Statements::orderBy(bool descending) const {
    const QString suffix = descending ? QStringLiteral(" DESC") : QString();
    if (table_.pagedByRowPosition)
        return from() + QStringLiteral(".ctid") + suffix;
    QStringList list;
    for (int column : table_.key)
        list << from() + u'.' + name(column) + suffix;
    return list.join(QStringLiteral(", "));
}

// A row comparison, so that the server walks the key's index from a row on.
QString Statements::pagingTuple() const {
    if (table_.pagedByRowPosition)
        return QStringLiteral("ctid");
    QStringList list;
    for (int column : table_.key)
        list << name(column);
    return u'(' + list.join(QStringLiteral(", ")) + u')';
}

QString Statements::first(int limit) const {
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT %4")
        .arg(selectList(), from(), orderBy(false), QString::number(limit));
}

QString Statements::last(int limit) const {
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT %4")
        .arg(selectList(), from(), orderBy(true), QString::number(limit));
}

QString Statements::after(int limit) const {
    const QString marks =
        table_.pagedByRowPosition
            ? QStringLiteral("?")
            : u'(' +
                  QStringList(table_.key.size(), QStringLiteral("?")).join(QStringLiteral(", ")) +
                  u')';
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 > %4 ORDER BY %5 LIMIT %6")
        .arg(selectList(), from(), pagingTuple(), marks, orderBy(false), QString::number(limit));
}

QString Statements::before(int limit) const {
    QString sql = after(limit);
    const QString tuple = pagingTuple();
    sql.replace(tuple + QStringLiteral(" > "), tuple + QStringLiteral(" < "));
    sql.replace(QStringLiteral("ORDER BY ") + orderBy(false),
                QStringLiteral("ORDER BY ") + orderBy(true));
    return sql;
}

// A row with its key (or its position) as read; for a table with neither,
// every column's original value, NULL meeting NULL. Text columns are
// compared as the text that was read, which every type has, even those
// without an equality operator (json, point).
QString Statements::locateCondition() const {
    if (table_.pagedByRowPosition)
        return QStringLiteral("ctid = ?");
    QStringList terms;
    for (int column : table_.key) {
        if (table_.keyKind != KeyKind::AllColumns)
            terms << name(column) + QStringLiteral(" = ?");
        else if (table_.columns[column].kind == ValueKind::Text)
            terms << name(column) + QStringLiteral("::text IS NOT DISTINCT FROM ?");
        else
            terms << name(column) + QStringLiteral(" IS NOT DISTINCT FROM ?");
    }
    return terms.join(QStringLiteral(" AND "));
}

QString Statements::locate() const {
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3")
        .arg(selectList(), from(), locateCondition());
}

QString Statements::count() const {
    return QStringLiteral("SELECT count(*) FROM %1").arg(from());
}

QList<int> Statements::checkedColumns(const QList<int>& changed) const {
    QList<int> checked;
    for (int column : changed)
        if (table_.pagedByRowPosition || !table_.key.contains(column))
            checked << column;
    return checked;
}

QString Statements::update(const QList<int>& changed) const {
    QStringList assignments;
    for (int column : changed)
        assignments << name(column) + QStringLiteral(" = ?");
    QStringList conditions{locateCondition()};
    for (int column : checkedColumns(changed))
        conditions << (table_.columns[column].kind == ValueKind::Text
                           ? name(column) + QStringLiteral("::text IS NOT DISTINCT FROM ?")
                           : name(column) + QStringLiteral(" IS NOT DISTINCT FROM ?"));
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4")
        .arg(from(), assignments.join(QStringLiteral(", ")),
             conditions.join(QStringLiteral(" AND ")), selectList());
}

QString Statements::insert(const QList<int>& given) const {
    if (given.isEmpty())
        return QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2")
            .arg(from(), selectList());
    QStringList names;
    for (int column : given)
        names << name(column);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
        .arg(from(), names.join(QStringLiteral(", ")),
             QStringList(given.size(), QStringLiteral("?")).join(QStringLiteral(", ")),
             selectList());
}

QString Statements::remove() const {
    return QStringLiteral("DELETE FROM %1 WHERE %2").arg(from(), locateCondition());
}

QVariantList Statements::pagingValues(const QVariantList& row) const {
    if (table_.pagedByRowPosition)
        return {row.value(table_.columns.size())};
    QVariantList values;
    for (int column : table_.key)
        values << parameter(table_.columns[column], row.value(column));
    return values;
}

QVariantList Statements::locateValues(const QVariantList& row) const {
    return pagingValues(row);
}

QVariant Statements::parameter(const Column& column, const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    switch (column.kind) {
    case ValueKind::Boolean:
        return value.toBool();
    case ValueKind::Integer:
        return value.toLongLong();
    case ValueKind::Bytes:
        return value.toByteArray();
    case ValueKind::Text:
        return NotNull(value.toString());
    }
    return value;
}

QVariant Statements::fromServer(const Column& column, const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    switch (column.kind) {
    case ValueKind::Boolean:
        return value.toBool();
    case ValueKind::Integer:
        return value.toLongLong();
    case ValueKind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        return bytes.isNull() ? QVariant(QByteArray(1, '\0').chopped(1)) : QVariant(bytes);
    }
    case ValueKind::Text:
        return QVariant(NotNull(value.toString()));
    }
    return value;
}

} // namespace Postgres
