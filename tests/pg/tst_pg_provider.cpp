// SPDX-License-Identifier: MIT
// The PostgreSQL provider behind a connection and a table, on the server the
// test run started: the "Database Login" dialog answered as a user would,
// tables read and written through TADOTable, another session writing and
// locking at the same time, and the session left idle between fetches.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "DataSet.h"
#include "LoginDialog.h"
#include "PgServer.h"
#include "Secret.h"
#include "TestDb.h"
#include "Ui.h"
#include "Wait.h"
#include "Wipe.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString database = QStringLiteral("tst_pg_provider");

struct SeenLogin {
    bool shown = false;
    QString title;
    QString userName;
    QString database; // what the dialog names as the database
    bool passwordHidden = false;
};

// Answers the next "Database Login" dialog: types the password and presses
// OK, or presses Cancel when `accept` is false.
void answerLogin(bool accept, const QString& password, SeenLogin* seen) {
    Ui::When(
        [] { return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) != nullptr; },
        [=] {
            auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
            auto* userEdit = dialog->findChild<QLineEdit*>(QStringLiteral("UserName"));
            auto* passwordEdit = dialog->findChild<QLineEdit*>(QStringLiteral("Password"));
            seen->shown = true;
            seen->title = dialog->windowTitle();
            seen->userName = userEdit->text();
            seen->database = dialog->findChild<QLabel*>(QStringLiteral("Database"))->text();
            seen->passwordHidden = passwordEdit->echoMode() == QLineEdit::Password;
            QTest::keyClicks(passwordEdit, password);
            dialog->findChild<QDialogButtonBox*>()
                ->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        });
}

// The user's side of a wait as the forms layer shows it, reduced to what a
// test needs: it records what was offered and presses Cancel at once.
class CancellingPresenter : public Wait::Presenter {
  public:
    explicit CancellingPresenter(QStringList* seen) : seen_(seen) {}
    void Begin(const QString& what) override { seen_->append(QStringLiteral("begin ") + what); }
    void OfferCancel(const QString& what, std::function<void()> cancel) override {
        seen_->append(QStringLiteral("cancel ") + what);
        QTimer::singleShot(0, std::move(cancel));
    }
    void Finish() override { seen_->append(QStringLiteral("finish")); }

  private:
    QStringList* seen_;
};

// A loopback port whose connections the kernel takes and no one answers.
class SilentPort {
  public:
    SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(socket_, 4) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (socket_ >= 0)
            ::close(socket_);
    }
    int Port() const { return port_; }

  private:
    int socket_;
    int port_ = 0;
};

// Counts the turns of the event loop while it lives.
class Ticks {
  public:
    Ticks() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++count_; });
        timer_.start(10);
    }
    int Count() const { return count_; }

  private:
    QTimer timer_;
    int count_ = 0;
};

} // namespace

class TestPgProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> application_;
    std::optional<PgServer> server_;
    QSqlDatabase other_; // another user's session

    QString connectionString(const QString& extra = {}) const {
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;"
                              "User ID=%4")
                   .arg(server_->socket)
                   .arg(server_->port)
                   .arg(database, server_->user) +
               extra;
    }
    std::unique_ptr<TADOConnection> connection(const QString& extra = {}) const {
        auto c = std::make_unique<TADOConnection>(nullptr);
        c->SetLoginPrompt(false);
        c->SetConnectionString(
            connectionString(QStringLiteral(";Password=\"%1\"").arg(server_->password) + extra));
        return c;
    }
    void Exec(const QString& sql) {
        try {
            PgServer::Exec(other_, sql);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    QVariant Value(const QString& sql) { return PgServer::Value(other_, sql); }

  private slots:
    void initTestCase() {
        application_ = std::make_unique<TApplication>();
        application_->Initialize();
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            other_ = server_->Connect(QStringLiteral("other"), database);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    void cleanupTestCase() {
        other_.close();
        other_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        application_.reset();
    }
    void init() {
        Ui::Failures().clear();
        Exec(QStringLiteral(
            "DROP TABLE IF EXISTS test1 CASCADE; "
            "CREATE TABLE test1 (id int PRIMARY KEY, name text, amount numeric(12,2)); "
            "INSERT INTO test1 VALUES (1, 'alpha', 1.50), (2, 'beta', NULL), (3, 'gamma', 3)"));
    }
    void cleanup() { QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; "))); }

    // The password typed into the dialog opens the connection and is never
    // left in its connection string, unless it is to be kept.
    void login_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("kept");
        QTest::newRow("not kept") << "" << false;
        QTest::newRow("Persist Security Info") << ";Persist Security Info=True" << true;
    }
    void login() {
        QFETCH(QString, extra);
        QFETCH(bool, kept);
        TADOConnection c(nullptr);
        c.SetConnectionString(connectionString(extra));
        QVERIFY(c.LoginPrompt());
        SeenLogin seen;
        answerLogin(true, server_->password, &seen);
        guarded([&] { c.Open(); });
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, "Database Login");
        QCOMPARE(seen.userName, server_->user);
        QCOMPARE(
            seen.database,
            QStringLiteral("%1 on %2, port %3").arg(database, server_->socket).arg(server_->port));
        QVERIFY(seen.passwordHidden);
        QVERIFY(c.Connected());
        QCOMPARE(c.ConnectionString().contains(server_->password), kept);
        QCOMPARE(c.ConnectionString().contains(QStringLiteral("User ID=") + server_->user), true);
    }

    // A wrong password gives the server's reason, without the password, and
    // the next open asks again.
    void wrongPasswordThenRight() {
        TADOConnection c(nullptr);
        c.SetConnectionString(connectionString());
        SeenLogin first;
        answerLogin(true, QStringLiteral("Wrong-Pass-42"), &first);
        const QString message = messageOf([&] { c.Open(); });
        QVERIFY(first.shown);
        QVERIFY2(message.contains(QStringLiteral("password authentication failed")),
                 qPrintable(message));
        QVERIFY(!message.contains(QStringLiteral("Wrong-Pass-42")));
        QVERIFY(!c.Connected());
        QVERIFY(!c.ConnectionString().contains(QStringLiteral("Wrong-Pass-42")));

        SeenLogin second;
        answerLogin(true, server_->password, &second);
        guarded([&] { c.Open(); });
        QVERIFY(second.shown);
        QVERIFY(c.Connected());
    }

    void cancel() {
        TADOConnection c(nullptr);
        c.SetConnectionString(connectionString());
        SeenLogin seen;
        answerLogin(false, QString(), &seen);
        QCOMPARE(messageOf([&] { c.Open(); }), "Login cancelled");
        QVERIFY(seen.shown);
        QVERIFY(!c.Connected());
    }

    void badKeys_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("message");
        QTest::newRow("port") << ";Port=0"
                              << "Invalid connection string: Port must be a number from 1 to "
                                 "65535";
        QTest::newRow("ssl mode, nothing passed on")
            << ";SSL Mode=require host=elsewhere"
            << "Invalid connection string: SSL Mode must be one of disable, allow, prefer, "
               "require, verify-ca, verify-full";
        QTest::newRow("statement timeout")
            << ";Statement Timeout=soon"
            << "Invalid connection string: Statement Timeout must be a number of milliseconds";
    }
    void badKeys() {
        QFETCH(QString, extra);
        QFETCH(QString, message);
        auto c = connection(extra);
        QCOMPARE(messageOf([&] { c->Open(); }), message);
        QVERIFY(!c->Connected());
    }

    // Read, edited and posted through the table; exact values both ways.
    void tableReadAndPosted() {
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        QCOMPARE(t.FieldByName("name")->AsString(), "alpha");
        QCOMPARE(t.FieldByName("amount")->AsString(), "1.50");
        t.Next();
        QVERIFY(t.FieldByName("amount")->IsNull());
        guarded([&] {
            t.Edit();
            t.FieldByName("amount")->SetAsString(QStringLiteral("1234567890.99"));
            t.FieldByName("name")->SetValue(QVariant(QStringLiteral("")));
            t.Post();
        });
        QCOMPARE(Value(QStringLiteral("SELECT amount::text FROM test1 WHERE id = 2")).toString(),
                 "1234567890.99");
        QCOMPARE(Value(QStringLiteral("SELECT name IS NOT NULL AND name = '' FROM test1 WHERE "
                                      "id = 2"))
                     .toBool(),
                 true);
        guarded([&] {
            t.Append();
            t.FieldByName("id")->SetAsString(QStringLiteral("4"));
            t.FieldByName("name")->SetAsString(QStringLiteral("delta"));
            t.Post();
        });
        QCOMPARE(Value(QStringLiteral("SELECT count(*) FROM test1")).toInt(), 4);
    }

    // Another session changed the row: the same conflict message, the
    // values typed kept, nothing changed.
    void conflict() {
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("mine"));
        Exec(QStringLiteral("UPDATE test1 SET name = 'theirs' WHERE id = 1"));
        QCOMPARE(kindOf([&] { t.Post(); }), EDatabaseError::Kind::Conflict);
        QCOMPARE(t.FieldByName("name")->AsString(), "mine");
        QCOMPARE(Value(QStringLiteral("SELECT name FROM test1 WHERE id = 1")).toString(), "theirs");
        t.Cancel();
    }

    // Another session holds the row: the post gives up after Busy Timeout
    // with a message, keeps the values, and goes through once it is free.
    void lockedRow() {
        auto c = connection(QStringLiteral(";Busy Timeout=200"));
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        Exec(QStringLiteral("BEGIN; SELECT * FROM test1 WHERE id = 1 FOR UPDATE"));
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("waited"));
        const std::optional<EDatabaseError> refused = databaseErrorOf([&] { t.Post(); });
        QVERIFY(refused);
        QCOMPARE(refused->ErrorKind(), EDatabaseError::Kind::Locked);
        QCOMPARE(refused->NativeCode(), "55P03"); // lock_not_available
        QVERIFY(messageOf([&] { t.Post(); }).contains(QStringLiteral("(Busy Timeout)")));
        QCOMPARE(t.FieldByName("name")->AsString(), "waited");
        Exec(QStringLiteral("ROLLBACK"));
        guarded([&] { t.Post(); });
        QCOMPARE(Value(QStringLiteral("SELECT name FROM test1 WHERE id = 1")).toString(), "waited");
    }

    // A lock names what is locked: the row another session holds, or the
    // whole table.
    void lockNamesWhatIsLocked_data() {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("named");
        QTest::newRow("row") << "SELECT * FROM test1 WHERE id = 1 FOR UPDATE"
                             << "another user holds a lock on the row;";
        QTest::newRow("table") << "LOCK TABLE test1 IN EXCLUSIVE MODE"
                               << "another user holds a lock on the table;";
    }
    void lockNamesWhatIsLocked() {
        QFETCH(QString, lock);
        QFETCH(QString, named);
        auto c = connection(QStringLiteral(";Busy Timeout=200"));
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        Exec(QStringLiteral("BEGIN; ") + lock);
        auto rollback = qScopeGuard([&] { Exec(QStringLiteral("ROLLBACK")); });
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("waited"));
        const QString message = messageOf([&] { t.Post(); });
        QVERIFY2(message.contains(named), qPrintable(message));
        t.Cancel();
    }

    // The server's refusal in its own words, primary message and detail,
    // without the statement's context or the SQLSTATE.
    void serverMessages_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("duplicate key")
            << "id"
            << "2"
            << "Cannot save the record: duplicate key value violates unique constraint "
               "\"test1_pkey\": Key (id)=(2) already exists.";
        QTest::newRow("invalid value") << "amount"
                                       << "abc"
                                       << "Cannot save the record: invalid input syntax for type "
                                          "numeric: \"abc\"";
    }
    void serverMessages() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        t.Edit();
        t.FieldByName(field)->SetAsString(value);
        QCOMPARE(messageOf([&] { t.Post(); }), message);
        t.Cancel();
    }

    void statementTimeout() {
        auto c = connection(QStringLiteral(";Statement Timeout=100"));
        guarded([&] { c->Open(); });
        Exec(QStringLiteral("CREATE OR REPLACE VIEW slow AS SELECT id, name FROM test1, "
                            "pg_sleep(1) AS s"));
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("slow"));
        const QString message = messageOf([&] { t.Open(); });
        QVERIFY2(message.contains(QStringLiteral("longer than 100 ms (Statement Timeout)")),
                 qPrintable(message));
    }

    // Between fetches the session holds no transaction: another session's
    // DDL, which needs every lock, is never held up by the grid.
    void idleBetweenFetches() {
        Exec(QStringLiteral(
            "INSERT INTO test1 SELECT i, 'n' || i FROM generate_series(10, 2000) i"));
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        t.MoveBy(100);
        auto states = [&] {
            QSqlQuery query(other_);
            query.exec(QStringLiteral("SELECT state FROM pg_stat_activity WHERE "
                                      "application_name = 'tolvane' AND datname = '%1'")
                           .arg(database));
            QStringList list;
            while (query.next())
                list << query.value(0).toString();
            return list;
        };
        QCOMPARE(states(), QStringList{"idle"});
        // A writer meanwhile: inserted ahead of the reading position, seen
        // when read; its ALTER gets every lock at once.
        Exec(QStringLiteral("SET lock_timeout = 1000; ALTER TABLE test1 ADD COLUMN extra int; "
                            "ALTER TABLE test1 DROP COLUMN extra; RESET lock_timeout"));
        Exec(QStringLiteral("UPDATE test1 SET name = 'late' WHERE id = 1500"));
        t.Last();
        QCOMPARE(t.FieldByName("id")->AsString(), "2000");
        t.MoveBy(-500);
        QCOMPARE(t.FieldByName("id")->AsString(), "1500");
        QCOMPARE(t.FieldByName("name")->AsString(), "late");
        QCOMPARE(states(), QStringList{"idle"});
    }

    // A post waiting on another session's lock keeps the event loop
    // turning (the window repaints), and gives up after Busy Timeout.
    void waitKeepsTheEventLoopTurning() {
        auto c = connection(QStringLiteral(";Busy Timeout=600"));
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        Exec(QStringLiteral("BEGIN; SELECT * FROM test1 WHERE id = 1 FOR UPDATE"));
        auto rollback = qScopeGuard([&] { Exec(QStringLiteral("ROLLBACK")); });
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("waited"));
        const Ticks ticks;
        QCOMPARE(kindOf([&] { t.Post(); }), EDatabaseError::Kind::Locked);
        // 600 ms at a tick each 10 ms; a wait that blocks sees none.
        QVERIFY2(ticks.Count() >= 20, qPrintable(QString::number(ticks.Count())));
        QCOMPARE(t.FieldByName("name")->AsString(), "waited");
    }

    // Cancel in the box of a long wait: the server cancels the statement,
    // the post fails saying so, what was typed is kept, nothing is written,
    // and the connection serves the next post.
    void cancelledWait() {
        QStringList seen;
        Wait::SetPresenter([&seen] { return std::make_unique<CancellingPresenter>(&seen); });
        auto unset = qScopeGuard([] { Wait::SetPresenter({}); });
        auto c = connection(QStringLiteral(";Busy Timeout=20000"));
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        Exec(QStringLiteral("BEGIN; SELECT * FROM test1 WHERE id = 1 FOR UPDATE"));
        auto rollback = qScopeGuard([&] { Exec(QStringLiteral("ROLLBACK")); });
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("typed"));
        QElapsedTimer elapsed;
        elapsed.start();
        const std::optional<EDatabaseError> cancelled = databaseErrorOf([&] { t.Post(); });
        QVERIFY(cancelled);
        QCOMPARE(cancelled->ErrorKind(), EDatabaseError::Kind::Cancelled);
        QVERIFY2(cancelled->Message().contains(QStringLiteral("Cancelled while waiting for the "
                                                              "database server")),
                 qPrintable(cancelled->Message()));
        QVERIFY(elapsed.elapsed() < 10000);
        QCOMPARE(seen.value(0), QStringLiteral("begin Waiting for the server\u2026"));
        QCOMPARE(seen.value(1), QStringLiteral("cancel Waiting for the server\u2026"));
        QCOMPARE(t.FieldByName("name")->AsString(), "typed");
        rollback.dismiss();
        Exec(QStringLiteral("ROLLBACK"));
        QCOMPARE(Value(QStringLiteral("SELECT name FROM test1 WHERE id = 1")).toString(), "alpha");
        guarded([&] { t.Post(); });
        QCOMPARE(Value(QStringLiteral("SELECT name FROM test1 WHERE id = 1")).toString(), "typed");
    }

    // A server that takes the connection and never answers: the connect
    // keeps the event loop turning and ends when the user cancels.
    void cancelledConnect() {
        const SilentPort silent;
        QVERIFY(silent.Port() > 0);
        QStringList seen;
        Wait::SetPresenter([&seen] { return std::make_unique<CancellingPresenter>(&seen); });
        auto unset = qScopeGuard([] { Wait::SetPresenter({}); });
        TADOConnection c(nullptr);
        c.SetLoginPrompt(false);
        c.SetConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1;Port=%1;"
                                             "Initial Catalog=x;User ID=u;Password=p")
                                  .arg(silent.Port()));
        const Ticks ticks;
        const std::optional<EDatabaseError> cancelled = databaseErrorOf([&] { c.Open(); });
        QVERIFY(cancelled);
        QCOMPARE(cancelled->ErrorKind(), EDatabaseError::Kind::Cancelled);
        QVERIFY2(cancelled->Message().contains(QStringLiteral("cancelled")),
                 qPrintable(cancelled->Message()));
        QVERIFY2(ticks.Count() >= 50, qPrintable(QString::number(ticks.Count())));
        QVERIFY(!c.Connected());
    }

    // No copy of the password is left in the process's writable memory once
    // the connect returns, nor after the connection is closed and gone. The
    // role's password is set on the server from its reverse, so the only
    // copies are those the test makes and wipes, and the provider's.
    void passwordLeavesMemory_data() {
        QTest::addColumn<bool>("dialog");
        QTest::newRow("in the connection string") << false;
        QTest::newRow("typed into the login dialog") << true;
    }
    void passwordLeavesMemory() {
        QFETCH(bool, dialog);
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer's shadow mappings are terabytes of writable memory to scan");
#endif
        const Secret secret;
        QCOMPARE(secret.InMemory(), 0);
        {
            QString plain = secret.Plain();
            std::reverse(plain.begin(), plain.end());
            Exec(QStringLiteral(
                "DO $$ BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = "
                "'tst_pg_provider_scanned') THEN DROP OWNED BY tst_pg_provider_scanned; "
                "DROP ROLE tst_pg_provider_scanned; END IF; END $$; "
                "CREATE ROLE tst_pg_provider_scanned LOGIN; "
                "GRANT SELECT ON test1 TO tst_pg_provider_scanned; "
                "CREATE OR REPLACE FUNCTION pg_temp.set_password(reversed text) RETURNS void "
                "LANGUAGE plpgsql AS $$ BEGIN EXECUTE format('ALTER ROLE tst_pg_provider_scanned "
                "PASSWORD %L', reverse(reversed)); END $$"));
            QSqlQuery set(other_);
            QVERIFY(set.prepare(QStringLiteral("SELECT pg_temp.set_password(?)")));
            set.addBindValue(plain);
            QVERIFY2(set.exec(), qPrintable(set.lastError().text()));
            set.finish();
            set = QSqlQuery();
            Wipe(plain);
        }
        QCOMPARE(secret.InMemory(), 0);
        {
            QString text = QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial "
                                          "Catalog=%3;User ID=tst_pg_provider_scanned")
                               .arg(server_->host)
                               .arg(server_->port)
                               .arg(database);
            text.reserve(text.size() + 64);
            if (!dialog) {
                QString plain = secret.Plain();
                text += QStringLiteral(";Password=");
                text += plain;
                Wipe(plain);
            }
            TADOConnection c(nullptr);
            c.SetLoginPrompt(dialog);
            c.SetConnectionString(text);
            Wipe(text);
            if (dialog)
                Ui::When(
                    [] {
                        return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) !=
                               nullptr;
                    },
                    [&secret] {
                        auto* login =
                            qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
                        QString plain = secret.Plain();
                        QTest::keyClicks(login->findChild<QLineEdit*>("Password"), plain);
                        Wipe(plain);
                        login->findChild<QDialogButtonBox*>()
                            ->button(QDialogButtonBox::Ok)
                            ->click();
                    });
            TADOTable t(nullptr);
            t.SetConnection(&c);
            t.SetTableName(WideString("test1"));
            guarded([&] { t.Open(); });
            QCOMPARE(t.FieldByName("name")->AsString(), "alpha");
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const qsizetype connected = secret.InMemory();
            QVERIFY2(connected >= 0, "the process's memory cannot be read");
            // None in libpq's SCRAM state either, which keeps one until the
            // connection closes.
            QCOMPARE(connected, 0);
            t.Close();
            c.Close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(secret.InMemory(), 0);
        Exec(QStringLiteral("DROP OWNED BY tst_pg_provider_scanned; "
                            "DROP ROLE tst_pg_provider_scanned"));
    }

    // Mode=Read: the table cannot be modified, and the server itself
    // refuses a write on that session.
    void readOnlyMode() {
        auto c = connection(QStringLiteral(";Mode=Read"));
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        QVERIFY(!t.CanModify());
        // Nothing waits for a first change: the grid can show the fields
        // read-only at once.
        QVERIFY(t.FieldsDescribed());
        QVERIFY(t.FieldByName(QStringLiteral("name"))->ReadOnly());
        // What the session itself says, read through a view on it.
        Exec(QStringLiteral("CREATE OR REPLACE VIEW session_mode AS SELECT "
                            "current_setting('transaction_read_only') AS read_only"));
        TADOTable mode(nullptr);
        mode.SetConnection(c.get());
        mode.SetTableName(WideString("session_mode"));
        guarded([&] { mode.Open(); });
        QCOMPARE(mode.FieldByName("read_only")->AsString(), "on");
    }

    // The count is made on the table's own connection in short steps
    // while the event loop runs, and is exact.
    void countInSteps() {
        Exec(QStringLiteral(
            "INSERT INTO test1 SELECT i, 'n' || i FROM generate_series(10, 45006) i"));
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        QVERIFY(waitForRecordCount(&t));
        QCOMPARE(t.RecordCount(), 45000);
    }

    // A table closed before its count's first step ran: the pending step
    // holds nothing of the connection, which closes cleanly, and comes to
    // nothing when it runs.
    void closedBeforeTheCountStepped() {
        Exec(QStringLiteral(
            "INSERT INTO test1 SELECT i, 'n' || i FROM generate_series(10, 1000) i"));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("still in use")));
        for (int round = 0; round < 2; ++round) {
            auto c = connection();
            {
                TADOTable t(nullptr);
                t.SetConnection(c.get());
                t.SetTableName(WideString("test1"));
                guarded([&] { t.Open(); });
                QCOMPARE(t.FieldByName(QStringLiteral("name"))->AsString(),
                         QStringLiteral("alpha"));
            }
            c.reset();
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // A table without a key, two equal rows: an edit changes one of them.
    void withoutKey() {
        Exec(QStringLiteral("DROP TABLE IF EXISTS bare; CREATE TABLE bare (a int, b text); "
                            "INSERT INTO bare VALUES (1, 'same'), (1, 'same'), (2, 'other')"));
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("bare"));
        guarded([&] {
            t.Open();
            t.Edit();
            t.FieldByName("b")->SetAsString(QStringLiteral("one"));
            t.Post();
        });
        QCOMPARE(Value(QStringLiteral("SELECT count(*) FROM bare WHERE b = 'one'")).toInt(), 1);
        QCOMPARE(Value(QStringLiteral("SELECT count(*) FROM bare WHERE b = 'same'")).toInt(), 1);
    }

    // The session ends under the table (the server went away): a clear
    // message of its kind, and the values typed are kept.
    void connectionLost() {
        auto c = connection();
        TADOTable t(nullptr);
        t.SetConnection(c.get());
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("typed"));
        Exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                            "application_name = 'tolvane' AND datname = '%1'")
                 .arg(database));
        std::optional<EDatabaseError> lost;
        try {
            t.Post();
        } catch (const EDatabaseError& e) {
            lost = e;
        }
        QVERIFY(lost);
        QCOMPARE(lost->ErrorKind(), EDatabaseError::Kind::ConnectionLost);
        const QString message = lost->Message();
        QVERIFY2(message.contains(QStringLiteral("connection to the database server was lost")),
                 qPrintable(message));
        // The server's reason, without libpq's indented guesses at a cause.
        QVERIFY2(!message.contains(u'\n') && !message.contains(u'\t'), qPrintable(message));
        QCOMPARE(t.FieldByName("name")->AsString(), "typed");
        // The next action opens the connection again, asking for the
        // password, which was not kept.
        SeenLogin seen;
        answerLogin(true, server_->password, &seen);
        guarded([&] { t.Post(); });
        QVERIFY(seen.shown);
        QCOMPARE(seen.userName, server_->user);
        QCOMPARE(Value(QStringLiteral("SELECT name FROM test1 WHERE id = 1")).toString(), "typed");
    }

    // The server itself stopped mid-edit and started again: the post fails
    // with the lost connection, keeps the values, and the one after the
    // restart goes through; cancelling the login leaves it lost.
    void serverStoppedAndStarted() {
        QTemporaryDir state;
        std::optional<PgServer> own;
        try {
            own = PgServer::Start(state.path());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        auto stop = qScopeGuard([&] { own->Stop(); });
        {
            QSqlDatabase db = own->Connect(QStringLiteral("own"), QStringLiteral("postgres"));
            PgServer::Exec(db, QStringLiteral("CREATE TABLE test1 (id int PRIMARY KEY, name text); "
                                              "INSERT INTO test1 VALUES (1, 'before')"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("own"));
        TADOConnection c(nullptr);
        c.SetConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;"
                                             "Initial Catalog=postgres;User ID=%3")
                                  .arg(own->host)
                                  .arg(own->port)
                                  .arg(own->user));
        SeenLogin first;
        answerLogin(true, own->password, &first);
        TADOTable t(nullptr);
        t.SetConnection(&c);
        t.SetTableName(WideString("test1"));
        guarded([&] { t.Open(); });
        t.Edit();
        t.FieldByName("name")->SetAsString(QStringLiteral("after"));
        guarded([&] { own->Halt(); });
        QCOMPARE(kindOf([&] { t.Post(); }), EDatabaseError::Kind::ConnectionLost);
        QCOMPARE(t.FieldByName("name")->AsString(), "after");
        // Still down: the login is asked for, and the open fails again.
        SeenLogin down;
        answerLogin(true, own->password, &down);
        QCOMPARE(kindOf([&] { t.Post(); }), EDatabaseError::Kind::ConnectionLost);
        QVERIFY(down.shown);
        guarded([&] { own->Resume(); });
        SeenLogin cancelled;
        answerLogin(false, QString(), &cancelled);
        QCOMPARE(messageOf([&] { t.Post(); }),
                 "The connection to the database server was lost and not opened again: login "
                 "cancelled");
        SeenLogin again;
        answerLogin(true, own->password, &again);
        guarded([&] { t.Post(); });
        QVERIFY(again.shown);
        t.Close();
        c.Close();
        QSqlDatabase db = own->Connect(QStringLiteral("own"), QStringLiteral("postgres"));
        QCOMPARE(PgServer::Value(db, QStringLiteral("SELECT name FROM test1")).toString(), "after");
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("own"));
    }
};

QTEST_MAIN(TestPgProvider)
#include "tst_pg_provider.moc"
