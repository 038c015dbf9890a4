// SPDX-License-Identifier: MIT
#include "PgTable.h"

#include "Exception.h"
#include "PgSession.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QSqlError>
#include <QVariant>

#include <algorithm>
#include <libpq-fe.h>
#include <optional>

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
//
// The search path may hold a schema before pg_catalog, with functions,
// operators, types or tables of the catalogue's names: every one of them is
// named in pg_catalog here, operators too (OPERATOR(pg_catalog.=)).
const QString relationOf =
    QStringLiteral("COALESCE(pg_catalog.to_regclass(?), pg_catalog.to_regclass(?))");

// What both ways of finding the relation read after its schema and name:
// its kind, the user's DELETE privilege, whether they may read the row
// position (a table's ctid, which only the privilege on the whole table
// grants), whether row-level security applies to them, the user, its oid.
const QString relationFacts =
    QStringLiteral("c.relkind, pg_catalog.has_table_privilege(c.oid, 'DELETE'), "
                   "CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'r' "
                   "THEN pg_catalog.has_column_privilege(c.oid, 'ctid', 'SELECT') END, "
                   "pg_catalog.row_security_active(c.oid), current_user, c.oid ");

// Its quoted schema, whether it was found as written, and the facts.
const QString readRelation =
    QStringLiteral("SELECT c.relnamespace::pg_catalog.regnamespace, "
                   "pg_catalog.to_regclass(?) IS NOT NULL, ") +
    relationFacts +
    QStringLiteral("FROM pg_catalog.pg_class c WHERE c.oid OPERATOR(pg_catalog.=) ") + relationOf;

// One row per column. A generation expression is stored as a default too,
// hence the test on attgenerated. Then the user's SELECT, INSERT and UPDATE
// rights on it (their rights on the whole table included), and its type's
// modifier; of the relation `relation` names.
QString readColumnsOf(const QString& relation) {
    return QStringLiteral(
               "SELECT a.attnum, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), "
               "a.atttypid, a.attnotnull, (a.atthasdef AND a.attgenerated OPERATOR(pg_catalog.=) "
               "'') OR a.attidentity OPERATOR(pg_catalog.=) 'd', a.attgenerated "
               "OPERATOR(pg_catalog.<>) '' OR a.attidentity OPERATOR(pg_catalog.=) 'a', "
               "pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'SELECT'), "
               "pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'INSERT'), "
               "pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'UPDATE'), a.atttypmod "
               "FROM pg_catalog.pg_attribute a WHERE a.attnum OPERATOR(pg_catalog.>) 0 AND NOT "
               "a.attisdropped AND a.attrelid OPERATOR(pg_catalog.=) ") +
           relation + QStringLiteral(" ORDER BY a.attnum");
}
const QString readColumns = readColumnsOf(relationOf);
const QString readColumnsById = readColumnsOf(QStringLiteral("?::pg_catalog.oid"));

// The unique keys a row can be found by (no expression, no WHERE, checked
// at once), in no order: primary or not, the number of key columns, the
// attribute numbers (key columns, then included ones), the quoted index
// name, and whether the table's replica identity names it; of the relation
// `indexOf` names.
QString readKeysOf(const QString& indexOf) {
    return QStringLiteral(
               "SELECT i.indisprimary, i.indnkeyatts, i.indkey, "
               "(pg_catalog.pg_identify_object('pg_catalog.pg_class'::pg_catalog.regclass, "
               "i.indexrelid, 0)).name, i.indexrelid OPERATOR(pg_catalog.=) "
               "pg_catalog.pg_get_replica_identity_index(i.indrelid::pg_catalog.regclass) "
               "FROM pg_catalog.pg_index i WHERE i.indisunique AND "
               "i.indisvalid AND i.indimmediate AND i.indpred IS NULL AND i.indexprs IS NULL "
               "AND i.indrelid OPERATOR(pg_catalog.=) ") +
           indexOf;
}
const QString readKeys = readKeysOf(relationOf);

