// SPDX-License-Identifier: MIT
// ADOConnect as the application reaches it: the library is loaded by file
// name and the entry point found by its plain, unmangled name. Every case
// runs on real files in a temporary folder and checks the result code, the
// one line on standard error, and what became of the connection.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "AsUser.h"
#include "ConnectorSupport.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using EntryPoint = decltype(&ADOConnect);
static_assert(std::is_same_v<EntryPoint, int32_t (*)(int32_t, const char*, TADOConnection*)>);

namespace {

EntryPoint adoConnect = nullptr;

const QStringList firstNames = {QStringLiteral("Ada"), QStringLiteral("Бруно"),
                                QStringLiteral("Chiyo"), QStringLiteral("Dov"),
                                QStringLiteral("Eun")};

// The files of one test case, under a temporary folder.
class Fixture {
  public:
    Fixture() : env_(std::make_unique<Environment>()) {
        QVERIFY2(dir_.isValid(), qPrintable(dir_.errorString()));
        root_ = dir_.path();
        // Readable by an unprivileged user, for the cases run as one.
        QFile::setPermissions(root_, QFile::permissions(root_) | QFile::ExeOther |
                                         QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup);
        Folder(QStringLiteral("d"));
        Env("TOLVANE_DRIVE_D", QStringLiteral("@/d"));
        Env("TOLVANE_DRIVE_E", std::nullopt);
        Env("XDG_DATA_HOME", QStringLiteral("@/xdg"));
        Env("XDG_CONFIG_HOME", QStringLiteral("@/config"));
        Env("HOME", QStringLiteral("@/home"));
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture() {
        // So that the temporary folder can be removed again.
        for (const QString& path : changedModes_)
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const QString& Root() const { return root_; }
    // "@" at the start stands for the temporary folder.
    QString Path(const QString& relative) const {
        return relative.startsWith(u'@') ? root_ + relative.mid(1) : root_ + u'/' + relative;
    }

    // An SQLite file with table test1 of five rows.
    void Database(const QString& relative) {
        const QString file = Path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        const QString name = QStringLiteral("fixture-%1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY2(query.exec(QStringLiteral(
                         "CREATE TABLE test1 (id INTEGER PRIMARY KEY, name TEXT, amount REAL)")),
                     qPrintable(query.lastError().text()));
            QVERIFY(query.prepare(
                QStringLiteral("INSERT INTO test1 (id, name, amount) VALUES (?, ?, ?)")));
            for (int i = 0; i < firstNames.size(); ++i) {
                query.addBindValue(i + 1);
                query.addBindValue(firstNames[i]);
                query.addBindValue(i * 1.5);
                QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Puts an existing database into write-ahead-log mode.
    void Wal(const QString& relative) {
        const QString name = QStringLiteral("wal-%1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(Path(relative));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY2(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next() &&
                         query.value(0).toString() == u"wal",
                     qPrintable(query.lastError().text()));
        }
        QSqlDatabase::removeDatabase(name);
    }
    // A database in write-ahead-log mode with the -wal and -shm files a
    // process left beside it while it had it open: the -wal holds a change
    // not yet copied into the database, the first row renamed `renamed`.
    void WalLeftOpen(const QString& relative, const QString& renamed) {
        const QString source = Path(QStringLiteral("wal-source/testdb.db"));
        Database(QStringLiteral("wal-source/testdb.db"));
        Wal(QStringLiteral("wal-source/testdb.db"));
        const QString name = QStringLiteral("wal-open-%1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(source);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY2(query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")),
                     qPrintable(query.lastError().text()));
            QVERIFY(query.prepare(QStringLiteral("UPDATE test1 SET name = ? WHERE id = 1")));
            query.addBindValue(renamed);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            for (const char* suffix : {"", "-wal", "-shm"})
                QVERIFY(QFile::copy(source + QLatin1String(suffix),
                                    Path(relative) + QLatin1String(suffix)));
        }
        QSqlDatabase::removeDatabase(name);
        QVERIFY(QDir(Path(QStringLiteral("wal-source"))).removeRecursively());
    }
    void Bytes(const QString& relative, const QByteArray& data) {
        const QString file = Path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        QVERIFY2(out.open(QIODevice::WriteOnly), qPrintable(out.errorString()));
        QCOMPARE(out.write(data), data.size());
    }
    void Folder(const QString& relative) { QVERIFY(QDir().mkpath(Path(relative))); }
    void Pipe(const QString& relative) {
        QVERIFY(::mkfifo(QFile::encodeName(Path(relative)).constData(), 0644) == 0);
    }
    void Link(const QString& relative, const QString& target) {
        QVERIFY(QFile::link(Path(target), Path(relative)));
    }
    // A link whose target is written as it is, not under the folder.
    void RawLink(const QString& relative, const QByteArray& target) {
        QVERIFY(::symlink(target.constData(), QFile::encodeName(Path(relative)).constData()) == 0);
    }
    void Mode(const QString& relative, QFile::Permissions mode) {
        changedModes_.prepend(Path(relative));
        QVERIFY(QFile::setPermissions(Path(relative), mode));
    }
    // A value starting with "@" is under the temporary folder.
    void Env(const QByteArray& name, const std::optional<QString>& value) {
        env_->Set(name, value && value->startsWith(u'@') ? std::optional(Path(*value)) : value);
    }

    // Every name under the folder with its kind, size, time and mode, to
    // show that a failed call changed nothing.
    QStringList Snapshot() const {
        QStringList entries;
        QDirIterator it(root_,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            entries << QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(info.filePath().mid(root_.size()),
                                info.isDir() ? QStringLiteral("dir") : QStringLiteral("file"),
                                QString::number(info.size()),
                                QString::number(info.lastModified().toMSecsSinceEpoch()),
                                QString::number(int(info.permissions()), 16));
        }
        entries.sort();
        return entries;
    }

    // Every file's bytes, which SQLite can change in an -shm file without
    // changing its size.
    QStringList Contents() const {
        QStringList entries;
        QDirIterator it(root_, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) {
                entries << file.fileName() + QStringLiteral(" unreadable");
                continue;
            }
            entries << file.fileName().mid(root_.size()) + u' ' +
                           QString::fromLatin1(
                               QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                   .toHex());
        }
        entries.sort();
        return entries;
    }

  private:
    QTemporaryDir dir_;
    QString root_;
    std::unique_ptr<Environment> env_;
    QStringList changedModes_;
};

