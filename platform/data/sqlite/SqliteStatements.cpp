// SPDX-License-Identifier: MIT
#include "SqliteErrors.h"
#include "SqliteProvider.h"

#include <QDateTime>
#include <QStringDecoder>
#include <sqlite3.h>

namespace Data {
namespace {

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

} // namespace

QSqlError SqliteProvider::errorOf(int code) const {
    // The handle's extended code says more than the primary one a call returns.
    const int extended = sqlite3_extended_errcode(handle_);
    return QSqlError(busyCancelled_ && ((code & 0xff) == SQLITE_BUSY)
                         ? SqliteCancelledWait()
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

} // namespace Data
