// SPDX-License-Identifier: MIT
#include "PgTable.h"

#include "Exception.h"
#include "PgSession.h"

#include <QHash>
#include <QSqlError>
#include <QVariant>

#include <algorithm>

namespace Postgres {

namespace {

EDatabaseError readFailed(const QString& table, const QSqlError& error) {
    return EDatabaseError(QStringLiteral("Cannot read the columns of table \"%1\": %2")
                              .arg(table, error.databaseText()),
                          EDatabaseError::Kind::Other, error.nativeErrorCode());
}

// On a new server session every catalogue table a statement scans, every
// join it plans and every function it is the first to use cost as much
// again as the query of a page. So the catalogue is read in three plain
// statements, each of one catalogue table, sent together: the relation,
// its columns, its keys. Each finds the relation by the name quoted as
// written, else as folded (the server's own rules for an unquoted
// reference, in both cases along the search path).
const QString relationOf = QStringLiteral("COALESCE(to_regclass(?), to_regclass(?))");

// Its quoted schema, whether it was found as written, its kind, the three
// privileges and the user.
const QString readRelation =
    QStringLiteral("SELECT c.relnamespace::regnamespace, to_regclass(?) IS NOT NULL, c.relkind, "
                   "has_table_privilege(c.oid, 'INSERT'), has_table_privilege(c.oid, 'UPDATE'), "
                   "has_table_privilege(c.oid, 'DELETE'), current_user FROM pg_class c "
                   "WHERE c.oid = ") +
    relationOf;

// One row per column. A generation expression is stored as a default too,
// hence the test on attgenerated.
const QString readColumns =
    QStringLiteral("SELECT a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), a.atttypid, "
                   "a.attnotnull, (a.atthasdef AND a.attgenerated = '') OR a.attidentity = 'd', "
                   "a.attgenerated <> '' OR a.attidentity = 'a' FROM pg_attribute a "
                   "WHERE a.attnum > 0 AND NOT a.attisdropped AND a.attrelid = ") +
    relationOf + QStringLiteral(" ORDER BY a.attnum");

// The unique keys a row can be found by (no expression, no WHERE, checked
// at once), in no order: primary or not, the number of key columns, the
// attribute numbers (key columns, then included ones) and the quoted index
// name.
const QString readKeys =
    QStringLiteral("SELECT i.indisprimary, i.indnkeyatts, i.indkey, "
                   "(pg_identify_object('pg_class'::regclass, i.indexrelid, 0)).name "
                   "FROM pg_index i WHERE i.indisunique AND i.indisvalid AND i.indimmediate "
                   "AND i.indpred IS NULL AND i.indexprs IS NULL AND i.indrelid = ") +
    relationOf;

// The types the built-in table below does not name: a domain's base type
// and NOT NULL (which binds its columns as well), or the name of a type
// defined later.
const QString readTypes =
    QStringLiteral("SELECT t.oid, t.typname, t.typtype = 'd', t.typbasetype, t.typnotnull "
                   "FROM pg_type t WHERE t.oid = ANY (?::oid[])");

// The search itself, for what the first cannot settle: a name the server
// would cut short, or one that resolves first to a relation of another kind
// (a sequence, an index), where a table of that name further along the path
// is still the one to open. The first relation along the search path (the
// implicit schemas, a temporary one first, included) named exactly as
// given, else as folded: its schema, name, kind, privileges and the user.
const QString searchTable =
    QStringLiteral("SELECT n.nspname, c.relname, c.relkind, has_table_privilege(c.oid, 'INSERT'), "
                   "has_table_privilege(c.oid, 'UPDATE'), has_table_privilege(c.oid, 'DELETE'), "
                   "current_user "
                   "FROM unnest(current_schemas(true)) WITH ORDINALITY AS s(nspname, position) "
                   "JOIN pg_namespace n ON n.nspname = s.nspname "
                   "JOIN pg_class c ON c.relnamespace = n.oid "
                   "WHERE c.relname IN (?, ?) AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                   "ORDER BY c.relname <> ?, s.position LIMIT 1");

// Names of built-in types, whose oids the server fixes: a column of one of
// these needs no look-up of its type. None is a domain.
const QHash<quint32, QString>& builtinTypes() {
    static const QHash<quint32, QString> types{
        {16, QStringLiteral("bool")},          {17, QStringLiteral("bytea")},
        {18, QStringLiteral("char")},          {19, QStringLiteral("name")},
        {20, QStringLiteral("int8")},          {21, QStringLiteral("int2")},
        {23, QStringLiteral("int4")},          {25, QStringLiteral("text")},
        {26, QStringLiteral("oid")},           {114, QStringLiteral("json")},
        {142, QStringLiteral("xml")},          {700, QStringLiteral("float4")},
        {701, QStringLiteral("float8")},       {790, QStringLiteral("money")},
        {869, QStringLiteral("inet")},         {1042, QStringLiteral("bpchar")},
        {1043, QStringLiteral("varchar")},     {1082, QStringLiteral("date")},
        {1083, QStringLiteral("time")},        {1114, QStringLiteral("timestamp")},
        {1184, QStringLiteral("timestamptz")}, {1186, QStringLiteral("interval")},
        {1266, QStringLiteral("timetz")},      {1700, QStringLiteral("numeric")},
        {2950, QStringLiteral("uuid")},        {3802, QStringLiteral("jsonb")},
        {1000, QStringLiteral("_bool")},       {1001, QStringLiteral("_bytea")},
        {1005, QStringLiteral("_int2")},       {1007, QStringLiteral("_int4")},
        {1009, QStringLiteral("_text")},       {1015, QStringLiteral("_varchar")},
        {1016, QStringLiteral("_int8")},       {1021, QStringLiteral("_float4")},
        {1022, QStringLiteral("_float8")},     {1182, QStringLiteral("_date")},
        {1115, QStringLiteral("_timestamp")},  {1185, QStringLiteral("_timestamptz")},
        {1231, QStringLiteral("_numeric")},    {2951, QStringLiteral("_uuid")},
        {3807, QStringLiteral("_jsonb")},
    };
    return types;
}

QString text(const PGresult* result, int row, int column) {
    return Session::ValueAt(result, row, column).toString();
}

bool flag(const PGresult* result, int row, int column) {
    return Session::ValueAt(result, row, column).toBool();
}

// The kinds of relation a table opens on: table, partitioned table, view,
// materialized view, foreign table.
bool opensOn(const QString& kind) {
    return kind.size() == 1 && QStringView(u"rpvmf").contains(kind.front());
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

struct TypeInfo {
    QString name;
    bool domain = false;
    quint32 base = 0;
    bool notNull = false;
};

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

QString QuoteIdentifier(const QString& name) {
    return quoted(name);
}

Table ReadTable(PGconn* connection, const QString& name) {
    Table table;
    QString kind;
    bool canInsert = false, canUpdate = false, canDelete = false;
    QString user;
    QList<int> attributeNumbers;
    QList<quint32> typeOids;
    QList<KeyCandidate> candidates;
    const auto readRest = [&](QList<Session::Statement>& statements, const QVariantList& names) {
        statements.append({readColumns, names, [&](const PGresult* result, int row) {
                               Column column;
                               attributeNumbers.append(Session::ValueAt(result, row, 0).toInt());
                               column.name = text(result, row, 1);
                               column.type = text(result, row, 2);
                               typeOids.append(text(result, row, 3).toUInt());
                               column.notNull = flag(result, row, 4);
                               column.hasDefault = flag(result, row, 5);
                               column.generated = flag(result, row, 6);
                               table.columns.append(column);
                           }});
        statements.append({readKeys, names, [&](const PGresult* result, int row) {
                               KeyCandidate candidate;
                               candidate.primary = flag(result, row, 0);
                               candidate.keyColumns = Session::ValueAt(result, row, 1).toInt();
                               candidate.numbers = text(result, row, 2).split(u' ');
                               candidate.indexName = unquoted(text(result, row, 3)).toUtf8();
                               candidates.append(candidate);
                           }});
        if (const auto error = Session::RunTogether(connection, statements))
            throw readFailed(name, *error);
    };
    const auto readRelationRow = [&](const PGresult* result, int row) {
        kind = text(result, row, 2);
        canInsert = flag(result, row, 3);
        canUpdate = flag(result, row, 4);
        canDelete = flag(result, row, 5);
        user = text(result, row, 6);
    };

    bool found = false;
    if (!name.isEmpty() && name.toUtf8().size() <= kMaxIdentifierBytes) {
        const QVariantList names{quoted(name), quoted(name.toLower())};
        QList<Session::Statement> statements{
            {readRelation, {names[0], names[0], names[1]}, [&](const PGresult* result, int row) {
                 readRelationRow(result, row);
                 table.schema = unquoted(text(result, row, 0));
                 table.name = flag(result, row, 1) ? name : name.toLower();
             }}};
        readRest(statements, names);
        found = opensOn(kind);
    }
    if (!found) {
        table = Table();
        kind.clear();
        attributeNumbers.clear();
        typeOids.clear();
        candidates.clear();
        const QList<Session::Statement> search{
            {searchTable, {name, name.toLower(), name}, [&](const PGresult* result, int row) {
                 readRelationRow(result, row);
                 table.schema = text(result, row, 0);
                 table.name = text(result, row, 1);
             }}};
        if (const auto error = Session::RunTogether(connection, search))
            throw readFailed(name, *error);
        if (kind.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Table \"%1\" does not exist in the schemas of the search path")
                    .arg(name));
        const QString qualified = quoted(table.schema) + u'.' + quoted(table.name);
        QList<Session::Statement> statements;
        readRest(statements, {qualified, qualified});
    }

    // Types the built-in names leave open, and the base types of domains,
    // which may be domains themselves.
    QHash<quint32, TypeInfo> types;
    for (;;) {
        QStringList unknown;
        const auto ask = [&](quint32 oid) {
            if (!builtinTypes().contains(oid) && !types.contains(oid) &&
                !unknown.contains(QString::number(oid)))
                unknown.append(QString::number(oid));
        };
        for (quint32 oid : std::as_const(typeOids))
            ask(oid);
        for (const TypeInfo& type : std::as_const(types))
            if (type.domain)
                ask(type.base);
        if (unknown.isEmpty())
            break;
        const QList<Session::Statement> statements{
            {readTypes,
             {QStringLiteral("{%1}").arg(unknown.join(u','))},
             [&](const PGresult* result, int row) {
                 TypeInfo& type = types[text(result, row, 0).toUInt()];
                 type.name = text(result, row, 1);
                 type.domain = flag(result, row, 2);
                 type.base = text(result, row, 3).toUInt();
                 type.notNull = flag(result, row, 4);
             }}};
        if (const auto error = Session::RunTogether(connection, statements))
            throw readFailed(name, *error);
        // A type dropped meanwhile would be asked for again and again.
        for (const QString& oid : std::as_const(unknown))
            if (!types.contains(oid.toUInt()))
                types.insert(oid.toUInt(), TypeInfo());
    }
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        Column& column = table.columns[i];
        quint32 oid = typeOids[i];
        // A chain of domains ends at a type that is none; a cycle cannot be
        // made, but stops here all the same.
        for (int depth = 0; depth < 64; ++depth) {
            const auto type = types.constFind(oid);
            if (type == types.constEnd() || !type->domain)
                break;
            column.notNull = column.notNull || type->notNull;
            oid = type->base;
        }
        column.baseType = builtinTypes().value(oid, types.value(oid).name);
        column.kind = KindOf(column.baseType);
    }

    // The primary key comes first, then the narrowest, then by name so
    // that the choice stays the same from one opening to the next.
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
