// SPDX-License-Identifier: MIT
#pragma once

#include "ConnectionString.h"
#include "SqlProvider.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QSqlDriver;
class QTimer;
namespace Wait {
class Scope;
}
struct sqlite3;
struct sqlite3_stmt;

namespace Data {

// A text whose characters do not give its stored bytes back (they are no
// UTF-8): the characters as SQLite reads them, to show and edit, and the
// bytes, which are what finds the row again. Reads as its characters
// through QVariant::toString().
struct StoredText {
    QString text;
    QByteArray bytes;
    bool operator==(const StoredText&) const = default;
};

// SQLite through Qt's QSQLITE driver: one file (or ":memory:") per
// connection. Everything that is SQLite's own lives here: its open options,
// its schema tables, its row identifier, its quoting rule, its error codes.
// The members are defined by job: SqliteOpen.cpp, SqliteSchema.cpp,
// SqliteDialect.cpp, SqliteErrors.cpp and SqliteStatements.cpp (the handle's
// own statements); the connection's life and its tables in SqliteProvider.cpp.
class SqliteProvider : public SqlProvider {
  public:
    static constexpr const char* ProviderName = ConnString::SQLite;
    // Why SQLite cannot be used here (Qt's driver is missing), or empty.
    static QString Missing();
    // Loads Qt's driver plugin.
    static void Prepare();

    SqliteProvider();
    ~SqliteProvider() override;

    QString Name() const override { return QString::fromLatin1(ProviderName); }
    void Open(const ConnectionSettings& settings) override;
    void Close() noexcept override;
    QString ReadOnlyReason() const override;
    std::unique_ptr<TableAccess> OpenTable(const QString& name) override;

    SqlDialect Dialect() const override;
    EDatabaseError::Kind KindOf(const QSqlError& error) const override;
    // `error` ended a wait for a lock that the user cancelled.
    bool WaitCancelled(const QSqlError& error) const;
    QString ReasonOf(const QSqlError& error) const override;
    ReaderFactory Reader() const override;

    // The dialect, quoting through `driver` where it quotes by SQLite's rule
    // (null: by that rule alone), for a file keeping its texts in `encoding`.
    static SqlDialect DialectFor(const QSqlDriver* driver,
                                 QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // The field type a declared column type gives (`strict`: in a STRICT table).
    static TFieldType FieldTypeOf(const QString& declared, bool strict);
    // Whether SQLite's date and time functions read `text` as a time: a date
    // or time text, or a number as a Julian day or (with 'unixepoch') as Unix
    // time. Asked of the engine, whose reading rules no parser here matches.
    static bool ReadsAsTime(const QString& text);

    // A table's reads and writes go to the connection's own SQLite handle,
    // past Qt's driver, which describes the result columns again and copies
    // every row into its cache on each run. `sql` stays prepared until the
    // connection closes and is reset once run, so it holds no lock. `row` is
    // called for each row the statement hands back. Returns the error as
    // Qt's driver words it, if any.
    std::optional<QSqlError> Run(const QString& sql, const QVariantList& values,
                                 const std::function<void(sqlite3_stmt*)>& row);
    // A column of the current row as Qt's driver reads it, NULL invalid,
    // except that a text of a UTF-8 file (`utf8`) whose bytes are no UTF-8
    // comes as a StoredText, which statements bind as those bytes.
    static QVariant ValueAt(sqlite3_stmt* statement, int column, bool utf8 = false);
    bool Utf8() const { return encoding_ == QStringConverter::Utf8; }

    // Whether `schema`, read at the main database's schema `version`, is no
    // longer the table's: only when the version moved is the table read
    // again, and when it is still the same, `version` moves on. Needs the
    // handle (Run).
    bool ChangedSince(const TableSchema& schema, qint64& version);

  private:
    struct StoredTable {
        TableSchema schema;
        QString database;     // "main", "temp" or an attached one
        QString resolvedName; // as the schema spells it
        qint64 version = 0;   // the main database's schema version it was read at
    };
    // Nothing when there is no such table.
    std::optional<StoredTable> readTable(const QString& name);
    // The rows `sql` hands back, each value as ValueAt reads it; raises
    // "Cannot open table" for `table` when it fails.
    QList<QVariantList> rowsOf(const QString& sql, const QString& table);
    std::optional<qint64> schemaVersion();

    // SQLite's busy handler: instead of sleeping between its tries for a
    // lock another connection holds, the window keeps painting (Wait::Scope)
    // until Busy Timeout has passed or the user cancels.
    static int onBusy(void* provider, int tries);
    int busy(int tries);
    // The lock is had, or given up: the wait's cursor and box go.
    void endBusyWait() noexcept;

    sqlite3_stmt* prepared(const QString& sql, std::optional<QSqlError>& error);
    void forget(const QString& sql) noexcept;
    QSqlError errorOf(int code) const;

    sqlite3* handle_ = nullptr;
    QHash<QString, sqlite3_stmt*> statements_;
    // The statement run last, found again without hashing its text: posts
    // in a row run the same one. The text is held, so it stays the same.
    QString lastSql_;
    sqlite3_stmt* last_ = nullptr;
    QString file_;
    QStringConverter::Encoding encoding_ = QStringConverter::Utf8;
    bool readOnly_ = false;
    bool protectedFile_ = false;
    int busyTimeout_ = 5000;
    // The wait for a lock, from the first try that found it held until a
    // statement on the handle returns or the event loop runs again.
    std::unique_ptr<Wait::Scope> busyWait_;
    QElapsedTimer busySince_;
    std::unique_ptr<QTimer> busyOver_;
    bool inBusyHandler_ = false;
    // The user cancelled the wait the failing statement was in.
    bool busyCancelled_ = false;
};

} // namespace Data