// The types the built-in table below does not name: a domain's base type,
// NOT NULL (which binds its columns as well) and modifier, or the name of a
// type defined later.
const QString readTypes =
    QStringLiteral("SELECT t.oid, t.typname, t.typtype OPERATOR(pg_catalog.=) 'd', "
                   "t.typbasetype, t.typnotnull, t.typtypmod FROM pg_catalog.pg_type t "
                   "WHERE t.oid OPERATOR(pg_catalog.=) ANY (?::pg_catalog.oid[])");

// The search itself, for what the first cannot settle: a name the server
// would cut short, or one that resolves first to a relation of another kind
// (a sequence, an index), where a table of that name further along the path
// is still the one to open. The first relation along the search path (the
// implicit schemas, a temporary one first, included) named exactly as
// given, else as folded: its schema, name and the facts.
const QString searchTable =
    QStringLiteral("SELECT n.nspname, c.relname, ") + relationFacts +
    QStringLiteral(
        "FROM pg_catalog.unnest(pg_catalog.current_schemas(true)) WITH ORDINALITY "
        "AS s(nspname, position) "
        "JOIN pg_catalog.pg_namespace n ON n.nspname OPERATOR(pg_catalog.=) s.nspname "
        "JOIN pg_catalog.pg_class c ON c.relnamespace OPERATOR(pg_catalog.=) n.oid "
        "WHERE (c.relname OPERATOR(pg_catalog.=) ? OR c.relname OPERATOR(pg_catalog.=) ?) "
        "AND c.relkind OPERATOR(pg_catalog.=) ANY ('{r,p,v,m,f}'::pg_catalog.\"char\"[]) "
        "ORDER BY c.relname OPERATOR(pg_catalog.<>) ?, s.position LIMIT 1");

// What a view allows: the server's own answer, as a mask of the commands it
// can run on it by itself (no rules or triggers): UPDATE 4, INSERT 8,
// DELETE 16; then per column whether it can be written through.
const QString readViewUpdatable = QStringLiteral(
    "SELECT pg_catalog.pg_relation_is_updatable(?::pg_catalog.oid::pg_catalog.regclass, false)");
const QString readViewColumnsUpdatable = QStringLiteral(
    "SELECT a.attnum, pg_catalog.pg_column_is_updatable(a.attrelid, a.attnum, false) "
    "FROM pg_catalog.pg_attribute a WHERE a.attnum OPERATOR(pg_catalog.>) 0 AND NOT "
    "a.attisdropped AND a.attrelid OPERATOR(pg_catalog.=) ?::pg_catalog.oid");
// Where each of a view's columns comes from, as the server recorded it in
// the view's stored query: per target entry its column number, the relation
// and the column it is taken from unchanged (0 and 0 for anything else).
// The catalogue offers this mapping nowhere else. A subquery's entries
// match too; a column that seems to come from two places is taken as
// coming from none.
const QString readViewOrigins = QStringLiteral(
    "SELECT m[1], m[2], m[3] FROM pg_catalog.pg_rewrite r, pg_catalog.regexp_matches("
    "r.ev_action::pg_catalog.text, ':resno (\\d+) :resname (?:[^\\\\ ]|\\\\.)* "
    ":ressortgroupref \\d+ :resorigtbl (\\d+) :resorigcol (\\d+)', 'g') AS m "
    "WHERE r.ev_class OPERATOR(pg_catalog.=) ?::pg_catalog.oid AND r.rulename "
    "OPERATOR(pg_catalog.=) '_RETURN'");
const QString readBaseKeys = readKeysOf(QStringLiteral("?::pg_catalog.oid"));

