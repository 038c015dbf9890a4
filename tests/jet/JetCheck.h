// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A structural check of an Access file (Jet 3, Jet 4, ACE), a second opinion
// beside the reader: it parses the pages itself, sharing no code with the
// reader or any writer, from the format notes libmdb ships (HACKING.md) and
// what the engine's own files show. Plain C++, no toolkit.
//
// Checked: every data page's row-offset table (offsets in the page, row
// extents in slot order and apart, the flag bits, pointer slots and the rows
// they point to) and its free-space field; every table of the catalog, its
// definition pages and usage maps against the pages that name it as their
// owner; the file's free-page map against the pages in use; every long value
// (memo, OLE) of every row, inline, on one page or chained.
namespace jetcheck {

struct Finding {
    std::uint32_t page = 0;
    int offset = -1; // within the page; -1 for the page as a whole
    std::string what;
};
// "page 12 offset 0x0e: ..." or "page 12: ...".
std::string describe(const Finding& f);

struct Table {
    std::string name;
    std::uint32_t definition = 0;     // its first definition page
    std::vector<std::uint32_t> pages; // its usage map's pages
    std::uint32_t mapRow = 0;         // where its usage map is (page << 8 | row)
    std::uint32_t rows = 0;           // its rows, a moved one once
};

// Where a long value's first piece is kept, for tests that break one.
struct LongValue {
    std::string table;
    std::uint32_t rowPage = 0; // the row holding its 12-byte header
    int headerOffset = 0;      // the header's offset in that page
    std::uint32_t length = 0;
    int pieces = 0; // 0 inline, 1 one long-value row, more a chain
};

struct Report {
    std::vector<Finding> errors;
    // What the engine's own files also hold and is no fault: pages left
    // behind, named by no usage map and not free either.
    std::vector<Finding> notes;
    std::uint32_t pages = 0, dataPages = 0, rows = 0;
    std::vector<Table> tables;
    std::vector<LongValue> longValues;
    // Live rows of long-value pages that no value uses (left behind).
    std::uint32_t unusedLongRows = 0;
};

// Checks the file image `data` (page 0 first). A file whose pages are
// encrypted or encoded is one error on page 0: decrypt it first.
Report check(const std::vector<std::uint8_t>& data);
// Reads and checks `path`; throws std::runtime_error when it cannot be read.
Report checkFile(const std::string& path);

} // namespace jetcheck