using Setup = std::function<void(Fixture&)>;

// What one call did, gathered where the call ran (possibly a child process
// under another user) and checked by the test.
struct Observed {
    qint32 code = -1;
    QByteArray err;
    bool connectionAlive = false;
    bool connected = false;
    bool loginPrompt = true;
    QString connectionString;
    QString openFile;
    QString tableError; // empty when test1 opened
    QString firstName;
    QString editError; // empty when an edit could be posted
    QString failure;   // the observation itself went wrong

    friend QDataStream& operator<<(QDataStream& s, const Observed& o) {
        return s << o.code << o.err << o.connectionAlive << o.connected << o.loginPrompt
                 << o.connectionString << o.openFile << o.tableError << o.firstName << o.editError
                 << o.failure;
    }
    friend QDataStream& operator>>(QDataStream& s, Observed& o) {
        return s >> o.code >> o.err >> o.connectionAlive >> o.connected >> o.loginPrompt >>
               o.connectionString >> o.openFile >> o.tableError >> o.firstName >> o.editError >>
               o.failure;
    }
};

Observed Observe(int kind, const char* path, bool withConnection) {
    Observed seen;
    try {
        std::unique_ptr<TADOConnection> owned;
        if (withConnection)
            owned = std::make_unique<TADOConnection>(nullptr);
        QPointer<TADOConnection> connection(owned.get());
        {
            StderrCapture capture;
            seen.code = adoConnect(kind, path, owned.get());
            seen.err = capture.Take();
        }
        seen.connectionAlive = !connection.isNull();
        if (!connection)
            return seen;
        seen.connected = connection->Connected();
        seen.loginPrompt = connection->LoginPrompt();
        seen.connectionString = connection->ConnectionString();
        if (!seen.connected)
            return seen;
        seen.openFile = connection->FileName();
        TADOTable table(nullptr);
        table.SetConnection(connection);
        table.SetTableName(WideString("test1"));
        try {
            table.Open();
        } catch (const Exception& e) {
            seen.tableError = e.Message();
            return seen;
        }
        seen.firstName = table.FieldByName(QStringLiteral("name"))->AsString();
        try {
            table.Edit();
            table.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("edited"));
            table.Post();
        } catch (const Exception& e) {
            seen.editError = e.Message();
            if (table.State() != dsBrowse)
                table.Cancel();
        }
        table.Close();
    } catch (const std::exception& e) {
        seen.failure = QString::fromUtf8(e.what());
    }
    return seen;
}

// Root reads and writes every file, so the permission cases run as the
// unprivileged user "nobody" in a child process. Empty when no such user
// can be had (then `why` says why).
std::optional<Observed> ObserveUnprivileged(int kind, const char* path, bool withConnection,
                                            QString* why) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        *why = QStringLiteral("running as root and there is no user \"nobody\" to drop to");
        return std::nullopt;
    }
    const AsUser::Run run = AsUser::InChild(*nobody, [&] {
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        out << Observe(kind, path, withConnection);
        return reply;
    });
    if (run.outcome == AsUser::Run::Outcome::NotStarted) {
        *why = run.failure;
        return std::nullopt;
    }
    Observed seen;
    if (run.outcome == AsUser::Run::Outcome::Ended) {
        seen.failure = run.failure;
        return seen;
    }
    QDataStream in(run.reply);
    in >> seen;
    return seen;
}

