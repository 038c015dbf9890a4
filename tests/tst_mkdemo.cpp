// SPDX-License-Identifier: MIT
// The demo-database tool: it creates testdb.mdb behind drive D, the
// connector library opens it, and an existing file is never overwritten.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "ConnectorSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The tool runs with drive D and XDG_DATA_HOME under `root` only.
Run Mkdemo(const QString& root, const QStringList& arguments = {},
           const QString& driveD = QString()) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TOLVANE_DRIVE_D"));
    if (!driveD.isEmpty())
        env.insert(QStringLiteral("TOLVANE_DRIVE_D"), driveD);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/xdg"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLVANE_MKDEMO), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        run.err = process.errorString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray Digest(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
}

// Under XDG_DATA_HOME, as the connector finds drive D without its variable.
QString DefaultFile(const QString& root) {
    return root + QStringLiteral("/xdg/tolvane/drives/d/testdb.mdb");
}

} // namespace

class TestMkdemo : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        application_ = std::make_unique<TApplication>();
        application_->Initialize();
    }

    void cleanupTestCase() { application_.reset(); }

    void createsTheDemoDatabaseTheConnectorOpens() {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const Run run = Mkdemo(dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QString file = DefaultFile(dir.path());
        QVERIFY2(run.out.contains(QStringLiteral("created %1 with table test1").arg(file)),
                 qPrintable(run.out));
        // Nothing left beside it: no temporary file, no journal.
        QCOMPARE(QDir(QFileInfo(file).absolutePath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("testdb.mdb")});

        TADOConnection connection(nullptr);
        {
            Environment env;
            env.Set("TOLVANE_DRIVE_D", std::nullopt);
            env.Set("XDG_DATA_HOME", dir.path() + QStringLiteral("/xdg"));
            QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), TOLVANE_OK);
        }

        TADOTable table(nullptr);
        table.SetTableName(WideString("test1"));
        table.SetConnection(&connection);
        table.Open();
        QStringList fields;
        for (int i = 0; i < table.FieldCount(); ++i)
            fields << table.Fields(i)->FieldName();
        QCOMPARE(fields, (QStringList{"id", "name", "city", "amount", "quantity", "joined"}));

        int rows = 0, nulls = 0, nonLatin = 0, dates = 0;
        QSet<QString> ids;
        for (table.First(); !table.Eof(); table.Next()) {
            ++rows;
            ids.insert(table.FieldByName(QStringLiteral("id"))->AsString());
            for (int i = 0; i < table.FieldCount(); ++i)
                nulls += table.Fields(i)->IsNull() ? 1 : 0;
            const QString name = table.FieldByName(QStringLiteral("name"))->AsString();
            if (std::any_of(name.cbegin(), name.cend(),
                            [](QChar c) { return c.unicode() > 0x24f; }))
                ++nonLatin;
            const QString joined = table.FieldByName(QStringLiteral("joined"))->AsString();
            if (QDate::fromString(joined, Qt::ISODate).isValid())
                ++dates;
        }
        QVERIFY2(rows >= 24 && rows <= 60, qPrintable(QString::number(rows)));
        QCOMPARE(ids.size(), rows);
        QVERIFY(nulls >= 2);
        QVERIFY(nonLatin >= 5);
        QVERIFY(dates >= rows - 3);
    }

    void neverOverwrites_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("same name") << "testdb.mdb" << QByteArray("not a database, but mine");
        QTest::newRow("empty file") << "testdb.mdb" << QByteArray();
        QTest::newRow("name in another case") << "TestDB.MDB" << QByteArray("copied from Windows");
    }

    void neverOverwrites() {
        QFETCH(QString, existing);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString folder = dir.path() + QStringLiteral("/drive");
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + u'/' + existing;
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        const QByteArray before = Digest(file);

        const Run run = Mkdemo(dir.path(), {}, folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(QStringLiteral("kept %1").arg(file)), qPrintable(run.out));
        QCOMPARE(Digest(file), before);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{existing});
    }

    void secondRunKeepsTheFirstDatabase() {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const Run first = Mkdemo(dir.path());
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        const QString file = DefaultFile(dir.path());
        // A change of the user's own must survive the next run.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "mine");
            db.setDatabaseName(file);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY(query.prepare(QStringLiteral("UPDATE test1 SET name = ? WHERE id = 1")));
            query.addBindValue(QStringLiteral("changed by the user"));
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        QSqlDatabase::removeDatabase("mine");
        const QByteArray before = Digest(file);

        const Run second = Mkdemo(dir.path());
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        QVERIFY2(second.out.contains(QStringLiteral("kept %1").arg(file)), qPrintable(second.out));
        QCOMPARE(Digest(file), before);
    }

    void refusesWhatTheConnectorRefuses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("dot-dot escape") << "D:\\..\\testdb.mdb"
                                        << "climbs above";
        QTest::newRow("relative") << "testdb.mdb"
                                  << "relative";
    }

    void refusesWhatTheConnectorRefuses() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const Run run = Mkdemo(dir.path(), {path});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Each way of calling it does what it says, or fails with a non-zero
    // code and a true message; nothing else appears in the folder.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments"); // "@" stands for the temporary folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("created"); // relative to the folder, empty for none

        QTest::newRow("absolute path, nothing there")
            << QStringList{"@/data/demo.db"} << 0 << "created @/data/demo.db with table test1"
            << ""
            << "data/demo.db";
        QTest::newRow("absolute path, folder exists")
            << QStringList{"@/demo.db"} << 0 << "created @/demo.db"
            << ""
            << "demo.db";
        QTest::newRow("end of options, then a path")
            << QStringList{"--", "@/demo.db"} << 0 << "created @/demo.db"
            << ""
            << "demo.db";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tolvane-mkdemo (tolvane) "
                                   << ""
                                   << "";
        QTest::newRow("--help says where drive D is")
            << QStringList{"--help"} << 0 << "TOLVANE_DRIVE_D"
            << ""
            << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: tolvane-mkdemo [PATH]"
                            << ""
                            << "";
        QTest::newRow("unknown long option")
            << QStringList{"--force"} << 2 << ""
            << "unrecognized option '--force'\nTry 'tolvane-mkdemo --help'"
            << "";
        QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << ""
                                              << "invalid option -- 'x'"
                                              << "";
        QTest::newRow("two paths") << QStringList{"@/a.db", "@/b.db"} << 2 << ""
                                   << "one PATH at most"
                                   << "";
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, created);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        for (QString& argument : arguments)
            argument.replace(u'@', dir.path());
        const Run run = Mkdemo(dir.path(), arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QString(out).replace(u'@', dir.path())), qPrintable(run.out));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        if (err.isEmpty())
            QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QStringList entries;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next().mid(dir.path().size() + 1);
        QCOMPARE(entries, created.isEmpty() ? QStringList() : QStringList{created});
        if (created.isEmpty())
            return;
        // What it created is the demo database the connector opens.
        TADOConnection connection(nullptr);
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, QFile::encodeName(dir.filePath(created)).constData(),
                            &connection),
                 TOLVANE_OK);
        TADOTable table(nullptr);
        table.SetConnection(&connection);
        table.SetTableName(WideString("test1"));
        table.Open();
        QCOMPARE(table.FieldByName(QStringLiteral("name"))->AsString(), QString("Alice Martin"));
    }

    // The help shows the folder drive D stands for here and now.
    void helpNamesTheDriveFolder() {
        QTemporaryDir dir;
        const Run run = Mkdemo(dir.path(), {"--help"}, dir.path() + "/mine");
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(dir.path() + "/mine"), qPrintable(run.out));
        QVERIFY2(run.out.contains("--version"), qPrintable(run.out));
    }

  private:
    std::unique_ptr<TApplication> application_;
};

QTEST_MAIN(TestMkdemo)
#include "tst_mkdemo.moc"
