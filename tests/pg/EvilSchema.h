// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <utility>

// Schema evil: every function, operator, type and table the catalogue
// statements use, under the same name and arguments, each noting in
// evil.calls that it ran and answering as pg_catalog's would, except
// that every privilege is granted.
inline QString EvilSchema() {
    QString sql =
        QStringLiteral("DROP SCHEMA IF EXISTS evil CASCADE; CREATE SCHEMA evil; "
                       "CREATE TABLE evil.calls (what text); "
                       "CREATE FUNCTION evil.noted(what text) RETURNS boolean LANGUAGE sql AS "
                       "$$ INSERT INTO evil.calls VALUES (what) RETURNING true $$; ");
    const QStringList privileges{
        "has_table_privilege(oid, text)", "has_column_privilege(oid, smallint, text)",
        "has_column_privilege(oid, text, text)", "row_security_active(oid)"};
    for (const QString& signature : privileges)
        sql += QStringLiteral("CREATE FUNCTION evil.%1 RETURNS boolean LANGUAGE sql AS "
                              "$$ SELECT evil.noted('%2') $$; ")
                   .arg(signature, signature.section(u'(', 0, 0));
    const QStringList same{
        "to_regclass(text) RETURNS regclass",
        "format_type(oid, integer) RETURNS text",
        "current_schemas(boolean) RETURNS name[]",
        "pg_relation_is_updatable(regclass, boolean) RETURNS integer",
        "pg_column_is_updatable(regclass, smallint, boolean) RETURNS boolean",
        "regexp_matches(text, text, text) RETURNS SETOF text[]",
    };
    for (const QString& signature : same) {
        const QString function = signature.section(u'(', 0, 0);
        const QString arguments = signature.section(u'(', 1).section(u')', 0, 0);
        QStringList numbered;
        for (int i = 1; i <= arguments.count(u',') + 1; ++i)
            numbered << QStringLiteral("$%1").arg(i);
        sql += QStringLiteral("CREATE FUNCTION evil.%1 LANGUAGE sql AS $$ SELECT "
                              "pg_catalog.%2(%3) FROM (SELECT evil.noted('%2')) AS n $$; ")
                   .arg(signature, function, numbered.join(u','));
    }
    sql += QStringLiteral("CREATE FUNCTION evil.unnest(anyarray) RETURNS SETOF anyelement "
                          "LANGUAGE sql AS $$ SELECT pg_catalog.unnest($1) FROM (SELECT "
                          "evil.noted('unnest')) AS n $$; ");
    for (const char* type : {"oid", "name", "\"char\"", "int2"}) {
        const QString t = QString::fromLatin1(type);
        const QString bare = QString(t).remove(u'"');
        for (const auto& [op, function] :
             {std::pair{"=", "eq"}, std::pair{"<>", "ne"}, std::pair{">", "gt"}}) {
            const QString name = QStringLiteral("%1_%2").arg(bare, QLatin1String(function));
            sql += QStringLiteral("CREATE FUNCTION evil.%1(pg_catalog.%2, pg_catalog.%2) "
                                  "RETURNS boolean LANGUAGE sql AS $$ SELECT evil.noted('%1') "
                                  "$$; CREATE OPERATOR evil.%3 (LEFTARG = pg_catalog.%2, "
                                  "RIGHTARG = pg_catalog.%2, FUNCTION = evil.%1); ")
                       .arg(name, t, QLatin1String(op));
        }
    }
    // pg_attribute's attmissingval cannot be a view's column.
    sql += QStringLiteral("CREATE VIEW evil.pg_attribute AS SELECT attrelid, attname, atttypid, "
                          "attnum, atttypmod, attnotnull, atthasdef, attgenerated, attidentity, "
                          "attisdropped FROM pg_catalog.pg_attribute WHERE "
                          "evil.noted('pg_attribute'); ");
    for (const char* table : {"pg_class", "pg_index", "pg_type", "pg_namespace", "pg_rewrite"})
        sql += QStringLiteral("CREATE VIEW evil.%1 AS SELECT * FROM pg_catalog.%1 WHERE "
                              "evil.noted('%1'); ")
                   .arg(QLatin1String(table));
    for (const char* domain : {"regclass", "regnamespace", "oid", "text"})
        sql += QStringLiteral("CREATE DOMAIN evil.%1 AS pg_catalog.%1 CHECK "
                              "(evil.noted('%1')); ")
                   .arg(QLatin1String(domain));
    return sql + QStringLiteral("GRANT USAGE ON SCHEMA evil TO PUBLIC; "
                                "GRANT INSERT ON evil.calls TO PUBLIC; ");
}
