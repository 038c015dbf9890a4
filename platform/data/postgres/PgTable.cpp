#include "PgTable.h"

#include "Exception.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Postgres {

namespace {

QSqlQuery Run(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
              const QString& table) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    ok = ok && query.exec();
    if (!ok)
        throw EDatabaseError(QStringLiteral("Cannot read the columns of table \"%1\": %2")
                                 .arg(table, query.lastError().databaseText()));
    return query;
}

// The first relation of that exact name along the search path (the
// implicit schemas, a temporary one first, included).
const QString findRelation =
    QStringLiteral("SELECT c.oid, n.nspname, c.relname, c.relkind, "
                   "has_table_privilege(c.oid, 'INSERT'), has_table_privilege(c.oid, 'UPDATE'), "
                   "has_table_privilege(c.oid, 'DELETE'), current_user "
                   "FROM unnest(current_schemas(true)) WITH ORDINALITY AS s(nspname, position) "
                   "JOIN pg_namespace n ON n.nspname = s.nspname "
                   "JOIN pg_class c ON c.relnamespace = n.oid "
                   "WHERE c.relname = ? AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                   "ORDER BY s.position LIMIT 1");

// A generation expression is stored as a default too, hence the test on
// attgenerated; a domain's NOT NULL binds its columns as well.
const QString readColumns = QStringLiteral(
    "SELECT a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), b.typname, "
    "a.attnotnull OR t.typnotnull, "
    "(a.atthasdef AND a.attgenerated = '') OR a.attidentity = 'd', "
    "a.attgenerated <> '' OR a.attidentity = 'a' "
    "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
    "JOIN pg_type b ON b.oid = CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END "
    "WHERE a.attrelid = ? AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");

// Unique keys a row can be found by: no expression, no WHERE, checked at
// once; the primary key first, then the narrowest, then by name so that the
// choice stays the same from one opening to the next.
const QString readKeys =
    QStringLiteral("SELECT i.indisprimary, i.indnkeyatts, i.indkey::text "
                   "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid "
                   "WHERE i.indrelid = ? AND i.indisunique AND i.indisvalid AND i.indimmediate "
                   "AND i.indpred IS NULL AND i.indexprs IS NULL "
                   "ORDER BY i.indisprimary DESC, i.indnkeyatts, ic.relname");

} // namespace

ValueKind KindOf(const QString& typeName) {
    if (typeName == u"bool")
        return ValueKind::Boolean;
    if (typeName == u"int2" || typeName == u"int4" || typeName == u"int8")
        return ValueKind::Integer;
    if (typeName == u"bytea")
        return ValueKind::Bytes;
    return ValueKind::Text;
}

QString QuoteIdentifier(const QSqlDriver* driver, const QString& name) {
    QString standard = name;
    standard.replace(u'"', QStringLiteral("\"\""));
    standard = u'"' + standard + u'"';
    const QString escaped = driver->escapeIdentifier(name, QSqlDriver::FieldName);
    return escaped == standard ? escaped : standard;
}

Table ReadTable(const QSqlDatabase& db, const QString& name) {
    Table table;
    QVariant oid;
    QString kind;
    bool canInsert = false, canUpdate = false, canDelete = false;
    QString user;
    for (const QString& candidate : {name, name.toLower()}) {
        QSqlQuery found = Run(db, findRelation, {candidate}, name);
        if (!found.next())
            continue;
        oid = found.value(0);
        table.schema = found.value(1).toString();
        table.name = found.value(2).toString();
        kind = found.value(3).toString();
        canInsert = found.value(4).toBool();
        canUpdate = found.value(5).toBool();
        canDelete = found.value(6).toBool();
        user = found.value(7).toString();
        break;
    }
    if (!oid.isValid())
        throw EDatabaseError(
            QStringLiteral("Table \"%1\" does not exist in the schemas of the search path")
                .arg(name));

    QList<int> attributeNumbers;
    QSqlQuery columns = Run(db, readColumns, {oid}, name);
    while (columns.next()) {
        Column column;
        attributeNumbers.append(columns.value(0).toInt());
        column.name = columns.value(1).toString();
        column.type = columns.value(2).toString();
        column.baseType = columns.value(3).toString();
        column.kind = KindOf(column.baseType);
        column.notNull = columns.value(4).toBool();
        column.hasDefault = columns.value(5).toBool();
        column.generated = columns.value(6).toBool();
        table.columns.append(column);
    }

    QSqlQuery keys = Run(db, readKeys, {oid}, name);
    while (keys.next() && table.key.isEmpty()) {
        const bool primary = keys.value(0).toBool();
        const int keyColumns = keys.value(1).toInt();
        // Included (non-key) columns follow the key columns.
        const QStringList numbers = keys.value(2).toString().split(u' ').mid(0, keyColumns);
        QList<int> key;
        for (const QString& number : numbers) {
            const int index = int(attributeNumbers.indexOf(number.toInt()));
            if (index < 0 || (!primary && !table.columns[index].notNull)) {
                key.clear();
                break;
            }
            key.append(index);
        }
        if (!key.isEmpty()) {
            table.key = key;
            table.keyKind = primary ? KeyKind::PrimaryKey : KeyKind::UniqueNotNull;
        }
    }
    if (table.key.isEmpty()) {
        table.keyKind = KeyKind::AllColumns;
        for (int i = 0; i < table.columns.size(); ++i)
            table.key.append(i);
        table.pagedByRowPosition = kind == u"r";
    }

    if (kind != u"r" && kind != u"p") {
        table.readOnlyReason = kind == u"v"   ? QStringLiteral("it is a view")
                               : kind == u"m" ? QStringLiteral("it is a materialized view")
                                              : QStringLiteral("it is a foreign table");
    } else {
        QStringList missing;
        if (!canInsert)
            missing << QStringLiteral("INSERT");
        if (!canUpdate)
            missing << QStringLiteral("UPDATE");
        if (!canDelete)
            missing << QStringLiteral("DELETE");
        if (!missing.isEmpty())
            table.readOnlyReason = QStringLiteral("user %1 lacks the %2 privilege on it")
                                       .arg(user, missing.join(QStringLiteral(", ")));
    }
    table.writable = table.readOnlyReason.isEmpty();
    return table;
}

} // namespace Postgres
