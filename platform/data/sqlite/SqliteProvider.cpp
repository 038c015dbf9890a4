// SPDX-License-Identifier: MIT
#include "SqliteProvider.h"

#include "Wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Data {
namespace {

// SQLite keeps process-wide memory figures behind one mutex taken on every
// allocation, by every connection on every thread; nothing here reads them.
// Only possible before SQLite starts, so while this library loads; where
// the process started SQLite earlier the figures stay on, and only cost.
[[maybe_unused]] const int kNoMemoryFigures = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// Fields show and edit a value through its text.
[[maybe_unused]] const bool kStoredTextReads =
    QMetaType::registerConverter<StoredText, QString>([](const StoredText& t) { return t.text; });

// The primary result code (the low byte of an extended one).
int primaryCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

EDatabaseError::Kind kindOfCode(int code) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EDatabaseError::Kind::Locked;
    case SQLITE_CONSTRAINT:
        return EDatabaseError::Kind::Constraint;
    case SQLITE_MISMATCH:
        return EDatabaseError::Kind::InvalidValue;
    case SQLITE_READONLY:
        return EDatabaseError::Kind::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return EDatabaseError::Kind::Damaged;
    default:
        return EDatabaseError::Kind::Other;
    }
}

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

bool isLocked(const QSqlError& error) {
    const int code = primaryCode(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// How long the window keeps painting between two tries for a lock: SQLite's
// own busy timeout sleeps as long or longer.
constexpr int kBusyTryMs = 5;

// Marks the error of a statement whose wait for a lock the user cancelled.
QString cancelledWait() {
    return QStringLiteral("The wait for the lock was cancelled");
}

// SQLite's own rule: the name in double quotes, a quote inside doubled.
QString standardQuoted(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

int displayWidthOf(TFieldType type, const QString& declared) {
    static const QRegularExpression length(QStringLiteral("\\(\\s*(\\d+)"));
    switch (type) {
    case ftString:
    case ftMemo: {
        const QRegularExpressionMatch match = length.match(declared);
        return match.hasMatch() ? std::clamp(match.captured(1).toInt(), 1, 255) : 20;
    }
    case ftInteger:
        return 10;
    case ftLargeint:
        return 15;
    case ftFloat:
    case ftBCD:
        return 12;
    case ftBoolean:
        return 5;
    case ftDate:
        return 10;
    case ftDateTime:
        return 19;
    case ftVariant:
        return 20;
    case ftBlob:
    case ftUnknown:
        break;
    }
    return 10;
}

// SQLite's substr() reads a text whole before it cuts it, overflow page by
// overflow page: a screen of 1 MB texts would read megabytes. Incremental
// blob I/O reads a value's first bytes by its rowid, and only the pages
// they sit on. It works on the driver's own connection (Debian's Qt driver
// links the system libsqlite3, so the handle is this library's), within the
// read the page statement holds open, so the start is of the same row.
class SqliteTextStarts : public TextStarts {
  public:
    SqliteTextStarts(QSqlDatabase db, const QString& database, const QString& table,
                     const TableSchema& schema, QList<bool> columns)
        : db_(std::move(db)), database_(database.toUtf8()), table_(table.toUtf8()),
          columns_(std::move(columns)), blobs_(columns_.size(), nullptr) {
        for (const ColumnSchema& column : schema.columns)
            names_.append(column.name.toUtf8());
    }
    ~SqliteTextStarts() override { Done(); }

    QList<bool> Columns() const override { return columns_; }

    QString Start(const QVariant& rowKey, int column, int chars, bool& whole) override {
        sqlite3* handle = handleOf(db_);
        sqlite3_blob*& blob = blobs_[column];
        const sqlite3_int64 row = rowKey.toLongLong();
        // Moving an open handle to the next row costs less than opening one.
        int rc = blob ? sqlite3_blob_reopen(blob, row)
                      : sqlite3_blob_open(handle, database_.constData(), table_.constData(),
                                          names_.at(column).constData(), row, 0, &blob);
        if (rc == SQLITE_OK) {
            const int bytes = sqlite3_blob_bytes(blob);
            // A character takes at most 4 bytes: that many hold `chars`
            // whole ones, whatever a cut through the last one leaves.
            const int wanted = int(std::min<qint64>(bytes, qint64(chars) * 4));
            QByteArray start(wanted, Qt::Uninitialized);
            rc = wanted > 0 ? sqlite3_blob_read(blob, start.data(), wanted, 0) : SQLITE_OK;
            if (rc == SQLITE_OK)
                return TextStartOf(start, wanted == bytes, chars, whole);
        }
        const QString reason = QString::fromUtf8(sqlite3_errmsg(handle));
        const int code = sqlite3_extended_errcode(handle);
        // A handle that failed to move is of no further use.
        sqlite3_blob_close(blob);
        blob = nullptr;
        throw EDatabaseError(
            QStringLiteral("Cannot read table \"%1\": %2").arg(QString::fromUtf8(table_), reason),
            kindOfCode(code), QString::number(code));
    }

    void Done() noexcept override {
        // An open handle would keep the read open, holding writers back.
        for (sqlite3_blob*& blob : blobs_) {
            sqlite3_blob_close(blob);
            blob = nullptr;
        }
    }

    static sqlite3* handleOf(const QSqlDatabase& db) {
        const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3* const*>(handle.constData());
    }

  private:
    QSqlDatabase db_;
    QByteArray database_;
    QByteArray table_;
    QList<QByteArray> names_;
    QList<bool> columns_;
    QList<sqlite3_blob*> blobs_;
};

// Reads the start of texts apart where the page statement can leave them
// out: the rows are found by their rowid, the columns are stored ones
// (a generated column has no value to open), and the file keeps its
// texts in UTF-8, as blob I/O hands them over.
std::unique_ptr<TextStarts> textStarts(const QSqlDatabase& db, const TableSchema& schema,
                                       const QString& database, const QString& table, bool utf8) {
    if (!utf8 || schema.kind != TableKind::Table || schema.paging != Paging::RowKey ||
        database.isEmpty() || !SqliteTextStarts::handleOf(db))
        return nullptr;
    QList<bool> columns(schema.columns.size(), false);
    bool any = false;
    for (int i = 0; i < schema.columns.size(); ++i)
        if (!schema.primaryKey.contains(i) && !schema.columns.at(i).generated)
            any = columns[i] = true;
    if (!any)
        return nullptr;
    return std::make_unique<SqliteTextStarts>(db, database, table, schema, std::move(columns));
}

int bindText(sqlite3_stmt* statement, int index, const QString& text, bool keep) {
    // SQLite takes a UTF-16 text's first character for a byte order mark
    // when it is one either way round, and drops it (or swaps the bytes of
    // the rest); in UTF-8 it is a character like any other.
    if (!text.isEmpty() && (text.front() == QChar(0xfeff) || text.front() == QChar(0xfffe))) {
        const QByteArray bytes = text.toUtf8();
        return sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()),
                                 SQLITE_TRANSIENT);
    }
    return sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * sizeof(QChar)),
                               keep ? SQLITE_STATIC : SQLITE_TRANSIENT);
}

