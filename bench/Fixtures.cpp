// SPDX-License-Identifier: MIT
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

#ifndef TOLVANE_BENCH_DEFAULT_DIR
#define TOLVANE_BENCH_DEFAULT_DIR "bench-data"
#endif

namespace Fixtures {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    std::string message = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    throw std::runtime_error(message);
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

long long storedRows(const QString& path) {
    if (!QFileInfo::exists(path))
        return -1;
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        // Another run's edits may hold the file a moment; busy is not
        // missing, and rebuilding would pull the file from under that run.
        sqlite3_busy_timeout(db, 60000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Creates `path` holding one table made by `create`, with `rows` rows put
// in by `insert` (each bound by `bind`), in one transaction. A complete
// fixture carries its row count; an interrupted build leaves only the
// partial file behind, never a short fixture under the name.
void build(const QString& path, const std::string& create, const std::string& insert,
           long long rows, const std::function<void(sqlite3_stmt*, long long id)>& bind) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    try {
        exec(db, "PRAGMA journal_mode=OFF");
        exec(db, "PRAGMA synchronous=OFF");
        exec(db, "PRAGMA cache_size=-65536");
        exec(db, create.c_str());
        exec(db, "BEGIN");
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail(db, "prepare insert");
        for (long long id = 1; id <= rows; ++id) {
            bind(statement, id);
            if (sqlite3_step(statement) != SQLITE_DONE) {
                sqlite3_finalize(statement);
                fail(db, "insert");
            }
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        exec(db, ("PRAGMA user_version=" + std::to_string(rows)).c_str());
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    if (sqlite3_close(db) != SQLITE_OK)
        throw std::runtime_error("cannot close " + path.toStdString());
}

void bindText(sqlite3_stmt* statement, int index, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void build(const QString& path, long long rows, const QString& table) {
    // The name is one of this program's own, checked to be a plain word.
    const std::string quoted = '"' + table.toStdString() + '"';
    build(path,
          "CREATE TABLE " + quoted +
              "(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT)",
          "INSERT INTO " + quoted + " VALUES (?, ?, ?, ?, ?)", rows,
          [](sqlite3_stmt* insert, long long id) {
              sqlite3_bind_int64(insert, 1, id);
              bindText(insert, 2, NameOf(id));
              sqlite3_bind_int64(insert, 3, QtyOf(id));
              sqlite3_bind_double(insert, 4, PriceOf(id));
              bindText(insert, 5, NoteOf(id));
          });
}

void buildCells(const QString& path, int chars) {
    build(path, "CREATE TABLE cells(id INTEGER PRIMARY KEY, name TEXT, body TEXT)",
          "INSERT INTO cells VALUES (?, ?, ?)", CellRows,
          [chars](sqlite3_stmt* insert, long long id) {
              sqlite3_bind_int64(insert, 1, id);
              bindText(insert, 2, NameOf(id));
              bindText(insert, 3, CellText(id, chars));
          });
}

} // namespace

void RestoreQuantities(const QString& path, long long to) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "UPDATE items SET qty = ? WHERE id = ?", -1, &stmt, nullptr);
    for (long long id = 1; id <= to; ++id) {
        sqlite3_bind_int64(stmt, 1, QtyOf(id));
        sqlite3_bind_int64(stmt, 2, id);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

QString Directory() {
    QString dir = qEnvironmentVariable("TOLVANE_BENCH_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(TOLVANE_BENCH_DEFAULT_DIR);
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create folder " + dir.toStdString());
    return QDir(dir).absolutePath();
}

QString Ensure(long long rows, const QString& table) {
    static const QRegularExpression plainWord(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plainWord.match(table).hasMatch())
        throw std::runtime_error("not a plain table name: " + table.toStdString());
    const QString path =
        QDir(Directory()).filePath(QStringLiteral("%1-%2.db").arg(table).arg(rows));
    if (storedRows(path) == rows)
        return path;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    build(partial, rows, table);
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot move fixture into place: " + path.toStdString());
    return path;
}

QString EnsureCells(int chars) {
    const QString path = QDir(Directory()).filePath(QStringLiteral("cells-%1.db").arg(chars));
    if (storedRows(path) == CellRows)
        return path;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    buildCells(partial, chars);
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot move fixture into place: " + path.toStdString());
    return path;
}

QString CellText(long long id, int chars) {
    QString text = QStringLiteral("Cell %1 ").arg(id);
    text.reserve(chars);
    while (text.size() < chars)
        text += (text.size() + 1) % 100 == 0 ? QLatin1Char('\n')
                                             : QLatin1Char(char('a' + text.size() % 26));
    text.truncate(chars);
    return text;
}

QString NameOf(long long id) {
    return QStringLiteral("Item %1").arg(id);
}

long long QtyOf(long long id) {
    return id % 1000;
}

double PriceOf(long long id) {
    return double(id % 100000) / 100.0;
}

QString NoteOf(long long id) {
    // Always 40 characters: a fixed-width number padded with a repeated tail.
    QString note = QStringLiteral("note %1 ").arg(id, 12, 10, QLatin1Char('0'));
    while (note.size() < 40)
        note += QLatin1Char('x');
    return note;
}

} // namespace Fixtures
