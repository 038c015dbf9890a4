// SPDX-License-Identifier: MIT
#include "SqliteProvider.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUrl>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Data {
namespace {

// "file:" and the path with every byte that could end or change it
// percent-encoded; an empty authority keeps a path starting "//" a path.
QString sqliteUri(const QString& file, bool readOnly, bool readOnlyShm) {
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(file, "/"));
    return (file.startsWith(u'/') ? QStringLiteral("file://") : QStringLiteral("file:")) + path +
           (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw")) +
           (readOnlyShm ? QStringLiteral("&readonly_shm=1") : QString());
}

// SQLite leaves the schema's foreign keys unchecked unless each connection
// asks; a build without them, or a pragma that did not take, is refused
// rather than letting rows point at nothing. Returns the reason, or "".
QString enforceForeignKeys(QSqlDatabase& db) {
    QSqlQuery pragma(db);
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return pragma.lastError().databaseText();
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys")) || !pragma.next())
        return pragma.lastError().databaseText();
    const bool on = pragma.value(0).toInt() == 1;
    pragma.finish();
    return on ? QString() : QStringLiteral("this SQLite cannot enforce foreign keys");
}

// Open's probe of the file and enforceForeignKeys on the driver's own
// handle: a statement through Qt's driver costs more in the driver than in
// SQLite, and the foreign keys are a setting of the handle. Returns the reason it failed, or
// "", with SQLite's result code in `code`.
QString probeHandle(sqlite3* handle, QStringConverter::Encoding& encoding, int& code) {
    for (const char* sql : {"SELECT count(*) FROM sqlite_schema", "PRAGMA encoding"}) {
        sqlite3_stmt* statement = nullptr;
        code = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
        if (code == SQLITE_OK)
            code = sqlite3_step(statement);
        if (code != SQLITE_ROW) {
            const QString reason =
                QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(handle)));
            sqlite3_finalize(statement);
            return reason;
        }
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (qstrcmp(sql, "PRAGMA encoding") == 0)
            encoding = qstrcmp(name, "UTF-16le") == 0   ? QStringConverter::Utf16LE
                       : qstrcmp(name, "UTF-16be") == 0 ? QStringConverter::Utf16BE
                                                        : QStringConverter::Utf8;
        sqlite3_finalize(statement);
    }
    code = SQLITE_OK;
    static const bool withoutForeignKeys = sqlite3_compileoption_used("OMIT_FOREIGN_KEY") ||
                                           sqlite3_compileoption_used("OMIT_TRIGGER");
    int on = 0;
    if (withoutForeignKeys ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &on) != SQLITE_OK || on != 1)
        return QStringLiteral("this SQLite cannot enforce foreign keys");
    return {};
}

// What the open needs to know of the file before the engine sees it. Asked
// of the file itself, opened without blocking: a read-only open by the
// engine would block on a pipe put in the file's place, where a read-write
// one fails at once.
struct OnDisk {
    // Without any write permission bit: opened read-only, also for root,
    // whom the system would let write it anyway.
    bool writeProtected = false;
    // In write-ahead-log mode: the header's write and read versions are 2.
    bool wal = false;
};

OnDisk onDisk(const QString& file) {
    OnDisk disk;
    if (file == u":memory:")
        return disk;
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return disk;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        disk.writeProtected = !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
        char versions[2];
        disk.wal =
            ::pread(fd, versions, sizeof versions, 18) == 2 && versions[0] == 2 && versions[1] == 2;
    }
    ::close(fd);
    return disk;
}

// A folder its owner write-protected (no write permission bit) is kept as it
// is by root too, as is one this process may not write.
bool folderWriteProtected(const QString& file) {
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    struct stat st;
    return ::stat(folder.constData(), &st) != 0 || !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ||
           ::access(folder.constData(), W_OK) != 0;
}

// The driver's handle is the system SQLite's, which this library links too.
sqlite3* handleOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

QString SqliteProvider::Missing() {
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return {};
    return QStringLiteral("The SQLite database driver (QSQLITE) is not installed");
}

void SqliteProvider::Prepare() {
    const QString probe = QStringLiteral("tolvane-driver");
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), probe);
    QSqlDatabase::removeDatabase(probe);
}