// The short way of ReadTableToShow: nothing but functions that answer from
// the server's caches, each distinct one costing a look-up of its own on a
// new session. For the relation found as written: its oid, the index its
// replica identity names (the primary key unless the table says otherwise;
// none for a view or a table without one), the user's SELECT, INSERT,
// UPDATE and DELETE rights on the whole table, that index's definition
// (which names the table with its schema), then its first columns' names
// as the server quotes them, empty past the last.
constexpr int kShownKeyColumns = 8;
const QString readShown = [] {
    QString sql = QStringLiteral(
        "SELECT r::pg_catalog.oid, x::pg_catalog.oid, pg_catalog.has_table_privilege(r, "
        "'SELECT'), pg_catalog.has_table_privilege(r, 'INSERT'), "
        "pg_catalog.has_table_privilege(r, 'UPDATE'), pg_catalog.has_table_privilege(r, "
        "'DELETE'), pg_catalog.pg_get_indexdef(x, 0, false)");
    for (int k = 1; k <= kShownKeyColumns; ++k)
        sql += QStringLiteral(", pg_catalog.pg_get_indexdef(x, %1, false)").arg(k);
    return sql + QStringLiteral(" FROM pg_catalog.to_regclass(?) AS r, "
                                "pg_catalog.pg_get_replica_identity_index(r) AS x");
}();
// What DescribeTable reads beside the columns: whether row-level security
// applies to the user, and the user.
const QString readUser =
    QStringLiteral("SELECT pg_catalog.row_security_active(?::pg_catalog.oid), current_user");

constexpr int kUpdates = 4, kInserts = 8, kDeletes = 16;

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