// Each value reaches the file exactly as through Qt's driver: the same
// storage class for the same QVariant type, dates and times as its text;
// but a text keeps a leading byte order mark, which the driver drops.
// Texts and bytes are not copied: `value` outlives the statement's run.
int bind(sqlite3_stmt* statement, int index, const QVariant& value) {
    if (BoundAsNull(value))
        return sqlite3_bind_null(statement, index);
    // As the text it was read as, byte for byte: compared with the stored
    // value, it matches exactly that value.
    if (value.metaType() == QMetaType::fromType<StoredText>()) {
        const auto* stored = static_cast<const StoredText*>(value.constData());
        return sqlite3_bind_text(statement, index, stored->bytes.constData(),
                                 int(stored->bytes.size()), SQLITE_STATIC);
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(value.constData());
        return sqlite3_bind_blob(statement, index, bytes->constData(), int(bytes->size()),
                                 SQLITE_STATIC);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(statement, index, value.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::QDateTime:
        return bindText(statement, index, value.toDateTime().toString(Qt::ISODateWithMs), false);
    case QMetaType::QTime:
        return bindText(statement, index, value.toTime().toString(u"hh:mm:ss.zzz"), false);
    case QMetaType::QString:
        return bindText(statement, index, *static_cast<const QString*>(value.constData()), true);
    default:
        return bindText(statement, index, value.toString(), false);
    }
}

// Leaves a statement reset and unbound whichever way its run ends, so that
// it holds no lock and points at no value that is gone.
class Finished {
  public:
    explicit Finished(sqlite3_stmt* statement) : statement_(statement) {}
    ~Finished() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;

  private:
    sqlite3_stmt* statement_;
};

// A table whose statements run on the connection's own handle.
class SqliteTable : public NativeSqlTable {
  public:
    SqliteTable(SqliteProvider& provider, TableSchema schema, std::unique_ptr<TextStarts> starts,
                qint64 version)
        : NativeSqlTable(provider, std::move(schema), std::move(starts)), sqlite_(provider),
          version_(version) {}

    bool ColumnsChanged() override { return sqlite_.ChangedSince(Schema(), version_); }

  private:
    std::optional<QSqlError> run(const QString& sql, const QVariantList& values, bool page,
                                 QList<Record>& records) override {
        const bool utf8 = sqlite_.Utf8();
        const auto row = [&](sqlite3_stmt* statement) {
            records.append(rowRecord(
                [statement, utf8](int column) {
                    return SqliteProvider::ValueAt(statement, column, utf8);
                },
                page));
        };
        // By reference: a std::function holds that without allocating.
        return sqlite_.Run(sql, values, std::cref(row));
    }

    SqliteProvider& sqlite_;
    qint64 version_;
};

} // namespace

