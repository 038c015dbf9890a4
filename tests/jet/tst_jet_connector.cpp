// SPDX-License-Identifier: MIT
// The connector on Access files: Jet 3, Jet 4 and ACE files are told by
// their header and opened read-only through the Jet provider; one that
// cannot be read gives a non-zero result and one line on standard error
// saying why. The file's bytes never change.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "ConnectorSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

class TestJetConnector : public QObject {
    Q_OBJECT
    TApplication app_;

  public:
    TestJetConnector() { app_.Initialize(); }

  private slots:
    void accessFilesOpenReadOnly_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("Jet 3") << "jet3.mdb"
                               << "testdb.mdb";
        QTest::newRow("Jet 4") << "testdb.mdb"
                               << "testdb.mdb";
        QTest::newRow("ACE, under the name the application asks for") << "ace.accdb"
                                                                      << "testdb.mdb";
        QTest::newRow("encoded pages") << "encoded.mdb"
                                       << "testdb.mdb";
        QTest::newRow("case of the name") << "testdb.mdb"
                                          << "TestDB.MDB";
    }
    void accessFilesOpenReadOnly() {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QTemporaryDir drive;
        Environment env;
        env.Set("TOLVANE_DRIVE_D", drive.path());
        const QString path = drive.filePath(name);
        QVERIFY(QFile::copy(dataDir() + "/" + source, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = sha256(path);

        TADOConnection connection(nullptr);
        StderrCapture capture;
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
        QCOMPARE(capture.Take(), QByteArray());
        QVERIFY(connection.Connected());
        QCOMPARE(connection.ConnectionString(),
                 QStringLiteral("Provider=Jet;Data Source=%1;Mode=Read").arg(path));
        // A second press keeps the connection it made.
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
        QVERIFY(connection.Connected());

        TADOTable table(nullptr);
        table.SetConnection(&connection);
        table.SetTableName(WideString("test1"));
        table.Open();
        QVERIFY(!table.CanModify());
        QCOMPARE(table.FieldByName("Name")->AsString(), QString("Anna Svensson"));
        table.Close();
        connection.Close();
        QCOMPARE(sha256(path), before);
    }

    void unreadableAccessFilesSayWhy_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("password") << fixture("password.mdb") << "is protected by a password";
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
        QCOMPARE(sha256(path), before);
    }
};

QTEST_MAIN(TestJetConnector)
#include "tst_jet_connector.moc"
