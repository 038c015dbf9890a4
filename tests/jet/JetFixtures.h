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

// A table of ACE with an Attachment column "Files": rows of 0, 1 and 3 files
// and one NULL, each with the summary the grid shows for it.
jetgen::TableSpec attachTable();
const std::vector<std::string>& attachShown();

// Rows of two texts filling pages: the first four hold "abc" and "abcd"
// (stored compressed, 5 and 6 bytes), the others 100 'f' and "".
inline constexpr std::uint64_t kPackedRows = 80;
jetgen::TableSpec packedTable();
// Rows of a memo kept in the row, filling pages: 50 characters that do not
// compress (100 bytes).
inline constexpr std::uint64_t kNotesRows = 40;
jetgen::TableSpec notesTable();
// A table as the engine leaves one it edited: rows deleted, and rows moved
// to an overflow page with a pointer in their old slot (whole pages of such
// pointers too). editedRows() are its live rows, in the order of their slots.
jetgen::TableSpec editedTable();
std::vector<jet::Row> editedRows();

// Rows written before columns were added: the first rows hold only the
// first two columns, the rest every one (ACE adds a Large Number column).
jetgen::TableSpec addedTable(bool ace);
std::vector<jet::Row> addedRows(bool ace);

// Large Number values (ACE), one per row, read back as 64-bit integers.
jetgen::TableSpec largeTable();
const std::vector<std::int64_t>& largeValues();

// The password of agile.accdb: not Latin-1 only, as the layout takes UTF-16.
inline constexpr const char* kAgilePassword = "Paßwort 東京";

// Writes every fixture into `dir`: types.mdb, big.mdb (`bigRows` rows),
// testdb.mdb, ace.accdb, encoded.mdb, password.mdb, mapped.mdb (a table of
// 3000 rows whose page map is a map of map pages), jet3.mdb (test1's first
// three rows in a Jet 3 file), password3.mdb (the same with a password),
// password.accdb (test1 in an ACE file with a password; all three "secret"),
// agile.accdb (test1 with its pages encrypted, kAgilePassword; password.mdb
// and agile.accdb hold 3000 rows of "big" too), attach.accdb
// (attachTable()), packed.mdb (packedTable(), one page of the file left
// free) and packed.accdb (the same, none free), notes.mdb and notes.accdb (notesTable(), one page
// free in the first), edited3.mdb, edited.mdb and edited.accdb (the edited table, in an edited
// catalog), added3.mdb, added.mdb and added.accdb (the added table, and large in ACE) and
// decimal3.mdb (a Decimal column in a Jet 3 file).
void writeAll(const std::string& dir, std::uint64_t bigRows);

} // namespace jetfix