SqliteProvider::SqliteProvider() = default;

SqliteProvider::~SqliteProvider() {
    Close();
}

void SqliteProvider::Close() noexcept {
    endBusyWait();
    // Before the connection itself: SQLite keeps a handle open while any of
    // its statements is.
    for (sqlite3_stmt* statement : std::as_const(statements_))
        sqlite3_finalize(statement);
    statements_.clear();
    last_ = nullptr;
    lastSql_.clear();
    handle_ = nullptr;
    SqlProvider::Close();
}

QSqlError SqliteProvider::errorOf(int code) const {
    // The handle's extended code says more than the primary one a call returns.
    const int extended = sqlite3_extended_errcode(handle_);
    return QSqlError(busyCancelled_ && ((code & 0xff) == SQLITE_BUSY)
                         ? cancelledWait()
                         : QStringLiteral("Unable to fetch row"),
                     QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(handle_))),
                     QSqlError::StatementError,
                     QString::number((extended & 0xff) == (code & 0xff) ? extended : code));
}

sqlite3_stmt* SqliteProvider::prepared(const QString& sql, std::optional<QSqlError>& error) {
    if (last_ && sql == lastSql_)
        return last_;
    if (sqlite3_stmt* statement = statements_.value(sql)) {
        lastSql_ = sql;
        last_ = statement;
        return statement;
    }
    if (!handle_) {
        error = QSqlError(QStringLiteral("Unable to execute statement"),
                          QStringLiteral("The connection is not open"), QSqlError::ConnectionError);
        return nullptr;
    }
    if (statements_.size() >= SqlProvider::PreparedLimit) {
        for (sqlite3_stmt* kept : std::as_const(statements_))
            sqlite3_finalize(kept);
        statements_.clear();
        last_ = nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare16_v3(handle_, sql.utf16(), int(sql.size() * sizeof(QChar)),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) {
        error = errorOf(code);
        sqlite3_finalize(statement);
        return nullptr;
    }
    statements_.insert(sql, statement);
    lastSql_ = sql;
    last_ = statement;
    return statement;
}

void SqliteProvider::forget(const QString& sql) noexcept {
    if (sqlite3_stmt* statement = statements_.take(sql)) {
        if (statement == last_)
            last_ = nullptr;
        sqlite3_finalize(statement);
    }
}

int SqliteProvider::onBusy(void* provider, int tries) {
    return static_cast<SqliteProvider*>(provider)->busy(tries);
}

int SqliteProvider::busy(int tries) {
    if (tries == 0) {
        busySince_.start();
        if (busyWait_ && busyWait_->Cancelled())
            endBusyWait();
    }
    const qint64 left = busyTimeout_ - busySince_.elapsed();
    if (left <= 0)
        return 0; // given up: the statement fails as locked
    if (!busyWait_)
        busyWait_ = std::make_unique<Wait::Scope>(
            QStringLiteral("Waiting for the database, which another connection has locked…"));
    inBusyHandler_ = true;
    const bool going = busyWait_->Pump(-1, 0, int(std::min<qint64>(left, kBusyTryMs)));
    inBusyHandler_ = false;
    // A statement that gets the lock says nothing of it here: the wait is
    // over once the event loop runs again outside this handler, or a
    // statement of Run returns.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        if (!busyOver_) {
            busyOver_ = std::make_unique<QTimer>();
            busyOver_->setSingleShot(true);
            QObject::connect(busyOver_.get(), &QTimer::timeout, [this] {
                if (!inBusyHandler_)
                    endBusyWait();
            });
        }
        busyOver_->start(0);
    }
    if (!going) {
        busyCancelled_ = true;
        return 0;
    }
    return 1;
}

