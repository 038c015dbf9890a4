// SPDX-License-Identifier: MIT
// What the grid lets a user of the server do, by their rights: per action
// and per column, row-level security, views the server writes through and
// a search path that puts another schema before pg_catalog. Each case logs
// in as a role of its own and is driven by key presses; the server as its
// superuser sees it is the witness.
#include "Application.h"
#include "EvilSchema.h"
#include "GridRig.h"
#include "PgServer.h"
#include "Ui.h"

#include <QMessageBox>
#include <QSqlError>
#include <QTest>
#include <optional>

namespace {

const QString database = QStringLiteral("tst_pg_rights");
const QString clerk = QStringLiteral("clerk");
const QString clerkPassword = QStringLiteral("clerk's password");
const QStringList People{"1|alpha|10", "2|beta|20"};

} // namespace

class TestPgRights : public QObject {
    Q_OBJECT

  public:
    TestPgRights() { app_.Initialize(); }

  private:
    TApplication app_;
    std::optional<PgServer> server_;
    QSqlDatabase owner_; // the superuser's session: sets up and witnesses

    void Exec(const QString& sql) {
        try {
            PgServer::Exec(owner_, sql);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    QStringList
    Rows(const QString& sql = QStringLiteral("SELECT id, name, amount FROM test1 ORDER BY id")) {
        return PgServer::Rows(owner_, sql);
    }
    GridRig::Through AsClerk() const {
        return {QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;"
                               "User ID=%4;Password=\"%5\";Busy Timeout=200")
                    .arg(server_->socket)
                    .arg(server_->port)
                    .arg(database, clerk, clerkPassword)};
    }
    // What the message boxes said, but for the question before a delete.
    static QStringList Said(const Ui::MessageRecorder& recorder) {
        return recorder.Texts(QStringLiteral("Delete record?"));
    }
    static QStringList FieldNames(TADOTable* table) {
        QStringList names;
        for (int i = 0; i < table->FieldCount(); ++i)
            names << table->Fields(i)->FieldName();
        return names;
    }
    static void Settle(GridRig& rig) {
        if (rig.table()->State() != dsBrowse)
            rig.table()->Cancel();
    }

  private slots:
    void initTestCase() {
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            owner_ = server_->Connect(QStringLiteral("owner"), database);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    void cleanupTestCase() {
        owner_.close();
        owner_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("owner"));
    }
    void init() {
        Ui::Failures().clear();
        Exec(QStringLiteral(
                 "DROP SCHEMA IF EXISTS evil CASCADE; DROP SCHEMA IF EXISTS public CASCADE; "
                 "CREATE SCHEMA public; DROP ROLE IF EXISTS clerk; CREATE ROLE clerk LOGIN "
                 "PASSWORD '%1'; GRANT USAGE ON SCHEMA public TO clerk; "
                 "CREATE TABLE test1 (id int PRIMARY KEY, name text, amount int); "
                 "INSERT INTO test1 VALUES (1, 'alpha', 10), (2, 'beta', 20)")
                 .arg(QString(clerkPassword).replace(u'\'', QStringLiteral("''"))));
    }
    void cleanup() { QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; "))); }

    // The role's rights on test1 against what the grid lets it do: the
    // columns shown, what each key press says, the rows on the server.
    void rights_data() {
        QTest::addColumn<QString>("grants");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"id", "name", "amount"};
        const QString refused = "Cannot modify a read-only dataset. User clerk lacks the %1 "
                                "privilege on \"test1\".";
        const QString field =
            "Cannot modify field \"%1\": user clerk lacks the %2 privilege on it.";
        const QString oneColumn = "SELECT, INSERT, DELETE, UPDATE (name)";
        QTest::newRow("UPDATE (name): name typed")
            << oneColumn << "click:0,1 'x' Enter" << all << QStringList()
            << QStringList{"1|x|10", "2|beta|20"};
        QTest::newRow("UPDATE (name): amount typed")
            << oneColumn << "click:0,2 '5'" << all << QStringList{field.arg("amount", "UPDATE")}
            << People;
        QTest::newRow("UPDATE (name): Shift+Delete on amount")
            << oneColumn << "click:0,2 ShiftDelete" << all
            << QStringList{field.arg("amount", "UPDATE")} << People;
        QTest::newRow("UPDATE (name): Insert")
            << oneColumn << "click:1,0 Insert '3' Tab 'gamma' Tab '30' Enter" << all
            << QStringList() << QStringList{"1|alpha|10", "2|beta|20", "3|gamma|30"};
        QTest::newRow("UPDATE (name): Ctrl+Delete") << oneColumn << "click:1,0 CtrlDelete" << all
                                                    << QStringList() << QStringList{"1|alpha|10"};
        const QString updateOnly = "SELECT, UPDATE";
        QTest::newRow("no INSERT, DELETE: amount typed")
            << updateOnly << "click:0,2 '5' Enter" << all << QStringList()
            << QStringList{"1|alpha|5", "2|beta|20"};
        QTest::newRow("no INSERT, DELETE: Insert") << updateOnly << "click:0,0 Insert" << all
                                                   << QStringList{refused.arg("INSERT")} << People;
        QTest::newRow("no INSERT, DELETE: Down past the last")
            << updateOnly << "click:1,0 Down" << all << QStringList{refused.arg("INSERT")}
            << People;
        QTest::newRow("no INSERT, DELETE: Ctrl+Delete")
            << updateOnly << "click:1,0 CtrlDelete" << all << QStringList{refused.arg("DELETE")}
            << People;
        QTest::newRow("SELECT only: typing")
            << "SELECT"
            << "click:0,1 'x'" << all << QStringList{refused.arg("UPDATE")} << People;
        QTest::newRow("SELECT only: F2")
            << "SELECT"
            << "click:0,1 F2" << all << QStringList{refused.arg("UPDATE")} << People;
        QTest::newRow("INSERT (id, name): amount of a new record")
            << "SELECT, INSERT (id, name)"
            << "click:1,0 Insert '3' Tab 'gamma' Tab '9'" << all
            << QStringList{field.arg("amount", "INSERT")} << People;
        QTest::newRow("INSERT (id, name): a new record")
            << "SELECT, INSERT (id, name)"
            << "click:1,0 Insert '3' Tab 'gamma' Enter" << all << QStringList()
            << QStringList{"1|alpha|10", "2|beta|20", "3|gamma|~"};
        QTest::newRow("SELECT (id, name): the rest left out")
            << "SELECT (id, name), UPDATE (name)"
            << "click:1,1 'y' Enter" << QStringList{"id", "name"} << QStringList()
            << QStringList{"1|alpha|10", "2|y|20"};
    }
    void rights() {
        QFETCH(QString, grants);
        QFETCH(QString, script);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, said);
        QFETCH(QStringList, rows);
        Exec("GRANT " + grants + " ON test1 TO clerk");
        GridRig rig(AsClerk(), "test1");
        QVERIFY(rig.table()->Active());
        QCOMPARE(FieldNames(rig.table()), fields);
        Ui::MessageRecorder recorder("OK");
        rig.play(script);
        Settle(rig);
        QCOMPARE(Said(recorder), said);
        QCOMPARE(Rows(), rows);
    }

