// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Benchmark databases: one file per size, each with one table
//
//   items(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT)
//
// where note is always 40 characters. Files are built once and kept in the
// folder named by TOLVANE_BENCH_DIR (default: bench-data in the build tree),
// so repeated runs do not rebuild ten million rows.
namespace Fixtures {

inline constexpr const char* TableName = "items";

// The folder fixtures are kept in (created on demand).
QString Directory();

// Path of a database holding `rows` rows in `table` (a plain word), building it first
// when no complete one is cached. Throws std::runtime_error on failure.
QString Ensure(long long rows, const QString& table = QString::fromLatin1(TableName));

// The values row `id` (from 1) holds, for checks against what was read.
QString NameOf(long long id);
long long QtyOf(long long id);
double PriceOf(long long id);
QString NoteOf(long long id);

// Puts back the quantities of rows 1 to `to` of the fixture at `path`, which
// a benchmark's posts changed, so the fixture stays as built.
void RestoreQuantities(const QString& path, long long to);

// A table of long text values:
//
//   cells(id INTEGER PRIMARY KEY, name TEXT, body TEXT)
//
// with CellRows rows whose body is CellText(id, chars): lines of 100
// characters, the whole `chars` long.
inline constexpr const char* CellTable = "cells";
inline constexpr long long CellRows = 200;
inline constexpr int HugeCellChars = 1 << 20;
QString EnsureCells(int chars);
QString CellText(long long id, int chars);

} // namespace Fixtures
