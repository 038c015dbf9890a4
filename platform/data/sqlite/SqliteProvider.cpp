// SPDX-License-Identifier: MIT
#include "SqliteProvider.h"

#include "SqliteTextStarts.h"
#include "Wait.h"

#include <QTimer>

#include <sqlite3.h>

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

std::unique_ptr<TableAccess> SqliteProvider::OpenTable(const QString& name) {
    std::optional<StoredTable> stored = readTable(name);
    if (!stored)
        throw EDatabaseError(QStringLiteral("Cannot open table \"%1\": no such table").arg(name));
    std::unique_ptr<TextStarts> starts =
        SqliteTextStartsFor(Database(), stored->schema, stored->database, stored->resolvedName,
                            encoding_ == QStringConverter::Utf8);
    if (!handle_)
        return std::make_unique<SqlTable>(*this, std::move(stored->schema), std::move(starts));
    return std::make_unique<SqliteTable>(*this, std::move(stored->schema), std::move(starts),
                                         stored->version);
}

} // namespace Data
