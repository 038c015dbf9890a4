// SPDX-License-Identifier: MIT
// The PostgreSQL provider's tables against the real server: names, the
// catalogue's schema of a table, the statements the shared builder makes
// for it, and the types they carry both ways.
#include "EvilSchema.h"
#include "PgProvider.h"
#include "PgServer.h"
#include "PgTable.h"
#include "PostgresProvider.h"
#include "SqlProvider.h"
#include "TestDb.h"

#include "Exception.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <memory>
#include <optional>

using Postgres::KeyKind;
using Postgres::ValueKind;

namespace {

// The ALTER DATABASE statements in initTestCase() spell this name out, so a change here has to be
// made there too.
const QString database = QStringLiteral("tst_pg_table");

// Turns key positions into names. The entries of table.key index table.columns and stand in key
// order, so PRIMARY KEY (b, a) over columns a, b gives "b", "a".
QStringList KeyNames(const Postgres::Table& table) {
    QStringList names;
    for (int column : table.key)
        names << table.columns[column].name;
    return names;
}

} // namespace

// Two routes lead to the same test database. Exec() and Read() share the session of db_, so a role
// or search path set by one decides what the other sees, while Access() goes through provider_ as
// the application would. Qt Test calls init() before each data row, so a row starts from an empty
// public schema and must create what it reads. The _data slots give the rows and the slot of the
// same name checks one row at a time.
class TestPgTable : public QObject {
    Q_OBJECT

    std::optional<PgServer> server_;
    // One handle to the connection named "test". It must be let go before that connection can be
    // removed, see cleanupTestCase().
    QSqlDatabase db_;

    // Opened last in initTestCase(), once the database's defaults are set, and reset first in
    // cleanupTestCase().
    std::unique_ptr<Data::PostgresProvider> provider_;

    // The caller owns the access. Each test holds it in a local, so it is gone before
    // cleanupTestCase() resets the provider.
    std::unique_ptr<Data::TableAccess> Access(const QString& name) {
        return provider_->OpenTable(name);
    }
    // The cast is to a reference, so an access that is not a SqlTable throws std::bad_cast rather
    // than giving null. The result is a reference as well: keep the access alive while the
    // statements are in use.
    static const Data::SqlStatements& StatementsOf(const Data::TableAccess& access) {
        return dynamic_cast<const Data::SqlTable&>(access).Statements();
    }

