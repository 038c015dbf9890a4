// SPDX-License-Identifier: MIT
#pragma once

#include "ADOConnection.h"
#include "ADOTable.h"
#include "DataSet.h"
#include "DataSource.h"

#include <functional>

#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <memory>
#include <optional>

struct sqlite3;

// A database file in a temporary folder, and a connection of the test's own
// to it through the SQLite C API: to build tables, to check what the file
// holds, and to write or lock concurrently. Failures throw with SQLite's text.
class TestDb {
  public:
    explicit TestDb(const QString& fileName = QStringLiteral("test.db"));
    ~TestDb();
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    QString path() const { return path_; }
    QString folder() const { return dir_.path(); }
    // "Provider=SQLite;Data Source=<path>" plus `extra` pairs.
    QString connectionString(const QString& extra = {}) const;

    void exec(const QString& sql, const QVariantList& values = {});
    // Every row of a query; NULL is an invalid QVariant.
    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {});
    QVariant value(const QString& sql, const QVariantList& values = {});
    // Rows the test's own connection changed with its last statement.
    int changes() const;
    // The last error of the test's own connection.
    QString lastError() const;
    // Tries one statement and returns SQLite's result code (0 = done).
    int tryExec(const QString& sql);

    // A table of `count` rows: id INTEGER PRIMARY KEY, name TEXT, qty INTEGER.
    void fillNumbers(const QString& table, int count);

    sqlite3* handle() const { return db_; }

  private:
    QTemporaryDir dir_;
    QString path_;
    sqlite3* db_ = nullptr;
};

// Counts the rows a connection's statements produce, through SQLite's
// tracing: what a dataset really read, not what it says it read.
class RowCounter {
  public:
    explicit RowCounter(sqlite3* db);
    ~RowCounter();
    long long rows() const { return rows_; }
    long long statements() const { return statements_; }
    void reset() { rows_ = statements_ = 0; }

  private:
    static int callback(unsigned type, void* context, void* p, void* x);
    sqlite3* db_;
    long long rows_ = 0;
    long long statements_ = 0;
};

// Virtual-machine steps the connection's prepared statements have run since
// last asked: what a read costs, skipped rows included.
long long takeVmSteps(sqlite3* db);

// Database pages the connection read from the file since last asked: what
// reading a long value costs, page by page.
long long takePagesRead(sqlite3* db);

// The SQLite handle behind a connection of the platform.
sqlite3* handleOf(class TADOConnection* connection);

// A data-aware view that writes down every notification it hears.
class RecordingLink : public TDataLink {
  public:
    QStringList events;
    std::function<void()> onUpdateData;
    void ActiveChanged() override { events << QStringLiteral("active"); }
    void DataSetChanged() override { events << QStringLiteral("changed"); }
    void DataSetScrolled(int distance) override {
        events << QStringLiteral("scrolled %1").arg(distance);
    }
    void RecordChanged(TField* field) override {
        events << QStringLiteral("record %1").arg(field ? field->FieldName() : QStringLiteral("*"));
    }
    void EditingChanged() override { events << QStringLiteral("editing"); }
    void UpdateData() override {
        events << QStringLiteral("update");
        if (onUpdateData)
            onUpdateData();
    }
    void RecordCountChanged() override { events << QStringLiteral("count"); }
    QStringList take() { return std::exchange(events, {}); }
};

// A link showing `buffers` records of `table` through a data source of its
// own, as a grid of that many rows would.
struct Shown {
    TDataSource source{nullptr};
    RecordingLink link;
    Shown(TADOTable& table, int buffers) {
        source.SetDataSet(&table);
        link.SetBufferCount(buffers);
        link.SetDataSource(&source);
    }
};

// Runs the event loop until the dataset knows its record count (the count
// is made on a worker thread); false if it did not come within a minute.
bool waitForRecordCount(TDataSet* dataSet);

// A connection without login prompt and a table on it, opened unless told not to.
struct Open {
    std::unique_ptr<TADOConnection> connection;
    std::unique_ptr<TADOTable> table;

    Open(const TestDb& db, const QString& tableName, const QString& extra = {}, bool open = true)
        : connection(std::make_unique<TADOConnection>(nullptr)),
          table(std::make_unique<TADOTable>(nullptr)) {
        connection->SetLoginPrompt(false);
        connection->SetConnectionString(db.connectionString(extra));
        table->SetConnection(connection.get());
        table->SetTableName(tableName);
        if (open)
            table->Open();
    }
    // The table first: it is attached to the connection.
    ~Open() {
        table.reset();
        connection.reset();
    }
};

// The message of the Exception `action` raises, or "" when it raises none.
QString messageOf(const std::function<void()>& action);
// The kind of the EDatabaseError `action` raises, or nothing when it raises
// none (another exception fails the test that calls it).
std::optional<EDatabaseError::Kind> kindOf(const std::function<void()>& action);
// The EDatabaseError `action` raises, for its kind and native code together.
std::optional<EDatabaseError> databaseErrorOf(const std::function<void()>& action);

// Runs a test body; an exception it lets out fails the test with its message
// (Qt Test alone would only say that something was thrown).
template <class Body> void guarded(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}
