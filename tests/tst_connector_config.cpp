// SPDX-License-Identifier: MIT
// The connector's configuration file: how its lines are read, which paths a
// mapping catches, and what ADOConnect does with a mapping or a broken file.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "AsUser.h"
#include "ConnectorConfig.h"
#include "ConnectorSupport.h"
#include "DataSet.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The largest configuration file the connector reads, as the README says.
constexpr qint64 OneMiB = 1024 * 1024;

const QByteArray sqliteLine = "D:\\testdb.mdb = Provider=SQLite;Data Source=/srv/a.db\n";

// An SQLite file holding table test1 with one row whose name is `name`.
void MakeDatabase(const QString& file, const QString& name) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString connection = QStringLiteral("make-%1").arg(file);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        QVERIFY(
            query.exec(QStringLiteral("CREATE TABLE test1 (id INTEGER PRIMARY KEY, name TEXT)")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO test1 (id, name) VALUES (1, ?)")));
        query.addBindValue(name);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(connection);
}

void WriteFile(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(out.errorString()));
    QCOMPARE(out.write(text), text.size());
}

// What ADOConnect made of D:\\testdb.mdb.
struct Mapped {
    qint32 code = -1;
    QString connectionString;
    QString failure; // empty when the connector was asked
};

Mapped MapAsThisUser() {
    TADOConnection connection(nullptr);
    Mapped seen;
    seen.code = ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection);
    seen.connectionString = connection.ConnectionString();
    return seen;
}

// The same in a child process that has become `user`, its answer passed
// back through a pipe.
Mapped MapAsNobody(const passwd& user) {
    const AsUser::Run run = AsUser::InChild(user, [] {
        const Mapped mapped = MapAsThisUser();
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        out << mapped.code << mapped.connectionString << mapped.failure;
        return reply;
    });
    Mapped seen;
    if (run.outcome != AsUser::Run::Outcome::Ran) {
        seen.failure = run.failure;
        return seen;
    }
    QDataStream in(run.reply);
    in >> seen.code >> seen.connectionString >> seen.failure;
    return seen;
}

} // namespace

class TestConnectorConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> application_;

    // A drive D with its own testdb.mdb, another database outside it, and
    // the configuration folder, all under one temporary folder.
    struct Place {
        QTemporaryDir dir;
        Environment env;
        QString root = dir.path();
        QString config = root + QStringLiteral("/config/tolvane/connector.ini");
        QString other = root + QStringLiteral("/elsewhere/other.db");
        Place() {
            MakeDatabase(root + QStringLiteral("/d/testdb.mdb"), QStringLiteral("on drive D"));
            MakeDatabase(other, QStringLiteral("mapped"));
            env.Set("TOLVANE_DRIVE_D", root + QStringLiteral("/d"));
            env.Set("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
            QDir().mkpath(QFileInfo(config).absolutePath());
        }
    };

    // The name in test1's first row through a connection ADOConnect made
    // ready, or the reason it could not be read.
    static QString FirstName(TADOConnection& connection) {
        TADOTable table(nullptr);
        table.SetConnection(&connection);
        table.SetTableName(WideString("test1"));
        try {
            table.Open();
            return table.FieldByName(QStringLiteral("name"))->AsString();
        } catch (const Exception& e) {
            return QStringLiteral("(failed: %1)").arg(e.Message());
        }
    }

  private slots:
    void initTestCase() {
        application_ = std::make_unique<TApplication>();
        application_->Initialize();
    }
    void cleanupTestCase() { application_.reset(); }

    void lines_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // empty: read without fault
        QTest::addColumn<QStringList>("mapped");

        QTest::newRow("empty file") << QByteArray() << "" << QStringList();
        QTest::newRow("comments and blank lines")
            << QByteArray("# one\n  ; two\n\n[paths]\n\t\n# three\n") << "" << QStringList();
        QTest::newRow("one mapping")
            << "[paths]\n" + sqliteLine << "" << QStringList{"D:\\testdb.mdb"};
        QTest::newRow("section name in any case, CRLF line ends")
            << QByteArray("[Paths]\r\nD:\\a.mdb=Provider=SQLite;Data Source=/a.db\r\n") << ""
            << QStringList{"D:\\a.mdb"};
        QTest::newRow("value keeps its quotes, = and ; inside")
            << QByteArray("[paths]\nE:\\x.mdb = Provider=PostgreSQL;Data Source=h;"
                          "Password=\"a=b;c\"\n")
            << "" << QStringList{"E:\\x.mdb"};
        QTest::newRow("POSIX path as key")
            << QByteArray("[paths]\n/srv/x.mdb = Provider=SQLite;Data Source=/a.db\n") << ""
            << QStringList{"/srv/x.mdb"};

        QTest::newRow("mapping before any section")
            << sqliteLine << "line 1: a mapping before the [paths] section" << QStringList();
        QTest::newRow("unknown section")
            << QByteArray("[paths]\n[drives]\n")
            << "line 2: unknown section [drives]; the only section is [paths]" << QStringList();
        QTest::newRow("unclosed section header")
            << QByteArray("# x\n[paths\n") << "line 2: a section header without its closing \"]\""
            << QStringList();
        QTest::newRow("line without =")
            << QByteArray("[paths]\nD:\\testdb.mdb\n")
            << "line 2: expected a path = connection string, a [section] or a comment"
            << QStringList();
        // The first "=" ends the path, which may hold spaces.
        QTest::newRow("= missing after the path")
            << QByteArray("[paths]\nD:\\testdb.mdb Provider=SQLite\n")
            << "line 2: expected Key=Value at position 24" << QStringList();
        QTest::newRow("no path") << QByteArray("[paths]\n = Provider=SQLite;Data Source=/a\n")
                                 << "line 2: a connection string without a path before \"=\""
                                 << QStringList();
        QTest::newRow("relative path")
            << QByteArray("[paths]\ntestdb.mdb = Provider=SQLite;Data Source=/a\n")
            << "line 2: the path testdb.mdb: the path is relative; give a drive (D:\\...) or an "
               "absolute path"
            << QStringList();
        QTest::newRow("path above its drive")
            << QByteArray("[paths]\nD:\\..\\x.mdb = Provider=SQLite;Data Source=/a\n")
            << "line 2: the path D:\\..\\x.mdb: \"..\" climbs above the folder of drive D"
            << QStringList();
        QTest::newRow("the same file twice, in another spelling")
            << "[paths]\n" + sqliteLine +
                   "\nd:/sub/../TESTDB.MDB = Provider=SQLite;Data Source=/b.db\n"
            << "line 4: the path d:/sub/../TESTDB.MDB is mapped already on line 2" << QStringList();
        QTest::newRow("the same POSIX path twice, slashes doubled")
            << QByteArray("[paths]\n/srv/x.mdb = Provider=SQLite\n//srv//x.mdb = Provider=SQLite\n")
            << "line 3: the path //srv//x.mdb is mapped already on line 2" << QStringList();
        QTest::newRow("POSIX paths differing in case are two files")
            << QByteArray("[paths]\n/srv/x.mdb = Provider=SQLite\n/srv/X.mdb = Provider=SQLite\n")
            << "" << QStringList{"/srv/x.mdb", "/srv/X.mdb"};
        QTest::newRow("the same name on a drive in another case, beyond ASCII")
            << QByteArray("[paths]\nD:\\\xc3\x84rger.mdb = Provider=SQLite\n"
                          "d:\\\xc3\xa4RGER.MDB = Provider=SQLite\n")
            << QString::fromUtf8(
                   "line 3: the path d:\\\xc3\xa4RGER.MDB is mapped already on line 2")
            << QStringList();
        QTest::newRow("one name on two drives, and a POSIX path that spells it")
            << QByteArray("[paths]\nD:\\a.mdb = Provider=SQLite\nE:\\a.mdb = Provider=SQLite\n"
                          "/D:/a.mdb = Provider=SQLite\n")
            << "" << QStringList{"D:\\a.mdb", "E:\\a.mdb", "/D:/a.mdb"};
        QTest::newRow("empty connection string")
            << QByteArray("[paths]\nD:\\a.mdb =   \n")
            << "line 2: the path D:\\a.mdb has an empty connection string" << QStringList();
        QTest::newRow("no provider")
            << QByteArray("[paths]\nD:\\a.mdb = Data Source=/a.db\n")
            << "line 2: the connection string names no Provider" << QStringList();
        QTest::newRow("unknown provider")
            << QByteArray("[paths]\nD:\\a.mdb = Provider=Jet;Data Source=/a.db\n")
            << "line 2: unknown provider at position 21; the providers are SQLite and PostgreSQL"
            << QStringList();
        QTest::newRow("unclosed quote, password not shown")
            << QByteArray("[paths]\nD:\\a.mdb = Provider=SQLite;Password=\"secret\n")
            << "line 2: the value of Password has no closing quote" << QStringList();
        QTest::newRow("pair without =")
            << QByteArray("[paths]\nD:\\a.mdb = Provider=SQLite;Data Source\n")
            << "line 2: expected Key=Value at position 28" << QStringList();
        QTest::newRow("invalid UTF-8")
            << QByteArray("[paths]\n# caf\xc3\n") << "line 2: not valid UTF-8" << QStringList();
        // Cut at the NUL, the value would name another file and the key
        // would stop matching, so the drive's file would be used.
        QTest::newRow("NUL in a Data Source")
            << QByteArray("[paths]\nD:\\a.mdb = Provider=SQLite;Data Source=/a.db") + '\0' +
                   "/b.db\n"
            << "line 2: a NUL byte at column 45" << QStringList();
        QTest::newRow("NUL in a path, after a character of two bytes")
            << QByteArray("[paths]\n  D:\\\xc3\xa4") + '\0' + ".mdb = Provider=SQLite\n"
            << "line 2: a NUL byte at column 7" << QStringList();
        QTest::newRow("NUL in a comment") << QByteArray("# ") + '\0' + '\n'
                                          << "line 1: a NUL byte at column 3" << QStringList();
        // A good line before a broken one is not used either.
        QTest::newRow("fault after a good line")
            << "[paths]\n" + sqliteLine + "oops\n"
            << "line 3: expected a path = connection string, a [section] or a comment"
            << QStringList();
    }
    void lines() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(QStringList, mapped);
        const tolvane::Config config = tolvane::ParseConfig(text);
        QCOMPARE(config.reason, error);
        QCOMPARE(config.code, error.isEmpty() ? TOLVANE_OK : TOLVANE_BAD_CONFIGURATION);
        QStringList paths;
        for (const tolvane::Mapping& mapping : config.mappings)
            paths << mapping.path;
        QCOMPARE(paths, mapped);
    }

    void whichPathsMatch_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("matches");
        QTest::newRow("as written") << "D:\\testdb.mdb"
                                    << "D:\\testdb.mdb" << true;
        QTest::newRow("other slash, letter case, name case") << "D:\\testdb.mdb"
                                                             << "d:/TestDB.MDB" << true;
        QTest::newRow("doubled backslash in the key") << "D:\\\\data\\\\x.mdb"
                                                      << "D:\\data\\x.mdb" << true;
        QTest::newRow("dot-dot resolved") << "D:\\a\\x.mdb"
                                          << "D:\\a\\b\\..\\x.mdb" << true;
        QTest::newRow("other drive") << "D:\\testdb.mdb"
                                     << "E:\\testdb.mdb" << false;
        QTest::newRow("other folder") << "D:\\testdb.mdb"
                                      << "D:\\a\\testdb.mdb" << false;
        QTest::newRow("POSIX path, exactly") << "/srv/x.mdb"
                                             << "/srv//x.mdb" << true;
        QTest::newRow("POSIX path, case matters") << "/srv/x.mdb"
                                                  << "/srv/X.mdb" << false;
        QTest::newRow("a bad path matches nothing") << "D:\\testdb.mdb"
                                                    << "D:testdb.mdb" << false;
    }
    void whichPathsMatch() {
        QFETCH(QString, key);
        QFETCH(QString, given);
        QFETCH(bool, matches);
        const tolvane::Config config = tolvane::ParseConfig(
            "[paths]\n" + key.toUtf8() + " = Provider=SQLite;Data Source=/a.db\n");
        QCOMPARE(config.reason, QString());
        QCOMPARE(tolvane::FindMapping(config, given) != nullptr, matches);
    }

    // Every broken configuration fails the call with one line naming the
    // file and what is wrong, and the drive's own file is not opened.
    void brokenFileFails_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("malformed line") << "line"
                                        << "line 3: a mapping before the [paths] section";
        QTest::newRow("unknown provider") << "provider"
                                          << "line 2: unknown provider at position 26; the "
                                             "providers are SQLite and PostgreSQL";
        QTest::newRow("a folder") << "folder"
                                  << "a folder, not a configuration file";
        QTest::newRow("a pipe") << "pipe"
                                << "not a regular file";
        QTest::newRow("dangling link") << "link"
                                       << "a link to ";
        QTest::newRow("unmapped path, still refused") << "other path"
                                                      << "line 3: a mapping before the [paths]";
        QTest::newRow("NUL in the path, which would not match")
            << "nul"
            << "line 2: a NUL byte at column 14";
    }
    void brokenFileFails() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Place place;
        const QByteArray file = QFile::encodeName(place.config);
        if (kind == u"line" || kind == u"other path")
            WriteFile(place.config, "# comment\n\nE:\\x.mdb = Provider=SQLite;Data Source=/a\n");
        else if (kind == u"provider")
            WriteFile(place.config, "[paths]\nD:\\testdb.mdb = Provider=Oracle;Data Source=x\n");
        else if (kind == u"folder")
            QVERIFY(QDir().mkdir(place.config));
        else if (kind == u"pipe")
            QCOMPARE(::mkfifo(file.constData(), 0644), 0);
        else if (kind == u"nul")
            WriteFile(place.config, QByteArray("[paths]\nD:\\testdb.mdb") + '\0' +
                                        " = Provider=SQLite;Data Source=/a.db\n");
        else
            QVERIFY(QFile::link(place.root + QStringLiteral("/gone.ini"), place.config));

        TADOConnection connection(nullptr);
        const char* path = kind == u"other path" ? "D:\\nothing\\here.mdb" : "D:\\testdb.mdb";
        StderrCapture capture;
        const int32_t code = ADOConnect(TOLVANE_KIND_FILE, path, &connection);
        const QString err = QString::fromUtf8(capture.Take());
        QCOMPARE(code, TOLVANE_BAD_CONFIGURATION);
        QCOMPARE(err.count(u'\n'), 1);
        QVERIFY2(err.startsWith(QStringLiteral("ADOConnect: \"%1\" -> \"%2\": ")
                                    .arg(QString::fromUtf8(path), place.config)),
                 qPrintable(err));
        QVERIFY2(err.contains(reason), qPrintable(err));
        QVERIFY(!connection.Connected());
        QCOMPARE(connection.ConnectionString(), QString());
    }

    // A pipe put where the file was, between any check of its name and the
    // open, is refused and never waited on. The names are swapped back and
    // forth while the file is read; a reader caught waiting on the pipe is
    // let go by opening its other end, and then reads an empty file.
    void pipeSwappedInIsRefused() {
        QTemporaryDir dir;
        const QByteArray file = QFile::encodeName(dir.path() + QStringLiteral("/connector.ini"));
        const QByteArray pipe = QFile::encodeName(dir.path() + QStringLiteral("/pipe"));
        WriteFile(QFile::decodeName(file), "[paths]\n" + sqliteLine);
        QCOMPARE(::mkfifo(pipe.constData(), 0644), 0);
        const auto swap = [&] {
            return ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, pipe.constData(),
                               RENAME_EXCHANGE) == 0;
        };
        if (!swap() || !swap())
            QSKIP("this file system cannot exchange two names");

        std::atomic<bool> done{false};
        std::thread swapper([&] {
            while (!done) {
                swap();
                const int end = ::open(file.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (end >= 0)
                    ::close(end);
            }
        });
        struct Stop {
            std::atomic<bool>& done;
            std::thread& thread;
            ~Stop() {
                done = true;
                thread.join();
            }
        } stop{done, swapper};

        int read = 0;
        int refused = 0;
        for (int i = 0; i < 20000; ++i) {
            const tolvane::Config config = tolvane::ReadConfig(QFile::decodeName(file));
            if (config.code == TOLVANE_OK) {
                QCOMPARE(config.mappings.size(), 1);
                ++read;
            } else {
                QCOMPARE(config.reason, QStringLiteral("not a regular file"));
                ++refused;
            }
        }
        // Both names were really met.
        QVERIFY(read > 0);
        QVERIFY(refused > 0);
    }

    // The largest file read is 1 MiB; a larger one is refused before it is
    // read, whatever it holds.
    void sizeLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("zeros"); // else a mapping and comments
        QTest::newRow("1 MiB, the most") << OneMiB << false;
        QTest::newRow("a byte more") << OneMiB + 1 << false;
        QTest::newRow("512 MiB of zero bytes") << qint64(512) * 1024 * 1024 << true;
    }
    void sizeLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, zeros);
        Place place;
        if (zeros) {
            // Sparse: the zeros take no room on the disk.
            WriteFile(place.config, QByteArray());
            QVERIFY(QFile::resize(place.config, size));
        } else {
            QByteArray text = "[paths]\nD:\\testdb.mdb = Provider=SQLite;Data Source=\"" +
                              QFile::encodeName(place.other) + "\"\n";
            const QByteArray comment = "# " + QByteArray(77, 'x') + '\n';
            while (text.size() + comment.size() + 2 <= size)
                text += comment;
            text += '#' + QByteArray(size - text.size() - 2, 'x') + '\n';
            QCOMPARE(text.size(), size);
            WriteFile(place.config, text);
        }
        const bool refused = size > OneMiB;
        TADOConnection connection(nullptr);
        StderrCapture capture;
        const int32_t code = ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection);
        const QByteArray err = capture.Take();
        if (!refused) {
            QCOMPARE(code, TOLVANE_OK);
            QCOMPARE(err, QByteArray());
            QCOMPARE(FirstName(connection), "mapped");
            return;
        }
        QCOMPARE(code, TOLVANE_BAD_CONFIGURATION);
        QCOMPARE(err, "ADOConnect: \"D:\\testdb.mdb\" -> \"" + QFile::encodeName(place.config) +
                          "\": larger than 1 MiB, far more than a configuration file holds\n");
        QVERIFY(!connection.Connected());
    }

    // A file mapped twice is found among as many mappings as fit in the
    // largest file, the second spelling of it the last line.
    void manyMappings() {
        QByteArray text = "[paths]\n";
        const QByteArray line = " = Provider=SQLite;Data Source=/a.db\n";
        int count = 0;
        for (; text.size() < OneMiB - 200; ++count)
            text += "D:\\data\\file" + QByteArray::number(count) + ".mdb" + line;
        text += "d:/DATA/FILE0.MDB" + line;
        const tolvane::Config config = tolvane::ParseConfig(text);
        QCOMPARE(config.reason, QStringLiteral("line %1: the path d:/DATA/FILE0.MDB is mapped "
                                               "already on line 2")
                                    .arg(count + 2));
    }

    // An SQLite mapping opens the mapped file with no login; a path the file
    // does not map still goes to its drive.
    void sqliteMapping() {
        Place place;
        WriteFile(place.config, "[paths]\nD:\\testdb.mdb = Provider=SQLite;Data Source=\"" +
                                    QFile::encodeName(place.other) + "\"\n");
        TADOConnection mapped(nullptr);
        {
            StderrCapture capture;
            QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "d:/TESTDB.mdb", &mapped), TOLVANE_OK);
            QCOMPARE(capture.Take(), QByteArray());
        }
        QVERIFY(mapped.Connected());
        QVERIFY(!mapped.LoginPrompt());
        QCOMPARE(FirstName(mapped), "mapped");
        // A second press leaves the open connection as it is.
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &mapped), TOLVANE_OK);
        QVERIFY(mapped.Connected());

        WriteFile(place.config, "[paths]\nD:\\other.mdb = Provider=SQLite;Data Source=\"" +
                                    QFile::encodeName(place.other) + "\"\n");
        TADOConnection unmapped(nullptr);
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &unmapped), TOLVANE_OK);
        QCOMPARE(FirstName(unmapped), "on drive D");
        // Open on the drive's file, so the mapped path is another database.
        StderrCapture capture;
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\other.mdb", &unmapped), TOLVANE_OPEN_ELSEWHERE);
        QVERIFY(capture.Take().contains("line 2 of " + QFile::encodeName(place.config)));
    }

    // The mapped file gets the checks a file on a drive gets.
    void sqliteMappingChecksTheFile_data() {
        QTest::addColumn<QString>("dataSource"); // "@" stands for the temporary folder
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "@/none.db" << int(TOLVANE_NOT_FOUND) << "no such file";
        QTest::newRow("not SQLite") << "@/config/tolvane/connector.ini"
                                    << int(TOLVANE_UNKNOWN_FORMAT) << "not an SQLite database";
        QTest::newRow("relative") << "none.db" << int(TOLVANE_BAD_CONFIGURATION)
                                  << "line 2: an SQLite Data Source must be an absolute path";
    }
    void sqliteMappingChecksTheFile() {
        QFETCH(QString, dataSource);
        QFETCH(int, code);
        QFETCH(QString, reason);
        Place place;
        dataSource.replace(u'@', place.root);
        WriteFile(place.config, "[paths]\nD:\\testdb.mdb = Provider=SQLite;Data Source=\"" +
                                    dataSource.toUtf8() + "\"\n");
        TADOConnection connection(nullptr);
        StderrCapture capture;
        QCOMPARE(ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection), code);
        const QByteArray err = capture.Take();
        QVERIFY2(err.contains(reason.toUtf8()), err.constData());
        QCOMPARE(err.count('\n'), 1);
        QVERIFY(!connection.Connected());
    }

    // A read-only file opens read-only, as through a drive; a writable one
    // in the same place opens for writing, so the folder is not what decides.
    void sqliteMappingReadOnly_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("read-only file") << false;
        QTest::newRow("writable file") << true;
    }
    void sqliteMappingReadOnly() {
        QFETCH(bool, writable);
        Place place;
        WriteFile(place.config, "[paths]\nD:\\testdb.mdb = Provider=SQLite;Data Source=\"" +
                                    QFile::encodeName(place.other) + "\"\n");
        const QFile::Permissions permissions =
            writable ? QFile::ReadOwner | QFile::WriteOwner : QFile::ReadOwner;
        QVERIFY(QFile::setPermissions(place.other, permissions));
        Mapped seen = MapAsThisUser();
        QVERIFY2(seen.code == TOLVANE_OK, qPrintable(seen.connectionString));
        QCOMPARE(seen.connectionString.endsWith(u";Mode=Read"), !writable);
        if (::geteuid() != 0)
            return;
        // Root may write any file, so the case runs again as an unprivileged
        // user owning the file and its folder, as a user's own database is.
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY2(nobody, "running as root and there is no user \"nobody\" to drop to");
        const QString folder = QFileInfo(place.other).absolutePath();
        for (const QString& path : {folder, place.other, place.other + QStringLiteral("-journal")})
            if (QFileInfo::exists(path))
                QVERIFY2(::chown(QFile::encodeName(path).constData(), nobody->pw_uid,
                                 nobody->pw_gid) == 0,
                         qPrintable(path));
        QVERIFY(QFile::setPermissions(place.root, QFile::permissions(place.root) | QFile::ExeOther |
                                                      QFile::ReadOther));
        seen = MapAsNobody(*nobody);
        QVERIFY2(seen.failure.isEmpty(), qPrintable(seen.failure));
        QVERIFY2(seen.code == TOLVANE_OK, qPrintable(seen.connectionString));
        QCOMPARE(seen.connectionString.endsWith(u";Mode=Read"), !writable);
    }
};

QTEST_MAIN(TestConnectorConfig)
#include "tst_connector_config.moc"
