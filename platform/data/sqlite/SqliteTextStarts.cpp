// SPDX-License-Identifier: MIT
#include "SqliteTextStarts.h"
#include "SqliteErrors.h"

#include <QSqlDriver>
#include <algorithm>
#include <sqlite3.h>

namespace Data {
namespace {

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
        sqlite3_blob*& blob = blobs_[column];
        const sqlite3_int64 row = rowKey.toLongLong();
        // Moving an open handle to the next row costs less than opening one.
        int rc = blob ? sqlite3_blob_reopen(blob, row)
                      : sqlite3_blob_open(handleOf(db_), database_.constData(), table_.constData(),
                                          names_.at(column).constData(), row, 0, &blob);
        if (rc == SQLITE_OK) {
            const int bytes = sqlite3_blob_bytes(blob);
            // A character takes at most 4 bytes: that many hold `chars`
            // whole ones, whatever a cut through the last one leaves.
            const int wanted = int(std::min<qint64>(bytes, qint64(chars) * 4));
            // Into the same buffer for every row: a page reads many.
            start_.resize(wanted);
            rc = wanted > 0 ? sqlite3_blob_read(blob, start_.data(), wanted, 0) : SQLITE_OK;
            if (rc == SQLITE_OK)
                return TextStartOf(start_, wanted == bytes, chars, whole);
        }
        sqlite3* handle = handleOf(db_);
        const QString reason = QString::fromUtf8(sqlite3_errmsg(handle));
        const int code = sqlite3_extended_errcode(handle);
        // A handle that failed to move is of no further use.
        sqlite3_blob_close(blob);
        blob = nullptr;
        throw EDatabaseError(
            QStringLiteral("Cannot read table \"%1\": %2").arg(QString::fromUtf8(table_), reason),
            SqliteErrorKind(code), QString::number(code));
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
    QByteArray start_;
};

} // namespace

std::unique_ptr<TextStarts> SqliteTextStartsFor(const QSqlDatabase& db, const TableSchema& schema,
                                                const QString& database, const QString& table,
                                                bool utf8) {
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

} // namespace Data
