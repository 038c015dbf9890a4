// SPDX-License-Identifier: MIT
#pragma once

#include "Exception.h"
#include "Record.h"
#include "TableSchema.h"

#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Data {

// What a connection string asks of the engine once its common keys are read.
struct ConnectionSettings {
    QString dataSource;
    bool readOnly = false;
    QString userId;
    QString password;
    // How long a statement waits for a database another connection holds.
    int busyTimeout = 5000;
    // The provider's own keys (see Provider::Keys), by lower-case key.
    QHash<QString, QString> options;
};

using CancelFlag = std::shared_ptr<std::atomic_bool>;

// What a count by key passes on its way: the key of every Spacing-th
// record, keys[i] that of record number (i + 1) * Spacing. A jump reads
// from the nearest of them instead of skipping every record before it.
struct RecordMarks {
    static constexpr qint64 Spacing = 4096;
    std::vector<QVariantList> keys;
};

// One table opened through a provider: its schema and the operations a
// dataset needs, in the dataset's terms (records, windows, keys), never in
// an engine's. Every failure raises EDatabaseError with a kind.
class TableAccess {
  public:
    explicit TableAccess(TableSchema schema) : schema_(std::move(schema)) {}
    TableAccess(const TableAccess&) = delete;
    TableAccess& operator=(const TableAccess&) = delete;
    virtual ~TableAccess() = default;

    const TableSchema& Schema() const { return schema_; }
    // False while the schema leaves what only writing needs (NOT NULL,
    // defaults, generated columns, the rights on each column) to Describe,
    // for a provider whose engine tells it dearly.
    virtual bool Described() const { return true; }
    // Completes the schema; raises EDatabaseError.
    virtual void Describe() {}

    // Up to `limit` records, in the table's order; `anchor` for After and
    // Before (After skips the first `offset` records after the anchor).
    // Reading leaves nothing open on the engine between calls.
    virtual QList<Record> Fetch(Data::Fetch how, const Record* anchor, qint64 offset,
                                int limit) = 0;
    // The row `record` was read from, as stored now; nothing when it is gone;
    // `record` itself when its key matches several rows alike.
    virtual std::optional<Record> Locate(const Record& record) = 0;
    // Each write changes exactly one row or nothing, and returns the row as
    // stored. Update and Delete find the row by its key plus the original
    // values of what they change: when another writer got there first they
    // raise with Kind::Conflict and change nothing.
    virtual Record Insert(const Record& values, const QList<int>& columns) = 0;
    virtual Record Update(const Record& original, const Record& values,
                          const QList<int>& changed) = 0;
    virtual void Delete(const Record& original) = 0;

    // The number of rows, now.
    virtual qint64 Count() = 0;
    // For a table paged by one integer key: its least and greatest key;
    // nothing for any other table, or one without rows. Where a record
    // stands in a table whose count is not in yet is told from it.
    virtual std::optional<std::pair<qint64, qint64>> KeyRange() { return {}; }
    // For such a table, the rows whose key lies strictly between `after`
    // and `before` (`after` empty: from the first row); -1 for any other.
    virtual qint64 CountBetween(const QVariantList& after, const QVariantList& before) {
        (void)after;
        (void)before;
        return -1;
    }
    // The table as the engine has it now differs from Schema(): another
    // program changed its columns (or dropped it). Cheap while nothing
    // changed; false where the engine cannot tell.
    virtual bool ColumnsChanged() { return false; }
    // Counts without holding up the caller, once the events already posted
    // (the first paint) are handled; `done` runs on the caller's thread with
    // the count (or -1 when it could not be made) and the marks it passed,
    // unless `cancel` was set or `receiver` is gone by then.
    virtual void StartCount(CancelFlag cancel, QObject* receiver,
                            std::function<void(qint64, RecordMarks)> done) = 0;

  protected:
    TableSchema& SchemaToDescribe() { return schema_; }

  private:
    TableSchema schema_;
};

// One engine behind a connection: opening it, and opening its tables.
class Provider {
  public:
    Provider() = default;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    virtual ~Provider() = default;

    // As the connection string's Provider key names it.
    virtual QString Name() const = 0;
    // Lower-case connection-string keys of this provider beyond the common
    // ones; they reach Open in ConnectionSettings::options.
    virtual QStringList Keys() const { return {}; }

    // What the login dialog names as the database for `settings`: the
    // file by default.
    virtual QString LoginName(const ConnectionSettings& settings) const {
        return settings.dataSource;
    }
    // Whether a database file whose first page is `firstPage` opens only
    // with its password, so that the login prompt asks for it.
    virtual bool AsksPassword(QByteArrayView firstPage) const {
        (void)firstPage;
        return false;
    }

    // Raises EDatabaseError saying why, never with the password.
    virtual void Open(const ConnectionSettings& settings) = 0;
    // Never raises; tables opened through it must be gone first.
    virtual void Close() noexcept = 0;
    virtual bool IsOpen() const = 0;
    // Empty when the open database can be written; otherwise why not (asked
    // for read-only, a write-protected file, an engine read only here).
    virtual QString ReadOnlyReason() const = 0;
    // What opening did that the user should hear of; empty when nothing.
    virtual QString Notice() const { return {}; }

    // Reads the table's schema; raises when there is no such table.
    virtual std::unique_ptr<TableAccess> OpenTable(const QString& name) = 0;

    // How a provider whose connection broke under it gets what it needs to
    // open again: the settings it opened with, the password asked for anew
    // unless it was kept. False when the user cancels.
    using Relogin = std::function<bool(ConnectionSettings&)>;
    void SetRelogin(Relogin relogin) { relogin_ = std::move(relogin); }

  protected:
    Relogin relogin_;
};

// The provider a Provider key names (case-insensitive; empty: the default
// one), or null when there is none of that name. A provider in a library of
// its own loads it here, the first time; raises EDatabaseError with
// ProviderMissing's reason when it cannot.
std::unique_ptr<Provider> CreateProvider(const QString& name);
// Loads what the provider of that name needs before its first open (its
// driver), so that it loads with the application and not on the way to the
// first table shown. Only for a provider that is not missing. Nothing for a
// provider in a library of its own, which loads when a connection names it.
void PrepareProvider(const QString& name);
// Names of the providers there are, for messages.
QStringList ProviderNames();
// Why the provider of that name cannot work on this system (its driver or
// its library is not installed, or does not load), or empty when it can.
// Loads a provider's own library, like CreateProvider.
QString ProviderMissing(const QString& name);

} // namespace Data