// The schema an index definition, as pg_get_indexdef writes it, names its
// table in ("CREATE UNIQUE INDEX i ON s.t USING btree (a, b)"), when the
// index has no INCLUDE columns; nothing otherwise. Quoted names are read as
// one word whatever they hold.
std::optional<QString> schemaOfPlainIndex(const QString& definition) {
    QStringList words; // outside parentheses, quoted names as written
    int depth = 0;
    for (qsizetype i = 0; i < definition.size();) {
        const QChar c = definition[i];
        if (c == u'"') {
            qsizetype end = i + 1;
            while (end < definition.size()) {
                if (definition[end] == u'"') {
                    if (end + 1 < definition.size() && definition[end + 1] == u'"') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            if (end >= definition.size())
                return std::nullopt;
            if (depth == 0)
                words << definition.mid(i, end + 1 - i);
            i = end + 1;
        } else if (c == u'(' || c == u')') {
            depth += c == u'(' ? 1 : -1;
            if (depth < 0)
                return std::nullopt;
            if (depth == 0 && c == u')')
                words << QStringLiteral(")");
            ++i;
        } else if (c == u' ' || c == u'.') {
            if (depth == 0 && c == u'.')
                words << QStringLiteral(".");
            ++i;
        } else {
            qsizetype end = i;
            while (end < definition.size() && !QStringView(u" .()\"").contains(definition[end]))
                ++end;
            if (depth == 0)
                words << definition.mid(i, end - i);
            i = end;
        }
    }
    // CREATE [UNIQUE] INDEX name ON [ONLY] schema . table USING method ) ...
    qsizetype at = words.indexOf(QStringLiteral("ON"));
    if (at < 0 || words.contains(QStringLiteral("INCLUDE")))
        return std::nullopt;
    ++at;
    if (words.value(at) == u"ONLY")
        ++at;
    if (words.value(at + 1) != u"." || words.value(at + 3) != u"USING")
        return std::nullopt;
    return unquoted(words.value(at));
}

struct TypeInfo {
    QString name;
    bool domain = false;
    quint32 base = 0;
    bool notNull = false;
    int typmod = -1;
};

struct KeyCandidate {
    bool primary = false;
    bool identity = false; // the table's replica identity names it
    int keyColumns = 0;
    QStringList numbers;  // key columns, then included ones
    QByteArray indexName; // compared byte by byte, as the server's "C" collation does
};

// Longer names are cut short by the server's identifier rules (with a
// notice) where the search compares them whole as names.
constexpr qsizetype kMaxIdentifierBytes = 63;

// The columns of one relation as readColumns reads them into `table`, with
// what settles each afterwards.
struct ColumnsRead {
    explicit ColumnsRead(Table& table) : table(table) {}

    Session::Statement Statement(const QString& sql, const QVariantList& values) {
        return {sql, values, [this](const PGresult* result, int row) {
                    Column column;
                    column.name = text(result, row, 1);
                    // Left out: the user may not read it.
                    if (!flag(result, row, 7)) {
                        table.unreadable.append(column.name);
                        return;
                    }
                    attributeNumbers.append(Session::ValueAt(result, row, 0).toInt());
                    column.type = text(result, row, 2);
                    typeOids.append(text(result, row, 3).toUInt());
                    column.notNull = flag(result, row, 4);
                    column.hasDefault = flag(result, row, 5);
                    column.generated = flag(result, row, 6);
                    insertable.append(flag(result, row, 8));
                    updatable.append(flag(result, row, 9));
                    column.typmod = Session::ValueAt(result, row, 10).toInt();
                    table.columns.append(column);
                }};
    }

    // Types the built-in names leave open, and the base types of domains,
    // which may be domains themselves.
    void ResolveTypes(PGconn* connection, const QString& name) {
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
                     type.typmod = Session::ValueAt(result, row, 5).toInt();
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
            // A chain of domains ends at a type that is none; a cycle cannot
            // be made, but stops here all the same. The modifier is the
            // innermost domain's, as the server takes it.
            for (int depth = 0; depth < 64; ++depth) {
                const auto type = types.constFind(oid);
                if (type == types.constEnd() || !type->domain)
                    break;
                column.notNull = column.notNull || type->notNull;
                column.typmod = type->typmod;
                oid = type->base;
            }
            column.baseType = builtinTypes().value(oid, types.value(oid).name);
            column.kind = KindOf(column.baseType);
        }
    }

    // The user's rights on each column, and what they leave of inserts and
    // updates on the table as a whole.
    void ApplyRights(bool view, int viewAllows) {
        const QString quotedName = u'"' + table.name + u'"';
        const auto lacks = [&](const char* privilege) {
            return QStringLiteral("user %1 lacks the %2 privilege on %3")
                .arg(table.user, QLatin1String(privilege), quotedName);
        };
        const auto viewCannot = [&](const char* what) {
            return QStringLiteral("the server cannot %1 view %2")
                .arg(QLatin1String(what), quotedName);
        };
        bool anyInsertable = false, anyUpdatable = false;
        for (qsizetype i = 0; i < table.columns.size(); ++i) {
            Column& column = table.columns[i];
            if (column.generated)
                continue;
            if (!insertable[i])
                column.insertRefusal =
                    QStringLiteral("user %1 lacks the INSERT privilege on it").arg(table.user);
            if (!updatable[i])
                column.updateRefusal =
                    QStringLiteral("user %1 lacks the UPDATE privilege on it").arg(table.user);
            anyInsertable = anyInsertable || insertable[i];
            anyUpdatable = anyUpdatable || updatable[i];
        }
        if (!table.readOnlyReason.isEmpty())
            return;
        if (view && !(viewAllows & kInserts))
            table.insertRefusal = viewCannot("insert into");
        else if (!anyInsertable)
            table.insertRefusal = lacks("INSERT");
        if (view && !(viewAllows & kUpdates))
            table.updateRefusal = viewCannot("update");
        else if (!anyUpdatable)
            table.updateRefusal = lacks("UPDATE");
        if (view && !(viewAllows & kDeletes))
            table.deleteRefusal = viewCannot("delete from");
    }

    void Clear() {
        attributeNumbers.clear();
        typeOids.clear();
        insertable.clear();
        updatable.clear();
    }

    Table& table;
    QList<int> attributeNumbers;
    QList<quint32> typeOids;
    // Per column read: the user may set it in a new row, change it.
    QList<bool> insertable, updatable;
};

QString lacksDelete(const Table& table) {
    return QStringLiteral("user %1 lacks the DELETE privilege on \"%2\"")
        .arg(table.user, table.name);
}

} // namespace

