#include "PgTable.h"

#include "Exception.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Postgres {

namespace {

EDatabaseError readFailed(const QString& table, const QSqlQuery& query) {
    return EDatabaseError(QStringLiteral("Cannot read the columns of table \"%1\": %2")
                              .arg(table, query.lastError().databaseText()));
}

// Both statements read the same columns: the relation's schema, its name
// (or whether it was found as written), its kind, the three privileges
// and the user; its unique keys a row can be found by (no expression, no
// WHERE, checked at once), the primary key first, then the narrowest, then
// by name so that the choice stays the same from one opening to the next;
// and one row per column. A generation expression is stored as a default
// too, hence the test on attgenerated; a domain's NOT NULL binds its
// columns as well.
QString keysAndColumns(const char* indexName) {
    return QStringLiteral(
               "(SELECT string_agg(i.indisprimary::text || ':' || i.indnkeyatts || ':' || "
               "i.indkey::text, ';' ORDER BY i.indisprimary DESC, i.indnkeyatts, ") +
           QLatin1String(indexName) +
           QStringLiteral(
               ") FROM pg_index i WHERE i.indrelid = rel.oid AND i.indisunique AND i.indisvalid "
               "AND i.indimmediate AND i.indpred IS NULL AND i.indexprs IS NULL), "
               "a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), b.typname, "
               "a.attnotnull OR t.typnotnull, "
               "(a.atthasdef AND a.attgenerated = '') OR a.attidentity = 'd', "
               "a.attgenerated <> '' OR a.attidentity = 'a' "
               "FROM rel LEFT JOIN pg_attribute a ON a.attrelid = rel.oid AND a.attnum > 0 "
               "AND NOT a.attisdropped "
               "LEFT JOIN pg_type t ON t.oid = a.atttypid "
               "LEFT JOIN pg_type b ON b.oid = "
               "CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END "
               "ORDER BY a.attnum");
}

// The name resolved as the server resolves an unquoted reference to it,
// quoted as written and then folded, and the relation's kind and schema read
// through the server's object cache. On a new connection every catalogue
// table a statement scans costs as much again as the query of a page, and
// this one scans only those it cannot do without.
const QString readTable =
    QStringLiteral(
        "WITH rel AS (SELECT r.oid, (parse_ident(o.schema))[1] AS schema, r.exact, o.type "
        "FROM (SELECT COALESCE(to_regclass(quote_ident(?)), to_regclass(quote_ident(?))) AS oid, "
        "to_regclass(quote_ident(?)) IS NOT NULL AS exact) r, "
        "pg_identify_object('pg_class'::regclass, r.oid, 0) o WHERE r.oid IS NOT NULL) "
        "SELECT rel.schema, rel.exact, rel.type, has_table_privilege(rel.oid, 'INSERT'), "
        "has_table_privilege(rel.oid, 'UPDATE'), has_table_privilege(rel.oid, 'DELETE'), "
        "current_user, ") +
    keysAndColumns("(parse_ident((pg_identify_object('pg_class'::regclass, "
                   "i.indexrelid, 0)).name))[1] COLLATE \"C\"");

// The search itself, for what the first cannot settle: a name the server
// would cut short, or one that resolves first to a relation of another kind
// (a sequence, an index), where a table of that name further along the path
// is still the one to open. The first relation along the search path (the
// implicit schemas, a temporary one first, included) named exactly as
// given, else as folded.
const QString searchTable =
    QStringLiteral("WITH rel AS ("
                   "SELECT c.oid, n.nspname AS schema, c.relname, c.relkind, "
                   "has_table_privilege(c.oid, 'INSERT') AS can_insert, "
                   "has_table_privilege(c.oid, 'UPDATE') AS can_update, "
                   "has_table_privilege(c.oid, 'DELETE') AS can_delete "
                   "FROM unnest(current_schemas(true)) WITH ORDINALITY AS s(nspname, position) "
                   "JOIN pg_namespace n ON n.nspname = s.nspname "
                   "JOIN pg_class c ON c.relnamespace = n.oid "
                   "WHERE c.relname IN (?, ?) AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                   "ORDER BY c.relname <> ?, s.position LIMIT 1) "
                   "SELECT rel.schema, rel.relname, rel.relkind, rel.can_insert, rel.can_update, "
                   "rel.can_delete, current_user, ") +
    keysAndColumns("(SELECT ic.relname FROM pg_class ic WHERE ic.oid = i.indexrelid)");

