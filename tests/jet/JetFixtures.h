// SPDX-License-Identifier: MIT
#pragma once

#include "JetWriter.h"
#include "MdbFile.h"

#include <string>
#include <vector>

// The generated Access files the tests, the fuzzing seeds and the benchmark
// share, each with the values a reader must find in it.
namespace jetfix {

// One column of the "types" table: what is stored and what reading it gives.
struct Sample {
    std::string tag;
    jetgen::Column column;
    jetgen::Cell cell;
    jet::Value expected;
};
const std::vector<Sample>& samples();
// A table of one row with a column per sample.
jetgen::TableSpec typesTable();

// Row `i` of the "big" table, as stored and as read.
jetgen::TableSpec bigTable(std::uint64_t rows);
jet::Row bigRow(std::uint64_t i);

// The application's table, as `D:\testdb.mdb` would hold it: all its rows,
// or the first `rows` (the first three are Latin-1 only, for Jet 3).
jetgen::TableSpec test1Table(std::size_t rows = SIZE_MAX);
jet::Row test1Row(std::size_t i);
std::size_t test1Rows();

// Writes every fixture into `dir`: types.mdb, big.mdb (`bigRows` rows),
// testdb.mdb, ace.accdb, encoded.mdb, password.mdb, mapped.mdb (a table of
// 3000 rows whose page map is a map of map pages), jet3.mdb (test1's first
// three rows in a Jet 3 file) and password3.mdb (the same with a password).
void writeAll(const std::string& dir, std::uint64_t bigRows);

} // namespace jetfix
