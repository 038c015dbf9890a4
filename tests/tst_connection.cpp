// SPDX-License-Identifier: MIT
// TADOConnection: the runtime it needs, its connection string, opening with
// the login dialog (answered here), its password, and what deleting it does
// to the tables attached to it.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "LoginDialog.h"
#include "Secret.h"
#include "TestDb.h"
#include "Ui.h"
#include "Wipe.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct SeenLogin {
    QString title;
    QString userName;
    bool passwordHidden = false;
};

// Answers the next "Database Login" dialog: types into the fields and
// presses OK, or presses Cancel when `accept` is false.
void answerLogin(bool accept, const QString& user, const QString& password, SeenLogin* seen) {
    Ui::When(
        [] { return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) != nullptr; },
        [=] {
            auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
            auto* userEdit = dialog->findChild<QLineEdit*>("UserName");
            auto* passwordEdit = dialog->findChild<QLineEdit*>("Password");
            seen->title = dialog->windowTitle();
            seen->userName = userEdit->text();
            seen->passwordHidden = passwordEdit->echoMode() == QLineEdit::Password;
            userEdit->clear();
            QTest::keyClicks(userEdit, user);
            QTest::keyClicks(passwordEdit, password);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
}

std::unique_ptr<TADOConnection> connectionTo(const QString& connectionString) {
    auto connection = std::make_unique<TADOConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetConnectionString(connectionString);
    return connection;
}

} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;

    void startApplication() {
        app = std::make_unique<TApplication>();
        app->Initialize();
    }

  private slots:
    void init() { Ui::Failures().clear(); }
    void cleanup() {
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        app.reset();
    }

    // First: once the driver plugin is loaded it stays loaded.
    void constructionNeedsTheDriver() {
        const QStringList paths = QCoreApplication::libraryPaths();
        QTemporaryDir empty;
        QCoreApplication::setLibraryPaths({empty.path()});
        {
            TApplication application;
            application.Initialize();
            const QString error = messageOf([] { TADOConnection connection(nullptr); });
            QCoreApplication::setLibraryPaths(paths);
            QVERIFY2(error.contains("SQLite database driver"), qPrintable(error));
        }
        QCoreApplication::setLibraryPaths(paths);
        startApplication();
        QCOMPARE(messageOf([] { TADOConnection connection(nullptr); }), QString());
    }

    void constructionNeedsTheRuntime() {
        {
            TApplication notInitialized;
            const QString error = messageOf([] { TADOConnection connection(nullptr); });
            QVERIFY2(error.contains("not initialized"), qPrintable(error));
        }
        startApplication();
        QCOMPARE(messageOf([] { TADOConnection connection(nullptr); }), QString());
        app.reset();
        // Shutdown released the runtime again.
        TApplication after;
        QVERIFY(!messageOf([] { TADOConnection connection(nullptr); }).isEmpty());
    }

    void defaults() {
        startApplication();
        TComponent owner(nullptr);
        auto* connection = new TADOConnection(&owner);
        QVERIFY(connection->LoginPrompt());
        QVERIFY(connection->KeepConnection());
        QCOMPARE(int(connection->CursorLocation()), int(clUseClient));
        QVERIFY(!connection->Connected());
        QVERIFY(connection->ConnectionString().isEmpty());
        QCOMPARE(connection->DataSetCount(), 0);
        QCOMPARE(owner.Components(), QList<TComponent*>{connection});
        QVERIFY(kindOf([&] { connection->Database(); }) == EDatabaseError::Kind::NotOpen);
    }

    void connectionStrings_data() {
        QTest::addColumn<QString>("text"); // %1: the database file
        QTest::addColumn<QString>("error");
        QTest::newRow("only the file") << "Data Source=%1"
                                       << "";
        QTest::newRow("every key, any case, spaces")
            << " provider = sqlite ; DATA SOURCE = %1 ; Mode=ReadWrite;User ID=bob;"
               "Password=pw;Persist Security Info=False;Busy Timeout=100;"
            << "";
        QTest::newRow("read only") << "Provider=SQLite;Data Source=%1;Mode=Read"
                                   << "";
        QTest::newRow("unknown key") << "Data Source=%1;Flavour=1"
                                     << "Invalid connection string: unknown key \"Flavour\"";
        QTest::newRow("other provider") << "Provider=Other;Data Source=%1"
                                        << "Invalid connection string: unknown provider at "
                                           "position 10; the providers are SQLite, PostgreSQL "
                                           "and Jet";
        QTest::newRow("other mode")
            << "Mode=Share;Data Source=%1"
            << "the Mode at position 6 is not supported; use Read or ReadWrite";
        QTest::newRow("no data source") << "Provider=SQLite"
                                        << "names no Data Source";
        QTest::newRow("pair without =") << "Data Source=%1;Mode"
                                        << "expected Key=Value at position";
        QTest::newRow("quote not closed") << "Data Source=\"%1"
                                          << "Data Source has no closing quote";
        QTest::newRow("persist not a boolean") << "Data Source=%1;Persist Security Info=maybe"
                                               << "Persist Security Info must be True or False";
        QTest::newRow("negative timeout") << "Data Source=%1;Busy Timeout=-1"
                                          << "Busy Timeout must be a number of milliseconds";
    }
    void connectionStrings() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        startApplication();
        TestDb db;
        auto connection = connectionTo(QString(text).replace("%1", db.path()));
        const QString raised = messageOf([&] { connection->Open(); });
        if (error.isEmpty()) {
            QVERIFY2(raised.isEmpty(), qPrintable(raised));
            QVERIFY(connection->Connected());
            connection->Close();
            QVERIFY(!connection->Connected());
        } else {
            QVERIFY2(raised.contains(error), qPrintable(raised));
            QVERIFY(!connection->Connected());
        }
    }

    void quotedValues() {
        startApplication();
        TestDb db;
        db.fillNumbers("t", 1);
        const QString folder = db.folder() + "/a;b \"c\"";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(db.path(), folder + "/x.db"));
        QString quoted = folder + "/x.db";
        quoted.replace("\"", "\"\"");
        auto connection = connectionTo("Data Source=\"" + quoted + "\";Mode=Read");
        connection->Open();
        QVERIFY(connection->Connected());
    }

    void openFailuresSayWhy_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("nativeCode"); // SQLite's result code, if its refusal
        const int other = int(EDatabaseError::Kind::Other);
        const int damaged = int(EDatabaseError::Kind::Damaged);
        QTest::newRow("missing file") << "none.db"
                                      << "the file does not exist" << other << "";
        QTest::newRow("a folder") << "."
                                  << "unable to open database file" << other
                                  << QString::number(SQLITE_CANTOPEN);
        QTest::newRow("not a database")
            << "junk.db"
            << "file is not a database" << damaged << QString::number(SQLITE_NOTADB);
        QTest::newRow("damaged database")
            << "damaged.db"
            << "malformed" << damaged << QString::number(SQLITE_CORRUPT);
    }
    void openFailuresSayWhy() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QFETCH(int, kind);
        QFETCH(QString, nativeCode);
        startApplication();
        TestDb db;
        db.fillNumbers("t", 2);
        QFile junk(db.folder() + "/junk.db");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        // A real database whose schema page has a b-tree page type no page can have.
        QVERIFY(QFile::copy(db.path(), db.folder() + "/damaged.db"));
        QFile damaged(db.folder() + "/damaged.db");
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.seek(100));
        QCOMPARE(damaged.write(QByteArray(1, '\x07')), qint64(1));
        damaged.close();
        const QString path = QDir(db.folder()).filePath(file);
        auto connection = connectionTo("Data Source=" + path);
        const std::optional<EDatabaseError> error = databaseErrorOf([&] { connection->Open(); });
        QVERIFY(error);
        QVERIFY2(error->Message().startsWith(QString("Cannot open database \"%1\": ").arg(path)) &&
                     error->Message().contains(reason),
                 error->what());
        QCOMPARE(int(error->ErrorKind()), kind);
        QCOMPARE(error->NativeCode(), nativeCode);
        QVERIFY(!connection->Connected());
        // The same object connects once given a usable file.
        connection->SetConnectionString(db.connectionString());
        connection->Open();
        QVERIFY(connection->Connected());
    }

    void loginDialog_data() {
        QTest::addColumn<bool>("persist");
        QTest::newRow("password dropped") << false;
        QTest::newRow("Persist Security Info=True") << true;
    }
    void loginDialog() {
        QFETCH(bool, persist);
        startApplication();
        TestDb db;
        db.fillNumbers("t", 2);
        TADOConnection connection(nullptr);
        QVERIFY(connection.LoginPrompt());
        connection.SetConnectionString(db.connectionString(
            QString("User ID=alice;Password=Old-Secret;Persist Security Info=%1")
                .arg(persist ? "True" : "False")));
        SeenLogin seen;
        answerLogin(true, "bob", "New-Secret", &seen);
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName("t");
        t.Open();
        QVERIFY(t.Active());
        QCOMPARE(seen.title, QString("Database Login"));
        QCOMPARE(seen.userName, QString("alice"));
        QVERIFY(seen.passwordHidden);
        const QString text = connection.ConnectionString();
        QVERIFY2(text.contains("User ID=bob"), qPrintable(text));
        QVERIFY(!text.contains("Old-Secret"));
        if (persist)
            QVERIFY2(text.contains("Password=New-Secret"), qPrintable(text));
        else
            QVERIFY2(!text.contains("Password") && !text.contains("New-Secret"), qPrintable(text));
        QVERIFY(text.contains(db.path()));
    }

    void loginCancelled() {
        startApplication();
        TestDb db;
        db.fillNumbers("t", 2);
        TADOConnection connection(nullptr);
        connection.SetConnectionString(db.connectionString());
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName("t");
        SeenLogin seen;
        answerLogin(false, "bob", "typed", &seen);
        QCOMPARE(messageOf([&] { t.Open(); }), QString("Login cancelled"));
        QCOMPARE(seen.title, QString("Database Login"));
        QVERIFY(!t.Active());
        QVERIFY(!connection.Connected());
        // Asked again on the next try, which may succeed.
        answerLogin(true, "bob", "typed", &seen);
        t.Open();
        QVERIFY(t.Active());
    }

    // The dialog wipes the password field's buffer when it goes, but only a
    // buffer it owns: text from a literal is read-only data, and text the
    // caller still holds is the caller's. (That what the user typed leaves
    // no copy is passwordLeavesStringsAndMemory's.)
    void loginDialogWipesOnlyItsOwnBuffer() {
        startApplication();
        {
            TLoginDialog dialog("db", "bob");
            dialog.findChild<QLineEdit*>("Password")->setText(QStringLiteral("from-a-literal"));
        }
        QString kept = QString::fromLatin1("held-by-the-caller");
        {
            TLoginDialog dialog("db", "bob");
            dialog.findChild<QLineEdit*>("Password")->setText(kept);
        }
        QCOMPARE(kept, QString("held-by-the-caller"));
    }

    void passwordInNoMessage_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("missing file") << "Password=Pa55word!;Data Source=%1/none.db";
        QTest::newRow("not a database") << "Password=Pa55word!;Data Source=%1/junk.db";
        QTest::newRow("unknown key after it")
            << "Password=Pa55word!;Data Source=%1/t.db;Colour=red";
        QTest::newRow("pair without = after it") << "Password=Pa55word!;Data Source=%1/t.db;broken";
        QTest::newRow("password without =") << "Data Source=%1/t.db;Pa55word!";
        QTest::newRow("quote not closed") << "Data Source=%1/t.db;Password=\"Pa55word!";
        QTest::newRow("quoted, text after it")
            << "Data Source=%1/t.db;Password=\"Pa55word!\" Pa55word!";
        QTest::newRow("unquoted \";\" in the password")
            << "Data Source=%1/t.db;Password=Pa55;word!=1";
        QTest::newRow("unquoted \";\" then what looks like a Mode")
            << "Data Source=%1/t.db;Password=Pa55;Mode=word!";
        QTest::newRow("unquoted \";\" then what looks like a Provider")
            << "Data Source=%1/t.db;Password=Pa55;Provider=word!";
        QTest::newRow("unquoted \";\" then an open quote")
            << "Data Source=%1/t.db;Password=Pa55;word!=\"x";
    }
    void passwordInNoMessage() {
        QFETCH(QString, text);
        startApplication();
        TestDb db("t.db");
        QFile junk(db.folder() + "/junk.db");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        auto connection = connectionTo(text.arg(db.folder()));
        const QString error = messageOf([&] { connection->Open(); });
        QVERIFY(!error.isEmpty());
        // Neither piece of a password cut at a ";".
        QVERIFY2(!error.contains("Pa55") && !error.contains("word!"), qPrintable(error));
        // And through a table, as the application would show it.
        TADOTable t(nullptr);
        t.SetConnection(connection.get());
        t.SetTableName("t");
        const QString tableError = messageOf([&] { t.Open(); });
        QVERIFY2(!tableError.isEmpty() && !tableError.contains("Pa55") &&
                     !tableError.contains("word!"),
                 qPrintable(tableError));
    }

    // The password is gone from every connection string handed back once
    // connected, and from memory once the objects are deleted.
    void passwordLeavesStringsAndMemory_data() {
        QTest::addColumn<QString>("through");
        QTest::newRow("the connection's string") << "connection";
        QTest::newRow("the login dialog") << "dialog";
        QTest::newRow("a table's own connection string") << "table";
    }
    void passwordLeavesStringsAndMemory() {
        QFETCH(QString, through);
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer's shadow mappings are terabytes of writable memory to scan");
#endif
        startApplication();
        TestDb db;
        db.fillNumbers("t", 3);
        const Secret secret;
        QVERIFY2(secret.InMemory() == 0, "the password is in memory before the test put it there");
        {
            QString text;
            text.reserve(db.path().size() + 100);
            text += QStringLiteral("Data Source=") + db.path() + QStringLiteral(";User ID=u");
            if (through != u"dialog") {
                QString plain = secret.Plain();
                text += QStringLiteral(";Password=");
                text += plain;
                Wipe(plain);
            }
            auto connection = std::make_unique<TADOConnection>(nullptr);
            TADOTable t(nullptr);
            t.SetTableName("t");
            if (through == u"table") {
                t.SetConnectionString(text);
            } else {
                connection->SetLoginPrompt(through == u"dialog");
                connection->SetConnectionString(text);
                t.SetConnection(connection.get());
            }
            Wipe(text);
            // The scan sees the copy the objects hold now.
            if (through != u"dialog")
                QCOMPARE(secret.InMemory(), 1);
            if (through == u"dialog") {
                Ui::When(
                    [] {
                        return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) !=
                               nullptr;
                    },
                    [&secret] {
                        auto* dialog =
                            qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
                        QString plain = secret.Plain();
                        QTest::keyClicks(dialog->findChild<QLineEdit*>("Password"), plain);
                        Wipe(plain);
                        dialog->findChild<QDialogButtonBox*>()
                            ->button(QDialogButtonBox::Ok)
                            ->click();
                    });
            }
            t.Open();
            QVERIFY(t.Active());
            QVERIFY2(!secret.In(t.ConnectionString()), qPrintable(t.ConnectionString()));
            QVERIFY2(!secret.In(connection->ConnectionString()),
                     qPrintable(connection->ConnectionString()));
            t.Close();
            QVERIFY2(!secret.In(t.ConnectionString()), qPrintable(t.ConnectionString()));
            QVERIFY2(!secret.In(connection->ConnectionString()),
                     qPrintable(connection->ConnectionString()));
            t.Open();
            QVERIFY(t.Active());
        }
        // Deferred deletions (the dialog's) run as the event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qsizetype left = secret.InMemory();
        QVERIFY2(left >= 0, "the process's memory cannot be read");
        QCOMPARE(left, 0);
    }

    void deletingTheConnection_data() {
        QTest::addColumn<QString>("edit");     // none, unchanged, changed, failing
        QTest::addColumn<QString>("stored");   // name of row 1 in the file afterwards
        QTest::addColumn<QString>("reported"); // what the error box said, if any
        QTest::newRow("table closed") << "closed"
                                      << "name 1"
                                      << "";
        QTest::newRow("table open") << "none"
                                    << "name 1"
                                    << "";
        QTest::newRow("edit, nothing changed") << "unchanged"
                                               << "name 1"
                                               << "";
        QTest::newRow("unposted edit is posted") << "changed"
                                                 << "typed"
                                                 << "";
        QTest::newRow("new record is posted") << "inserted"
                                              << "name 1"
                                              << "";
        QTest::newRow("edit that cannot be posted is reported")
            << "failing"
            << "theirs"
            << "Row cannot be located for updating.";
    }
    void deletingTheConnection() {
        QFETCH(QString, edit);
        QFETCH(QString, stored);
        QFETCH(QString, reported);
        startApplication();
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 300);
            TComponent form(nullptr);
            auto* connection = new TADOConnection(&form);
            connection->SetLoginPrompt(false);
            connection->SetConnectionString(db.connectionString());
            auto* table = new TADOTable(&form);
            auto* other = new TADOTable(&form);
            table->SetTableName("t");
            table->SetConnection(connection);
            other->SetTableName("t");
            other->SetConnection(connection);
            other->Open();
            if (edit != "closed")
                table->Open();
            if (edit == "unchanged") {
                table->Edit();
            } else if (edit == "changed" || edit == "failing") {
                table->Edit();
                table->FieldByName("name")->SetAsString("typed");
            } else if (edit == "inserted") {
                table->Append();
                table->FieldByName("name")->SetAsString("appended");
            }
            if (edit == "failing")
                db.exec("UPDATE t SET name = 'theirs' WHERE id = 1");
            Ui::SeenDialog seen;
            if (!reported.isEmpty())
                Ui::AnswerMessage("OK", &seen);
            delete connection;
            QCOMPARE(form.Components(), (QList<TComponent*>{table, other}));
            for (TADOTable* t : {table, other}) {
                QVERIFY(!t->Active());
                QCOMPARE(t->Connection(), nullptr);
                QCOMPARE(t->TableName(), WideString("t"));
            }
            QCOMPARE(db.value("SELECT name FROM t WHERE id = 1").toString(), stored);
            QCOMPARE(db.value("SELECT count(*) FROM t WHERE name = 'appended'").toInt(),
                     edit == "inserted" ? 1 : 0);
            QVERIFY2(seen.text.contains(reported), qPrintable(seen.text));
            QVERIFY(reported.isEmpty() || seen.icon == QMessageBox::Critical);
            // Opening again now fails as a table without a connection does.
            QCOMPARE(messageOf([&] { table->Open(); }),
                     QString("Missing Connection or ConnectionString"));
        });
    }

    void ownerDestroysTheConnection() {
        startApplication();
        TestDb db;
        db.fillNumbers("t", 3);
        TADOTable t(nullptr);
        {
            TComponent owner(nullptr);
            auto* connection = new TADOConnection(&owner);
            connection->SetLoginPrompt(false);
            connection->SetConnectionString(db.connectionString());
            t.SetTableName("t");
            t.SetConnection(connection);
            t.Open();
            t.Edit();
            t.FieldByName("name")->SetAsString("kept");
        }
        QVERIFY(!t.Active());
        QCOMPARE(t.Connection(), nullptr);
        QCOMPARE(db.value("SELECT name FROM t WHERE id = 1").toString(), QString("kept"));
    }

    void closeClosesTheTables() {
        startApplication();
        TestDb db;
        db.fillNumbers("t", 3);
        auto connection = connectionTo(db.connectionString());
        TADOTable t(nullptr);
        t.SetTableName("t");
        t.SetConnection(connection.get());
        t.Open();
        t.Edit();
        t.FieldByName("name")->SetAsString("on close");
        QVERIFY(!messageOf([&] { connection->SetConnectionString("Data Source=x"); }).isEmpty());
        connection->Close();
        QVERIFY(!t.Active());
        QVERIFY(!connection->Connected());
        QCOMPARE(t.Connection(), connection.get());
        QCOMPARE(db.value("SELECT name FROM t WHERE id = 1").toString(), QString("on close"));
        // A post that fails keeps the connection and the table open.
        t.Open();
        t.Edit();
        t.FieldByName("name")->SetAsString("second");
        db.exec("DELETE FROM t WHERE id = 1");
        QVERIFY(kindOf([&] { connection->Close(); }) == EDatabaseError::Kind::Conflict);
        QVERIFY(t.Active());
        QVERIFY(connection->Connected());
        t.Cancel();
        connection->SetConnected(false);
        QVERIFY(!t.Active());
    }

    void keepConnectionOff() {
        startApplication();
        TestDb db;
        db.fillNumbers("t", 3);
        auto connection = connectionTo(db.connectionString());
        connection->SetKeepConnection(false);
        TADOTable a(nullptr), b(nullptr);
        for (TADOTable* t : {&a, &b}) {
            t->SetTableName("t");
            t->SetConnection(connection.get());
            t->Open();
        }
        a.Close();
        QVERIFY(connection->Connected());
        b.Close();
        QVERIFY(!connection->Connected());
        a.Open();
        QVERIFY(connection->Connected());
    }

    void datasetListsFollowTheTables() {
        startApplication();
        TestDb db;
        db.fillNumbers("t", 3);
        auto first = connectionTo(db.connectionString());
        auto second = connectionTo(db.connectionString());
        auto t = std::make_unique<TADOTable>(nullptr);
        t->SetTableName("t");
        t->SetConnection(first.get());
        t->SetConnection(first.get());
        QCOMPARE(first->DataSets(), QList<TDataSet*>{t.get()});
        t->Open();
        t->SetConnection(second.get());
        QVERIFY(!t->Active());
        QCOMPARE(first->DataSetCount(), 0);
        QCOMPARE(second->DataSets(), QList<TDataSet*>{t.get()});
        t->Open();
        t.reset();
        QCOMPARE(second->DataSetCount(), 0);
        second.reset(); // nothing left to touch
    }

    void inMemoryDatabase() {
        startApplication();
        auto connection = connectionTo("Data Source=:memory:");
        connection->Open();
        QSqlQuery setup(connection->Database());
        QVERIFY(setup.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)"));
        QVERIFY(setup.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 1234) INSERT INTO t SELECT i, 'n' || i FROM n"));
        setup.finish();
        TADOTable t(nullptr);
        t.SetTableName("t");
        t.SetConnection(connection.get());
        t.Open();
        QVERIFY(waitForRecordCount(&t));
        QCOMPARE(t.RecordCount(), 1234);
        t.Last();
        QCOMPARE(t.RecNo(), 1234);
    }

    void shutdownReleasesWhatIsLeft() {
        TestDb db;
        db.fillNumbers("t", 300);
        TADOConnection* connection = nullptr;
        TADOTable* table = nullptr;
        {
            TApplication application;
            application.Initialize();
            connection = new TADOConnection(nullptr);
            connection->SetLoginPrompt(false);
            connection->SetConnectionString(db.connectionString());
            table = new TADOTable(nullptr);
            table->SetTableName("t");
            table->SetConnection(connection);
            table->Open();
            table->Last(); // a count may be running on its own thread
            table->Edit();
            table->FieldByName("name")->SetAsString("at shutdown");
        }
        QVERIFY(!table->Active());
        QCOMPARE(table->Connection(), nullptr);
        QCOMPARE(db.value("SELECT name FROM t WHERE id = 300").toString(), QString("at shutdown"));
        for (const QString& name : QSqlDatabase::connectionNames())
            QVERIFY2(!name.startsWith("tolvane-"), qPrintable(name));
        delete table;
        delete connection;
    }
};

QTEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