// pg_identify_object's names for the kinds of relation a table opens on.
QString relationKind(const QString& type) {
    if (type == u"table")
        return QStringLiteral("r");
    if (type == u"partitioned table")
        return QStringLiteral("p");
    if (type == u"view")
        return QStringLiteral("v");
    if (type == u"materialized view")
        return QStringLiteral("m");
    if (type == u"foreign table")
        return QStringLiteral("f");
    return {};
}

// Longer names are cut short by the server's identifier rules (with a
// notice) where the search compares them whole as names.
constexpr qsizetype kMaxIdentifierBytes = 63;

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
    QHash<const QString*, QSqlQuery> queries;
    return ReadTable(
        [&](const QString& sql) -> QSqlQuery& {
            auto it = queries.find(&sql);
            if (it == queries.end()) {
                QSqlQuery query(db);
                query.setForwardOnly(true);
                if (!query.prepare(sql))
                    throw readFailed(name, query);
                it = queries.insert(&sql, query);
            }
            return *it;
        },
        name);
}

Table ReadTable(const std::function<QSqlQuery&(const QString&)>& prepared, const QString& name) {
    Table table;
    QString kind;
    bool found = false;
    const auto run = [&](QSqlQuery& query) {
        if (!query.exec()) {
            const EDatabaseError error = readFailed(name, query);
            query.finish();
            throw error;
        }
        return query.next();
    };
    QSqlQuery* query = nullptr;
    if (!name.isEmpty() && name.toUtf8().size() <= kMaxIdentifierBytes) {
        query = &prepared(readTable);
        query->bindValue(0, name);
        query->bindValue(1, name.toLower());
        query->bindValue(2, name);
        if (run(*query)) {
            kind = relationKind(query->value(2).toString());
            found = !kind.isEmpty();
            if (found)
                table.name = query->value(1).toBool() ? name : name.toLower();
        }
        if (!found)
            query->finish();
    }
    if (!found) {
        query = &prepared(searchTable);
        query->bindValue(0, name);
        query->bindValue(1, name.toLower());
        query->bindValue(2, name);
        if (!run(*query)) {
            query->finish();
            throw EDatabaseError(
                QStringLiteral("Table \"%1\" does not exist in the schemas of the search path")
                    .arg(name));
        }
        table.name = query->value(1).toString();
        kind = query->value(2).toString();
    }
    table.schema = query->value(0).toString();
    const bool canInsert = query->value(3).toBool();
    const bool canUpdate = query->value(4).toBool();
    const bool canDelete = query->value(5).toBool();
    const QString user = query->value(6).toString();
    const QString keys = query->value(7).toString();
    QList<int> attributeNumbers;
    do {
        if (query->value(8).isNull())
            break; // a relation without columns
        Column column;
        attributeNumbers.append(query->value(8).toInt());
        column.name = query->value(9).toString();
        column.type = query->value(10).toString();
        column.baseType = query->value(11).toString();
        column.kind = KindOf(column.baseType);
        column.notNull = query->value(12).toBool();
        column.hasDefault = query->value(13).toBool();
        column.generated = query->value(14).toBool();
        table.columns.append(column);
    } while (query->next());
    const QSqlError error = query->lastError();
    query->finish();
    if (error.isValid())
        throw EDatabaseError(QStringLiteral("Cannot read the columns of table \"%1\": %2")
                                 .arg(name, error.databaseText()));

    // Each candidate reads "primary:key columns:attribute numbers".
    const QStringList candidates = keys.split(u';', Qt::SkipEmptyParts);
    for (const QString& candidate : candidates) {
        const QStringList parts = candidate.split(u':');
        if (parts.size() != 3)
            continue;
        const bool primary = parts[0] == u"true";
        // Included (non-key) columns follow the key columns.
        const QStringList numbers = parts[2].split(u' ').mid(0, parts[1].toInt());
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
            break;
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
