// SPDX-License-Identifier: MIT
// The link to the server lost in the middle of an action, driven by keys in
// the grid: a post whose link a relay drops once the server has committed
// it, or before, is never written twice; a read that finds the session
// ended is carried out once the connection is open again. The server's
// superuser session is the witness, a log written by a trigger counts the
// writes.
#include "Application.h"
#include "GridRig.h"
#include "LoginDialog.h"
#include "PgRelay.h"
#include "PgServer.h"
#include "Ui.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlError>
#include <QTest>
#include <optional>

namespace {

const QString database = QStringLiteral("tst_pg_lostlink");

// Answers the next "Database Login" dialog with `password`; counts it.
void answerLogin(const QString& password, int* shown) {
    Ui::When(
        [] { return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) != nullptr; },
        [=] {
            auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
            ++*shown;
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("Password")), password);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
}

} // namespace

class TestPgLostLink : public QObject {
    Q_OBJECT

  public:
    TestPgLostLink() { app_.Initialize(); }

  private:
    TApplication app_;
    std::optional<PgServer> server_;
    QSqlDatabase owner_;  // the witness
    QSqlDatabase locker_; // holds a row lock when a case needs one

    void Exec(QSqlDatabase& db, const QString& sql) {
        try {
            PgServer::Exec(db, sql);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    void Exec(const QString& sql) { Exec(owner_, sql); }
    QStringList Rows(const QString& sql) { return PgServer::Rows(owner_, sql); }
    QStringList Table() { return Rows(QStringLiteral("SELECT id, name FROM test1 ORDER BY id")); }
    QStringList Log() { return Rows(QStringLiteral("SELECT what FROM log ORDER BY n")); }
    // The grid's rows as the user sees them.
    static QStringList Shown(const GridRig& rig) {
        QStringList rows;
        for (int row = 0; row < rig.rowCount(); ++row)
            rows << rig.cell(row, 0) + u'|' + rig.cell(row, 1);
        return rows;
    }
    // Through `port` (the relay's), with the password given, which the
    // connection does not keep: opening again asks for it. A long Busy
    // Timeout, so a post waiting on a lock waits for the test.
    GridRig::Through At(int port) const {
        return {QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;"
                               "User ID=%4;Password=\"%5\";SSL Mode=disable;Busy Timeout=60000")
                    .arg(server_->host)
                    .arg(port)
                    .arg(database, server_->user, server_->password)};
    }
    static QStringList Said(const Ui::MessageRecorder& recorder) {
        return recorder.Texts(QStringLiteral("Delete record?"));
    }

  private slots:
    void initTestCase() {
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            owner_ = server_->Connect(QStringLiteral("owner"), database);
            locker_ = server_->Connect(QStringLiteral("locker"), database);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    void cleanupTestCase() {
        owner_.close();
        locker_.close();
        owner_ = locker_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("owner"));
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }
    void init() {
        Ui::Failures().clear();
        Exec(QStringLiteral(
            "DROP TABLE IF EXISTS test1, log; DROP FUNCTION IF EXISTS logged, refused; "
            "CREATE TABLE test1 (id serial PRIMARY KEY, name text); "
            "INSERT INTO test1 (name) VALUES ('alpha'), ('beta'); "
            "CREATE TABLE log (n serial, what text); "
            "CREATE FUNCTION logged() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO log (what) VALUES (TG_OP || ' ' || COALESCE(NEW.name, OLD.name)); "
            "RETURN NULL; END $$; "
            "CREATE TRIGGER logged AFTER INSERT OR UPDATE OR DELETE ON test1 "
            "FOR EACH ROW EXECUTE FUNCTION logged()"));
    }
    void cleanup() { QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; "))); }

    // The server commits the post; the link drops before its answer. Once
    // the login opens the connection again the post is found committed:
    // it ends as a post does, written once, and the grid shows the row as
    // the server has it.
    void committedBeforeTheLinkDropped_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("post");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("insert") << "click:1,1 Insert 'gamma'"
                                << "Enter" << QStringList{"1|alpha", "2|beta", "3|gamma"}
                                << QStringList{"INSERT gamma"};
        QTest::newRow("update") << "click:0,1 'x'"
                                << "Enter" << QStringList{"1|x", "2|beta"}
                                << QStringList{"UPDATE x"};
        QTest::newRow("delete") << "click:1,0"
                                << "CtrlDelete" << QStringList{"1|alpha"}
                                << QStringList{"DELETE beta"};
    }
    void committedBeforeTheLinkDropped() {
        QFETCH(QString, before);
        QFETCH(QString, post);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, log);
        PgRelay relay(server_->host, server_->port);
        QVERIFY(relay.Port() > 0);
        GridRig rig(At(relay.Port()), "test1");
        QVERIFY(rig.table()->Active());
        Ui::MessageRecorder recorder("OK");
        rig.play(before);
        relay.Arm(PgRelay::Drop::AtCommit);
        int logins = 0;
        answerLogin(server_->password, &logins);
        rig.play(post);
        QCOMPARE(relay.Drops(), 1);
        QCOMPARE(logins, 1);
        QCOMPARE(Said(recorder), QStringList());
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(Table(), rows);
        QCOMPARE(Log(), log);
        // Once, with the key the server gave it (a new row stays where it
        // was inserted, as after any post).
        QStringList shown = Shown(rig);
        shown.sort();
        QCOMPARE(shown, rows);
        // Posted once: nothing is left to send.
        rig.play("CtrlHome");
        QCOMPARE(Log(), log);
    }