QByteArray Random(int size) {
    QRandomGenerator generator(20240229);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

const QByteArray sqliteMagic("SQLite format 3\0", 16);

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestConnector : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        application_ = std::make_unique<TApplication>();
        application_->Initialize();
        library_ = ::dlopen(TOLVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(library_, ::dlerror());
        ::dlerror();
        adoConnect = reinterpret_cast<EntryPoint>(::dlsym(library_, "ADOConnect"));
        QVERIFY2(adoConnect, ::dlerror());
    }

    void cleanupTestCase() { application_.reset(); }

    void exportedUnderItsPlainName() {
        // Resolved by initTestCase from the library file alone.
        QVERIFY(adoConnect);
        Dl_info where{};
        QVERIFY(::dladdr(reinterpret_cast<void*>(adoConnect), &where) != 0);
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(where.dli_fname)).canonicalFilePath(),
                 QFileInfo(QStringLiteral(TOLVANE_LIBRARY)).canonicalFilePath());
        QCOMPARE(where.dli_sname, "ADOConnect");
        // Nothing else of the library is visible from outside.
        QVERIFY(!::dlsym(library_, "_ZN7tolvane6LocateERK10QByteArray"));
        QVERIFY(!::dlsym(library_, "_ZN7tolvane9CheckFileERK7QString"));
    }

    void cases_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("kind");
        // "@" stands for the temporary folder; "<null>" passes a null pointer.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("withConnection");
        QTest::addColumn<int>("code");
        // Relative to the temporary folder; empty when no file is looked at.
        QTest::addColumn<QString>("file");
        // For a failure: part of the reason. For success: Read or ReadWrite.
        QTest::addColumn<QString>("expect");
        // Only meaningful when file permissions are enforced.
        QTest::addColumn<bool>("permissions");
        // How the stderr line shows the path and the file, where that is not
        // as they are (bytes that are no UTF-8, a line break); empty: as is.
        QTest::addColumn<QByteArray>("shownPath");
        QTest::addColumn<QString>("shownFile");

        const auto db = [](const char* where) {
            return Setup([where](Fixture& f) { f.Database(QString::fromUtf8(where)); });
        };
        const auto bytes = [](const char* where, QByteArray data) {
            return Setup([where, data](Fixture& f) { f.Bytes(QString::fromUtf8(where), data); });
        };
        const Setup none = [](Fixture&) {};
        const QFile::Permissions rwAll =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther;
        const QByteArray jet("\0\1\0\0Standard Jet DB\0", 20);
        const QByteArray ace("\0\1\0\0Standard ACE DB\0", 20);

        struct Case {
            const char* name;
            Setup setup;
            QByteArray path = "D:\\testdb.mdb";
            int code = TOLVANE_OK;
            const char* file = "d/testdb.mdb";
            const char* expect = "ReadWrite";
            int kind = TOLVANE_KIND_FILE;
            bool withConnection = true;
            bool permissions = false;
            const char* shownPath = "";
            const char* shownFile = "";
        };
        static const QByteArray longName = "d/" + QByteArray(5000, 'a');
        static const QByteArray longPath = "d/" + QByteArray("a/").repeated(3000) + "x.db";
        const Case cases[] = {
            // Where drive D is.
            {.name = "drive variable set", .setup = db("d/testdb.mdb")},
            {.name = "drive variable wins over XDG_DATA_HOME",
             .setup = db("xdg/tolvane/drives/d/testdb.mdb"),
             .code = TOLVANE_NOT_FOUND,
             .expect = "no such file"},
            {.name = "drive variable unset: XDG_DATA_HOME",
             .setup =
                 [](Fixture& f) {
                     f.Env("TOLVANE_DRIVE_D", std::nullopt);
                     f.Database("xdg/tolvane/drives/d/testdb.mdb");
                 },
             .file = "xdg/tolvane/drives/d/testdb.mdb"},
            {.name = "drive variable empty: XDG_DATA_HOME",
             .setup =
                 [](Fixture& f) {
                     f.Env("TOLVANE_DRIVE_D", QString());
                     f.Database("xdg/tolvane/drives/d/testdb.mdb");
                 },
             .file = "xdg/tolvane/drives/d/testdb.mdb"},
            {.name = "drive variable and XDG_DATA_HOME unset: ~/.local/share",
             .setup =
                 [](Fixture& f) {
                     f.Env("TOLVANE_DRIVE_D", std::nullopt);
                     f.Env("XDG_DATA_HOME", std::nullopt);
                     f.Database("home/.local/share/tolvane/drives/d/testdb.mdb");
                 },
             .file = "home/.local/share/tolvane/drives/d/testdb.mdb"},
            {.name = "drive folder missing, nothing created",
             .setup = [](Fixture& f) { f.Env("TOLVANE_DRIVE_D", QStringLiteral("@/nowhere")); },
             .code = TOLVANE_NOT_FOUND,
             .file = "nowhere/testdb.mdb",
             .expect = "does not exist; set TOLVANE_DRIVE_D"},
            {.name = "other drive letter",
             .setup =
                 [](Fixture& f) {
                     f.Env("TOLVANE_DRIVE_E", QStringLiteral("@/e"));
                     f.Database("e/data/x.db");
                     f.Database("d/data/x.db");
                 },
             .path = "e:\\data\\x.db",
             .file = "e/data/x.db"},

            // How the path is written.
            {.name = "lower-case drive letter",
             .setup = db("d/testdb.mdb"),
             .path = "d:\\testdb.mdb"},
            {.name = "forward slashes",
             .setup = db("d/sub/testdb.mdb"),
             .path = "D:/sub/testdb.mdb",
             .file = "d/sub/testdb.mdb"},
            {.name = "dot and dot-dot inside the drive",
             .setup = db("d/sub/testdb.mdb"),
             .path = "D:\\sub\\..\\.\\sub\\\\testdb.mdb",
             .file = "d/sub/testdb.mdb"},
            {.name = "dot-dot escape",
             .setup = db("secret.db"),
             .path = "D:\\..\\secret.db",
             .code = TOLVANE_OUTSIDE_DRIVE,
             .file = "",
             .expect = "climbs above"},
            {.name = "dot-dot escape through a folder, back into the drive",
             .setup = db("d/testdb.mdb"),
             .path = "D:\\sub\\..\\..\\d\\testdb.mdb",
             .code = TOLVANE_OUTSIDE_DRIVE,
             .file = "",
             .expect = "climbs above the folder of drive D"},
            {.name = "POSIX absolute path",
             .setup = db("elsewhere/x.sqlite"),
             .path = "@/elsewhere/../elsewhere/x.sqlite",
             .file = "elsewhere/x.sqlite"},
            {.name = "quote and semicolon in a folder name",
             .setup = db("d/a;b\"c/testdb.mdb"),
             .path = "D:\\a;b\"c\\testdb.mdb",
             .file = "d/a;b\"c/testdb.mdb"},
            {.name = "relative path",
             .setup = db("d/testdb.mdb"),
             .path = "testdb.mdb",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "relative"},
            {.name = "drive-relative path",
             .setup = db("d/testdb.mdb"),
             .path = "D:testdb.mdb",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "current folder"},
            {.name = "network path",
             .setup = none,
             .path = "\\\\server\\share\\testdb.mdb",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "network"},
            {.name = "not UTF-8",
             .setup = none,
             .path = "D:\\\xff.mdb",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "UTF-8",
             .shownPath = "\"D:\\\\xff.mdb\""},
            {.name = "empty path",
             .setup = none,
             .path = "",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "empty"},
            {.name = "null path",
             .setup = none,
             .path = "<null>",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "no path"},

            // Links: the drive's folder confines where they lead.
            {.name = "link in the drive to a file outside",
             .setup =
                 [](Fixture& f) {
                     f.Database("outside/secret.db");
                     f.Link("d/testdb.mdb", "outside/secret.db");
                 },
             .code = TOLVANE_OUTSIDE_DRIVE,
             .expect = "outside the folder of the drive"},
            {.name = "relative link climbing out of the drive",
             .setup =
                 [](Fixture& f) {
                     f.Database("secret.db");
                     f.RawLink("d/testdb.mdb", "../secret.db");
                 },
             .code = TOLVANE_OUTSIDE_DRIVE,
             .expect = "outside the folder of the drive"},
            {.name = "linked folder leading outside",
             .setup =
                 [](Fixture& f) {
                     f.Database("outside/testdb.mdb");
                     f.Link("d/sub", "outside");
                 },
             .path = "D:\\sub\\testdb.mdb",
             .code = TOLVANE_OUTSIDE_DRIVE,
             .file = "d/sub/testdb.mdb",
             .expect = "outside the folder of the drive"},
            {.name = "case-insensitive match is a link outside",
             .setup =
                 [](Fixture& f) {
                     f.Database("outside/secret.db");
                     f.Link("d/TESTDB.MDB", "outside/secret.db");
                 },
             .code = TOLVANE_OUTSIDE_DRIVE,
             .file = "d/TESTDB.MDB",
             .expect = "outside the folder of the drive"},
            {.name = "link to a file inside the drive",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/real/x.db");
                     f.RawLink("d/testdb.mdb", "real/x.db");
                 },
             .file = "d/real/x.db"},
            {.name = "drive folder reached through a link",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Link("dlink", "d");
                     f.Env("TOLVANE_DRIVE_D", QStringLiteral("@/dlink"));
                 }},
            {.name = "POSIX path through a link leading anywhere",
             .setup =
                 [](Fixture& f) {
                     f.Database("outside/secret.db");
                     f.Link("d/testdb.mdb", "outside/secret.db");
                 },
             .path = "@/d/testdb.mdb",
             .file = "outside/secret.db"},
            {.name = "dangling link",
             .setup = [](Fixture& f) { f.RawLink("d/testdb.mdb", "gone.db"); },
             .code = TOLVANE_NOT_FOUND,
             .expect = "a link to gone.db, which does not exist"},
            {.name = "link to itself",
             .setup = [](Fixture& f) { f.RawLink("d/testdb.mdb", "testdb.mdb"); },
             .code = TOLVANE_NOT_FOUND,
             .expect = "too many links"},
            {.name = "link to a device",
             .setup = [](Fixture& f) { f.RawLink("d/testdb.mdb", "/dev/zero"); },
             .code = TOLVANE_SPECIAL_FILE,
             .expect = "device"},
            {.name = "link to a pipe outside",
             .setup =
                 [](Fixture& f) {
                     f.Pipe("pipe");
                     f.Link("d/testdb.mdb", "pipe");
                 },
             .code = TOLVANE_SPECIAL_FILE,
             .expect = "pipe"},
            {.name = "incomplete UTF-8 sequence at the end",
             .setup = db("d/testdb.mdb"),
             .path = "D:\\testdb.mdb\xc3",
             .code = TOLVANE_BAD_PATH,
             .file = "",
             .expect = "UTF-8",
             .shownPath = "\"D:\\testdb.mdb\\xc3\""},
            {.name = "very long name",
             .setup = none,
             .path = "D:\\" + QByteArray(5000, 'a'),
             .code = TOLVANE_NOT_FOUND,
             .file = longName.constData(),
             .expect = "no such file"},
            {.name = "very long path",
             .setup = none,
             .path = "D:\\" + QByteArray("a\\").repeated(3000) + "x.db",
             .code = TOLVANE_NOT_FOUND,
             .file = longPath.constData(),
             .expect = "no folder \"a\""},

            // Names in another case.
            {.name = "case-mismatched name", .setup = db("d/TestDB.MDB"), .file = "d/TestDB.MDB"},
            {.name = "case-mismatched folder",
             .setup = db("d/Data/testdb.mdb"),
             .path = "D:\\DATA\\TESTDB.MDB",
             .file = "d/Data/testdb.mdb"},
            {.name = "exact name preferred",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Bytes("d/TESTDB.MDB", "not a database");
                     f.Bytes("d/TestDb.mdb", "not a database");
                 }},
            {.name = "two case matches",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/TESTDB.MDB");
                     f.Database("d/TestDb.mdb");
                 },
             .code = TOLVANE_AMBIGUOUS_NAME,
             .expect = "2 names match it ignoring case: TESTDB.MDB, TestDb.mdb"},

            // Nothing there.
            {.name = "missing file, nothing created",
             .setup = none,
             .code = TOLVANE_NOT_FOUND,
             .expect = "nothing was created"},
            {.name = "missing folder on the way",
             .setup = none,
             .path = "D:\\sub\\testdb.mdb",
             .code = TOLVANE_NOT_FOUND,
             .file = "d/sub/testdb.mdb",
             .expect = "no folder \"sub\""},
            {.name = "missing POSIX file",
             .setup = none,
             .path = "@/d/testdb.mdb",
             .code = TOLVANE_NOT_FOUND,
             .expect = "no such file"},
            {.name = "newline in the name, one line all the same",
             .setup = none,
             .path = "D:\\a\nb.mdb",
             .code = TOLVANE_NOT_FOUND,
             .file = "d/a\nb.mdb",
             .expect = "no such file",
             .shownPath = "\"D:\\a\\x0ab.mdb\"",
             .shownFile = "d/a\\x0ab.mdb"},

            // What the file holds.
            {.name = "empty file",
             .setup = bytes("d/testdb.mdb", {}),
             .code = TOLVANE_EMPTY_FILE,
             .expect = "empty"},
            {.name = "random bytes",
             .setup = bytes("d/testdb.mdb", Random(4096)),
             .code = TOLVANE_UNKNOWN_FORMAT,
             .expect = "not an SQLite database"},
            {.name = "three bytes",
             .setup = bytes("d/testdb.mdb", "SQL"),
             .code = TOLVANE_UNKNOWN_FORMAT,
             .expect = "not an SQLite database"},
            // Access files open read-only (tests/jet); a header over garbage says why not.
            {.name = "Access-format header",
             .setup = bytes("d/testdb.mdb", jet + Random(2028)),
             .code = TOLVANE_OPEN_FAILED,
             .expect = "is an Access database of a version this reader does not know"},
            {.name = "newer Access-format header",
             .setup = bytes("d/testdb.mdb", ace + Random(2028)),
             .code = TOLVANE_OPEN_FAILED,
             .expect = "is an Access database of a version this reader does not know"},
            {.name = "SQLite header over garbage",
             .setup = bytes("d/testdb.mdb", sqliteMagic + Random(4080)),
             .code = TOLVANE_OPEN_FAILED,
             .expect = "not a database"},
            {.name = "folder",
             .setup = [](Fixture& f) { f.Folder("d/testdb.mdb"); },
             .code = TOLVANE_IS_FOLDER,
             .expect = "a folder"},
            {.name = "drive folder itself",
             .setup = none,
             .path = "D:\\",
             .code = TOLVANE_IS_FOLDER,
             .file = "d",
             .expect = "a folder"},
            {.name = "named pipe",
             .setup = [](Fixture& f) { f.Pipe("d/testdb.mdb"); },
             .code = TOLVANE_SPECIAL_FILE,
             .expect = "pipe"},

            // Permissions.
            {.name = "file without read permission",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Mode("d/testdb.mdb", QFile::WriteOwner | QFile::WriteOther);
                 },
             .code = TOLVANE_UNREADABLE,
             .expect = "Permission denied",
             .permissions = true},
            {.name = "read-only file",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Mode("d/testdb.mdb", QFile::ReadOwner | QFile::ReadOther);
                 },
             .expect = "Read",
             .permissions = true},
            // Whoever runs it, root included: permission bits that forbid
            // writing are the owner's word, whatever access(2) would allow.
            {.name = "read-only file, whoever runs it",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Mode("d/testdb.mdb", QFile::ReadOwner | QFile::ReadOther);
                 },
             .expect = "Read"},
            {.name = "read-only folder, whoever runs it",
             .setup =
                 [rwAll](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Mode("d/testdb.mdb", rwAll);
                     f.Mode("d", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                     QFile::ExeOther);
                 },
             .expect = "Read"},
            {.name = "read-only folder",
             .setup =
                 [rwAll](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Mode("d/testdb.mdb", rwAll);
                     f.Mode("d", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                     QFile::ExeOther);
                 },
             .expect = "Read",
             .permissions = true},
            {.name = "writable file and folder, run unprivileged",
             .setup =
                 [rwAll](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Mode("d/testdb.mdb", rwAll);
                     f.Mode("d", rwAll | QFile::ExeOwner | QFile::ExeOther);
                 },
             .permissions = true},

            // Write-ahead-log mode.
            {.name = "WAL database in a writable folder",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Wal("d/testdb.mdb");
                 }},
            {.name = "WAL database in a read-only folder, its -wal and -shm beside it",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Wal("d/testdb.mdb");
                     f.Bytes("d/testdb.mdb-wal", {});
                     f.Bytes("d/testdb.mdb-shm", {});
                     f.Mode("d", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                     QFile::ExeOther);
                 },
             .expect = "Read",
             .permissions = true},
            {.name = "WAL database in a read-only folder, nothing beside it",
             .setup =
                 [](Fixture& f) {
                     f.Database("d/testdb.mdb");
                     f.Wal("d/testdb.mdb");
                     f.Mode("d", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                     QFile::ExeOther);
                 },
             .code = TOLVANE_OPEN_FAILED,
             .expect = "write-ahead-log mode",
             .permissions = true},

            // The other arguments.
            {.name = "null connection",
             .setup = db("d/testdb.mdb"),
             .code = TOLVANE_NO_CONNECTION,
             .file = "",
             .expect = "no connection",
             .withConnection = false},
            {.name = "null connection before an unknown first argument",
             .setup = none,
             .path = "<null>",
             .code = TOLVANE_NO_CONNECTION,
             .file = "",
             .expect = "no connection",
             .kind = 7,
             .withConnection = false},
            {.name = "unknown first argument 0",
             .setup = db("d/testdb.mdb"),
             .code = TOLVANE_UNKNOWN_KIND,
             .file = "",
             .expect = "the first argument is 0;",
             .kind = 0},
            {.name = "unknown first argument 2",
             .setup = db("d/testdb.mdb"),
             .code = TOLVANE_UNKNOWN_KIND,
             .file = "",
             .expect = "the first argument is 2;",
             .kind = 2},
            {.name = "unknown first argument -1",
             .setup = db("d/testdb.mdb"),
             .code = TOLVANE_UNKNOWN_KIND,
             .file = "",
             .expect = "the first argument is -1;",
             .kind = -1},
        };
        for (const Case& c : cases)
            QTest::newRow(c.name) << c.setup << c.kind << c.path << c.withConnection << c.code
                                  << QString::fromUtf8(c.file) << QString::fromUtf8(c.expect)
                                  << c.permissions << QByteArray(c.shownPath)
                                  << QString::fromUtf8(c.shownFile);
    }

    void cases() {
        QFETCH(Setup, setup);
        QFETCH(int, kind);
        QFETCH(QByteArray, path);
        QFETCH(bool, withConnection);
        QFETCH(int, code);
        QFETCH(QString, file);
        QFETCH(QString, expect);
        QFETCH(bool, permissions);
        QFETCH(QByteArray, shownPath);
        QFETCH(QString, shownFile);
        QVERIFY2(adoConnect, "the entry point was not resolved");

        Fixture fixture;
        setup(fixture);
        if (QTest::currentTestFailed())
            return;
        const bool nullPath = path == "<null>";
        if (path.startsWith('@'))
            path = QFile::encodeName(fixture.Root()) + path.mid(1);
        const QStringList before = fixture.Snapshot();

        Observed seen;
        if (permissions && ::geteuid() == 0) {
            QString why;
            const std::optional<Observed> child = ObserveUnprivileged(
                kind, nullPath ? nullptr : path.constData(), withConnection, &why);
            if (!child)
                QSKIP(qPrintable(QStringLiteral("root ignores file permissions, and %1").arg(why)));
            seen = *child;
        } else {
            seen = Observe(kind, nullPath ? nullptr : path.constData(), withConnection);
        }
        QVERIFY2(seen.failure.isEmpty(), qPrintable(seen.failure));

        QVERIFY2(seen.code == code,
                 qPrintable(QStringLiteral("result %1, expected %2; stderr: %3")
                                .arg(QString::number(seen.code), QString::number(code),
                                     QString::fromUtf8(seen.err))));
        if (withConnection)
            QVERIFY2(seen.connectionAlive, "the library deleted the connection");
        const QString looked = file.isEmpty() ? QString() : fixture.Path(file);

        if (code == TOLVANE_OK) {
            QVERIFY2(seen.err.isEmpty(), seen.err.constData());
            QVERIFY(seen.connected);
            QVERIFY(!seen.loginPrompt);
            const QRegularExpressionMatch mode =
                QRegularExpression(QStringLiteral("(?:^|;)\\s*Mode\\s*=\\s*(\\w+)"),
                                   QRegularExpression::CaseInsensitiveOption)
                    .match(seen.connectionString);
            QVERIFY2(mode.hasMatch(), qPrintable(seen.connectionString));
            QCOMPARE(mode.captured(1), expect);
            QCOMPARE(QFileInfo(seen.openFile).canonicalFilePath(),
                     QFileInfo(looked).canonicalFilePath());
            QVERIFY2(seen.tableError.isEmpty(), qPrintable(seen.tableError));
            QCOMPARE(seen.firstName, firstNames.first());
            if (expect == u"Read")
                QVERIFY2(!seen.editError.isEmpty(), "an edit of a read-only database went through");
            else
                QVERIFY2(seen.editError.isEmpty(), qPrintable(seen.editError));
            return;
        }

        QVERIFY(!seen.connected);
        QCOMPARE(fixture.Snapshot(), before);
        // One line: the path as given, the file looked at, the reason.
        QVERIFY2(seen.err.endsWith('\n') && seen.err.count('\n') == 1, seen.err.constData());
        QVERIFY2(QUtf8StringView(seen.err).isValidUtf8(), seen.err.toHex().constData());
        const QByteArray given = !shownPath.isEmpty() ? shownPath
                                 : nullPath           ? QByteArray("(null)")
                                                      : '"' + path + '"';
        const QByteArray fileShown =
            looked.isEmpty()
                ? QByteArray("(no file)")
                : '"' + (shownFile.isEmpty() ? looked : fixture.Path(shownFile)).toUtf8() + '"';
        const QByteArray start = "ADOConnect: " + given + " -> " + fileShown + ": ";
        QVERIFY2(seen.err.startsWith(start),
                 qPrintable(QStringLiteral("expected a line starting %1, got %2")
                                .arg(QString::fromUtf8(start), QString::fromUtf8(seen.err))));
        QVERIFY2(seen.err.size() > start.size() + 1, "no reason given");
        QVERIFY2(seen.err.mid(start.size()).contains(expect.toUtf8()), seen.err.constData());
    }

    // A database in write-ahead-log mode in a folder without write permission:
    // root, whom the system would let create and write files there, fares as
    // any other user, and nothing in the folder is created or written.
    void walInWriteProtectedFolder_data() {
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<bool>("filesBeside");
        QTest::newRow("root, -wal and -shm beside it") << true << true;
        QTest::newRow("another user, -wal and -shm beside it") << false << true;
        QTest::newRow("root, nothing beside it") << true << false;
        QTest::newRow("another user, nothing beside it") << false << false;
    }

    void walInWriteProtectedFolder() {
        QFETCH(bool, asRoot);
        QFETCH(bool, filesBeside);
        if (asRoot && ::geteuid() != 0)
            QSKIP("not run as root");
        const QString renamed = QStringLiteral("in the log only");
        Fixture fixture;
        if (filesBeside) {
            fixture.WalLeftOpen(QStringLiteral("d/testdb.mdb"), renamed);
        } else {
            fixture.Database(QStringLiteral("d/testdb.mdb"));
            fixture.Wal(QStringLiteral("d/testdb.mdb"));
        }
        fixture.Mode(QStringLiteral("d"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (QTest::currentTestFailed())
            return;
        const QStringList before = fixture.Snapshot() + fixture.Contents();

        Observed seen;
        if (!asRoot && ::geteuid() == 0) {
            QString why;
            const std::optional<Observed> child =
                ObserveUnprivileged(TOLVANE_KIND_FILE, "D:\\testdb.mdb", true, &why);
            if (!child)
                QSKIP(qPrintable(why));
            seen = *child;
        } else {
            seen = Observe(TOLVANE_KIND_FILE, "D:\\testdb.mdb", true);
        }
        QVERIFY2(seen.failure.isEmpty(), qPrintable(seen.failure));
        QCOMPARE(fixture.Snapshot() + fixture.Contents(), before);

        if (filesBeside) {
            QVERIFY2(seen.code == TOLVANE_OK, seen.err.constData());
            QVERIFY(seen.connected);
            QVERIFY2(seen.connectionString.contains(QStringLiteral(";Mode=Read")),
                     qPrintable(seen.connectionString));
            QVERIFY2(seen.tableError.isEmpty(), qPrintable(seen.tableError));
            QCOMPARE(seen.firstName, renamed);
            QVERIFY2(seen.editError.contains(QStringLiteral("read-only")),
                     qPrintable(seen.editError));
        } else {
            QVERIFY2(seen.code == TOLVANE_OPEN_FAILED, seen.err.constData());
            QVERIFY(!seen.connected);
            QVERIFY2(seen.err.contains("write-ahead-log mode"), seen.err.constData());
        }
    }

    // The application calls again on every press of its button; a table
    // open through the connection, even mid-edit, must not notice.
    void secondCall_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");

        const Setup one = [](Fixture& f) { f.Database("d/testdb.mdb"); };
        const QByteArray d = "D:\\testdb.mdb";
        QTest::newRow("same path") << one << d << d << 0 << "";
        QTest::newRow("same file, other spelling")
            << Setup([](Fixture& f) { f.Database("d/TestDB.mdb"); }) << d
            << QByteArray("d:/TESTDB.MDB") << 0 << "";
        QTest::newRow("same file, POSIX path")
            << one << d << QByteArray("@/d/testdb.mdb") << 0 << "";
        QTest::newRow("same file through a link") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Link("d/link.mdb", "d/testdb.mdb");
        }) << d << QByteArray("D:\\link.mdb") << 0 << "";
        QTest::newRow("another database") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Database("d/other.mdb");
        }) << d << QByteArray("D:\\other.mdb")
                                          << int(TOLVANE_OPEN_ELSEWHERE)
                                          << "already open on @/d/testdb.mdb; it was left open";
        QTest::newRow("missing file") << one << d << QByteArray("D:\\missing.mdb")
                                      << int(TOLVANE_NOT_FOUND) << "no such file";
    }

    void secondCall() {
        QFETCH(Setup, setup);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QVERIFY2(adoConnect, "the entry point was not resolved");

        Fixture fixture;
        setup(fixture);
        if (QTest::currentTestFailed())
            return;
        if (second.startsWith('@'))
            second = QFile::encodeName(fixture.Root()) + second.mid(1);

        TADOConnection connection(nullptr);
        QCOMPARE(adoConnect(TOLVANE_KIND_FILE, first.constData(), &connection), TOLVANE_OK);
        TADOTable table(nullptr);
        table.SetTableName(WideString("test1"));
        table.SetConnection(&connection);
        table.Open();
        QCOMPARE(table.MoveBy(2), 2);
        table.Edit();
        table.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("pending"));
        // Only an untouched connection still says so after the second call.
        connection.SetLoginPrompt(true);
        const QString connectionString = connection.ConnectionString();
        const QString openFile = connection.FileName();

        QByteArray err;
        int32_t result;
        {
            StderrCapture capture;
            result = adoConnect(TOLVANE_KIND_FILE, second.constData(), &connection);
            err = capture.Take();
        }

        QVERIFY2(result == code, qPrintable(QStringLiteral("result %1, expected %2; stderr: %3")
                                                .arg(QString::number(result), QString::number(code),
                                                     QString::fromUtf8(err))));
        if (code == TOLVANE_OK)
            QVERIFY2(err.isEmpty(), err.constData());
        else
            QVERIFY2(err.count('\n') == 1 &&
                         err.contains(reason.replace(u'@', fixture.Root()).toUtf8()),
                     err.constData());
        QVERIFY2(connection.Connected(), "the second call closed the connection");
        QVERIFY2(connection.LoginPrompt(), "the second call changed LoginPrompt");
        QCOMPARE(connection.ConnectionString(), connectionString);
        QCOMPARE(connection.FileName(), openFile);
        QVERIFY(table.Active());
        QCOMPARE(table.State(), dsEdit);
        QCOMPARE(table.RecNo(), 3);
        QCOMPARE(table.FieldByName(QStringLiteral("name"))->AsString(), "pending");
        table.Post();
        QCOMPARE(table.FieldByName(QStringLiteral("name"))->AsString(), "pending");
        QCOMPARE(table.FieldByName(QStringLiteral("id"))->AsString(), "3");
    }

    // Another process swaps what the name is while the calls run: a
    // database inside the drive, a pipe, a link to a database outside, a
    // device, nothing. No call may block, open anything but the inside
    // database, or leave a file behind.
    void swappingTheFileDuringCalls() {
        QVERIFY2(adoConnect, "the entry point was not resolved");
        Fixture fixture;
        fixture.Database("d/inside.db");
        fixture.Database("outside/secret.db");
        for (const char* file : {"d/inside.db", "outside/secret.db"}) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "marker");
            db.setDatabaseName(fixture.Path(QString::fromUtf8(file)));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE marker (v TEXT)")));
            QVERIFY(query.prepare(QStringLiteral("INSERT INTO marker VALUES (?)")));
            query.addBindValue(QString::fromUtf8(file));
            QVERIFY(query.exec());
            db = QSqlDatabase();
            query = QSqlQuery();
            QSqlDatabase::removeDatabase("marker");
        }
        const QByteArray name = QFile::encodeName(fixture.Path("d/testdb.mdb"));
        const QByteArray temp = QFile::encodeName(fixture.Path("d/.swap"));
        const QByteArray inside = QFile::encodeName(fixture.Path("d/inside.db"));
        const QByteArray outside = QFile::encodeName(fixture.Path("outside/secret.db"));
        const QByteArray outsideBefore = [&] {
            QFile in(fixture.Path("outside/secret.db"));
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        }();

        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            // A swap that fails (the name is gone, say) leaves the next one to
            // race the reader, so no result is looked at.
            const auto tried = [](int) {};
            for (unsigned i = 0; !stop; ++i) {
                ::unlink(temp.constData());
                switch (i % 5) {
                case 0:
                    tried(::link(inside.constData(), temp.constData()));
                    break;
                case 1:
                    ::mkfifo(temp.constData(), 0644);
                    break;
                case 2:
                    tried(::symlink(outside.constData(), temp.constData()));
                    break;
                case 3:
                    tried(::symlink("/dev/zero", temp.constData()));
                    break;
                case 4:
                    ::unlink(name.constData());
                    continue;
                }
                ::rename(temp.constData(), name.constData());
            }
        });
        // A call that blocks would hang the test until CTest kills it; say
        // so at once instead.
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!finished.wait_for(hold, std::chrono::seconds(120), [&] { return done; })) {
                std::fprintf(stderr, "FAIL: a call blocked while the file was swapped\n");
                std::abort();
            }
        });
        QMap<int, int> results;
        QStringList wrong;
        // At least 2000 calls, and on until both ways out were seen: on a
        // busy machine a short run may never catch the database in place.
        // Bounded in time, well inside the watchdog's limit.
        const auto bothSeen = [&] { return results.value(TOLVANE_OK) > 0 && results.size() > 1; };
        QElapsedTimer elapsed;
        elapsed.start();
        for (int call = 0;
             (call < 2000 || !bothSeen()) && elapsed.elapsed() < 30000 && wrong.isEmpty(); ++call) {
            TADOConnection connection(nullptr);
            int32_t code;
            {
                StderrCapture capture;
                code = adoConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection);
                const QByteArray err = capture.Take();
                if ((code == TOLVANE_OK) != err.isEmpty() || err.count('\n') > 1)
                    wrong << QStringLiteral("result %1 with stderr \"%2\"")
                                 .arg(code)
                                 .arg(QString::fromUtf8(err));
            }
            ++results[code];
            if (code != TOLVANE_OK)
                continue;
            QSqlQuery query(connection.Database());
            if (!query.exec(QStringLiteral("SELECT v FROM marker")) || !query.next())
                wrong << QStringLiteral("opened a database without the marker: %1")
                             .arg(query.lastError().text());
            else if (query.value(0).toString() != u"d/inside.db")
                wrong << QStringLiteral("opened %1").arg(query.value(0).toString());
        }
        stop = true;
        swapper.join();
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        finished.notify_one();
        watchdog.join();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
        qInfo() << "results (code: calls):" << results;
        // Both ways out were taken: some calls opened, some were refused.
        QVERIFY(results.value(TOLVANE_OK) > 0);
        QVERIFY(results.size() > 1);
        QFile in(fixture.Path("outside/secret.db"));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY2(in.readAll() == outsideBefore, "the database outside the drive changed");
        // Nothing was created: what the swapper left, and the two databases.
        QStringList left =
            QDir(fixture.Path("d"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral(".swap"));
        left.removeAll(QStringLiteral("testdb.mdb"));
        QCOMPARE(left, QStringList{QStringLiteral("inside.db")});
        struct stat st, in_st;
        if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            QVERIFY(::stat(inside.constData(), &in_st) == 0);
            QCOMPARE(st.st_ino, in_st.st_ino);
        }
    }

  private:
    std::unique_ptr<TApplication> application_;
    void* library_ = nullptr;
};

QTEST_MAIN(TestConnector)
#include "tst_connector.moc"
