// SPDX-License-Identifier: MIT
// The connector on Access files: Jet 3, Jet 4 and ACE files are told by
// their header and opened read-only through the Jet provider; one with a
// password or encrypted pages asks for it in "Database Login"; one that
// cannot be read gives a non-zero result and one line on standard error
// saying why. The file's bytes never change.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "ConnectorSupport.h"
#include "JetFixtures.h"
#include "LoginDialog.h"
#include "Secret.h"
#include "Ui.h"
#include "Wipe.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/wait.h>

namespace {

QString dataDir() {
    return qEnvironmentVariable("TOLVANE_JET_DATA");
}

QByteArray fixture(const QString& name) {
    QFile f(dataDir() + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray sha256(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// The real files of ../shared/jet-corpus, where that folder is.
QString corpus(const QString& name) {
    return QStringLiteral(TOLVANE_SOURCE_DIR "/../shared/jet-corpus/") + name;
}

// Answers the next "Database Login": types `password` (from a buffer it
// wipes) and presses OK, or presses Cancel; says whether one was shown.
void answerLogin(bool accept, std::function<QString()> password, bool* shown) {
    *shown = false;
    Ui::When(
        [] { return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) != nullptr; },
        [=] {
            auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
            *shown = dialog->windowTitle() == u"Database Login";
            QString typed = password();
            // Key by key with its text: keyClicks takes ASCII only.
            for (const QChar c : typed)
                QTest::sendKeyEvent(QTest::Click, dialog->findChild<QLineEdit*>("Password"),
                                    Qt::Key_unknown, QString(c), Qt::NoModifier);
            Wipe(typed);
            dialog->findChild<QDialogButtonBox*>()
                ->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        });
}

// A patched copy of agile.accdb: its descriptor's text `from` made `to`.
QByteArray agileWith(const QByteArray& from, const QByteArray& to) {
    QByteArray bytes = fixture("agile.accdb");
    const qsizetype at = bytes.indexOf(from);
    if (at > 0 && at < 4096)
        bytes.replace(at, from.size(), to);
    return bytes;
}

} // namespace

class TestJetConnector : public QObject {
    Q_OBJECT
    TApplication app_;

  public:
    TestJetConnector() { app_.Initialize(); }

  private slots:
    // Opened for writing where the file and its folder may be written (a
    // post writes its journal beside the file); whether values can be
    // changed is the provider's to say.
    void accessFilesOpenForTheirValues_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("protect");
        QTest::addColumn<bool>("editable");
        QTest::newRow("Jet 3") << "jet3.mdb"
                               << "testdb.mdb" << false << true;
        QTest::newRow("Jet 4") << "testdb.mdb"
                               << "testdb.mdb" << false << true;
        QTest::newRow("ACE, under the name the application asks for")
            << "ace.accdb"
            << "testdb.mdb" << false << true;
        QTest::newRow("encoded pages") << "encoded.mdb"
                                       << "testdb.mdb" << false << false;
        QTest::newRow("case of the name") << "testdb.mdb"
                                          << "TestDB.MDB" << false << true;
        QTest::newRow("write-protected") << "testdb.mdb"
                                         << "testdb.mdb" << true << false;
    }
    void accessFilesOpenForTheirValues() {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(bool, protect);
        QFETCH(bool, editable);
        QTemporaryDir drive;
        Environment env;
        env.Set("TOLVANE_DRIVE_D", drive.path());
        const QString path = drive.filePath(name);
        QVERIFY(QFile::copy(dataDir() + "/" + source, path));
        QFile::setPermissions(path,
                              protect ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = sha256(path);

        TADOConnection connection(nullptr);
        StderrCapture capture;
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
        QCOMPARE(capture.Take(), QByteArray());
        QVERIFY(connection.Connected());
        QVERIFY(!connection.LoginPrompt());
        QCOMPARE(connection.ConnectionString(),
                 QStringLiteral("Provider=Jet;Data Source=%1;Mode=%2")
                     .arg(path, protect ? "Read" : "ReadWrite"));
        // A second press keeps the connection it made.
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
        QVERIFY(connection.Connected());

        TADOTable table(nullptr);
        table.SetConnection(&connection);
        table.SetTableName(WideString("test1"));
        table.Open();
        QCOMPARE(table.CanModify(), editable);
        QVERIFY(!table.Refusal(TChange::Insert).isEmpty());
        QVERIFY(!table.Refusal(TChange::Delete).isEmpty());
        QCOMPARE(table.FieldByName("Name")->AsString(), QString("Anna Svensson"));
        table.Close();
        connection.Close();
        QCOMPARE(sha256(path), before);
    }

    // A journal left beside the file by a change that did not finish is
    // dealt with before the file is read, and the connector's line says so
    // though the call succeeds.
    void aJournalLeftBehindIsToldOfOnTheLine() {
        QTemporaryDir drive;
        Environment env;
        env.Set("TOLVANE_DRIVE_D", drive.path());
        const QString path = drive.filePath("testdb.mdb");
        QVERIFY(QFile::copy(dataDir() + "/testdb.mdb", path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = sha256(path);
        {
            QFile journal(path + "-journal");
            QVERIFY(journal.open(QIODevice::WriteOnly));
            journal.write("TVJETJNL cut off while it was written");
        }
        TADOConnection connection(nullptr);
        StderrCapture capture;
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
        const QByteArray line = capture.Take();
        QCOMPARE(line, QStringLiteral("ADOConnect: \"D:\\testdb.mdb\" -> \"%1\": a change that had "
                                      "not begun to reach the file left its journal \"%1-journal\" "
                                      "unfinished; the journal was discarded\n")
                           .arg(path)
                           .toUtf8());
        QVERIFY(connection.Connected());
        QVERIFY(!QFile::exists(path + "-journal"));
        QCOMPARE(sha256(path), before);
        connection.Close();
    }

    void unreadableAccessFilesSayWhy_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // A layout the reader cannot decrypt is named, and no password asked for.
        QTest::newRow("Agile, another chaining") << agileWith("ChainingModeCBC", "ChainingModeCFB")
                                                 << "is encrypted with Office Agile encryption "
                                                    "with chaining ChainingModeCFB, which this "
                                                    "reader cannot decrypt";
        QTest::newRow("Agile, another cipher")
            << agileWith("cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\"")
            << "is encrypted with Office Agile encryption with cipher DES";
        QByteArray standard = fixture("agile.accdb");
        if (standard.size() > 0x2a3) {
            standard[0x29d] = 2;                         // version 4.2
            standard[0x29f] = 0x24, standard[0x2a0] = 0; // CryptoAPI and AES
        }
        QTest::newRow("Standard (AES)")
            << standard << "is encrypted with Office Standard encryption (version 4.2, AES)";
        QTest::newRow("truncated") << fixture("testdb.mdb").left(10000) << "is truncated";
        QByteArray scrambled = fixture("testdb.mdb");
        for (qsizetype i = 4096; i < scrambled.size(); ++i)
            scrambled[i] = char(scrambled[i] ^ 0x6b);
        QTest::newRow("encrypted or damaged") << scrambled << "damaged or encrypted";
    }
    void unreadableAccessFilesSayWhy() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir drive;
        Environment env;
        env.Set("TOLVANE_DRIVE_D", drive.path());
        const QString path = drive.filePath("testdb.mdb");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        const QByteArray before = sha256(path);

        TADOConnection connection(nullptr);
        StderrCapture capture;
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OPEN_FAILED);
        const QByteArray err = capture.Take();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith("ADOConnect: \"D:\\testdb.mdb\" -> \"" + QFile::encodeName(path) +
                                "\": "),
                 err.constData());
        QVERIFY2(err.contains(reason.toUtf8()), err.constData());
        QVERIFY(!connection.Connected());
        QVERIFY(!connection.LoginPrompt());
        QCOMPARE(sha256(path), before);
    }