void SqliteProvider::endBusyWait() noexcept {
    if (busyOver_)
        busyOver_->stop();
    busyWait_.reset();
    busyCancelled_ = false;
}

std::optional<QSqlError> SqliteProvider::Run(const QString& sql, const QVariantList& values,
                                             const std::function<void(sqlite3_stmt*)>& row) {
    // The engine's busy handler must not run statements on its own handle:
    // one asked for by an event the wait handles is refused.
    if (inBusyHandler_)
        return QSqlError(QStringLiteral("Unable to execute statement"),
                         QStringLiteral("the connection is waiting for a lock another connection "
                                        "holds"),
                         QSqlError::StatementError, QString::number(SQLITE_MISUSE));
    endBusyWait();
    const struct WaitEnds {
        SqliteProvider* provider;
        ~WaitEnds() { provider->endBusyWait(); }
    } waitEnds{this};
    for (int attempt = 0;; ++attempt) {
        std::optional<QSqlError> error;
        sqlite3_stmt* statement = prepared(sql, error);
        if (!statement)
            return error;
        if (sqlite3_bind_parameter_count(statement) != values.size())
            return QSqlError(QStringLiteral("Parameter count mismatch"), QString(),
                             QSqlError::StatementError);
        int code = SQLITE_OK;
        {
            const Finished finished(statement);
            for (int i = 0; i < values.size() && code == SQLITE_OK; ++i)
                code = bind(statement, i + 1, values.at(i));
            if (code == SQLITE_OK)
                while ((code = sqlite3_step(statement)) == SQLITE_ROW)
                    row(statement);
            if (code == SQLITE_DONE)
                return {};
            error = errorOf(code);
        }
        // The schema changed more often than SQLite prepares again by itself.
        if ((code & 0xff) == SQLITE_SCHEMA && attempt == 0) {
            forget(sql);
            continue;
        }
        return error;
    }
}

