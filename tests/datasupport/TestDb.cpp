// SPDX-License-Identifier: MIT
#include "TestDb.h"

#include "ADOConnection.h"
#include "DataSource.h"

#include <QSqlDriver>
#include <QTimer>
#include <sqlite3.h>
#include <stdexcept>

namespace {

void bind(sqlite3_stmt* stmt, const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        const int at = i + 1;
        if (!v.isValid()) {
            sqlite3_bind_null(stmt, at);
        } else if (v.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = v.toByteArray();
            sqlite3_bind_blob(stmt, at, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (v.typeId() == QMetaType::Double) {
            sqlite3_bind_double(stmt, at, v.toDouble());
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                   v.typeId() == QMetaType::Bool) {
            sqlite3_bind_int64(stmt, at, v.toLongLong());
        } else {
            const QByteArray text = v.toString().toUtf8();
            sqlite3_bind_text(stmt, at, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
    }
}

QVariant column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                   sqlite3_column_bytes(stmt, i)));
    default:
        return QVariant(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                              sqlite3_column_bytes(stmt, i)));
    }
}

} // namespace

TestDb::TestDb(const QString& fileName) {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    path_ = dir_.filePath(fileName);
    if (sqlite3_open_v2(path_.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot create test database");
}

TestDb::~TestDb() {
    sqlite3_close_v2(db_);
}

QString TestDb::connectionString(const QString& extra) const {
    QString text = QStringLiteral("Provider=SQLite;Data Source=%1").arg(path_);
    if (!extra.isEmpty())
        text += u';' + extra;
    return text;
}

void TestDb::exec(const QString& sql, const QVariantList& values) {
    rows(sql, values);
}

QList<QVariantList> TestDb::rows(const QString& sql, const QVariantList& values) {
    const QByteArray text = sql.toUtf8();
    const char* tail = text.constData();
    QList<QVariantList> result;
    // Several statements run one after another; values bind to the first.
    while (tail && *tail) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, tail, -1, &stmt, &tail) != SQLITE_OK)
            throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(db_));
        if (!stmt)
            break;
        if (result.isEmpty())
            bind(stmt, values);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row.append(column(stmt, i));
            result.append(row);
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(db_));
    }
    return result;
}

QVariant TestDb::value(const QString& sql, const QVariantList& values) {
    const QList<QVariantList> all = rows(sql, values);
    return all.isEmpty() || all.front().isEmpty() ? QVariant() : all.front().front();
}

int TestDb::changes() const {
    return sqlite3_changes(db_);
}

QString TestDb::lastError() const {
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

int TestDb::tryExec(const QString& sql) {
    return sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

void TestDb::fillNumbers(const QString& table, int count) {
    exec(QStringLiteral("CREATE TABLE %1(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)")
             .arg(table));
    exec(QStringLiteral("BEGIN"));
    exec(QStringLiteral(
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
             "INSERT INTO %1 SELECT i, 'name ' || i, i * 10 FROM n")
             .arg(table),
         {count});
    exec(QStringLiteral("COMMIT"));
}

RowCounter::RowCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_ROW | SQLITE_TRACE_STMT, &RowCounter::callback, this);
}

RowCounter::~RowCounter() {
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
}

int RowCounter::callback(unsigned type, void* context, void*, void*) {
    auto* self = static_cast<RowCounter*>(context);
    if (type == SQLITE_TRACE_ROW)
        ++self->rows_;
    else if (type == SQLITE_TRACE_STMT)
        ++self->statements_;
    return 0;
}

long long takeVmSteps(sqlite3* db) {
    long long steps = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt;
         stmt = sqlite3_next_stmt(db, stmt))
        steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    return steps;
}

long long takePagesRead(sqlite3* db) {
    int current = 0;
    int highest = 0;
    if (sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1) != SQLITE_OK)
        throw std::runtime_error("no page cache figures");
    return current;
}

sqlite3* handleOf(TADOConnection* connection) {
    const QVariant handle = connection->Database().driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw std::runtime_error("not a SQLite connection");
    return *static_cast<sqlite3* const*>(handle.data());
}

namespace {
class CountWaiter : public TDataLink {
  public:
    QEventLoop loop;
    void RecordCountChanged() override {
        if (DataSet() && DataSet()->RecordCount() >= 0)
            loop.quit();
    }
};
} // namespace

bool waitForRecordCount(TDataSet* dataSet) {
    if (dataSet->RecordCount() >= 0)
        return true;
    TDataSource source(nullptr);
    source.SetDataSet(dataSet);
    CountWaiter waiter;
    waiter.SetDataSource(&source);
    QTimer::singleShot(60000, &waiter.loop, &QEventLoop::quit);
    waiter.loop.exec();
    waiter.SetDataSource(nullptr);
    return dataSet->RecordCount() >= 0;
}

QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

std::optional<EDatabaseError::Kind> kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EDatabaseError& e) {
        return e.ErrorKind();
    }
    return std::nullopt;
}

std::optional<EDatabaseError> databaseErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EDatabaseError& e) {
        return e;
    }
    return std::nullopt;
}