    // Row-level security: a write the policies keep from a row the user
    // still sees unchanged says so; a row another session changed or
    // deleted meanwhile is the usual conflict.
    void rowLevelSecurity_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("meanwhile"); // run before the last step
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("rows");
        const QString conflict = "Row cannot be located for updating. Some values may have "
                                 "been changed since it was last read.";
        QTest::newRow("update kept from the row")
            << "click:0,1 'x'"
            << ""
            << "Enter"
            << QStringList{"The database's row-level security does not allow changing this "
                           "record."}
            << People;
        QTest::newRow("update of a row it may change")
            << "click:1,1 'x'"
            << ""
            << "Enter" << QStringList() << QStringList{"1|alpha|10", "2|x|20"};
        QTest::newRow("update of a row changed meanwhile")
            << "click:0,1 'x'"
            << "UPDATE test1 SET amount = 11 WHERE id = 1"
            << "Enter" << QStringList{conflict} << QStringList{"1|alpha|11", "2|beta|20"};
        QTest::newRow("delete kept from the row")
            << "click:0,0"
            << ""
            << "CtrlDelete"
            << QStringList{"The database's row-level security does not allow deleting this "
                           "record."}
            << People;
        QTest::newRow("delete of a row it may delete")
            << "click:1,0"
            << ""
            << "CtrlDelete" << QStringList() << QStringList{"1|alpha|10"};
    }
    void rowLevelSecurity() {
        QFETCH(QString, script);
        QFETCH(QString, meanwhile);
        QFETCH(QString, last);
        QFETCH(QStringList, said);
        QFETCH(QStringList, rows);
        Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON test1 TO clerk; "
             "ALTER TABLE test1 ENABLE ROW LEVEL SECURITY; "
             "CREATE POLICY seen ON test1 FOR SELECT USING (true); "
             "CREATE POLICY changed ON test1 FOR UPDATE USING (id = 2); "
             "CREATE POLICY deleted ON test1 FOR DELETE USING (id = 2)");
        GridRig rig(AsClerk(), "test1");
        Ui::MessageRecorder recorder("OK");
        rig.play(script);
        if (!meanwhile.isEmpty())
            Exec(meanwhile);
        rig.play(last);
        Settle(rig);
        QCOMPARE(Said(recorder), said);
        QCOMPARE(Rows(), rows);
    }

    // A view the server writes through is edited, added to and deleted
    // from in the grid, found by its table's key under the view's name
    // for it; a column the view computes is read-only.
    void updatableView() {
        Exec("CREATE VIEW v AS SELECT amount AS id, id AS ref, name, amount * 2 AS twice "
             "FROM test1; GRANT SELECT, INSERT, UPDATE, DELETE ON v TO clerk");
        GridRig rig(AsClerk(), "v");
        Ui::MessageRecorder recorder("OK");
        rig.play("click:0,2 'x' Enter click:0,3 '7'");
        Settle(rig);
        rig.play("click:1,0 CtrlDelete Insert '30' Tab '3' Tab 'gamma' Enter");
        QCOMPARE(Said(recorder), QStringList{"Cannot modify field \"twice\": it is read-only."});
        QCOMPARE(Rows(), QStringList({"1|x|10", "3|gamma|30"}));
    }

    // A view without its table's key in it is read-only and says why.
    void viewWithoutKey() {
        Exec("CREATE VIEW v AS SELECT name, amount FROM test1; "
             "GRANT SELECT, INSERT, UPDATE, DELETE ON v TO clerk");
        GridRig rig(AsClerk(), "v");
        Ui::MessageRecorder recorder("OK");
        rig.play("click:0,0 'x'");
        Settle(rig);
        QCOMPARE(Said(recorder),
                 QStringList{"Cannot modify a read-only dataset. \"v\" is a view that does not "
                             "show the primary key of its table."});
        QCOMPARE(Rows(), People);
    }

    // The open reads what showing needs; the fields' rules for writing come
    // with the first change, and hold as if read with the open.
    void rulesAtTheFirstChange() {
        Exec(QStringLiteral(
            "CREATE TABLE t2 (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text NOT "
            "NULL, twice int GENERATED ALWAYS AS (length(name) * 2) STORED); INSERT INTO t2 "
            "(name) VALUES ('alpha'); GRANT SELECT, INSERT, UPDATE, DELETE ON t2 TO clerk"));
        GridRig rig(AsClerk(), "t2");
        TADOTable* table = rig.table();
        QVERIFY(table->Active());
        QVERIFY(!table->FieldsDescribed());
        Ui::MessageRecorder recorder("OK");
        rig.play("click:0,2 '5'");
        QCOMPARE(Said(recorder), QStringList{"Cannot modify field \"twice\": it is read-only."});
        QVERIFY(table->FieldsDescribed());
        QVERIFY(table->FieldByName(QStringLiteral("id"))->AutoGenerated());
        QVERIFY(table->FieldByName(QStringLiteral("name"))->Required());
        QVERIFY(!table->FieldByName(QStringLiteral("name"))->ReadOnly());
        Settle(rig);
        rig.play("click:0,1 'beta' Enter");
        QCOMPARE(Rows(QStringLiteral("SELECT id, name, twice FROM t2")), QStringList{"1|beta|8"});
    }

    // Another schema first on the role's search path, with functions,
    // operators, types and tables of the catalogue's names that grant every
    // privilege: none of them runs, and the grid follows the real rights.
    void catalogueBeforeTheSearchPath() {
        Exec(EvilSchema());
        // The table's own statements read text columns as pg_catalog's text
        // only where the search path finds it; that is not the catalogue's.
        Exec("DROP DOMAIN evil.text; GRANT SELECT ON test1 TO clerk; "
             "ALTER ROLE clerk SET search_path = evil, pg_catalog, public");
        GridRig rig(AsClerk(), "test1");
        Ui::MessageRecorder recorder("OK");
        rig.play("click:0,1 'x' click:1,0 Insert click:1,0 CtrlDelete");
        Settle(rig);
        const QString refused = "Cannot modify a read-only dataset. User clerk lacks the %1 "
                                "privilege on \"test1\".";
        QCOMPARE(Said(recorder), QStringList({refused.arg("UPDATE"), refused.arg("INSERT"),
                                              refused.arg("DELETE")}));
        QCOMPARE(Rows(), People);
        QCOMPARE(Rows("SELECT what FROM evil.calls"), QStringList());
    }
};

QTEST_MAIN(TestPgRights)

#include "tst_pg_rights.moc"
