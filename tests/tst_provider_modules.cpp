// SPDX-License-Identifier: MIT
// The PostgreSQL and Access providers' libraries are loaded the first time a
// connection names them, and only then: a copy of the build's libraries in
// a folder of its own, with one of them removed or broken or not, and a
// program linked as the application is (tests/modules/provider_probe.cpp)
// that opens one connection and lists the libraries it has mapped.
#include "TestDb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kPostgres = QStringLiteral("libplatform-postgres.so." TOLVANE_VERSION);
const QString kJet = QStringLiteral("libplatform-jet.so." TOLVANE_VERSION);

struct Run {
    QString start, result, after, errors;
};

} // namespace

class ProviderModulesTest : public QObject {
    Q_OBJECT

    TestDb db;

    // The probe and the build's libraries laid out as an installed tree is:
    // bin/ and lib/ side by side, found through the probe's run path.
    static void layOut(const QString& root) {
        QVERIFY(QDir(root).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("lib")));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_PROBE), root + QStringLiteral("/bin/probe")));
        const QDir libs(QStringLiteral(TOLVANE_LIB_DIR));
        for (const QString& name : libs.entryList({QStringLiteral("*.so.*")}, QDir::Files))
            QVERIFY(QFile::copy(libs.filePath(name), root + QStringLiteral("/lib/") + name));
    }

    static void tamper(const QString& lib, const QString& how) {
        if (how.isEmpty())
            return;
        QFile::remove(lib);
        if (how == u"missing")
            return;
        if (how == u"no entry") {
            // A library that loads but is no provider.
            QVERIFY(QFile::copy(QStringLiteral(TOLVANE_STANDIN), lib));
            return;
        }
        QFile file(lib);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    }

    static Run run(const QString& root, const QStringList& args) {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TOLVANE_DRIVE_D"), root + QStringLiteral("/drive"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        probe.setProcessEnvironment(env);
        probe.start(root + QStringLiteral("/bin/probe"), args);
        Run r;
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0) {
            r.result = QStringLiteral("the probe ended badly (exit %1): %2")
                           .arg(probe.exitCode())
                           .arg(QString::fromLocal8Bit(probe.readAllStandardError()));
            return r;
        }
        // The connector's line, without what Qt says about the session.
        for (const QString& line :
             QString::fromLocal8Bit(probe.readAllStandardError()).split(u'\n'))
            if (line.startsWith(u"ADOConnect: "))
                r.errors += line;
        for (const QString& line :
             QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(u"start: "))
                r.start = line.mid(7);
            else if (line.startsWith(u"result: "))
                r.result = line.mid(8);
            else if (line.startsWith(u"after: "))
                r.after = line.mid(7);
        }
        return r;
    }

  private slots:
    void initTestCase() { db.exec(QStringLiteral("CREATE TABLE t (a INTEGER)")); }

    void loadedWhenNamed_data() {
        QTest::addColumn<QStringList>("args"); // %1: the tree's folder
        QTest::addColumn<QString>("library");  // the provider library tampered with
        QTest::addColumn<QString>("how");      // "", "missing", "garbage", "no entry"
        QTest::addColumn<QString>("expected"); // a pattern of the result or the connector's line
        QTest::addColumn<QString>("after");    // the libraries then mapped

        const QStringList sqlite = {"open", "Provider=SQLite;Data Source=" + db.path(), "t"};
        const QStringList postgres = {
            "open", "Provider=PostgreSQL;Data Source=%1/no-server;User ID=u;Password=p"};
        const QStringList jet = {"open", "Provider=Jet;Data Source=%1/drive/testdb.mdb", "test1"};
        const QStringList connect = {"connect", "D:\\testdb.mdb"};
        const QString notInstalled =
            QStringLiteral(R"(^The %1 provider \(/\S+/lib/%2\) is not installed$)");
        const QString notLoaded = QStringLiteral(R"(^The %1 provider cannot be loaded: .*%2)");

        QTest::newRow("SQLite: neither") << sqlite << QString() << QString() << "^ok$"
                                         << "";
        QTest::newRow("SQLite: neither, PostgreSQL's missing") << sqlite << kPostgres << "missing"
                                                               << "^ok$"
                                                               << "";
        QTest::newRow("PostgreSQL: its own")
            << postgres << QString() << QString() << "no-server/\\.s\\.PGSQL\\.5432"
            << "libcrypto libplatform-postgres libpq libssl";
        QTest::newRow("PostgreSQL: missing")
            << postgres << kPostgres << "missing"
            << notInstalled.arg("PostgreSQL", QRegularExpression::escape(kPostgres)) << "";
        QTest::newRow("PostgreSQL: not a library")
            << postgres << kPostgres << "garbage"
            << notLoaded.arg("PostgreSQL", QRegularExpression::escape(kPostgres)) << "";
        QTest::newRow("PostgreSQL: no provider in it")
            << postgres << kPostgres << "no entry"
            << notLoaded.arg("PostgreSQL", "has no tolvane_new_postgres_provider$")
            << "libplatform-postgres";
        QTest::newRow("PostgreSQL: Jet's missing") << postgres << kJet << "missing"
                                                   << "no-server/\\.s\\.PGSQL\\.5432"
                                                   << "libcrypto libplatform-postgres libpq libssl";
        QTest::newRow("Jet: its own") << jet << QString() << QString() << "^ok$"
                                      << "libcrypto libmdb libplatform-jet";
        QTest::newRow("Jet: missing")
            << jet << kJet << "missing" << notInstalled.arg("Jet", QRegularExpression::escape(kJet))
            << "";
        QTest::newRow("Jet: not a library")
            << jet << kJet << "garbage" << notLoaded.arg("Jet", QRegularExpression::escape(kJet))
            << "";
        // Through the connector, which asks the provider whether the file
        // has a password before it opens it.
        QTest::newRow("connector, Jet: its own") << connect << QString() << QString() << "^code 0 $"
                                                 << "libcrypto libmdb libplatform-jet";
        QTest::newRow("connector, Jet: missing")
            << connect << kJet << "missing"
            << "^code \\d+ ADOConnect: .*testdb\\.mdb\": The Jet provider \\(/\\S+/lib/" +
                   QRegularExpression::escape(kJet) + "\\) is not installed$"
            << "";
        QTest::newRow("connector, Jet: not a library")
            << connect << kJet << "garbage"
            << "^code \\d+ ADOConnect: .*testdb\\.mdb\": The Jet provider cannot be loaded: .*" +
                   QRegularExpression::escape(kJet)
            << "";
    }

    void loadedWhenNamed() {
        QFETCH(QStringList, args);
        QFETCH(QString, library);
        QFETCH(QString, how);
        QFETCH(QString, expected);
        QFETCH(QString, after);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        layOut(root.path());
        if (!library.isEmpty())
            tamper(root.filePath("lib/" + library), how);
        QVERIFY(QDir(root.path()).mkpath("drive"));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_JET_DATA "/testdb.mdb"),
                            root.filePath("drive/testdb.mdb")));
        for (QString& arg : args)
            arg.replace("%1", root.path());

        const Run r = run(root.path(), args);
        QCOMPARE(r.start, QString());
        const QString told =
            args[0] == u"connect" ? r.result + u' ' + r.errors.trimmed() : r.result;
        QVERIFY2(QRegularExpression(expected).match(told).hasMatch(),
                 qPrintable(QStringLiteral("%1 does not match %2").arg(told, expected)));
        QCOMPARE(r.after, after);
    }
};

QTEST_GUILESS_MAIN(ProviderModulesTest)
#include "tst_provider_modules.moc"
