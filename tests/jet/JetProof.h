// SPDX-License-Identifier: MIT
#pragma once

#include "MdbFile.h"

#include <QString>
#include <QStringList>

#include <map>
#include <random>
#include <vector>

// What the proofs of the writer share (the kill rounds, the fuzzing and the
// corpus edited cell by cell): the files to edit, the cells the writer may
// change, random values of each type in the form the reader gives them back,
// and what is read, checked and compared after each write.
namespace jetproof {

// The corpus's files that open without a password and unencrypted, by path;
// empty when the corpus is not beside the project.
QStringList corpusFiles();

// A writable copy of `source` in `dir`, under a new name each call.
QString copyInto(const QString& dir, const QString& source);

// A column of a user table whose values the writer changes (no index covers
// it, columnProblem() finds nothing), and the rows it has.
struct Target {
    std::string table;
    std::size_t column = 0;
    jet::ColumnInfo info;
    std::uint64_t rows = 0;
};
std::vector<Target> targets(jet::MdbFile& file);

// A random value `column` holds, as the reader reads it back; NULL now and
// then where the column may be NULL. Text grows or shrinks from `now`,
// sometimes to the declared length.
jet::Value randomValue(const jet::ColumnInfo& column, const jet::Value& now, std::mt19937_64& rng);
// A value `column` cannot hold (too long, out of range), or NULL when every
// value of its type fits.
jet::Value invalidValue(const jet::ColumnInfo& column, std::mt19937_64& rng);

// Every row of every table, system tables included, as our reader reads it.
using Dump = std::map<std::string, std::vector<jet::Row>>;
Dump dump(const QString& path);
QString describe(const jet::Value& v);

struct Cell {
    std::string table;
    std::uint64_t row;
    std::size_t column;
    bool operator<(const Cell& o) const {
        return std::tie(table, row, column) < std::tie(o.table, o.row, o.column);
    }
};
// Where `after` differs from `before` outside `edited`, and every edited cell
// whose value is not `edited`'s; empty when none.
QStringList unexpected(const Dump& before, const Dump& after,
                       const std::map<Cell, jet::Value>& edited);

// The structural checker's errors, one a line; empty when it passes.
QStringList checkerErrors(const QString& path);
// Where mdb-export or mdb-reader read the file otherwise than ours; empty when
// the three agree (a third reader that cannot run here is one difference).
QStringList readersDisagree(const QString& path);

// The file's SHA-256.
QByteArray digest(const QString& path);

// A positive number from the environment, or `fallback`.
int fromEnvironment(const char* name, int fallback);

} // namespace jetproof
