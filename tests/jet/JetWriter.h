// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes Access (Jet 3, Jet 4, ACE) database files from scratch, for test fixtures.
// No library on this system creates these files, and the writers libmdb has
// only add rows to an existing table. The layout follows the format notes that
// ship with libmdb (HACKING.md); every fixture is checked with mdb-export.
namespace jetgen {

enum class Type : std::uint8_t {
    Bool = 0x01,
    Byte = 0x02,
    Int = 0x03,
    Long = 0x04,
    Money = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    Ole = 0x0b,
    Memo = 0x0c,
    Guid = 0x0f,
    Numeric = 0x10,
    Attachment = 0x12,  // ACE only; a cell is the row's key into the column's files (Cell::Long)
    LargeNumber = 0x13, // ACE's 64-bit integer
};

// A file attached to the rows whose Attachment cell holds `key`.
struct Attached {
    std::int32_t key;
    std::string name;
    std::vector<std::uint8_t> data;
};

struct Column {
    std::string name;
    Type type;
    int maxChars = 255;            // Text and Binary: the declared length
    bool autoNumber = false;       // Long: AutoNumber; Guid: generated replication ID
    int precision = 18, scale = 0; // Numeric
    std::vector<Attached> files{}; // Attachment: every row's files, in this order
};

// One cell: null, or its stored bytes (text as UTF-8, encoded when written).
struct Cell {
    bool null = true;
    bool flag = false;
    bool absent = false;
    std::vector<std::uint8_t> bytes;
    std::string text;

    static Cell Null() { return {}; }
    // Not in the row at all: it was written before this column was added.
    // Only the last cells of a row can be absent.
    static Cell Absent() {
        Cell c;
        c.absent = true;
        return c;
    }
    static Cell Bool(bool v);
    static Cell Byte(std::uint8_t v);
    static Cell Int(std::int16_t v);
    static Cell Long(std::int32_t v);
    static Cell LargeNumber(std::int64_t v);
    static Cell Money(std::int64_t tenThousandths);
    static Cell Single(float v);
    static Cell Double(double v);
    static Cell Date(double daysSince1899_12_30);
    static Cell Text(std::string utf8);
    static Cell Bytes(std::vector<std::uint8_t> v);
    static Cell Guid(const std::uint8_t (&raw)[16]);
    // Numeric: the unscaled magnitude as up to 128 bits, and its sign.
    static Cell Numeric(std::uint64_t low, std::uint64_t high, bool negative);
};

using Row = std::vector<Cell>;
// Fills `row` with row number `i` and returns true, or returns false when done.
using RowSource = std::function<bool(std::uint64_t i, Row& row)>;

// How a row is stored, as the engine leaves rows it edited: in place; deleted
// (its bytes stay, its slot says so); or moved to an overflow page of the
// table, its slot keeping a pointer to it in the row's old space.
enum class Layout { InPlace, Deleted, Moved };
using LayoutSource = std::function<Layout(std::uint64_t i)>;

// Jet 3 files have 2 KB pages, one-byte row offsets (so rows stay under 256
// bytes here) and text in code page 1252 (so Latin-1 characters only).
enum class Version { Jet3 = 0, Jet4 = 1, Ace12 = 2 };

struct Options {
    Version version = Version::Jet4;
    bool compressText = true;      // Jet 4's compressed Unicode where it is shorter
    std::string password;          // stored as Access stores it; libmdb ignores it
    std::uint32_t encodingKey = 0; // non-zero: every page RC4-encoded, as "Encode database" does
    // Non-empty (ACE only): every page but the first encrypted with this
    // password in the Office Agile layout Access uses (AES-256, SHA-512), in
    // place of the RC4 encoding.
    std::string encryptionPassword;
    int spinCount = 100000;
    // Tables spanning more pages than this get a map of map pages, as big
    // Access files have (lower it to test that kind with few rows).
    std::uint32_t inlineMapPages = 24000;
    // The catalog as an edited file has it: the tables' entries moved to an
    // overflow page, and the entry of a table since deleted.
    bool editedCatalog = false;
    // Pages left free before the tables' data, as a file the engine
    // compacted never is but an edited one often has.
    std::uint32_t freePages = 0;
};

struct TableSpec {
    std::string name;
    std::vector<Column> columns;
    RowSource rows;
    LayoutSource layout = nullptr; // none: every row in place
};

// Writes the file; throws std::runtime_error when it cannot.
void write(const std::string& path, const std::vector<TableSpec>& tables,
           const Options& options = {});

// Converts UTF-8 to UTF-16 code units (the fixtures' texts are valid UTF-8).
std::u16string utf16(const std::string& utf8);

} // namespace jetgen