void SqliteProvider::Open(const ConnectionSettings& settings) {
    const QString file = settings.dataSource;
    // Qt would create a missing file; a mistyped path must not open as an
    // empty database.
    if (file != u":memory:" && !QFileInfo::exists(file))
        throw EDatabaseError(
            QStringLiteral("Cannot open database \"%1\": the file does not exist").arg(file));
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busyTimeout);
    const OnDisk disk = onDisk(file);
    const bool protectedFile = disk.writeProtected;
    const bool readOnly = settings.readOnly || protectedFile;
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    // Even read-only, SQLite writes a write-ahead-log database's -shm file,
    // and creates it and the -wal where they are missing; root's process is
    // let do both in a write-protected folder. So there the -shm is opened
    // read-only, as for a user who may not write it (the count's connection
    // in this process shares it as opened here), and an open that would have
    // to create either file is refused. "immutable" would read without them,
    // but from the database file alone, trusting that nothing writes it while
    // the connection stays open, which root or the folder's owner still may:
    // it would show wrong rows. "nolock" reads no such database at all.
    const bool readOnlyShm = readOnly && file != u":memory:" && folderWriteProtected(file);
    if (readOnlyShm && disk.wal) {
        QStringList missing;
        for (const char* suffix : {"-wal", "-shm"})
            if (!QFileInfo::exists(file + QLatin1String(suffix)))
                missing << QFileInfo(file).fileName() + QLatin1String(suffix);
        if (!missing.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Cannot open database \"%1\": it is in write-ahead-log mode, "
                               "which SQLite reads only with its -wal and -shm files beside it, "
                               "and %2 would have to be created in a write-protected folder "
                               "(make the folder writable, or switch the database to a "
                               "rollback journal with PRAGMA journal_mode=DELETE where it can "
                               "be written)")
                    .arg(file, missing.join(QStringLiteral(" and "))));
    }
    QString name = file;
    if (file != u":memory:") {
        // Named as a URI with mode rw or ro, the engine itself refuses to
        // create the file, so a file that vanishes after the check above
        // fails to open instead of opening as a new empty database.
        options += QStringLiteral(";QSQLITE_OPEN_URI");
        name = sqliteUri(file, readOnly, readOnlyShm);
    }
    QString reason;
    QSqlError failure;
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName());
        db.setDatabaseName(name);
        db.setConnectOptions(options);
        if (!db.open()) {
            reason = db.lastError().databaseText();
            failure = db.lastError();
        } else if (sqlite3* handle = handleOf(db)) {
            // In place of the driver's busy timeout, which sleeps with the
            // window frozen; from the open's first read of the file on.
            busyTimeout_ = settings.busyTimeout;
            sqlite3_busy_handler(handle, &SqliteProvider::onBusy, this);
            int code = SQLITE_OK;
            reason = probeHandle(handle, encoding, code);
            if (code != SQLITE_OK)
                failure = QSqlError(QStringLiteral("Unable to execute statement"), reason,
                                    QSqlError::StatementError, QString::number(code));
        } else {
            // SQLite reads the file only when asked to: ask now, so that a
            // file that is no database fails here and not at the first table.
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("SELECT count(*), (SELECT encoding FROM "
                                           "pragma_encoding) FROM sqlite_schema")) ||
                !probe.next()) {
                reason = probe.lastError().databaseText();
                failure = probe.lastError();
            } else {
                const QString name = probe.value(1).toString();
                encoding = name == u"UTF-16le"   ? QStringConverter::Utf16LE
                           : name == u"UTF-16be" ? QStringConverter::Utf16BE
                                                 : QStringConverter::Utf8;
            }
            probe.finish();
            if (reason.isEmpty())
                reason = enforceForeignKeys(db);
        }
        if (!reason.isEmpty())
            db.close();
    }
    if (!reason.isEmpty()) {
        QSqlDatabase::removeDatabase(ConnectionName());
        const EDatabaseError error(
            QStringLiteral("Cannot open database \"%1\": %2")
                .arg(file, WaitCancelled(failure) ? ReasonOf(failure) : reason),
            KindOf(failure), failure.nativeErrorCode());
        endBusyWait();
        throw error;
    }
    endBusyWait();
    handle_ = handleOf(Database());
    if (handle_) {
        // Otherwise a quoted name matching no column reads as a text: a
        // column another program dropped would show its own name as every
        // value. Our statements quote only names; values are bound.
        sqlite3_db_config(handle_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    }
    file_ = file;
    encoding_ = encoding;
    readOnly_ = readOnly;
    protectedFile_ = protectedFile;
    busyTimeout_ = settings.busyTimeout;
}

QString SqliteProvider::ReadOnlyReason() const {
    if (!readOnly_)
        return {};
    return protectedFile_ ? QStringLiteral("the file is write-protected")
                          : QStringLiteral("the connection was opened read-only");
}

SqlProvider::ReaderFactory SqliteProvider::Reader() const {
    if (file_ == u":memory:")
        return {};
    const QString options =
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout_);
    return [file = file_, options](const QString& name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(options);
        db.open();
        return db;
    };
}

} // namespace Data