QVariant SqliteProvider::ValueAt(sqlite3_stmt* statement, int column, bool utf8) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        // An empty blob is not NULL.
        return QVariant(size > 0 ? QByteArray(data, size) : EmptyBytes());
    }
    default: {
        if (utf8) {
            // ASCII reads the same whichever way it is decoded, without
            // SQLite translating it into a buffer of its own first.
            const auto* bytes =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            unsigned char high = 0;
            for (int i = 0; i < size; ++i)
                high |= static_cast<unsigned char>(bytes[i]);
            if (high < 0x80)
                return QVariant(size > 0 ? QString::fromLatin1(bytes, size) : QStringLiteral(""));
            // UTF-8 decoded here goes back byte for byte, a leading byte
            // order mark included; SQLite's decoding of it may not.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            QString text = decoder(QByteArrayView(bytes, size));
            if (!decoder.hasError())
                return QVariant(std::move(text));
            // No characters stand for these bytes: they read as SQLite (and
            // Qt's driver) decode them, and are kept to find the row by.
            StoredText stored{QString(), QByteArray(bytes, size)};
            const auto* chars = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
            stored.text = QString(chars, sqlite3_column_bytes16(statement, column) /
                                             qsizetype(sizeof(QChar)));
            return QVariant::fromValue(std::move(stored));
        }
        const auto* text = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
        const int bytes = sqlite3_column_bytes16(statement, column);
        return QVariant(bytes > 0 ? QString(text, bytes / qsizetype(sizeof(QChar)))
                                  : QStringLiteral(""));
    }
    }
}

bool SqliteProvider::ReadsAsTime(const QString& text) {
    // A private in-memory database for each thread that asks: the question
    // needs no file, and the statement stays prepared between values.
    struct Engine {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        Engine() {
            if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY,
                                nullptr) == SQLITE_OK)
                sqlite3_prepare_v2(db,
                                   "SELECT julianday(?1) IS NOT NULL "
                                   "OR julianday(?1, 'unixepoch') IS NOT NULL",
                                   -1, &statement, nullptr);
        }
        ~Engine() {
            sqlite3_finalize(statement);
            sqlite3_close(db);
        }
    };
    thread_local Engine engine;
    const auto failed = [&] {
        return EDatabaseError(
            QStringLiteral("Cannot check the date or time value: %1")
                .arg(engine.db ? QString::fromUtf8(sqlite3_errmsg(engine.db))
                               : QStringLiteral("SQLite could not open a database in memory")));
    };
    if (!engine.statement)
        throw failed();
    Finished finished(engine.statement);
    if (bindText(engine.statement, 1, text, true) != SQLITE_OK ||
        sqlite3_step(engine.statement) != SQLITE_ROW)
        throw failed();
    return sqlite3_column_int(engine.statement, 0) != 0;
}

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

SqlDialect SqliteProvider::DialectFor(const QSqlDriver* driver,
                                      QStringConverter::Encoding encoding) {
    SqlDialect dialect;
    // Qt's SQLite driver passes through names that look quoted already (a
    // double quote at either end, or brackets) and would split a table name
    // at its dots; those are quoted by SQLite's own rule instead, so every
    // name reaches a statement as exactly one identifier.
    dialect.quote = [driver](const QString& name) {
        const QString standard = standardQuoted(name);
        if (!driver)
            return standard;
        const QString escaped = driver->escapeIdentifier(name, QSqlDriver::FieldName);
        return escaped == standard ? escaped : standard;
    };
    dialect.nullSafeEquals = QStringLiteral(" IS ?");
    dialect.returning = QStringLiteral(" RETURNING ");
    // Takes the write lock up front, so a locked database is waited for
    // (busy timeout) in one place.
    dialect.beginWrite = QStringLiteral("BEGIN IMMEDIATE");
    // substr() of a text stops at a NUL character; of its bytes it does not.
    dialect.textStartBytes = [](const QString& column, int bytes) {
        return QStringLiteral(
                   "CASE WHEN typeof(%1) = 'text' THEN substr(CAST(%1 AS BLOB), 1, %2) ELSE %1 END")
            .arg(column)
            .arg(bytes);
    };
    dialect.textEncoding = encoding;
    // typeof() reads a value's type from the row's header, never the value.
    dialect.textLeftOut = [](const QString& column) {
        return QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN NULL ELSE %1 END").arg(column);
    };
    dialect.isText = [](const QString& column) {
        return QStringLiteral("typeof(%1) = 'text'").arg(column);
    };
    dialect.integerRowKey = true;
    return dialect;
}