    // Turns a server error into a test failure. QFAIL returns from this function alone, so the
    // calling test goes on after the failure is recorded, and later messages may merely follow
    // from the first one.
    void Exec(const QString& sql) {
        try {
            PgServer::Exec(db_, sql);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // The whole read, made over the libpq handle beneath db_. A SET ROLE or SET search_path run
    // through Exec() therefore governs which table is found and which rights are reported.
    Postgres::Table Read(const QString& name) {
        return Postgres::ReadTable(PgServer::HandleOf(db_), name);
    }

  private slots:
    // When this fails, Qt Test runs none of the test functions. The order matters: the database
    // must exist before db_ connects, and its defaults must be set before the sessions that the
    // tests use are started.
    void initTestCase() {
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            db_ = server_->Connect(QStringLiteral("test"), database);
            // Dates and times are shown in the session's zone.
            PgServer::Exec(db_, QStringLiteral("ALTER DATABASE tst_pg_table SET timezone = "
                                               "'Europe/Helsinki'; ALTER DATABASE tst_pg_table "
                                               "SET client_min_messages = warning"));
            // ALTER DATABASE ... SET touches only sessions started afterwards, so db_ is reopened
            // to take the values up. They are then the session's defaults, which is why RESET TIME
            // ZONE in init() returns to Europe/Helsinki and not to the server's own zone.
            db_.close();
            db_.open();
            provider_ = OpenProvider(*server_, database);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    // QSqlDatabase::removeDatabase() warns and leaves queries unusable while a handle to the
    // connection still exists, so db_ is closed and then overwritten with an empty handle before
    // the name is removed.
    void cleanupTestCase() {
        provider_.reset();
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
    }
    // The role is reset first because the row before may have left the session as a role that
    // cannot drop the schema. Dropping public takes its tables, types and domains along, but not
    // roles, which belong to the whole server, nor other schemas. Tests that make those drop them
    // themselves.
    void init() {
        Exec(QStringLiteral("RESET ROLE; RESET search_path; RESET TIME ZONE; "
                            "DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public"));
    }

    // Every name is one identifier, however it looks.
    void quoting_data() {
        // The rule behind the rows is that each double quote in the name is doubled and the whole
        // is put in double quotes. Nothing else in the name changes.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "test1"
                               << "\"test1\"";
        // Without the quotes the server would fold this to test1, and the name read back would
        // differ.
        QTest::newRow("upper case kept") << "Test1"
                                         << "\"Test1\"";
        QTest::newRow("space and SQL word") << "select from"
                                            << "\"select from\"";
        QTest::newRow("quote inside") << "a\"b"
                                      << "\"a\"\"b\"";
        // Quotes around a name are part of it, not a sign that it is quoted. The three characters
        // "x" become seven: both quotes are doubled and another pair goes around them.
        QTest::newRow("looks quoted already") << "\"x\""
                                              << "\"\"\"x\"\"\"";
        // The dot stays inside the one identifier, so the table lands in schema public under the
        // full name public.test1, which the schema check in quoting() confirms.
        QTest::newRow("dot is no schema") << "public.test1"
                                          << "\"public.test1\"";
        // The quote after t is doubled and so does not end the identifier. The semicolon and what
        // follows remain plain characters of the name.
        QTest::newRow("injection") << "t\"; DROP TABLE t; --"
                                   << "\"t\"\"; DROP TABLE t; --\"";
        QTest::newRow("non-Latin") << "таблица"
                                   << "\"таблица\"";
    }
    // Checks the quoted text first and then what the server makes of it, since a text that looks
    // right could still name something else.
    void quoting() {
        QFETCH(QString, name);
        QFETCH(QString, quoted);
        QCOMPARE(Postgres::QuoteIdentifier(name), quoted);
        // The server sees exactly that name, for a table and a column alike.
        Exec(QStringLiteral("CREATE TABLE %1 (%1 int PRIMARY KEY)").arg(quoted));
        // The lookup gets the bare name, not the quoted one. Quoting is for SQL text, while
        // ReadTable() takes the name as a user would give it.
        const Postgres::Table table = Read(name);
        QCOMPARE(table.name, name);
        QCOMPARE(table.schema, "public");
        QCOMPARE(table.columns.size(), 1);
        QCOMPARE(table.columns[0].name, name);
    }

    // A row's DDL must leave a table or view named t. The kind of key travels as an int and is
    // cast back for the comparison. In these rows a key of all columns goes together with paging
    // by row position; columnRights() shows a table where it does not.
    void keys_data() {
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("key");
        QTest::addColumn<bool>("byRowPosition");
        const QStringList all{"a", "b"};
        QTest::newRow("primary key") << "CREATE TABLE t (a int PRIMARY KEY, b text)"
                                     << int(KeyKind::PrimaryKey) << QStringList{"a"} << false;
        // The order comes from the constraint, not from the table: a is the first column but b
        // leads the key. Paging sorts by the key, so the order decides the order of the rows.
        QTest::newRow("composite primary key in its own order")
            << "CREATE TABLE t (a int, b int, c text, PRIMARY KEY (b, a))"
            << int(KeyKind::PrimaryKey) << QStringList{"b", "a"} << false;
        // Being the primary key outweighs being narrow: the two columns (a, b) win over the single
        // unique column c.
        QTest::newRow("primary key before a narrower unique key")
            << "CREATE TABLE t (a int, b int, c int NOT NULL UNIQUE, PRIMARY KEY (a, b))"
            << int(KeyKind::PrimaryKey) << QStringList{"a", "b"} << false;
        QTest::newRow("unique on NOT NULL")
            << "CREATE TABLE t (a int NOT NULL UNIQUE, b text)" << int(KeyKind::UniqueNotNull)
            << QStringList{"a"} << false;
        // Among unique keys the number of columns decides first: (c) has one and (a, b) has two,
        // so c is taken although its constraint is declared later.
        QTest::newRow("narrowest unique key")
            << "CREATE TABLE t (a int NOT NULL, b int NOT NULL, c int NOT NULL, UNIQUE (a, b), "
               "UNIQUE (c))"
            << int(KeyKind::UniqueNotNull) << QStringList{"c"} << false;
        // Among keys as narrow, the one whose index name comes first byte by
        // byte, as the server orders names, however the name is spelt in SQL.
        QTest::newRow("tie by index name, not its quoted form")
            << "CREATE TABLE t (a int NOT NULL, b int NOT NULL); "
               "CREATE UNIQUE INDEX \"b key\" ON t (b); CREATE UNIQUE INDEX a_key ON t (a)"
            << int(KeyKind::UniqueNotNull) << QStringList{"a"} << false;
        // By bytes "B" is 66 and "a" is 97, so Bx comes before ax and b is the key. An order that
        // ignores case would put ax first and choose a.
        QTest::newRow("tie by index name, upper case first")
            << "CREATE TABLE t (a int NOT NULL, b int NOT NULL); "
               "CREATE UNIQUE INDEX ax ON t (a); CREATE UNIQUE INDEX \"Bx\" ON t (b)"
            << int(KeyKind::UniqueNotNull) << QStringList{"b"} << false;
        // The colon is part of the index name and must not cut it short. Compared as names, a_key
        // comes before b:0, so a is the key.
        QTest::newRow("tie by index name holding a colon")
            << "CREATE TABLE t (a int NOT NULL, b int NOT NULL); "
               "CREATE UNIQUE INDEX \"b:0\" ON t (b); CREATE UNIQUE INDEX a_key ON t (a)"
            << int(KeyKind::UniqueNotNull) << QStringList{"a"} << false;
        // Read apart at the semicolon, the name would make a primary key of a.
        QTest::newRow("index name holding separators")
            << "CREATE TABLE t (a int NOT NULL, b int NOT NULL); "
               "CREATE UNIQUE INDEX \"k;t:1:1:a\" ON t (b); CREATE UNIQUE INDEX m ON t (a)"
            << int(KeyKind::UniqueNotNull) << QStringList{"b"} << false;
        // The index stores b but enforces uniqueness over a alone. Counting the stored columns
        // would give a key of two.
        QTest::newRow("unique with included column")
            << "CREATE TABLE t (a int NOT NULL, b text); CREATE UNIQUE INDEX ON t (a) INCLUDE (b)"
            << int(KeyKind::UniqueNotNull) << QStringList{"a"} << false;
        // The server keeps a dropped column's number. Here x was 1, so a stays 2 and b stays 3,
        // while a is now at position 0 of the columns read. Key numbers have to be matched to
        // columns, not used as offsets.
        QTest::newRow("after a dropped column")
            << "CREATE TABLE t (x int, a int PRIMARY KEY, b text); ALTER TABLE t DROP COLUMN x"
            << int(KeyKind::PrimaryKey) << QStringList{"a"} << false;
        // A unique constraint lets several rows hold NULL by default, so a nullable column cannot
        // tell one row from another.
        QTest::newRow("unique on a nullable column")
            << "CREATE TABLE t (a int UNIQUE, b text)" << int(KeyKind::AllColumns) << all << true;
        // The index covers just the rows with a > 0. Two rows with a = -1 would both be accepted,
        // so a is no key of the table.
        QTest::newRow("partial unique index")
            << "CREATE TABLE t (a int NOT NULL, b text); CREATE UNIQUE INDEX ON t (a) WHERE a > 0"
            << int(KeyKind::AllColumns) << all << true;
        // The index is on the result of lower(b) and names no column that could serve as the key,
        // even though b itself is NOT NULL.
        QTest::newRow("unique expression")
            << "CREATE TABLE t (a int, b text NOT NULL); CREATE UNIQUE INDEX ON t (lower(b))"
            << int(KeyKind::AllColumns) << all << true;
        // A deferred constraint is checked at commit, so within a transaction two rows may share
        // the value for a while. Such a key cannot be relied on to find one row.
        QTest::newRow("deferred unique key")
            << "CREATE TABLE t (a int NOT NULL, b text, UNIQUE (a) DEFERRABLE INITIALLY DEFERRED)"
            << int(KeyKind::AllColumns) << all << true;
        QTest::newRow("no key") << "CREATE TABLE t (a int, b text)" << int(KeyKind::AllColumns)
                                << all << true;
        // The view has no index of its own. The key is that of u, the table behind it, carried
        // over to the view's column a.
        QTest::newRow("view") << "CREATE TABLE u (a int PRIMARY KEY, b text); "
                                 "CREATE VIEW t AS SELECT a, b FROM u"
                              << int(KeyKind::PrimaryKey) << QStringList{"a"} << false;
    }
    void keys() {
        QFETCH(QString, ddl);
        QFETCH(int, kind);
        QFETCH(QStringList, key);
        QFETCH(bool, byRowPosition);
        Exec(ddl);
        const Postgres::Table table = Read(QStringLiteral("t"));
        QCOMPARE(int(table.keyKind), kind);
        // The lists are compared in order, so a key of the right columns in the wrong order fails
        // too.
        QCOMPARE(KeyNames(table), key);
        QCOMPARE(table.pagedByRowPosition, byRowPosition);
    }

    // Why the table refuses all writes, inserts, updates and deletes
    // ("readOnly|insert|update|delete"), by its kind and the user's rights.
    void writable_data() {
        // The four reasons are joined with bars, so an expected text holds three bars, and an
        // empty place means nothing is refused there. "|||" is a table open to every kind of
        // write.
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<QString>("reasons");
        // Roles outlive the schema reset in init(), so the role is dropped before it is made anew.
        // It needs USAGE because a freshly created schema grants nothing to other roles. Rows
        // append their grants and end with SET ROLE, since the reader itself could not grant
        // anything.
        const QString reader = "CREATE TABLE t (a int); DROP ROLE IF EXISTS reader; "
                               "CREATE ROLE reader; GRANT USAGE ON SCHEMA public TO reader; ";
        QTest::newRow("table") << "CREATE TABLE t (a int)"
                               << "|||";
        // No table stands behind this view, so writing through it is impossible for anyone. The
        // one reason covers all writes, and the three places for single kinds of write stay empty.
        QTest::newRow("view") << "CREATE VIEW t AS SELECT 1 AS a"
                              << "\"t\" is a view the server cannot write through|||";
        QTest::newRow("materialized view") << "CREATE MATERIALIZED VIEW t AS SELECT 1 AS a"
                                           << "\"t\" is a materialized view|||";
        // One right is enough to keep the table from being read-only as a whole. The first place
        // is empty, insert and update carry their reasons, and the last is empty because DELETE is
        // granted.
        QTest::newRow("select and delete")
            << reader + "GRANT SELECT, DELETE ON t TO reader; SET ROLE reader"
            << "|user reader lacks the INSERT privilege on \"t\"|user reader lacks the UPDATE "
               "privilege on \"t\"|";
        QTest::newRow("select and update")
            << reader + "GRANT SELECT, UPDATE ON t TO reader; SET ROLE reader"
            << "|user reader lacks the INSERT privilege on \"t\"||user reader lacks the DELETE "
               "privilege on \"t\"";
        // INSERT on the single column a is enough for rows to be inserted, so the insert place is
        // empty although the reader holds no INSERT on the table as a whole.
        QTest::newRow("column rights")
            << reader + "GRANT SELECT (a), INSERT (a) ON t TO reader; SET ROLE reader"
            << "||user reader lacks the UPDATE privilege on \"t\"|user reader lacks the DELETE "
               "privilege on \"t\"";
    }
    void writable() {
        QFETCH(QString, ddl);
        QFETCH(QString, reasons);
        Exec(ddl);
        const Postgres::Table table = Read(QStringLiteral("t"));
        // The order of the fields here must match the order of the expected texts in
        // writable_data().
        QCOMPARE(QStringList({table.readOnlyReason, table.insertRefusal, table.updateRefusal,
                              table.deleteRefusal})
                     .join(u'|'),
                 reasons);
    }

    // Rights per column: a column the user may not read is left out (and a
    // key of it is no key); one they may read but not write says why.
    void columnRights_data() {
        // The grants text is put between GRANT and ON t, so it may name rights on the table and
        // rights on single columns side by side.
        QTest::addColumn<QString>("grants");
        QTest::addColumn<QString>("columns"); // name:insert refusal:update refusal
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("readOnly");
        // The reasons for a column end in "on it", unlike those for the table, which name the
        // table.
        const QString noInsert = "user reader lacks the INSERT privilege on it";
        const QString noUpdate = "user reader lacks the UPDATE privilege on it";
        QTest::newRow("whole table") << "SELECT, INSERT, UPDATE"
                                     << "id::,name::,price::"
                                     << "id"
                                     << "";
        // UPDATE covers name alone, so id and price carry the refusal after their second colon.
        // INSERT is granted on the table, and the place between the colons stays empty for all
        // three.
        QTest::newRow("update of one column")
            << "SELECT, INSERT, DELETE, UPDATE (name)"
            << "id::" + noUpdate + ",name::,price::" + noUpdate << "id"
            << "";
        // price has no SELECT and is missing from the columns altogether. Both columns left refuse
        // inserts, and name, with its UPDATE right, ends in an empty place.
        QTest::newRow("some columns readable")
            << "SELECT (id, name), UPDATE (name)"
            << "id:" + noInsert + ":" + noUpdate + ",name:" + noInsert + ":"
            << "id"
            << "";
        // Without id there is no primary key to find a row by. The key falls back to the readable
        // columns name and price, and the table turns read-only, although UPDATE (name) is granted
        // and name itself shows no refusal for it.
        QTest::newRow("key not readable")
            << "SELECT (name, price), UPDATE (name)"
            << "name:" + noInsert + ":,price:" + noInsert + ":" + noUpdate << "name,price"
            << "user reader lacks the SELECT privilege on the key of \"t\"";
    }
    void columnRights() {
        QFETCH(QString, grants);
        QFETCH(QString, columns);
        QFETCH(QString, key);
        QFETCH(QString, readOnly);
        // The connecting user creates the table and hands out the grants. SET ROLE comes last, so
        // that the read which follows is made with the reader's rights.
        Exec("CREATE TABLE t (id int PRIMARY KEY, name text, price int); DROP ROLE IF EXISTS "
             "reader; CREATE ROLE reader; GRANT USAGE ON SCHEMA public TO reader; GRANT " +
             grants + " ON t TO reader; SET ROLE reader");
        const Postgres::Table table = Read(QStringLiteral("t"));
        QStringList seen;
        for (const Postgres::Column& column : table.columns)
            seen << column.name + u':' + column.insertRefusal + u':' + column.updateRefusal;
        QCOMPARE(seen.join(u','), columns);
        QCOMPARE(KeyNames(table).join(u','), key);
        QCOMPARE(table.readOnlyReason, readOnly);
        // This holds even for the row whose key is made up of the readable columns: its grants on
        // single columns do not cover ctid, the row position.
        QVERIFY(!table.pagedByRowPosition);
    }

    // A view the server writes through is found by its table's primary key
    // where it shows all of it, under whatever names; any other is read-only
    // and says why.
    void views_data() {
        // The text in the first column is the query of a view v over t (id int PRIMARY KEY, name
        // text, price int). The key is given in the view's own column names.
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("key");       // the view's columns
        QTest::addColumn<QString>("readOnly");  // or why not
        QTest::addColumn<QString>("generated"); // columns not written through
        // The key expected along with this reason is the list of all the view's columns, as for a
        // table without a key.
        const QString noKey = "\"v\" is a view that does not show the primary key of its table";
        QTest::newRow("all columns") << "SELECT * FROM t"
                                     << "id"
                                     << ""
                                     << "";
        // The view shows id under another name, and the key follows it to ref. The filter on
        // price, a column the view does not show, makes no difference.
        QTest::newRow("renamed key") << "SELECT id AS ref, name FROM t WHERE price > 0"
                                     << "ref"
                                     << ""
                                     << "";
        // Here matching by name would go wrong: the view's column id holds the names and its
        // column name holds the ids. The key must be traced through the view's query to the column
        // of t.
        QTest::newRow("names swapped") << "SELECT name AS id, id AS name FROM t"
                                       << "name"
                                       << ""
                                       << "";
        // The view now refers to t.id twice, once in its output and once in the subquery. Only the
        // output may decide which view column carries the key.
        QTest::newRow("swapped, with a subquery")
            << "SELECT name AS id, id AS name FROM t WHERE id IN (SELECT id FROM t)"
            << "name"
            << ""
            << "";
        // The server can write through the view's plain columns but not through an expression, so
        // twice counts as generated while id remains the key.
        QTest::newRow("computed column") << "SELECT id, price * 2 AS twice FROM t"
                                         << "id"
                                         << ""
                                         << "twice";
        QTest::newRow("key left out") << "SELECT name, price FROM t"
                                      << "name,price" << noKey << "";
        // The column is named id but holds an expression, so it neither counts as the primary key
        // nor can be written through.
        QTest::newRow("key computed") << "SELECT id + 0 AS id, name FROM t"
                                      << "id,name" << noKey << "id";
        // The server does not write through a join by itself. This reason takes the place of the
        // one about the key, and the columns count as not written through, though both come
        // straight from t.
        QTest::newRow("a join") << "SELECT t.id, t.name FROM t JOIN t AS u USING (id)"
                                << "id,name"
                                << "\"v\" is a view the server cannot write through"
                                << "id,name";
        QTest::newRow("aggregate") << "SELECT count(*) AS n FROM t"
                                   << "n"
                                   << "\"v\" is a view the server cannot write through"
                                   << "n";
    }
    void views() {
        QFETCH(QString, view);
        QFETCH(QString, key);
        QFETCH(QString, readOnly);
        QFETCH(QString, generated);
        Exec("CREATE TABLE t (id int PRIMARY KEY, name text, price int); CREATE VIEW v AS " + view);
        const Postgres::Table table = Read(QStringLiteral("v"));
        QCOMPARE(KeyNames(table).join(u','), key);
        QCOMPARE(table.readOnlyReason, readOnly);
        // The generated flag stands for a computed view column here, just as it does for a table's
        // own generated column in columns().
        QStringList computed;
        for (const Postgres::Column& column : table.columns)
            if (column.generated)
                computed << column.name;
        QCOMPARE(computed.join(u','), generated);
        QVERIFY(!table.isTable);
    }

    // A schema before pg_catalog on the search path whose functions,
    // operators, types and tables bear the catalogue's names: none of them
    // runs while the table is read, and the rights read are the server's.
    void catalogueBeforeTheSearchPath() {
        // The schema is created by the connecting user, before the role and the search path
        // change; from the SET on, a bare name is looked up in evil first.
        Exec(EvilSchema());
        // The reader may insert into evil.calls so that a call made under its role can leave its
        // trace. pg_catalog is listed after evil on purpose: when the path does not name it, the
        // server searches it first, and the look-alikes would stay hidden behind the real ones.
        Exec("CREATE TABLE t (id int PRIMARY KEY, name text); CREATE VIEW v AS SELECT * FROM t; "
             "DROP ROLE IF EXISTS reader; CREATE ROLE reader; GRANT USAGE ON SCHEMA public, "
             "evil TO reader; GRANT SELECT ON t, v TO reader; GRANT INSERT ON evil.calls TO "
             "reader; SET ROLE reader; SET search_path = evil, pg_catalog, public");
        // "T" does not exist as written and is found folded as t, so the fallback lookup is put to
        // the same test. The messages are built from table.name for that reason, not from the name
        // asked for.
        for (const char* name : {"t", "v", "T"}) {
            const Postgres::Table table = Read(QString::fromLatin1(name));
            QCOMPARE(table.updateRefusal,
                     "user reader lacks the UPDATE privilege on \"" + table.name + "\"");
            QCOMPARE(table.insertRefusal,
                     "user reader lacks the INSERT privilege on \"" + table.name + "\"");
            QCOMPARE(table.columns.size(), 2);
            QCOMPARE(table.columns[1].baseType, "text");
            QCOMPARE(KeyNames(table), QStringList{"id"});
        }
        // The log is read only after the role and path are back, so that string_agg and the table
        // in this query are resolved normally.
        Exec("RESET ROLE; RESET search_path");
        // string_agg over no rows is NULL, which becomes an empty string. Had something run, the
        // failure message would list it.
        QCOMPARE(PgServer::Value(db_, "SELECT string_agg(what, ', ') FROM evil.calls").toString(),
                 QString());
    }
    // The name is found along the search path, as written and then folded
    // as the server folds an unquoted name.
    void searchPath_data() {
        // The schemas are built in searchPath(): one has test1, "Mixed", mixed and a sequence seq;
        // two has test1, only2 and a table seq.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found"); // schema.table, or the message
        QTest::newRow("first schema") << "one, two"
                                      << "test1"
                                      << "one.test1";
        QTest::newRow("other order") << "two, one"
                                     << "test1"
                                     << "two.test1";
        QTest::newRow("only in the later schema") << "one, two"
                                                  << "only2"
                                                  << "two.only2";
        // No schema holds TEST1 as written, so the folded name test1 is tried along the same path
        // and found in the first schema.
        QTest::newRow("folded to lower case") << "one, two"
                                              << "TEST1"
                                              << "one.test1";
        // Schema one holds both "Mixed" and mixed. The spelling as given is tried before the
        // folded one, otherwise mixed would be opened.
        QTest::newRow("exact case first") << "one, two"
                                          << "Mixed"
                                          << "one.Mixed";
        QTest::newRow("outside the path")
            << "one"
            << "only2"
            << "Table \"only2\" does not exist in the schemas of the search path";
        // The sequence one.seq comes first on the path but is no table. The search must pass over
        // it and go on to two.seq instead of stopping at the first object of that name.
        QTest::newRow("a sequence before the table") << "one, two"
                                                     << "seq"
                                                     << "two.seq";
        QTest::newRow("not a table") << "one"
                                     << "seq"
                                     << "Table \"seq\" does not exist in the schemas of the "
                                        "search path";
    }
    void searchPath() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, found);
        // init() resets public alone, so these two schemas are dropped here. Without that, the
        // second row would fail at CREATE SCHEMA.
        Exec(QStringLiteral("DROP SCHEMA IF EXISTS one CASCADE; DROP SCHEMA IF EXISTS two CASCADE; "
                            "CREATE SCHEMA one; CREATE SCHEMA two; CREATE TABLE one.test1 (a int); "
                            "CREATE TABLE two.test1 (a int); CREATE TABLE two.only2 (a int); "
                            "CREATE TABLE one.\"Mixed\" (a int); CREATE TABLE one.mixed (a int); "
                            "CREATE SEQUENCE one.seq; CREATE TABLE two.seq (a int)"));
        // The path is appended unquoted because it is a list: quoted as a whole, "one, two" would
        // be a single schema name.
        Exec(QStringLiteral("SET search_path = ") + path);
        // Both outcomes are compared with the same expected text. If a table is found where the
        // row expects a message, "schema.table" does not match it and the row fails, and likewise
        // the other way round.
        try {
            const Postgres::Table table = Read(name);
            QCOMPARE(table.schema + u'.' + table.name, found);
        } catch (const EDatabaseError& e) {
            QCOMPARE(e.Message(), found);
        }
    }

    // Puts each kind of column that matters for editing into one table: identity, default,
    // generated, domain, NOT NULL, bytes, array and json.
    void columns() {
        Exec(QStringLiteral("CREATE DOMAIN amount AS numeric(12,2) NOT NULL; "
                            "CREATE TABLE t (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                            "n bigint GENERATED BY DEFAULT AS IDENTITY, d text DEFAULT 'x', "
                            "g bigint GENERATED ALWAYS AS (n * 2) STORED, m amount, "
                            "f boolean NOT NULL, b bytea, s smallint, a int[], j jsonb)"));
        const Postgres::Table table = Read(QStringLiteral("t"));
        QStringList seen;
        // One line per column: name, type as shown, base type, the number of its ValueKind, then
        // the flags that are set. The numbers depend on the order of that enum, so reordering it
        // changes the expected lines.
        for (const Postgres::Column& c : table.columns)
            seen << QStringLiteral("%1 %2 %3 %4%5%6%7")
                        .arg(c.name, c.type, c.baseType)
                        .arg(int(c.kind))
                        .arg(c.notNull ? " notnull" : "", c.hasDefault ? " default" : "",
                             c.generated ? " generated" : "");
        // id is generated because GENERATED ALWAYS takes no value from the user, whereas n, BY
        // DEFAULT, accepts one and merely has a default. The NOT NULL of m comes from its domain,
        // not from the column. The array has the base type _int4, the server's own name for int[].
        const QStringList expected{
            "id integer int4 1 notnull generated",
            "n bigint int8 1 notnull default",
            "d text text 3 default",
            "g bigint int8 1 generated",
            "m amount numeric 3 notnull",
            "f boolean bool 0 notnull",
            "b bytea bytea 2",
            "s smallint int2 1",
            "a integer[] _int4 3",
            "j jsonb jsonb 3",
        };
        QCOMPARE(seen, expected);
    }

    // The short way an open takes (what showing needs, the rest at the
    // first write) ends where the whole read does; a table it does not fit
    // is read whole at once.
    void shortWay_data() {
        // shortWay is true where the first read may leave the rest for later, that is, where it
        // returns a table not yet described. The key is given for both ways, since it has to be
        // right from the start.
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<bool>("shortWay");
        QTest::addColumn<QStringList>("key");
        // A role of its own: another test's may still hold rights elsewhere.
        const QString reader = "DROP ROLE IF EXISTS browser; CREATE ROLE browser; GRANT USAGE "
                               "ON SCHEMA public TO browser; ";
        QTest::newRow("identity, generated, defaults, domain")
            << "CREATE DOMAIN amount AS numeric(12,2) NOT NULL; "
               "CREATE TABLE t (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
               "n bigint GENERATED BY DEFAULT AS IDENTITY, d text DEFAULT 'x', "
               "g bigint GENERATED ALWAYS AS (n * 2) STORED, m amount, f boolean NOT NULL, "
               "b bytea, a int[], j jsonb)"
            << true << QStringList{"id"};
        // The lengths sit at different places: on the domain for c and s, on the column for v and
        // ch, on the element type for vs. The typmod in the comparison shows whether each is
        // carried the same by both reads.
        QTest::newRow("domains over domains, lengths, enum")
            << "CREATE DOMAIN code AS varchar(5); CREATE DOMAIN strict AS code NOT NULL; "
               "CREATE TYPE mood AS ENUM ('sad', 'ok'); CREATE TABLE t (id serial PRIMARY KEY, "
               "c code, s strict, v varchar(9), ch char(3), m mood, ms mood[], vs varchar(4)[])"
            << true << QStringList{"id"};
        // The key runs against the column order: "select" is the second column but leads. The
        // names need quoting wherever they appear in SQL.
        QTest::newRow("two key columns, odd names")
            << "CREATE TABLE t (\"Odd Name\" text, \"select\" int, c int, "
               "PRIMARY KEY (\"select\", \"Odd Name\"))"
            << true << QStringList{"select", "Odd Name"};
        // The constraint's name contains text as found in an index definition. A search for "USING
        // (" in such a definition could stop inside the name and take the wrong columns.
        QTest::newRow("a key named like its definition")
            << "CREATE TABLE t (a int, b text, CONSTRAINT \"k ON x.y USING (\" PRIMARY KEY (a))"
            << true << QStringList{"a"};
        QTest::newRow("an included column")
            << "CREATE TABLE t (a int, b int, c int, PRIMARY KEY (b, a) INCLUDE (c))" << false
            << QStringList{"b", "a"};
        // The index chosen as replica identity comes before the primary key here: the key is b
        // although a is the primary key, and the short read has to agree with the whole one on it.
        QTest::newRow("replica identity on another key")
            << "CREATE TABLE t (a int PRIMARY KEY, b int NOT NULL, c text); CREATE UNIQUE INDEX u "
               "ON t (b); ALTER TABLE t REPLICA IDENTITY USING INDEX u"
            << true << QStringList{"b"};
        QTest::newRow("partitioned")
            << "CREATE TABLE t (a int PRIMARY KEY, v varchar(7)) PARTITION BY RANGE (a); "
               "CREATE TABLE t1 PARTITION OF t FOR VALUES FROM (0) TO (10)"
            << true << QStringList{"a"};
        // One missing right on the table is enough to have it read whole at once.
        QTest::newRow("no delete right")
            << "CREATE TABLE t (a int PRIMARY KEY, b text); " + reader +
                   "GRANT SELECT, INSERT, UPDATE ON t TO browser; SET ROLE browser"
            << false << QStringList{"a"};
        QTest::newRow("column rights only")
            << "CREATE TABLE t (a int PRIMARY KEY, b text); " + reader +
                   "GRANT SELECT, INSERT, UPDATE (b) ON t TO browser; SET ROLE browser"
            << false << QStringList{"a"};
        QTest::newRow("unique key only")
            << "CREATE TABLE t (a int NOT NULL UNIQUE, b text)" << false << QStringList{"a"};
        // A deferrable primary key is passed over like a deferrable unique one. b, unique and NOT
        // NULL, becomes the key instead.
        QTest::newRow("deferrable primary key")
            << "CREATE TABLE t (a int PRIMARY KEY DEFERRABLE, b int NOT NULL UNIQUE)" << false
            << QStringList{"b"};
        QTest::newRow("no key") << "CREATE TABLE t (a int, b text)" << false
                                << QStringList{"a", "b"};
        QTest::newRow("view") << "CREATE TABLE u (a int PRIMARY KEY, b text); "
                                 "CREATE VIEW t AS SELECT a, b FROM u"
                              << false << QStringList{"a"};
    }
    // Reads the same table both ways and completes the short one. The whole read serves as the
    // reference, so the rows need to give just the key and the way taken.
    void shortWay() {
        QFETCH(QString, ddl);
        QFETCH(bool, shortWay);
        QFETCH(QStringList, key);
        Exec(ddl);
        guarded([&] {
            PGconn* connection = PgServer::HandleOf(db_);
            const Postgres::Table whole = Postgres::ReadTable(connection, QStringLiteral("t"));
            Postgres::Table table = Postgres::ReadTableToShow(connection, QStringLiteral("t"));
            // A table left undescribed marks the short way, hence the negation.
            QCOMPARE(!table.described, shortWay);
            QCOMPARE(KeyNames(table), key);
            // Called for tables read whole as well, where it must leave a table equal to the
            // reference.
            Postgres::DescribeTable(connection, table);
            // Spells a table out as strings, so that a mismatch shows which column or reason
            // differs. A plain comparison of two tables would only say that they do.
            const auto facts = [](const Postgres::Table& t) {
                QStringList seen;
                for (const Postgres::Column& c : t.columns)
                    seen << QStringLiteral("%1 %2 %3 %4 %5%6%7%8 %9|%10")
                                .arg(c.name, c.type, c.baseType)
                                .arg(c.typmod)
                                .arg(int(c.kind))
                                .arg(c.notNull ? " notnull" : "", c.hasDefault ? " default" : "",
                                     c.generated ? " generated" : "", c.insertRefusal,
                                     c.updateRefusal);
                seen << t.schema + u'.' + t.name << t.readOnlyReason << t.insertRefusal
                     << t.updateRefusal << t.deleteRefusal << t.user;
                return seen;
            };
            QCOMPARE(facts(table), facts(whole));
            // Catches what facts() does not list, such as the key or the flags of the table
            // itself.
            QVERIFY(table == whole);
        });
    }
    // The columns changed between the open and its first write: it says so
    // instead of writing by what it read.
    void changedBeforeDescribed() {
        // The change made here is to a type alone. The column names and their number stay as they
        // were, so a check of those would not notice it.
        Exec(QStringLiteral("CREATE TABLE t (id int PRIMARY KEY, a text)"));
        guarded([&] {
            PGconn* connection = PgServer::HandleOf(db_);
            Postgres::Table table = Postgres::ReadTableToShow(connection, QStringLiteral("t"));
            // The test means something only if the short way was taken: a table already described
            // would have nothing left to read after the change.
            QVERIFY(!table.described);
            Exec(QStringLiteral("ALTER TABLE t ALTER COLUMN a TYPE varchar(3)"));
            try {
                Postgres::DescribeTable(connection, table);
                // Reached only when DescribeTable() returns normally. QFAIL records the failure
                // and returns; it throws nothing, so the catch below does not see it.
                QFAIL("described a table whose columns changed");
            } catch (const EDatabaseError& e) {
                QCOMPARE(e.Message(), "The columns of table \"t\" changed since it was opened; "
                                      "open it again");
            }
            // The failed call must not leave the table marked as described, or a later write would
            // go by the old columns.
            QVERIFY(!table.described);
        });
    }

    // Base types as the server names them, for the built-in types known by
    // their oids and for the types looked up: domains (over domains too,
    // whose NOT NULL binds at any depth), enums and their arrays.
    void baseTypes() {
        // The type "strict" has to stay last, since the end of the test takes the last column as
        // the nested domain.
        const QStringList types{
            "bool",        "bytea",         "\"char\"",    "name",     "int8",       "int2",
            "int4",        "text",          "oid",         "json",     "xml",        "float4",
            "float8",      "money",         "inet",        "char(3)",  "varchar(5)", "date",
            "time",        "timestamp",     "timestamptz", "interval", "timetz",     "numeric",
            "uuid",        "jsonb",         "bool[]",      "bytea[]",  "int2[]",     "int4[]",
            "text[]",      "varchar[]",     "int8[]",      "float4[]", "float8[]",   "date[]",
            "timestamp[]", "timestamptz[]", "numeric[]",   "uuid[]",   "jsonb[]",    "cidr",
            "mood",        "mood[]",        "amount",      "positive", "strict"};
        // The columns are named c0, c1 and so on by position, because type names such as "int4[]"
        // would not serve as plain column names.
        QStringList columns;
        for (qsizetype i = 0; i < types.size(); ++i)
            columns << QStringLiteral("c%1 %2").arg(i).arg(types[i]);
        // strict is declared over positive, which is declared over int8. The NOT NULL sits on the
        // middle one, so looking at the column's own domain alone would miss it.
        Exec(QStringLiteral("CREATE TYPE mood AS ENUM ('sad', 'ok'); "
                            "CREATE DOMAIN amount AS numeric(12,2); "
                            "CREATE DOMAIN positive AS int8 NOT NULL CHECK (VALUE > 0); "
                            "CREATE DOMAIN strict AS positive; CREATE TABLE t (%1)")
                 .arg(columns.join(QStringLiteral(", "))));
        const Postgres::Table table = Read(QStringLiteral("t"));
        QCOMPARE(table.columns.size(), types.size());
        QSqlQuery query(db_);
        // Finds the base types independently of the code under test. It starts at each column's
        // type, steps from a domain to the type beneath, and carries NOT NULL along with OR.
        // DISTINCT ON then keeps the step that is no longer a domain. For strict the steps are
        // strict/false, positive/true, int8/true, and int8 with NOT NULL remains.
        QVERIFY(query.exec(QStringLiteral(
            "WITH RECURSIVE base AS (SELECT a.attnum, a.atttypid AS oid, t.typnotnull AS notnull "
            "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
            "WHERE a.attrelid = 't'::regclass AND a.attnum > 0 "
            "UNION ALL SELECT b.attnum, t.typbasetype, b.notnull OR bt.typnotnull FROM base b "
            "JOIN pg_type t ON t.oid = b.oid AND t.typtype = 'd' "
            "JOIN pg_type bt ON bt.oid = t.typbasetype) "
            "SELECT DISTINCT ON (b.attnum) t.typname, b.notnull FROM base b "
            "JOIN pg_type t ON t.oid = b.oid ORDER BY b.attnum, t.typtype <> 'd' DESC")));
        QStringList expected, seen;
        // The query is ordered by column number, the order in which the columns were created, so
        // its rows and the columns read can be walked side by side.
        for (const Postgres::Column& column : table.columns) {
            QVERIFY(query.next());
            expected << QStringLiteral("%1 %2 %3")
                            .arg(column.name, query.value(0).toString())
                            .arg(query.value(1).toBool() ? "notnull" : "");
            seen << QStringLiteral("%1 %2 %3")
                        .arg(column.name, column.baseType)
                        .arg(column.notNull ? "notnull" : "");
        }
        QCOMPARE(seen, expected);
        const Postgres::Column& nested = table.columns.back();
        QCOMPARE(nested.baseType, QStringLiteral("int8"));
        QCOMPARE(nested.kind, ValueKind::Integer);
        QVERIFY(nested.notNull);
    }

    // The statements on text alone, for the three ways a row is found.
    void statements_data() {
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("expected"); // First, After, Before, Update, Insert, Delete
        // The name holds a space and a quote, so it shows the doubling in the middle of a
        // qualified name.
        const QString t = QStringLiteral("\"public\".\"my \"\"t\"");
        // The select list keeps the table's column order. The text and numeric columns are cast to
        // text, while int and bytea are fetched as they are.
        const QString list = QStringLiteral("\"k.2\", \"k1\"::text, \"v\"::text, \"w\"");
        // The sort columns carry the table's name for a reason: in ORDER BY a bare "k1" would mean
        // the output column, which is the cast text. For a numeric key that would put 10 before 2.
        const QString order = QStringLiteral("%1.\"k1\", %1.\"k.2\"").arg(t);
        // The page before a row is read backwards from that row, so each key column is turned
        // round. With a plain ascending order the LIMIT would keep the rows at the table's start.
        const QString reverse = QStringLiteral("%1.\"k1\" DESC, %1.\"k.2\" DESC").arg(t);
        // The row comparison ("k1", "k.2") > (?, ?) means a later k1, or the same k1 and a later
        // k.2, which matches the sort order. In the update k1 is changed but compared once, as
        // part of the key, while v is compared with its original as text, where IS NOT DISTINCT
        // FROM lets NULL match NULL.
        QTest::newRow("composite key, odd names, text read as text, ordered as its type")
            << "CREATE TABLE \"my \"\"t\" (\"k.2\" int, k1 text, v numeric, w bytea, "
               "PRIMARY KEY (k1, \"k.2\"))"
            << "my \"t"
            << QStringList{
                   QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT ?").arg(list, t, order),
                   QStringLiteral("SELECT %1 FROM %2 WHERE (\"k1\", \"k.2\") > (?, ?) ORDER BY %3 "
                                  "LIMIT ?")
                       .arg(list, t, order),
                   QStringLiteral("SELECT %1 FROM %2 WHERE (\"k1\", \"k.2\") < (?, ?) ORDER BY %3 "
                                  "LIMIT ?")
                       .arg(list, t, reverse),
                   QStringLiteral("UPDATE %2 SET \"k1\" = ?, \"v\" = ? WHERE \"k1\" = ? AND "
                                  "\"k.2\" = ? AND \"v\"::text IS NOT DISTINCT FROM ? RETURNING %1")
                       .arg(list, t),
                   QStringLiteral("INSERT INTO %2 (\"k1\", \"v\") VALUES (?, ?) RETURNING %1")
                       .arg(list, t),
                   QStringLiteral("DELETE FROM %2 WHERE \"k1\" = ? AND \"k.2\" = ? RETURNING %1")
                       .arg(list, t)};
        // ctid leads the select list, so each row brings the position it is later found by. json
        // has no equality operator, which is why its original is compared as text.
        QTest::newRow("no key: the row position, json compared as text")
            << "CREATE TABLE t (a int, b json)"
            << "t"
            << QStringList{
                   "SELECT ctid, \"a\", \"b\"::text FROM \"public\".\"t\" ORDER BY "
                   "\"public\".\"t\".ctid LIMIT ?",
                   "SELECT ctid, \"a\", \"b\"::text FROM \"public\".\"t\" WHERE (ctid) > (?) "
                   "ORDER BY \"public\".\"t\".ctid LIMIT ?",
                   "SELECT ctid, \"a\", \"b\"::text FROM \"public\".\"t\" WHERE (ctid) < (?) "
                   "ORDER BY \"public\".\"t\".ctid DESC LIMIT ?",
                   "UPDATE \"public\".\"t\" SET \"b\" = ? WHERE ctid = ? AND \"b\"::text IS NOT "
                   "DISTINCT FROM ? RETURNING ctid, \"a\", \"b\"::text",
                   "INSERT INTO \"public\".\"t\" (\"b\") VALUES (?) RETURNING ctid, \"a\", "
                   "\"b\"::text",
                   "DELETE FROM \"public\".\"t\" WHERE ctid = ? RETURNING ctid, \"a\", "
                   "\"b\"::text"};
        // A view has no ctid, so pages are counted with OFFSET, and First, After and Before are
        // the same statement. A row is found by comparing all its values, with IS NOT DISTINCT
        // FROM because any of them may be NULL.
        QTest::newRow("view without key: every value, by position")
            << "CREATE TABLE u (a int, b text); CREATE VIEW t AS SELECT a, b FROM u"
            << "t"
            << QStringList{
                   "SELECT \"a\", \"b\"::text FROM \"public\".\"t\" ORDER BY "
                   "\"public\".\"t\".\"a\", "
                   "\"public\".\"t\".\"b\" LIMIT ? OFFSET ?",
                   "SELECT \"a\", \"b\"::text FROM \"public\".\"t\" ORDER BY "
                   "\"public\".\"t\".\"a\", "
                   "\"public\".\"t\".\"b\" LIMIT ? OFFSET ?",
                   "SELECT \"a\", \"b\"::text FROM \"public\".\"t\" ORDER BY "
                   "\"public\".\"t\".\"a\", "
                   "\"public\".\"t\".\"b\" LIMIT ? OFFSET ?",
                   "UPDATE \"public\".\"t\" SET \"b\" = ? WHERE \"a\" IS NOT DISTINCT FROM ? AND "
                   "\"b\"::text IS NOT DISTINCT FROM ? RETURNING \"a\", \"b\"::text",
                   "INSERT INTO \"public\".\"t\" (\"b\") VALUES (?) RETURNING \"a\", \"b\"::text",
                   "DELETE FROM \"public\".\"t\" WHERE \"a\" IS NOT DISTINCT FROM ? AND "
                   "\"b\"::text IS NOT DISTINCT FROM ? RETURNING \"a\", \"b\"::text"};
    }
    void statements() {
        QFETCH(QString, ddl);
        QFETCH(QString, table);
        QFETCH(QStringList, expected);
        Exec(ddl);
        std::unique_ptr<Data::TableAccess> access;
        guarded([&] { access = Access(table); });
        // Stops the test if the table could not be opened, before the reference below is taken
        // from a null access.
        QVERIFY(access);
        const Data::SqlStatements& s = StatementsOf(*access);
        // The changed columns by position. The table with four columns gets k1 and v, one key
        // column and one other; the tables with two columns get b.
        const QList<int> changed =
            access->Schema().columns.size() == 4 ? QList<int>{1, 2} : QList<int>{1};
        // Same order as the expected list, because the two are compared by index.
        const QStringList built{
            s.Fetch(Data::Fetch::First), s.Fetch(Data::Fetch::After), s.Fetch(Data::Fetch::Before),
            s.Update(changed),           s.Insert(changed),           s.Delete()};
        for (int i = 0; i < built.size(); ++i)
            QCOMPARE(built[i], expected[i]);
        // And the server takes every one of them.
        for (const QString& sql : built) {
            // Preparing makes the server parse the statement and resolve its names and operators
            // without running it, so neither values nor rows are needed.
            QSqlQuery query(db_);
            QVERIFY2(query.prepare(sql), qPrintable(sql + u' ' + query.lastError().text()));
        }
    }

    // Each type written and read back exactly, through the provider's table:
    // inserted as a field holds it, read, compared with the server's own
    // text, updated over its original, refused once the original no longer
    // matches.
    void types_data() {
        // posted is what goes into the insert and read is what must come back. They differ where
        // the server normalises the value.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("posted");
        QTest::addColumn<QVariant>("read");
        const auto text = [](const char* s) { return QVariant(QString::fromUtf8(s)); };
        // The number has 41 significant digits and a double keeps about 17, so a detour through a
        // double would show at once.
        QTest::newRow("numeric beyond a double")
            << "numeric" << text("12345678901234567890.123456789012345678901")
            << text("12345678901234567890.123456789012345678901");
        // The column's scale of 4 pads the value, so 1.5 comes back as 1.5000.
        QTest::newRow("numeric scale kept") << "numeric(12,4)" << text("1.5") << text("1.5000");
        QTest::newRow("numeric NaN") << "numeric" << text("NaN") << text("NaN");
        QTest::newRow("domain over numeric") << "amount" << text("10.10") << text("10.10");
        QTest::newRow("bigint lowest")
            << "bigint" << QVariant(qlonglong(INT64_MIN)) << QVariant(qlonglong(INT64_MIN));
        QTest::newRow("bigint highest")
            << "bigint" << QVariant(qlonglong(INT64_MAX)) << QVariant(qlonglong(INT64_MAX));
        QTest::newRow("smallint") << "smallint" << QVariant(qlonglong(-32768))
                                  << QVariant(qlonglong(-32768));
        QTest::newRow("double, shortest exact") << "double precision" << text("0.1") << text("0.1");
        QTest::newRow("real") << "real" << text("3.4028235e+38") << text("3.4028235e+38");
        QTest::newRow("timestamp, microseconds")
            << "timestamp" << text("2024-02-29T23:59:59.123456")
            << text("2024-02-29 23:59:59.123456");
        // 23:59:59 at +05:30 is 18:29:59 UTC, and Helsinki is at +02 in February, which gives
        // 20:29:59+02. The result rests on the time zone set in initTestCase().
        QTest::newRow("timestamptz, offset shown in the session's zone")
            << "timestamptz" << text("2024-02-29 23:59:59.123456+05:30")
            << text("2024-02-29 20:29:59.123456+02");
        QTest::newRow("date BC") << "date" << text("0044-03-15 BC") << text("0044-03-15 BC");
        QTest::newRow("date infinity") << "date" << text("infinity") << text("infinity");
        QTest::newRow("time") << "time" << text("23:59:59.999999") << text("23:59:59.999999");
        QTest::newRow("interval") << "interval" << text("1 year 2 months 3 days 04:05:06.789")
                                  << text("1 year 2 mons 3 days 04:05:06.789");
        QTest::newRow("boolean") << "boolean" << QVariant(false) << QVariant(false);
        // The length is given because the first byte is zero, where a plain C string would end.
        // The seven bytes also include a quote, a backslash and a byte that is not valid UTF-8.
        QTest::newRow("bytea, every kind of byte")
            << "bytea" << QVariant(QByteArray("\x00\x01\xff'\\\"x", 7))
            << QVariant(QByteArray("\x00\x01\xff'\\\"x", 7));
        QTest::newRow("bytea empty")
            << "bytea" << QVariant(QByteArray("")) << QVariant(QByteArray(""));
        QTest::newRow("uuid") << "uuid" << text("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")
                              << text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
        // json keeps the text as typed, double space and key order included, whereas jsonb in the
        // next row stores the parsed value and writes it out in its own order and spacing.
        QTest::newRow("json kept as written")
            << "json" << text("{\"b\": 1,  \"a\": [1, 2]}") << text("{\"b\": 1,  \"a\": [1, 2]}");
        QTest::newRow("jsonb") << "jsonb" << text("{\"b\": 1,  \"a\": [1, 2]}")
                               << text("{\"a\": [1, 2], \"b\": 1}");
        QTest::newRow("integer array") << "int[]" << text("{1,2,NULL}") << text("{1,2,NULL}");
        // An element with a comma or a quote has to be quoted within the array, while the bare
        // NULL is a missing element and not the word.
        QTest::newRow("text array")
            << "text[]" << text("{\"a,b\",\"c\\\"d\",NULL}") << text("{\"a,b\",\"c\\\"d\",NULL}");
        // The type has no = operator, so the check of the original value during the update has to
        // go through its text.
        QTest::newRow("point, no equality operator") << "point" << text("(1,2)") << text("(1,2)");
        QTest::newRow("inet") << "inet" << text("192.168.0.1/24") << text("192.168.0.1/24");
        // A full mask is left out when inet is shown, so /32 disappears here while the /24 above
        // stays.
        QTest::newRow("inet, one host") << "inet" << text("10.1.2.3/32") << text("10.1.2.3");
        QTest::newRow("cidr") << "cidr" << text("10.1.0.0/16") << text("10.1.0.0/16");
        QTest::newRow("enum") << "mood" << text("ok") << text("ok");
        QTest::newRow("text, non-Latin") << "text" << text("Бруно 🚀") << text("Бруно 🚀");
        QTest::newRow("empty text is not NULL") << "text" << text("") << text("");
        // NULL is an invalid QVariant in both directions, which keeps it apart from the valid
        // empty string in the row before.
        QTest::newRow("NULL is not empty text") << "text" << QVariant() << QVariant();
        QTest::newRow("NULL numeric") << "numeric" << QVariant() << QVariant();
    }
    // Takes one value through insert, fetch and two updates. Each step must hand back the same
    // form of the value, since the record fetched serves as the original for the next write.
    void types() {
        QFETCH(QString, type);
        QFETCH(QVariant, posted);
        QFETCH(QVariant, read);
        Exec(QStringLiteral("CREATE DOMAIN amount AS numeric(12,2); "
                            "CREATE TYPE mood AS ENUM ('sad', 'ok'); "
                            "CREATE TABLE t (id bigint PRIMARY KEY, v %1)")
                 .arg(type));
        guarded([&] {
            const std::unique_ptr<Data::TableAccess> t = Access(QStringLiteral("t"));
            Data::Record values;
            // The list passed to Insert() names the columns by position, here id and v.
            values.values = {qlonglong(1), posted};
            const Data::Record inserted = t->Insert(values, {0, 1});
            // The record returned holds the value as the server stored it, so 1.5 posted to
            // numeric(12,4) is already 1.5000 at this point.
            QCOMPARE(inserted.values[1], read);
            const QList<Data::Record> rows = t->Fetch(Data::Fetch::First, nullptr, 0, 50);
            QCOMPARE(rows.size(), 1);
            const QVariant value = rows[0].values[1];
            // Compared first, so that a NULL mistaken for a value, or the reverse, is reported as
            // such.
            QCOMPARE(value.isValid(), read.isValid());
            QCOMPARE(value, read);
            // Integers, booleans, bytes and NULL do not come as strings and are left out of this
            // comparison.
            if (read.typeId() == QMetaType::QString) {
                QSqlQuery own(db_);
                // The type's own output, as psql shows it.
                QVERIFY(own.exec(QStringLiteral("SELECT format('%s', v) FROM t")) && own.next());
                QCOMPARE(own.value(0).toString(), value.toString());
            }
            // Written back over its own original: the same value stays.
            QCOMPARE(t->Update(rows[0], rows[0], {1}).values[1], read);
            // Another original (another session's change, say): refused.
            Data::Record stale = rows[0];
            // Chooses an original that differs in each row: NULL for a value, and "0" for NULL.
            // "0" is valid for both types that have a NULL row, text and numeric, so the refusal
            // comes from the mismatch and not from a bad value.
            stale.values[1] = read.isValid() ? QVariant() : QVariant(QStringLiteral("0"));
            // The new value equals the stored one, so just the stale original can cause the
            // conflict.
            QCOMPARE(kindOf([&] { t->Update(stale, rows[0], {1}); }),
                     EDatabaseError::Kind::Conflict);
        });
    }

    // A bigint reads signed whatever its sign, so a column's numbers are
    // alike (and align alike in the grid).
    void bigintsReadSigned() {
        // Takes both ends of the range, values on either side of zero and zero itself, so that a
        // type chosen by sign or size would show.
        Exec(QStringLiteral("CREATE TABLE t (id bigint PRIMARY KEY); INSERT INTO t VALUES "
                            "(-9223372036854775808), (-5), (0), (5), (9223372036854775807)"));
        guarded([&] {
            const std::unique_ptr<Data::TableAccess> t = Access(QStringLiteral("t"));
            const QList<Data::Record> rows = t->Fetch(Data::Fetch::First, nullptr, 0, 10);
            QCOMPARE(rows.size(), 5);
            for (const Data::Record& row : rows)
                QCOMPARE(row.values[0].metaType(), QMetaType::fromType<qlonglong>());
            // The rows come in key order: the lowest, -5, 0, 5, the highest. Index 3 is therefore
            // 5.
            QCOMPARE(rows[3].values[0].toLongLong(), 5);
            QCOMPARE(t->KeyRange(), std::optional(std::pair<qint64, qint64>(INT64_MIN, INT64_MAX)));
        });
    }

    // Paging walks the key or the row position; an edit in a table without
    // a key changes the one row, even among equal ones.
    void paging_data() {
        // With a key the last two rows are 11 and 12. Without one both are (11, 'same'), equal in
        // every column and told apart by row position alone.
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<int>("lastId"); // of the two last rows, equal but for it or not at all
        QTest::newRow("primary key") << "CREATE TABLE t (id int PRIMARY KEY, name text)" << 12;
        QTest::newRow("no key") << "CREATE TABLE t (id int, name text)" << 11;
        // Read as text, ordered as numbers.
        QTest::newRow("numeric key") << "CREATE TABLE t (id numeric PRIMARY KEY, name text)" << 12;
    }
    void paging() {
        QFETCH(QString, ddl);
        QFETCH(int, lastId);
        // Fills twelve rows in ascending order. In the table without a key they lie in that order
        // as well, so walking by row position gives the same pages as walking by id.
        Exec(ddl + QStringLiteral("; INSERT INTO t SELECT i, 'n' || i FROM generate_series(1, 10) "
                                  "i; INSERT INTO t VALUES (11, 'same'), (%1, 'same')")
                       .arg(lastId));
        guarded([&] {
            const std::unique_ptr<Data::TableAccess> t = Access(QStringLiteral("t"));
            // A numeric id arrives as text, and toInt() reads both forms. Sorted as text, the ids
            // would start 1, 10, 11 and the first page would fail.
            auto ids = [](const QList<Data::Record>& rows) {
                QList<int> list;
                for (const Data::Record& row : rows)
                    list << row.values[0].toInt();
                return list;
            };
            const QList<Data::Record> first = t->Fetch(Data::Fetch::First, nullptr, 0, 4);
            QCOMPARE(ids(first), (QList<int>{1, 2, 3, 4}));
            // The last record of one page is the starting point of the next and is not repeated:
            // after 4 comes 5.
            const QList<Data::Record> next = t->Fetch(Data::Fetch::After, &first.last(), 0, 4);
            QCOMPARE(ids(next), (QList<int>{5, 6, 7, 8}));
            // From id 5 the three nearest rows before it are 4, 3 and 2. They are handed over in
            // ascending order again.
            QCOMPARE(ids(t->Fetch(Data::Fetch::Before, &next.first(), 0, 3)),
                     (QList<int>{2, 3, 4}));
            const QList<Data::Record> last = t->Fetch(Data::Fetch::Last, nullptr, 0, 2);
            QCOMPARE(ids(last), (QList<int>{11, lastId}));
            // Finds a row again by the record read earlier: next[1] is the second row of the page
            // 5 to 8, so id 6.
            const std::optional<Data::Record> found = t->Locate(next[1]);
            QVERIFY(found);
            QCOMPARE(found->values[0].toInt(), 6);

            // The first of the two last rows, equal ones or not, gets a new name.
            Data::Record changed = last.first();
            changed.values[1] = QStringLiteral("changed");
            // The returned record is kept for the delete below. In a table without a key an update
            // moves the row to a new position, and the record read before it would still hold the
            // old one.
            const Data::Record updated = t->Update(last.first(), changed, {1});
            auto count = [&](const char* where) {
                return PgServer::Value(db_, QStringLiteral("SELECT count(*) FROM t ") + where)
                    .toInt();
            };
            // Exactly one row changed. Had the row been found by its values, both equal rows would
            // carry the new name.
            QCOMPARE(count("WHERE name = 'changed'"), 1);
            // Deleted as the update returned it; the other row stays.
            t->Delete(updated);
            QCOMPARE(count("WHERE name = 'changed'"), 0);
            // The twin with the same values is still there, so the delete too went by position in
            // the table without a key.
            QCOMPARE(count("WHERE name = 'same'"), 1);
        });
    }
};

// The class with Q_OBJECT is declared in this .cpp, so the moc output has to be included after it
// for the program to link.
QTEST_MAIN(TestPgTable)
#include "tst_pg_table.moc"