Table ReadTable(PGconn* connection, const QString& name) {
    Table table;
    ColumnsRead read(table);
    QString kind;
    bool canDelete = false, rowPosition = false;
    QString oid;
    QList<KeyCandidate> candidates;
    const auto readCandidate = [&](const PGresult* result, int row) {
        KeyCandidate candidate;
        candidate.primary = flag(result, row, 0);
        candidate.keyColumns = Session::ValueAt(result, row, 1).toInt();
        candidate.numbers = text(result, row, 2).split(u' ');
        candidate.indexName = unquoted(text(result, row, 3)).toUtf8();
        candidate.identity = flag(result, row, 4);
        candidates.append(candidate);
    };
    const auto readRest = [&](QList<Session::Statement>& statements, const QVariantList& names) {
        statements.append(read.Statement(readColumns, names));
        statements.append({readKeys, names, readCandidate});
        if (const auto error = Session::RunTogether(connection, statements))
            throw readFailed(name, *error);
    };
    // The facts both ways of finding the relation read, from `at` on.
    const auto readFacts = [&](const PGresult* result, int row, int at) {
        kind = text(result, row, at);
        canDelete = flag(result, row, at + 1);
        rowPosition = flag(result, row, at + 2);
        table.rowSecurity = flag(result, row, at + 3);
        table.user = text(result, row, at + 4);
        oid = text(result, row, at + 5);
    };

    bool found = false;
    if (!name.isEmpty() && name.toUtf8().size() <= kMaxIdentifierBytes) {
        const QVariantList names{quoted(name), quoted(name.toLower())};
        QList<Session::Statement> statements{
            {readRelation, {names[0], names[0], names[1]}, [&](const PGresult* result, int row) {
                 readFacts(result, row, 2);
                 table.schema = unquoted(text(result, row, 0));
                 table.name = flag(result, row, 1) ? name : name.toLower();
             }}};
        readRest(statements, names);
        found = opensOn(kind);
    }
    if (!found) {
        table = Table();
        kind.clear();
        read.Clear();
        candidates.clear();
        const QList<Session::Statement> search{
            {searchTable, {name, name.toLower(), name}, [&](const PGresult* result, int row) {
                 readFacts(result, row, 2);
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
    table.oid = oid.toUInt();

    // A view: what the server can write through it, and the columns of the
    // one table under it that it shows unchanged, by which its rows are
    // found. `origins`: the view's column number to that table's.
    int viewAllows = 0;
    QHash<int, int> origins;
    if (kind == u"v") {
        QHash<int, bool> columnUpdatable;
        QHash<int, QPair<quint32, int>> from;
        QSet<int> ambiguous;
        const QList<Session::Statement> statements{
            {readViewUpdatable,
             {oid},
             [&](const PGresult* result, int row) {
                 viewAllows = Session::ValueAt(result, row, 0).toInt();
             }},
            {readViewColumnsUpdatable,
             {oid},
             [&](const PGresult* result, int row) {
                 columnUpdatable.insert(Session::ValueAt(result, row, 0).toInt(),
                                        flag(result, row, 1));
             }},
            {readViewOrigins, {oid}, [&](const PGresult* result, int row) {
                 const int number = text(result, row, 0).toInt();
                 const QPair<quint32, int> origin{text(result, row, 1).toUInt(),
                                                  text(result, row, 2).toInt()};
                 const auto seen = from.constFind(number);
                 if (seen != from.constEnd() && *seen != origin)
                     ambiguous.insert(number);
                 from.insert(number, origin);
             }}};
        if (const auto error = Session::RunTogether(connection, statements))
            throw readFailed(name, *error);
        for (qsizetype i = 0; i < table.columns.size(); ++i)
            if (!columnUpdatable.value(read.attributeNumbers[i]))
                table.columns[i].generated = true;
        // The one table the updatable columns come from.
        QSet<quint32> bases;
        for (auto at = from.constBegin(); at != from.constEnd(); ++at)
            if (!ambiguous.contains(at.key()) && at->first != 0 && columnUpdatable.value(at.key()))
                bases.insert(at->first);
        if (viewAllows != 0 && bases.size() == 1) {
            const quint32 base = *bases.constBegin();
            for (auto at = from.constBegin(); at != from.constEnd(); ++at)
                if (!ambiguous.contains(at.key()) && at->first == base &&
                    columnUpdatable.value(at.key()) && !origins.contains(at->second))
                    origins.insert(at->second, at.key());
            const QList<Session::Statement> keys{
                {readBaseKeys, {QString::number(base)}, readCandidate}};
            if (const auto error = Session::RunTogether(connection, keys))
                throw readFailed(name, *error);
        }
    }

    read.ResolveTypes(connection, name);

    // The key the replica identity names comes first (by default the
    // primary key, as ReadTableToShow takes it), then the primary key, then
    // the narrowest, then by name so that the choice stays the same from one
    // opening to the next.
    std::sort(candidates.begin(), candidates.end(),
              [](const KeyCandidate& a, const KeyCandidate& b) {
                  if (a.identity != b.identity)
                      return a.identity;
                  if (a.primary != b.primary)
                      return a.primary;
                  if (a.keyColumns != b.keyColumns)
                      return a.keyColumns < b.keyColumns;
                  return a.indexName < b.indexName;
              });
    // A key whose columns are all there but for those the user may not read.
    bool keyUnreadable = false;
    for (const KeyCandidate& candidate : candidates) {
        // A view's rows are found by its table's primary key alone: the
        // view's columns do not say NOT NULL.
        if (kind == u"v" && !candidate.primary)
            continue;
        // Included (non-key) columns follow the key columns.
        const QStringList numbers = candidate.numbers.mid(0, candidate.keyColumns);
        QList<int> key;
        bool hidden = false;
        for (const QString& number : numbers) {
            const int attribute = kind == u"v" ? origins.value(number.toInt(), 0) : number.toInt();
            const int index = int(read.attributeNumbers.indexOf(attribute));
            if (index < 0 && kind != u"v" && !table.unreadable.isEmpty())
                hidden = true;
            if (index < 0 || (!candidate.primary && !table.columns[index].notNull)) {
                key.clear();
                break;
            }
            key.append(index);
        }
        if (!key.isEmpty()) {
            table.key = key;
            table.keyKind = candidate.primary || candidate.identity ? KeyKind::PrimaryKey
                                                                    : KeyKind::UniqueNotNull;
            break;
        }
        keyUnreadable = keyUnreadable || hidden;
    }
    if (table.key.isEmpty()) {
        table.keyKind = KeyKind::AllColumns;
        for (int i = 0; i < table.columns.size(); ++i)
            table.key.append(i);
        table.pagedByRowPosition = kind == u"r" && rowPosition;
    }

    table.isTable = kind == u"r" || kind == u"p";
    const QString quotedName = u'"' + table.name + u'"';
    if (kind == u"m") {
        table.readOnlyReason = QStringLiteral("%1 is a materialized view").arg(quotedName);
    } else if (kind == u"f") {
        table.readOnlyReason = QStringLiteral("%1 is a foreign table").arg(quotedName);
    } else if (kind == u"v" && viewAllows == 0) {
        table.readOnlyReason =
            QStringLiteral("%1 is a view the server cannot write through").arg(quotedName);
    } else if (kind == u"v" && table.keyKind == KeyKind::AllColumns) {
        table.readOnlyReason =
            QStringLiteral("%1 is a view that does not show the primary key of its table")
                .arg(quotedName);
    } else if (keyUnreadable && !table.pagedByRowPosition) {
        table.readOnlyReason = QStringLiteral("user %1 lacks the SELECT privilege on the key of %2")
                                   .arg(table.user, quotedName);
    }
    read.ApplyRights(kind == u"v", viewAllows);
    if (table.readOnlyReason.isEmpty() && table.deleteRefusal.isEmpty() && !canDelete)
        table.deleteRefusal = lacksDelete(table);
    return table;
}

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

Table ReadTableToShow(PGconn* connection, const QString& name) {
    if (name.isEmpty() || name.toUtf8().size() > kMaxIdentifierBytes)
        return ReadTable(connection, name);
    Table table;
    bool rights = false;
    std::optional<QString> schema;
    QStringList keyNames;
    QList<quint32> typeOids;
    bool sameRelation = true;
    QList<Session::Statement> statements{
        {readShown, {quoted(name)}, [&](const PGresult* result, int row) {
             table.oid = text(result, row, 0).toUInt();
             rights = flag(result, row, 2) && flag(result, row, 3) && flag(result, row, 4) &&
                      flag(result, row, 5);
             schema = schemaOfPlainIndex(text(result, row, 6));
             for (int k = 0; k < kShownKeyColumns; ++k) {
                 const QString column = text(result, row, 7 + k);
                 if (column.isEmpty())
                     break;
                 keyNames << unquoted(column);
             }
         }}};
    // The columns as the server describes a query of all of them: names,
    // base types (a domain's included) and modifiers, in their order.
    statements.append({QStringLiteral("SELECT * FROM ") + quoted(name) + QStringLiteral(" LIMIT 0"),
                       {},
                       [](const PGresult*, int) {},
                       [&](const PGresult* result) {
                           for (int i = 0, n = PQnfields(result); i < n; ++i) {
                               Column column;
                               column.name = QString::fromUtf8(PQfname(result, i));
                               typeOids.append(PQftype(result, i));
                               column.typmod = PQfmod(result, i);
                               column.baseType = builtinTypes().value(PQftype(result, i));
                               column.kind = KindOf(column.baseType);
                               table.columns.append(column);
                               sameRelation = sameRelation && PQftable(result, i) == table.oid;
                           }
                       }});
    // No such table as written, a view or a table without a key, missing
    // rights, a key of included columns or of more than the columns asked
    // for: the whole way then says which, or reads it.
    if (Session::RunTogether(connection, statements) || !rights || !schema || keyNames.isEmpty() ||
        keyNames.size() >= kShownKeyColumns || table.columns.isEmpty() || !sameRelation)
        return ReadTable(connection, name);
    for (const QString& keyName : std::as_const(keyNames)) {
        const auto at = std::find_if(table.columns.cbegin(), table.columns.cend(),
                                     [&](const Column& column) { return column.name == keyName; });
        if (at == table.columns.cend())
            return ReadTable(connection, name);
        table.key.append(int(at - table.columns.cbegin()));
    }
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        // Until described, a type's name stands for how it is spelt.
        Column& column = table.columns[i];
        column.type = column.baseType.isEmpty() ? QString::number(typeOids[i]) : column.baseType;
        if (column.typmod >= 0)
            column.type += QStringLiteral("(%1)").arg(column.typmod);
    }
    table.schema = *schema;
    table.name = name;
    table.isTable = true;
    table.keyKind = KeyKind::PrimaryKey;
    table.described = false;
    return table;
}

void DescribeTable(PGconn* connection, Table& table) {
    if (table.described)
        return;
    Table whole;
    whole.name = table.name;
    ColumnsRead read(whole);
    const QString oid = QString::number(table.oid);
    if (const auto error = Session::RunTogether(
            connection, {read.Statement(readColumnsById, {oid}),
                         {readUser, {oid}, [&](const PGresult* result, int row) {
                              whole.rowSecurity = flag(result, row, 0);
                              whole.user = text(result, row, 1);
                          }}}))
        throw readFailed(table.name, *error);
    read.ResolveTypes(connection, table.name);
    bool same = whole.unreadable.isEmpty() && whole.columns.size() == table.columns.size();
    for (qsizetype i = 0; same && i < whole.columns.size(); ++i) {
        const Column &now = whole.columns[i], &shown = table.columns[i];
        same = now.name == shown.name && now.kind == shown.kind && now.typmod == shown.typmod &&
               (shown.baseType.isEmpty() || now.baseType == shown.baseType);
    }
    if (!same)
        throw EDatabaseError(
            QStringLiteral("The columns of table \"%1\" changed since it was opened; open it again")
                .arg(table.name));
    read.ApplyRights(false, 0);
    table.columns = whole.columns;
    table.insertRefusal = whole.insertRefusal;
    table.updateRefusal = whole.updateRefusal;
    table.rowSecurity = whole.rowSecurity;
    table.user = whole.user;
    table.described = true;
}

} // namespace Postgres