SqlDialect SqliteProvider::Dialect() const {
    return DialectFor(Database().driver(), encoding_);
}

// A field's kind follows the declared type only where the type's name (its
// words, leaving out a size in brackets and SIGNED / UNSIGNED) is one users
// write for that kind: INTEGER, BIGINT, INT8 and BIG INT are 64-bit; INT,
// SMALLINT, TINYINT, MEDIUMINT, INT2 and INT4 integers; REAL, DOUBLE
// [PRECISION], FLOAT, NUMERIC and DECIMAL floating point; TEXT, CHAR,
// VARCHAR and their NCHAR / CHARACTER forms text, CLOB a memo; BLOB bytes;
// BOOLEAN or BOOL; DATE; DATETIME or TIMESTAMP. Any other declared type
// (none, INTEGER_OR_TEXT, POINT, ...) gives a text field whose values SQLite
// stores under its own affinity rules, except ANY in a STRICT table, which
// keeps each value as given: there a typed number is stored as a number.
TFieldType SqliteProvider::FieldTypeOf(const QString& declared, bool strict) {
    QString type = declared.toUpper();
    const qsizetype bracket = type.indexOf(u'(');
    if (bracket >= 0)
        type.truncate(bracket);
    // MySQL-style schemas add SIGNED / UNSIGNED to a type name: the same kind.
    QStringList words = type.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.size() > 1)
        words.removeIf(
            [](const QString& word) { return word == u"UNSIGNED" || word == u"SIGNED"; });
    type = words.join(u' ');
    static const QHash<QString, TFieldType> kinds = {
        {QStringLiteral("INTEGER"), ftLargeint},
        {QStringLiteral("BIGINT"), ftLargeint},
        {QStringLiteral("INT8"), ftLargeint},
        {QStringLiteral("BIG INT"), ftLargeint},
        {QStringLiteral("INT"), ftInteger},
        {QStringLiteral("SMALLINT"), ftInteger},
        {QStringLiteral("TINYINT"), ftInteger},
        {QStringLiteral("MEDIUMINT"), ftInteger},
        {QStringLiteral("INT2"), ftInteger},
        {QStringLiteral("INT4"), ftInteger},
        {QStringLiteral("REAL"), ftFloat},
        {QStringLiteral("DOUBLE"), ftFloat},
        {QStringLiteral("DOUBLE PRECISION"), ftFloat},
        {QStringLiteral("FLOAT"), ftFloat},
        {QStringLiteral("NUMERIC"), ftFloat},
        {QStringLiteral("DECIMAL"), ftFloat},
        {QStringLiteral("TEXT"), ftString},
        {QStringLiteral("CHAR"), ftString},
        {QStringLiteral("VARCHAR"), ftString},
        {QStringLiteral("NCHAR"), ftString},
        {QStringLiteral("NVARCHAR"), ftString},
        {QStringLiteral("CHARACTER"), ftString},
        {QStringLiteral("VARYING CHARACTER"), ftString},
        {QStringLiteral("NATIVE CHARACTER"), ftString},
        {QStringLiteral("CLOB"), ftMemo},
        {QStringLiteral("BLOB"), ftBlob},
        {QStringLiteral("BOOLEAN"), ftBoolean},
        {QStringLiteral("BOOL"), ftBoolean},
        {QStringLiteral("DATE"), ftDate},
        {QStringLiteral("DATETIME"), ftDateTime},
        {QStringLiteral("TIMESTAMP"), ftDateTime},
    };
    if (strict && type == u"ANY")
        return ftVariant;
    return kinds.value(type, ftString);
}

