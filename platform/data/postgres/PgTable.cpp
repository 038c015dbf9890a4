#include "PgTable.h"

#include "Exception.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace Postgres {

namespace {

EDatabaseError readFailed(const QString& table, const QSqlQuery& query) {
    return EDatabaseError(QStringLiteral("Cannot read the columns of table \"%1\": %2")
                              .arg(table, query.lastError().databaseText()));
}

// Both statements read the same columns: the relation's schema, its name
// (or whether it was found as written), its kind, the three privileges
// and the user; its unique keys a row can be found by (no expression, no
// WHERE, checked at once), each as "primary:key columns:attribute
// numbers:quoted index name", in no order (on a new connection the ordered
// aggregate and its casts cost more than ReadTable's own sort);
// and one row per column. A generation expression is stored as a default
// too, hence the test on attgenerated; a domain's NOT NULL binds its
// columns as well.
const QLatin1String
    keysAndColumns("(SELECT string_agg(concat_ws(':', i.indisprimary, i.indnkeyatts, i.indkey, "
                   "(pg_identify_object('pg_class'::regclass, i.indexrelid, 0)).name), ';') "
                   "FROM pg_index i WHERE i.indrelid = rel.oid AND i.indisunique AND i.indisvalid "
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

// The name resolved as the server resolves an unquoted reference to it,
// quoted as written and then folded (both quoted by the caller), and the
// relation's kind and quoted schema read through the server's object cache.
// On a new connection every catalogue table a statement scans, and every
// function or operator it is the first to use, costs as much again as the
// query of a page, so this one scans only those it cannot do without and
// leaves the string work to the client.
const QString readTable =
    QStringLiteral(
        "WITH r AS (SELECT to_regclass(?) AS exact, to_regclass(?) AS folded), "
        "rel AS (SELECT o.schema, r.exact IS NOT NULL AS exact, o.type, "
        "COALESCE(r.exact, r.folded) AS oid "
        "FROM r, pg_identify_object('pg_class'::regclass, "
        "COALESCE(r.exact, r.folded), 0) o "
        "WHERE COALESCE(r.exact, r.folded) IS NOT NULL) "
        "SELECT rel.schema, rel.exact, rel.type, has_table_privilege(rel.oid, 'INSERT'), "
        "has_table_privilege(rel.oid, 'UPDATE'), has_table_privilege(rel.oid, 'DELETE'), "
        "current_user, ") +
    keysAndColumns;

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
    keysAndColumns;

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

// A name as a quoted identifier, so that the server takes it as written.
QString quoted(const QString& name) {
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// The name a quoted identifier stands for. The server quotes every name
// that is not plain lower case, so an unquoted one is the name itself.
QString unquoted(const QString& identifier) {
    if (identifier.size() < 2 || !identifier.startsWith(u'"') || !identifier.endsWith(u'"'))
        return identifier;
    return identifier.mid(1, identifier.size() - 2)
        .replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

// The candidates of the keys column, split at the separators outside the
// quotes of their index names.
QStringList splitCandidates(const QString& keys) {
    QStringList candidates;
    bool inQuotes = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i] == u'"')
            inQuotes = !inQuotes;
        else if (keys[i] == u';' && !inQuotes) {
            candidates.append(keys.mid(start, i - start));
            start = i + 1;
        }
    }
    if (start < keys.size())
        candidates.append(keys.mid(start));
    return candidates;
}

struct KeyCandidate {
    bool primary = false;
    int keyColumns = 0;
    QStringList numbers;  // key columns, then included ones
    QByteArray indexName; // compared byte by byte, as the server's "C" collation does
};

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
        query->bindValue(0, quoted(name));
        query->bindValue(1, quoted(name.toLower()));
        if (run(*query)) {
            kind = relationKind(query->value(2).toString());
            found = !kind.isEmpty();
            if (found) {
                table.name = query->value(1).toBool() ? name : name.toLower();
                table.schema = unquoted(query->value(0).toString());
            }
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
        table.schema = query->value(0).toString();
        kind = query->value(2).toString();
    }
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

    // Each candidate reads "primary:key columns:attribute numbers:index
    // name"; the primary key comes first, then the narrowest, then by name
    // so that the choice stays the same from one opening to the next.
    QList<KeyCandidate> candidates;
    for (const QString& text : splitCandidates(keys)) {
        const QStringList parts = text.split(u':');
        if (parts.size() < 4)
            continue;
        KeyCandidate candidate;
        candidate.primary = parts[0] == u"t";
        candidate.keyColumns = parts[1].toInt();
        candidate.numbers = parts[2].split(u' ');
        // The name may hold colons itself.
        candidate.indexName = unquoted(parts.mid(3).join(u':')).toUtf8();
        candidates.append(candidate);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const KeyCandidate& a, const KeyCandidate& b) {
                  if (a.primary != b.primary)
                      return a.primary;
                  if (a.keyColumns != b.keyColumns)
                      return a.keyColumns < b.keyColumns;
                  return a.indexName < b.indexName;
              });
    for (const KeyCandidate& candidate : candidates) {
        // Included (non-key) columns follow the key columns.
        const QStringList numbers = candidate.numbers.mid(0, candidate.keyColumns);
        QList<int> key;
        for (const QString& number : numbers) {
            const int index = int(attributeNumbers.indexOf(number.toInt()));
            if (index < 0 || (!candidate.primary && !table.columns[index].notNull)) {
                key.clear();
                break;
            }
            key.append(index);
        }
        if (!key.isEmpty()) {
            table.key = key;
            table.keyKind = candidate.primary ? KeyKind::PrimaryKey : KeyKind::UniqueNotNull;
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
