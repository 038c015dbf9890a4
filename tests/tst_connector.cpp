// ADOConnect as the application reaches it: the library is loaded by file
// name and the entry point found by its plain, unmangled name. Every case
// runs on real files in a temporary folder and checks the result code, the
// one line on standard error, and what became of the connection.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "ConnectorSupport.h"

#include <QDataStream>
#include <QDirIterator>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        seen.openFile = connection->Database().databaseName();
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
    int channel[2];
    if (::pipe(channel) != 0) {
        *why = QStringLiteral("pipe() failed");
        return std::nullopt;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        *why = QStringLiteral("fork() failed");
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0) {
            out << false
                << QStringLiteral("cannot become \"nobody\": %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            out << true << Observe(kind, path, withConnection);
        }
        for (qsizetype done = 0; done < reply.size();) {
            const ssize_t n = ::write(channel[1], reply.constData() + done, reply.size() - done);
            if (n <= 0)
                break;
            done += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        reply.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || reply.isEmpty()) {
        Observed crashed;
        crashed.failure =
            QStringLiteral("the unprivileged child process ended with status %1").arg(status);
        return crashed;
    }
    QDataStream in(reply);
    bool dropped = false;
    in >> dropped;
    if (!dropped) {
        in >> *why;
        return std::nullopt;
    }
    Observed seen;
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

        const auto db = [](const char* where) {
            return Setup([where](Fixture& f) { f.Database(QString::fromUtf8(where)); });
        };
        const Setup none = [](Fixture&) {};
        const QByteArray d = "D:\\testdb.mdb";
        const QString rw = QStringLiteral("ReadWrite");
        const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

        // Where drive D is.
        row("drive variable set") << db("d/testdb.mdb") << 1 << d << true << 0 << "d/testdb.mdb"
                                  << rw << false;
        row("drive variable wins over XDG_DATA_HOME")
            << Setup([](Fixture& f) { f.Database("xdg/tolvane/drives/d/testdb.mdb"); }) << 1 << d
            << true << int(TOLVANE_NOT_FOUND) << "d/testdb.mdb"
            << "no such file" << false;
        row("drive variable unset: XDG_DATA_HOME") << Setup([](Fixture& f) {
            f.Env("TOLVANE_DRIVE_D", std::nullopt);
            f.Database("xdg/tolvane/drives/d/testdb.mdb");
        }) << 1 << d << true << 0 << "xdg/tolvane/drives/d/testdb.mdb"
                                                   << rw << false;
        row("drive variable empty: XDG_DATA_HOME") << Setup([](Fixture& f) {
            f.Env("TOLVANE_DRIVE_D", QString());
            f.Database("xdg/tolvane/drives/d/testdb.mdb");
        }) << 1 << d << true << 0 << "xdg/tolvane/drives/d/testdb.mdb"
                                                   << rw << false;
        row("drive variable and XDG_DATA_HOME unset: ~/.local/share") << Setup([](Fixture& f) {
            f.Env("TOLVANE_DRIVE_D", std::nullopt);
            f.Env("XDG_DATA_HOME", std::nullopt);
            f.Database("home/.local/share/tolvane/drives/d/testdb.mdb");
        }) << 1 << d << true << 0 << "home/.local/share/tolvane/drives/d/testdb.mdb"
                                                                      << rw << false;
        row("drive folder missing, nothing created")
            << Setup([](Fixture& f) { f.Env("TOLVANE_DRIVE_D", QStringLiteral("@/nowhere")); }) << 1
            << d << true << int(TOLVANE_NOT_FOUND) << "nowhere/testdb.mdb"
            << "does not exist; set TOLVANE_DRIVE_D" << false;
        row("other drive letter") << Setup([](Fixture& f) {
            f.Env("TOLVANE_DRIVE_E", QStringLiteral("@/e"));
            f.Database("e/data/x.db");
            f.Database("d/data/x.db");
        }) << 1 << QByteArray("e:\\data\\x.db")
                                  << true << 0 << "e/data/x.db" << rw << false;

        // How the path is written.
        row("lower-case drive letter") << db("d/testdb.mdb") << 1 << QByteArray("d:\\testdb.mdb")
                                       << true << 0 << "d/testdb.mdb" << rw << false;
        row("forward slashes") << db("d/sub/testdb.mdb") << 1 << QByteArray("D:/sub/testdb.mdb")
                               << true << 0 << "d/sub/testdb.mdb" << rw << false;
        row("dot and dot-dot inside the drive")
            << db("d/sub/testdb.mdb") << 1 << QByteArray("D:\\sub\\..\\.\\sub\\\\testdb.mdb")
            << true << 0 << "d/sub/testdb.mdb" << rw << false;
        row("dot-dot escape") << db("secret.db") << 1 << QByteArray("D:\\..\\secret.db") << true
                              << int(TOLVANE_OUTSIDE_DRIVE) << ""
                              << "climbs above" << false;
        row("dot-dot escape through a folder, back into the drive")
            << db("d/testdb.mdb") << 1 << QByteArray("D:\\sub\\..\\..\\d\\testdb.mdb") << true
            << int(TOLVANE_OUTSIDE_DRIVE) << ""
            << "climbs above the folder of drive D" << false;
        row("POSIX absolute path")
            << db("elsewhere/x.sqlite") << 1 << QByteArray("@/elsewhere/../elsewhere/x.sqlite")
            << true << 0 << "elsewhere/x.sqlite" << rw << false;
        row("quote and semicolon in a folder name")
            << db("d/a;b\"c/testdb.mdb") << 1 << QByteArray("D:\\a;b\"c\\testdb.mdb") << true << 0
            << "d/a;b\"c/testdb.mdb" << rw << false;
        row("relative path") << db("d/testdb.mdb") << 1 << QByteArray("testdb.mdb") << true
                             << int(TOLVANE_BAD_PATH) << ""
                             << "relative" << false;
        row("drive-relative path") << db("d/testdb.mdb") << 1 << QByteArray("D:testdb.mdb") << true
                                   << int(TOLVANE_BAD_PATH) << ""
                                   << "current folder" << false;
        row("network path") << none << 1 << QByteArray("\\\\server\\share\\testdb.mdb") << true
                            << int(TOLVANE_BAD_PATH) << ""
                            << "network" << false;
        row("not UTF-8") << none << 1 << QByteArray("D:\\\xff.mdb") << true << int(TOLVANE_BAD_PATH)
                         << ""
                         << "UTF-8" << false;
        row("empty path") << none << 1 << QByteArray("") << true << int(TOLVANE_BAD_PATH) << ""
                          << "empty" << false;
        row("null path") << none << 1 << QByteArray("<null>") << true << int(TOLVANE_BAD_PATH) << ""
                         << "no path" << false;

        // Names in another case.
        row("case-mismatched name")
            << db("d/TestDB.MDB") << 1 << d << true << 0 << "d/TestDB.MDB" << rw << false;
        row("case-mismatched folder")
            << db("d/Data/testdb.mdb") << 1 << QByteArray("D:\\DATA\\TESTDB.MDB") << true << 0
            << "d/Data/testdb.mdb" << rw << false;
        row("exact name preferred") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Bytes("d/TESTDB.MDB", "not a database");
            f.Bytes("d/TestDb.mdb", "not a database");
        }) << 1 << d << true << 0 << "d/testdb.mdb"
                                    << rw << false;
        row("two case matches") << Setup([](Fixture& f) {
            f.Database("d/TESTDB.MDB");
            f.Database("d/TestDb.mdb");
        }) << 1 << d << true << int(TOLVANE_AMBIGUOUS_NAME)
                                << "d/testdb.mdb"
                                << "2 names match it ignoring case: TESTDB.MDB, "
                                   "TestDb.mdb"
                                << false;
        row("missing file, nothing created")
            << none << 1 << d << true << int(TOLVANE_NOT_FOUND) << "d/testdb.mdb"
            << "nothing was created" << false;
        row("missing folder on the way") << none << 1 << QByteArray("D:\\sub\\testdb.mdb") << true
                                         << int(TOLVANE_NOT_FOUND) << "d/sub/testdb.mdb"
                                         << "no folder \"sub\"" << false;
        row("missing POSIX file") << none << 1 << QByteArray("@/d/testdb.mdb") << true
                                  << int(TOLVANE_NOT_FOUND) << "d/testdb.mdb"
                                  << "no such file" << false;
        row("newline in the name, one line all the same")
            << none << 1 << QByteArray("D:\\a\nb.mdb") << true << int(TOLVANE_NOT_FOUND)
            << "d/a\nb.mdb"
            << "no such file" << false;

        // What the file holds.
        row("empty file") << Setup([](Fixture& f) { f.Bytes("d/testdb.mdb", {}); }) << 1 << d
                          << true << int(TOLVANE_EMPTY_FILE) << "d/testdb.mdb"
                          << "empty" << false;
        row("random bytes") << Setup([](Fixture& f) { f.Bytes("d/testdb.mdb", Random(4096)); }) << 1
                            << d << true << int(TOLVANE_UNKNOWN_FORMAT) << "d/testdb.mdb"
                            << "not an SQLite database" << false;
        row("three bytes") << Setup([](Fixture& f) { f.Bytes("d/testdb.mdb", "SQL"); }) << 1 << d
                           << true << int(TOLVANE_UNKNOWN_FORMAT) << "d/testdb.mdb"
                           << "not an SQLite database" << false;
        row("Access-format header") << Setup([](Fixture& f) {
            f.Bytes("d/testdb.mdb", QByteArray("\0\1\0\0Standard Jet DB\0", 20) + Random(2028));
        }) << 1 << d << true << int(TOLVANE_ACCESS_FORMAT)
                                    << "d/testdb.mdb"
                                    << "Access-format" << false;
        row("newer Access-format header") << Setup([](Fixture& f) {
            f.Bytes("d/testdb.mdb", QByteArray("\0\1\0\0Standard ACE DB\0", 20) + Random(2028));
        }) << 1 << d << true << int(TOLVANE_ACCESS_FORMAT)
                                          << "d/testdb.mdb"
                                          << "Access-format" << false;
        row("SQLite header over garbage")
            << Setup([](Fixture& f) { f.Bytes("d/testdb.mdb", sqliteMagic + Random(4080)); }) << 1
            << d << true << int(TOLVANE_OPEN_FAILED) << "d/testdb.mdb"
            << "" << false;
        row("folder") << Setup([](Fixture& f) { f.Folder("d/testdb.mdb"); }) << 1 << d << true
                      << int(TOLVANE_IS_FOLDER) << "d/testdb.mdb"
                      << "a folder" << false;
        row("drive folder itself")
            << none << 1 << QByteArray("D:\\") << true << int(TOLVANE_IS_FOLDER) << "d"
            << "a folder" << false;
        row("named pipe") << Setup([](Fixture& f) { f.Pipe("d/testdb.mdb"); }) << 1 << d << true
                          << int(TOLVANE_SPECIAL_FILE) << "d/testdb.mdb"
                          << "pipe" << false;

        // Permissions.
        row("file without read permission") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Mode("d/testdb.mdb", QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
        }) << 1 << d << true << int(TOLVANE_UNREADABLE)
                                            << "d/testdb.mdb"
                                            << "Permission denied" << true;
        row("read-only file") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Mode("d/testdb.mdb", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }) << 1 << d << true << 0
                              << "d/testdb.mdb"
                              << "Read" << true;
        row("read-only folder") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Mode("d/testdb.mdb",
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
            f.Mode("d", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        }) << 1 << d << true << 0
                                << "d/testdb.mdb"
                                << "Read" << true;
        row("writable file and folder, run unprivileged") << Setup([](Fixture& f) {
            f.Database("d/testdb.mdb");
            f.Mode("d/testdb.mdb",
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
            f.Mode("d", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther);
        }) << 1 << d << true << 0 << "d/testdb.mdb" << rw << true;

        // The other arguments.
        row("null connection") << db("d/testdb.mdb") << 1 << d << false
                               << int(TOLVANE_NO_CONNECTION) << ""
                               << "no connection" << false;
        row("null connection before an unknown first argument")
            << none << 7 << QByteArray("<null>") << false << int(TOLVANE_NO_CONNECTION) << ""
            << "no connection" << false;
        for (const int kind : {0, 2, -1})
            QTest::addRow("unknown first argument %d", kind)
                << db("d/testdb.mdb") << kind << d << true << int(TOLVANE_UNKNOWN_KIND) << ""
                << QStringLiteral("the first argument is %1").arg(kind) << false;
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
        QByteArray given = nullPath ? QByteArray("(null)") : '"' + path + '"';
        given.replace('\n', "\\x0a").replace("\xff", "\\xff");
        QByteArray shownFile =
            looked.isEmpty() ? QByteArray("(no file)") : '"' + looked.toUtf8() + '"';
        shownFile.replace('\n', "\\x0a");
        const QByteArray start = "ADOConnect: " + given + " -> " + shownFile + ": ";
        QVERIFY2(seen.err.startsWith(start),
                 qPrintable(QStringLiteral("expected a line starting %1, got %2")
                                .arg(QString::fromUtf8(start), QString::fromUtf8(seen.err))));
        QVERIFY2(seen.err.size() > start.size() + 1, "no reason given");
        QVERIFY2(seen.err.mid(start.size()).contains(expect.toUtf8()), seen.err.constData());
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
        const QString openFile = connection.Database().databaseName();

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
        QVERIFY(connection.Connected());
        QVERIFY(connection.LoginPrompt());
        QCOMPARE(connection.ConnectionString(), connectionString);
        QCOMPARE(connection.Database().databaseName(), openFile);
        QVERIFY(table.Active());
        QCOMPARE(table.State(), dsEdit);
        QCOMPARE(table.RecNo(), 3);
        QCOMPARE(table.FieldByName(QStringLiteral("name"))->AsString(), "pending");
        table.Post();
        QCOMPARE(table.FieldByName(QStringLiteral("name"))->AsString(), "pending");
        QCOMPARE(table.FieldByName(QStringLiteral("id"))->AsString(), "3");
    }

  private:
    std::unique_ptr<TApplication> application_;
    void* library_ = nullptr;
};

QTEST_MAIN(TestConnector)
#include "tst_connector.moc"