// A statement of Run carries the mark; one through Qt's driver fails while
// its wait is still the current one.
bool SqliteProvider::WaitCancelled(const QSqlError& error) const {
    return isLocked(error) && (error.driverText() == cancelledWait() || busyCancelled_);
}

EDatabaseError::Kind SqliteProvider::KindOf(const QSqlError& error) const {
    if (WaitCancelled(error))
        return EDatabaseError::Kind::Cancelled;
    return kindOfCode(error.nativeErrorCode().toInt());
}

QString SqliteProvider::ReasonOf(const QSqlError& error) const {
    if (WaitCancelled(error))
        return QStringLiteral("the wait for the database, which another connection has locked, "
                              "was cancelled; nothing was changed");
    if (isLocked(error))
        return QStringLiteral("the database is locked by another connection (waited %1 ms); try "
                              "again once it is free")
            .arg(busyTimeout_);
    return error.databaseText();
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
        } else {
            // In place of the driver's busy timeout, which sleeps with the
            // window frozen; from the open's first read of the file on.
            busyTimeout_ = settings.busyTimeout;
            if (sqlite3* opened = SqliteTextStarts::handleOf(db))
                sqlite3_busy_handler(opened, &SqliteProvider::onBusy, this);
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
    // The driver's handle is the system SQLite's, which this library links too.
    const QVariant handle = Database().driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        handle_ = *static_cast<sqlite3* const*>(handle.constData());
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

std::optional<SqliteProvider::StoredTable> SqliteProvider::readTable(const QString& name) {
    QSqlDatabase db = Database();
    StoredTable stored;
    TableSchema& schema = stored.schema;
    schema.name = name;

    // The kind of table and its columns, in one statement, with the version
    // of the schema they were read at. Only the main database's schema can
    // be changed by another program: temp is this connection's own.
    QString kind;
    bool withoutRowid = false;
    {
        QSqlQuery info(db);
        info.setForwardOnly(true);
        info.prepare(QStringLiteral(
            "SELECT l.type, l.wr, x.name, x.type, x.\"notnull\", x.dflt_value, x.pk, x.hidden, "
            "l.strict, l.schema, l.name, (SELECT schema_version FROM pragma_schema_version) "
            "FROM (SELECT type, wr, strict, schema, name FROM pragma_table_list(?) LIMIT 1) AS l, "
            "pragma_table_xinfo(?) AS x ORDER BY x.cid"));
        info.bindValue(0, name);
        info.bindValue(1, name);
        if (!info.exec())
            throw EDatabaseError(
                QStringLiteral("Cannot open table \"%1\": %2").arg(name, info.lastError().text()),
                KindOf(info.lastError()), info.lastError().nativeErrorCode());
        QList<std::pair<int, int>> keyParts; // (position in key, column)
        while (info.next()) {
            kind = info.value(0).toString();
            withoutRowid = info.value(1).toInt() != 0;
            stored.database = info.value(9).toString();
            stored.resolvedName = info.value(10).toString();
            stored.version = info.value(11).toLongLong();
            const bool strict = info.value(8).toInt() != 0;
            const int hidden = info.value(7).toInt();
            if (hidden == 1) // a virtual table's hidden column
                continue;
            ColumnSchema column;
            column.name = info.value(2).toString();
            column.declaredType = info.value(3).toString();
            column.notNull = info.value(4).toInt() != 0;
            column.hasDefault = !info.isNull(5);
            column.generated = hidden >= 2;
            column.fieldType = FieldTypeOf(column.declaredType, strict);
            column.displayWidth = displayWidthOf(column.fieldType, column.declaredType);
            if (const int pk = info.value(6).toInt(); pk > 0)
                keyParts.append({pk, int(schema.columns.size())});
            schema.columns.append(column);
        }
        if (kind.isEmpty())
            return std::nullopt;
        std::sort(keyParts.begin(), keyParts.end());
        for (const auto& part : keyParts)
            schema.primaryKey.append(part.second);
    }
    if (schema.columns.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Cannot open table \"%1\": it has no columns").arg(name));

    schema.kind = kind == u"view"      ? TableKind::View
                  : kind == u"virtual" ? TableKind::Virtual
                                       : TableKind::Table;
    // The rowid is reachable under the first of its names no column takes.
    QStringList lowerNames;
    for (const ColumnSchema& column : schema.columns)
        lowerNames.append(column.name.toLower());
    if (schema.kind != TableKind::View && !withoutRowid)
        for (const char* alias : {"rowid", "oid", "_rowid_"})
            if (!lowerNames.contains(QLatin1String(alias))) {
                schema.rowKey = QLatin1String(alias);
                break;
            }
    // An INTEGER PRIMARY KEY is the rowid itself: SQLite fills it.
    if (!schema.rowKey.isEmpty() && schema.primaryKey.size() == 1) {
        ColumnSchema& key = schema.columns[schema.primaryKey.front()];
        key.autoIncrement = key.declaredType.compare(u"INTEGER", Qt::CaseInsensitive) == 0;
    }
    schema.paging = !schema.rowKey.isEmpty()                       ? Paging::RowKey
                    : withoutRowid && !schema.primaryKey.isEmpty() ? Paging::PrimaryKey
                                                                   : Paging::Position;
    schema.location = !schema.primaryKey.isEmpty() ? RowLocation::PrimaryKey
                      : !schema.rowKey.isEmpty()   ? RowLocation::RowKey
                                                   : RowLocation::AllValues;
    if (readOnly_)
        schema.readOnlyReason = ReadOnlyReason();
    else if (schema.kind == TableKind::View)
        schema.readOnlyReason = QStringLiteral("\"%1\" is a view").arg(name);
    else if (schema.kind == TableKind::Virtual)
        schema.readOnlyReason = QStringLiteral("\"%1\" is a virtual table").arg(name);
    return stored;
}