    // A file with a database password, or with its pages encrypted, asks for
    // it in "Database Login" at every call until it is open: a wrong one and
    // Cancel fail as a server's would (saying why on standard error, never
    // with the password); the right one opens the file read-only, with no
    // password in the connection string, and the count comes in.
    void protectedFilesAskForTheirPassword_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("value"); // of the second column of the first row
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("wrong"); // what a wrong password is told
        const QString header = "is protected by a password, and the one given is wrong";
        const QString agile = "is encrypted with a password (Office Agile encryption), and the "
                              "one given is wrong";
        const QString test1 = "test1", anna = "Anna Svensson";
        QTest::newRow("Jet 3") << dataDir() + "/password3.mdb"
                               << "secret" << test1 << anna << 3 << header;
        QTest::newRow("Jet 4") << dataDir() + "/password.mdb"
                               << "secret" << test1 << anna << 5 << header;
        QTest::newRow("ACE") << dataDir() + "/password.accdb"
                             << "secret" << test1 << anna << 5 << header;
        QTest::newRow("ACE, Agile encryption")
            << dataDir() + "/agile.accdb" << QString::fromUtf8(jetfix::kAgilePassword) << test1
            << anna << 5 << agile;
        QTest::newRow("real Jet 4 (2000)")
            << corpus("password_data_V2000_with-password.mdb") << "password"
            << "Table1"
            << "One" << 3 << header;
        QTest::newRow("real Jet 4 (2003)")
            << corpus("password_data_V2003_with-password.mdb") << "password"
            << "Table1"
            << "One" << 3 << header;
        QTest::newRow("real ACE, Agile encryption")
            << corpus("encryption_data_office-agile-4.4.accdb") << "password"
            << "Table1"
            << "One" << 3 << agile;
        QTest::newRow("real ACE, RC4 CryptoAPI encryption")
            << corpus("encryption_data_office-agile-4.2.accdb") << "password"
            << "Table1"
            << "One" << 3
            << "is encrypted with a password (RC4 CryptoAPI encryption), and the one given is "
               "wrong";
    }
    void protectedFilesAskForTheirPassword() {
        QFETCH(QString, source);
        QFETCH(QString, password);
        QFETCH(QString, table);
        QFETCH(QString, value);
        QFETCH(int, rows);
        QFETCH(QString, wrong);
        if (!QFile::exists(source))
            QSKIP(qPrintable(source + " is absent (the corpus is not beside this clone)"));
        QTemporaryDir drive;
        Environment env;
        env.Set("TOLVANE_DRIVE_D", drive.path());
        const QString path = drive.filePath("testdb.mdb");
        QVERIFY(QFile::copy(source, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = sha256(path);
        Ui::Failures().clear();

        TADOConnection connection(nullptr);
        for (const QString answer : {"wrong", "cancel", "right"}) {
            bool asked = false;
            answerLogin(
                answer != u"cancel",
                [&] { return answer == u"right" ? password : QStringLiteral("not it"); }, &asked);
            StderrCapture capture;
            const int32_t code = ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection);
            const QByteArray err = capture.Take();
            QVERIFY2(asked, qPrintable(answer));
            QVERIFY(Ui::Failures().isEmpty());
            if (answer != u"right") {
                QCOMPARE(code, TOLVANE_OPEN_FAILED);
                QCOMPARE(err.count('\n'), 1);
                QVERIFY2(err.contains((answer == u"wrong" ? wrong : "Login cancelled").toUtf8()),
                         err.constData());
                QVERIFY2(!err.contains("not it"), err.constData());
                QVERIFY(!connection.Connected());
                continue;
            }
            QCOMPARE(code, TOLVANE_OK);
            QCOMPARE(err, QByteArray());
            QVERIFY(connection.Connected());
            QCOMPARE(connection.ConnectionString(),
                     QStringLiteral("Provider=Jet;Data Source=%1;Mode=ReadWrite").arg(path));
        }
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName(WideString(table));
        t.Open();
        // A database password keeps the pages plain: only encrypted ones stay read-only.
        QCOMPARE(t.CanModify(), !QString(QTest::currentDataTag()).contains("encryption"));
        QCOMPARE(t.Fields(1)->AsString(), value);
        // Counted on a worker's handle of its own, which needs no password.
        QVERIFY(QTest::qWaitFor([&] { return t.RecordCount() >= 0; }, 30000));
        QCOMPARE(t.RecordCount(), rows);
        t.Close();
        connection.Close();
        QCOMPARE(sha256(path), before);
    }

    // Once the connection and the dialog are gone, the password typed is
    // nowhere in the process's memory: not in the reader, the keys made from
    // it, nor the dialog.
    void passwordLeavesNoCopy_data() {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<int>("length");
        QTest::newRow("Jet 4 database password") << false << 20; // the most it holds
        QTest::newRow("ACE, Agile encryption") << true << 24;
    }
    void passwordLeavesNoCopy() {
        QFETCH(bool, encrypted);
        QFETCH(int, length);
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer's shadow mappings are terabytes of writable memory to scan");
#endif
        const Secret secret(length);
        QVERIFY2(secret.InMemory() == 0, "the password is in memory before the test put it there");
        QTemporaryDir drive;
        Environment env;
        env.Set("TOLVANE_DRIVE_D", drive.path());
        const QString path = drive.filePath("testdb.mdb");
        // Written by a child process, so that the writer's copies are not here.
        const pid_t child = ::fork();
        if (child == 0) {
            jetgen::Options options;
            options.version = encrypted ? jetgen::Version::Ace12 : jetgen::Version::Jet4;
            (encrypted ? options.encryptionPassword : options.password) =
                secret.Plain().toStdString();
            try {
                jetgen::write(QFile::encodeName(path).toStdString(), {jetfix::test1Table()},
                              options);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Ui::Failures().clear();
        {
            TADOConnection connection(nullptr);
            bool asked = false;
            answerLogin(
                true, [&] { return secret.Plain(); }, &asked);
            QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
            QVERIFY(asked);
            QVERIFY(!secret.In(connection.ConnectionString()));
            TADOTable t(nullptr);
            t.SetConnection(&connection);
            t.SetTableName(WideString("test1"));
            t.Open();
            QCOMPARE(t.FieldByName("Name")->AsString(), QString("Anna Svensson"));
            QVERIFY(QTest::qWaitFor([&] { return t.RecordCount() >= 0; }, 30000));
            t.Close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qsizetype left = secret.InMemory();
        QVERIFY2(left >= 0, "the process's memory cannot be read");
        QCOMPARE(left, 0);
    }
};

QTEST_MAIN(TestJetConnector)
#include "tst_jet_connector.moc"