    // The server rolls the post back at its commit (a deferred check
    // refuses it) and the link drops before that answer: the user is told
    // it was not written, and the typed values stay to be posted again.
    void rolledBackBeforeTheLinkDropped() {
        Exec(QStringLiteral(
            "CREATE FUNCTION refused() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.name = 'gamma' THEN RAISE EXCEPTION 'refused at commit'; END IF; "
            "RETURN NULL; END $$; "
            "CREATE CONSTRAINT TRIGGER refused AFTER INSERT ON test1 DEFERRABLE INITIALLY "
            "DEFERRED FOR EACH ROW EXECUTE FUNCTION refused()"));
        PgRelay relay(server_->host, server_->port);
        GridRig rig(At(relay.Port()), "test1");
        QVERIFY(rig.table()->Active());
        Ui::MessageRecorder recorder("OK");
        rig.play("click:1,1 Insert 'gamma'");
        relay.Arm(PgRelay::Drop::AtCommit);
        int logins = 0;
        answerLogin(server_->password, &logins);
        rig.play("Enter");
        QCOMPARE(relay.Drops(), 1);
        QCOMPARE(logins, 1);
        QCOMPARE(Said(recorder),
                 QStringList{"The connection to the database server was lost after the record "
                             "was sent, and the server did not save it (its transaction was "
                             "rolled back); what you typed is kept, so post it again."});
        QCOMPARE(rig.table()->State(), dsInsert);
        QCOMPARE(rig.table()->FieldByName("name")->AsString(), "gamma");
        QCOMPARE(Table(), QStringList({"1|alpha", "2|beta"}));
        QCOMPARE(Log(), QStringList());
        rig.table()->Cancel();
    }

    // The link drops while the post waits for another session's row lock:
    // the server has not decided, and the user is told so. Once it has
    // committed, posting again finds that out and sends nothing.
    void stillRunningWhenAsked() {
        Exec(locker_, QStringLiteral("BEGIN; SELECT name FROM test1 WHERE id = 1 FOR UPDATE"));
        auto unlock = qScopeGuard([this] { locker_.rollback(); });
        PgRelay relay(server_->host, server_->port);
        GridRig rig(At(relay.Port()), "test1");
        QVERIFY(rig.table()->Active());
        Ui::MessageRecorder recorder("OK");
        rig.play("click:0,1 'x'");
        relay.Arm(PgRelay::Drop::AfterFirstAnswer);
        int logins = 0;
        answerLogin(server_->password, &logins);
        rig.play("Enter");
        QCOMPARE(relay.Drops(), 1);
        QCOMPARE(logins, 1);
        QCOMPARE(Said(recorder),
                 QStringList{"The connection to the database server was lost after the record "
                             "was sent, and the server has not finished its transaction yet; "
                             "whether it saves the record cannot be told; what you typed is "
                             "kept, and posting it again asks the server first."});
        QCOMPARE(rig.table()->State(), dsEdit);
        QCOMPARE(rig.table()->FieldByName("name")->AsString(), "x");
        unlock.dismiss();
        Exec(locker_, QStringLiteral("ROLLBACK"));
        // Waits, on the server, for the post's transaction to end.
        QCOMPARE(Rows(QStringLiteral("SELECT name FROM test1 WHERE id = 1 FOR UPDATE")),
                 QStringList{"x"});
        rig.play("Enter");
        QCOMPARE(Said(recorder).size(), 1);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(Table(), QStringList({"1|x", "2|beta"}));
        QCOMPARE(Log(), QStringList{"UPDATE x"});
        QCOMPARE(Shown(rig), QStringList({"1|x", "2|beta"}));
    }

    // Another session ends the grid's; Ctrl+End finds it gone, the login
    // opens the connection again, and the cursor goes to the last record.
    void actionThatFoundTheLinkLost() {
        Exec(QStringLiteral("INSERT INTO test1 (name) SELECT 'n' || i FROM "
                            "generate_series(3, 300) i"));
        GridRig rig(At(server_->port), "test1");
        QVERIFY(rig.table()->Active());
        Ui::MessageRecorder recorder("OK");
        QCOMPARE(rig.table()->FieldByName("id")->AsString(), "1");
        Exec(QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                            "WHERE application_name = 'tolvane' AND datname = '%1'")
                 .arg(database));
        int logins = 0;
        answerLogin(server_->password, &logins);
        rig.play("CtrlEnd");
        QCOMPARE(logins, 1);
        QCOMPARE(Said(recorder), QStringList());
        QCOMPARE(rig.table()->FieldByName("id")->AsString(), "300");
        QCOMPARE(rig.cell(rig.currentRow(), 1), "n300");
    }
};

QTEST_MAIN(TestPgLostLink)
#include "tst_pg_lostlink.moc"