std::optional<qint64> SqliteProvider::schemaVersion() {
    std::optional<qint64> version;
    std::optional<QSqlError> error =
        Run(QStringLiteral("PRAGMA schema_version"), {},
            [&version](sqlite3_stmt* statement) { version = sqlite3_column_int64(statement, 0); });
    if (error)
        throw EDatabaseError(
            QStringLiteral("Cannot read the database's schema: %1").arg(ReasonOf(*error)),
            KindOf(*error), error->nativeErrorCode());
    return version;
}

bool SqliteProvider::ChangedSince(const TableSchema& schema, qint64& version) {
    const std::optional<qint64> now = schemaVersion();
    if (!now || *now == version)
        return false;
    // Any change of any table moves the version: only this one's matters.
    const std::optional<StoredTable> stored = readTable(schema.name);
    if (!stored || stored->schema != schema)
        return true;
    version = stored->version;
    return false;
}

std::unique_ptr<TableAccess> SqliteProvider::OpenTable(const QString& name) {
    std::optional<StoredTable> stored = readTable(name);
    if (!stored)
        throw EDatabaseError(QStringLiteral("Cannot open table \"%1\": no such table").arg(name));
    std::unique_ptr<TextStarts> starts =
        textStarts(Database(), stored->schema, stored->database, stored->resolvedName,
                   encoding_ == QStringConverter::Utf8);
    if (!handle_)
        return std::make_unique<SqlTable>(*this, std::move(stored->schema), std::move(starts));
    return std::make_unique<SqliteTable>(*this, std::move(stored->schema), std::move(starts),
                                         stored->version);
}

} // namespace Data
