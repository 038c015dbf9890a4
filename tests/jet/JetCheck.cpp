// SPDX-License-Identifier: MIT
#include "JetCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace jetcheck {

namespace {

// A slot of the row-offset table: the low 13 bits where the row starts, the
// two high bits what is there (a pointer to where the row moved, the row so
// moved, both: deleted). The bit between is never set.
constexpr int kOffsetMask = 0x1fff;
constexpr int kPointer = 0x4000;
constexpr int kMoved = 0x8000;
// Both bits together mean deleted, so the code compares a slot's whole flags with ==. A test of
// one bit alone would take a deleted row for a pointer or a moved row. For example, 0x4f80 is a
// pointer that starts at 0xf80, and 0xcf80 is a deleted row at the same place.
constexpr int kDeleted = kPointer | kMoved;
constexpr int kUnknownBit = 0x2000;

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// A row is addressed by one number, the page in the high 24 bits and the slot in the low 8: 0x105
// is page 1 row 5. The maps of this checker that are keyed by row use the same packing.
std::string rowName(std::uint32_t pgRow) {
    return "page " + std::to_string(pgRow >> 8) + " row " + std::to_string(pgRow & 0xff);
}

// The header's fields from 0x18 on are RC4-obfuscated with a fixed key; by
// hand, as nothing on this system offers plain RC4 without a legacy provider.
void rc4(const std::uint8_t* key, int keySize, std::uint8_t* data, int size) {
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = std::uint8_t(i);
    // Key setup: the 256 values are shuffled under the key, which repeats when it is shorter than
    // the table.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keySize]) & 0xff;
        std::swap(s[i], s[j]);
    }
    // The keystream is XORed into the data in place, so the same call both encodes and decodes.
    // Both indexes start again at 0 here, apart from those of the key setup.
    for (int n = 0, i = 0, j = 0; n < size; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

// Where a row lies in its page. The page stores just the start; dataPage() derives the end from
// the slot before it.
struct Slot {
    int start = 0, end = 0; // [start, end) in the page
    int flags = 0;
    int length() const { return end - start; }
};

// What dataPage() learned of one page. The owner is read from the same four bytes as the 'LVAL'
// mark, so it means nothing while longValues is set. The slots stay empty if the offset table did
// not fit the page, and a pointer to a row there is then reported.
struct DataPage {
    bool longValues = false; // 'LVAL' in place of the owner
    std::uint32_t owner = 0;
    std::vector<Slot> slots;
};

struct Column {
    std::string name;
    int type = 0;
    int number = 0; // in the row (its null-mask bit)
    // Position in the row's table of variable offsets; it has a use only when the column is not
    // fixed.
    int varIndex = 0;
    // Counted from behind the column count that begins the row, not from the row's first byte.
    int fixedOffset = 0;
    int length = 0;
    bool fixed = false;
};

// A table definition put together from its chain of pages. The two maps are row addresses (page <<
// 8 | row). Unless ok is set, the columns may be incomplete and must not be used to crack rows.
struct Definition {
    std::vector<std::uint32_t> pages;
    std::vector<Column> columns;
    std::uint32_t usedMap = 0, freeMap = 0;
    bool ok = false;
};

// A cell of a cracked row: absent (written before the column was added),
// null, or its bytes.
struct Cell {
    // False for an absent value as well as for a null one; crack() does not tell them apart. The
    // data points into the file's bytes and is not a copy.
    bool present = false;
    const std::uint8_t* data = nullptr;
    int size = 0;
};

// Walks one file once and gathers findings. Pages are indexed first, then the catalog gives the
// tables, then each table's rows are followed through its usage map. On the way the walk records
// which pages, moved rows and long-value pieces were reached, and the last passes compare these
// records with what the pages hold.
class Checker {
  public:
    // Keeps a reference, so the bytes must outlive the checker and stay unchanged.
    explicit Checker(const std::vector<std::uint8_t>& d) : d_(d) {}

    // Good for one call, as the report is moved out at the end. The order of the steps matters:
    // the later ones read maps that the earlier ones fill.
    Report run() {
        // Without a valid header the page size and the page count are unknown, so nothing further
        // can be read.
        if (!header())
            return std::move(r_);
        // The data pages must be indexed before any pointer is followed, because row() finds its
        // targets in data_. Page 0 is the header and is left out.
        for (std::uint32_t p = 1; p < np_; ++p)
            if (page(p)[0] == 0x01)
                dataPage(p);
        // Fills free_, which the passes at the end need; the catalog and the tables are read
        // without it.
        globalMap();
        inUse(0);
        inUse(1);
        catalog();
        // The catalog has entered every table by now, so messages about one table can give the
        // name of another.
        for (auto& [page, name] : tables_)
            table(page, name);
        // These passes look for what nobody reached, so they must wait until all tables have been
        // read. Run earlier, they would report rows and pages of tables still to come.
        pointers();
        leftovers();
        unusedLongRows();
        // Comes last, when used_ is complete. A page that is both used and free could be handed
        // out again and overwritten.
        for (const auto& [p, why] : used_)
            if (free_.count(p))
                error(p, -1, "is in use (" + why + ") but the free-page map says it is free");
        return std::move(r_);
    }

  private:
    const std::vector<std::uint8_t>& d_;
    Report r_;
    bool jet3_ = false;
    // The page size, and the offset of the row count within a data page; the slot table follows
    // two bytes after it. header() sets both for the format.
    int ps_ = 4096, rco_ = 12;
    std::uint32_t np_ = 0;
    std::map<std::uint32_t, DataPage> data_;
    std::set<std::uint32_t> free_;
    std::map<std::uint32_t, std::string> used_;              // page -> what uses it
    std::map<std::uint32_t, std::string> tables_;            // definition page -> name
    // Filled by rows() only when the table's usage map could be read; pointers() skips the pages
    // of other tables.
    std::map<std::uint32_t, std::set<std::uint32_t>> owned_; // definition page -> usage map
    std::map<std::uint32_t, int> movedRefs_;      // moved row (page << 8 | row) -> pointers
    std::map<std::uint32_t, std::string> pieces_; // long-value row -> the value using it

    // Does no bounds check: the caller must have compared p with np_. The product is taken in
    // size_t so that large files do not overflow 32 bits.
    const std::uint8_t* page(std::uint32_t p) const { return d_.data() + std::size_t(p) * ps_; }
    static int u8(const std::uint8_t* p) { return p[0]; }
    // Numbers are little-endian and put together byte by byte, so they may lie at odd offsets: 02
    // 01 reads as 0x102.
    static int u16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
    static std::uint32_t u32(const std::uint8_t* p) {
        // The top byte is widened to unsigned before the shift, which would otherwise run into the
        // sign bit of an int.
        return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
    }

    // The offset counts from the start of the page; -1 stands for the page as a whole, and
    // describe() then leaves it out.
    void error(std::uint32_t p, int off, std::string what) {
        r_.errors.push_back({p, off, std::move(what)});
    }
    void note(std::uint32_t p, std::string what) { r_.notes.push_back({p, -1, std::move(what)}); }
    void inUse(std::uint32_t p, const std::string& why = "the file's own") {
        // emplace keeps the first reason given for a page; later claims on the same page do not
        // replace it.
        used_.emplace(p, why);
    }

    // Falls back to the page number for a definition the catalog has not named.
    std::string tableName(std::uint32_t def) const {
        auto it = tables_.find(def);
        return it == tables_.end() ? "at page " + std::to_string(def) : "\"" + it->second + "\"";
    }

    bool header() {
        static const char* const magic[] = {"Standard Jet DB", "Standard ACE DB"};
        // The size test comes first, so that the comparisons and the 128-byte copy below stay
        // inside the data. Sixteen bytes are compared: the 15 characters of the name and the zero
        // after them.
        if (d_.size() < 0x18 + 128 || d_[0] != 0 ||
            (std::memcmp(d_.data() + 4, magic[0], 16) != 0 &&
             std::memcmp(d_.data() + 4, magic[1], 16) != 0)) {
            error(0, -1, "is no Access file header");
            return false;
        }
        jet3_ = d_[0x14] == 0;
        ps_ = jet3_ ? 2048 : 4096;
        rco_ = jet3_ ? 8 : 12;
        if (d_.size() % std::size_t(ps_) != 0)
            error(0, -1,
                  "the file's size (" + std::to_string(d_.size()) +
                      ") is no whole number of pages");
        // Rounds down: a partial page at the end is reported above and then left out of the
        // checks.
        np_ = std::uint32_t(d_.size() / std::size_t(ps_));
        // Page 1 row 0 holds the free-page map and page 2 starts the catalog's definition, so less
        // than three pages cannot be checked.
        if (np_ < 3) {
            error(0, -1, "the file has fewer than three pages");
            return false;
        }
        // Decoded in a copy, as the file's bytes are const. An offset in the header becomes an
        // index here by taking off 0x18: 0x3e is found at 38.
        std::uint8_t h[128];
        std::memcpy(h, d_.data() + 0x18, sizeof h);
        const std::uint8_t key[] = {0xc7, 0xda, 0x39, 0x6b};
        rc4(key, 4, h, jet3_ ? 126 : 128);
        // With a key set, the other pages would read as noise and give a flood of false findings,
        // so the check ends here.
        if (u32(h + 0x3e - 0x18) != 0) {
            error(0, 0x3e,
                  "the pages are encrypted or encoded (key " + hex(u32(h + 0x3e - 0x18)) +
                      "): decrypt the file first");
            return false;
        }
        r_.pages = np_;
        return true;
    }

    void dataPage(std::uint32_t p) {
        const std::uint8_t* pg = page(p);
        ++r_.dataPages;
        DataPage info;
        info.longValues = std::memcmp(pg + 4, "LVAL", 4) == 0;
        info.owner = u32(pg + 4);
        if (pg[1] != 0x01)
            error(p, 1, "byte 1 of a data page is " + hex(pg[1]) + ", not 0x1");
        // The row count, followed by two bytes per slot. In Jet 4, three rows give a table that
        // ends at 12 + 2 + 6 = 20.
        const int n = u16(pg + rco_);
        const int tableEnd = rco_ + 2 + 2 * n;
        if (tableEnd > ps_) {
            error(p, rco_,
                  "its row-offset table of " + std::to_string(n) + " slots ends past the page");
            // Stored without slots, so that the page still counts as a data page while pointers to
            // its rows are reported.
            data_[p] = info;
            return;
        }
        // Rows are stacked from the end of the page downwards, so a row ends where the one before
        // it starts. With 4096-byte pages, starts of 4000 and 3900 give the rows [4000, 4096) and
        // [3900, 4000). Deleted slots take part too, since they keep their place in the stack.
        int above = ps_, lowest = ps_;
        for (int i = 0; i < n; ++i) {
            const int at = rco_ + 2 + 2 * i;
            const int v = u16(pg + at);
            Slot s;
            s.flags = v & kDeleted;
            s.start = v & kOffsetMask;
            const std::string slot = "slot " + std::to_string(i) + " (" + hex(unsigned(v)) + ")";
            if (v & kUnknownBit)
                error(p, at, slot + " has the unknown flag bit 0x2000 set");
            if (s.start > ps_) {
                error(p, at, slot + " starts past the page");
                // Thirteen bits reach up to 8191, past either page size; the start is pulled back
                // so that it stays within the page.
                s.start = ps_;
            } else if (s.start < tableEnd) {
                error(p, at,
                      slot + " starts inside the page header or the row-offset table (ends at " +
                          hex(unsigned(tableEnd)) + ")");
            }
            if (s.start > above) {
                error(p, at,
                      slot + " starts at " + hex(unsigned(s.start)) + ", above slot " +
                          std::to_string(i - 1) + "'s start " + hex(unsigned(above)) +
                          ": the rows overlap or are out of order");
                // The row is made empty instead of getting a negative length. `above` stays as it
                // was, so the next slot is measured against the last row that was in order.
                s.end = s.start;
            } else {
                s.end = above;
                above = s.start;
            }
            lowest = std::min(lowest, s.start);
            if (info.longValues && s.flags != 0 && s.flags != kDeleted)
                error(p, at, slot + " of a long-value page is flagged as a moved row or a pointer");
            // The new place of a moved row takes four bytes, which rows() reads from here.
            if (s.flags == kPointer && s.length() < 4)
                error(p, at,
                      slot + " points to where its row moved but holds only " +
                          std::to_string(s.length()) + " bytes");
            if (s.flags == 0 && s.length() == 0)
                error(p, at, slot + " is a live row of no bytes");
            info.slots.push_back(s);
        }
        // The free space is the gap between the slot table and the lowest row: with a table ending
        // at 20 and a lowest start of 3850 the field must say 3830. Bytes of deleted rows count as
        // taken. If rows reach into the table, the expected value is 0.
        const int freeField = u16(pg + 2);
        if (freeField != std::max(0, lowest - tableEnd))
            error(p, 2,
                  "the free-space field says " + std::to_string(freeField) + ", the page has " +
                      std::to_string(std::max(0, lowest - tableEnd)) + " bytes free");
        data_[p] = std::move(info);
    }

    // The row at `pgRow` if it is a live row of a data page; else an error
    // on `from` saying what `what` points at.
    std::optional<Slot> row(std::uint32_t pgRow, std::uint32_t from, int fromOff,
                            const std::string& what) {
        const std::uint32_t p = pgRow >> 8;
        const int r = int(pgRow & 0xff);
        // data_ holds only pages of type 0x01, so the lookup is also the test of the page's type.
        auto it = data_.find(p);
        if (p >= np_ || it == data_.end()) {
            error(from, fromOff,
                  what + " points to " + rowName(pgRow) +
                      (p >= np_ ? ", past the end of the file" : ", which is no data page"));
            return std::nullopt;
        }
        if (r >= int(it->second.slots.size())) {
            error(from, fromOff,
                  what + " points to " + rowName(pgRow) + ", which has only " +
                      std::to_string(it->second.slots.size()) + " rows");
            return std::nullopt;
        }
        const Slot s = it->second.slots[std::size_t(r)];
        // Only deleted rows are refused here. Pointers and moved rows are returned with their
        // flags, and a caller to whom the difference matters must look at them.
        if (s.flags == kDeleted) {
            error(from, fromOff, what + " points to " + rowName(pgRow) + ", a deleted row");
            return std::nullopt;
        }
        return s;
    }

    // A usage map: inline (type 0: the first page it maps, then one bit per
    // page) or through map pages (type 1: pointers to pages of type 0x05, each
    // mapping the next (page size - 4) * 8 pages).
    std::optional<std::set<std::uint32_t>> usageMap(std::uint32_t pgRow, std::uint32_t from,
                                                    int fromOff, const std::string& what) {
        // No result means that the map could not be read, which is not the same as an empty set of
        // pages.
        auto s = row(pgRow, from, fromOff, what);
        if (!s)
            return std::nullopt;
        // The page holding the map is in use as well, though no table's map needs to name it.
        inUse(pgRow >> 8, what);
        const std::uint8_t* m = page(pgRow >> 8) + s->start;
        const int n = s->length();
        std::set<std::uint32_t> pages;
        // The lowest bit of a byte stands for the lowest page: with first = 0, bit 3 of byte 1 is
        // page 11.
        auto bits = [&](const std::uint8_t* b, int bytes, std::uint64_t first) {
            for (int i = 0; i < bytes; ++i)
                for (int bit = 0; bit < 8; ++bit)
                    if (b[i] >> bit & 1)
                        pages.insert(
                            std::uint32_t(first + std::uint64_t(i) * 8 + std::uint64_t(bit)));
        };
        // Five bytes are the least for an inline map: the type and the number of the first page.
        // The bitmap takes the rest of the row, so a row of just five bytes maps no pages.
        if (n >= 5 && m[0] == 0) {
            bits(m + 5, n - 5, u32(m + 1));
        } else if (n >= 1 && m[0] == 1) {
            // Takes as many whole pointers as fit behind the type byte: a row of 69 bytes has 17.
            for (int j = 0; 1 + 4 * j + 4 <= n; ++j) {
                const std::uint32_t mp = u32(m + 1 + 4 * j);
                // A zero pointer means that none of the pages in its range are set. The index
                // still counts on, because a map page's range follows from its position in the
                // row.
                if (mp == 0)
                    continue;
                if (mp >= np_ || page(mp)[0] != 0x05) {
                    error(
                        pgRow >> 8, s->start + 1 + 4 * j,
                        what + " names map page " + std::to_string(mp) +
                            (mp >= np_ ? ", past the end of the file" : ", which is no map page"));
                    continue;
                }
                inUse(mp, what);
                // Behind its first four bytes the map page is all bitmap. In Jet 4 that is 4092 *
                // 8 = 32736 pages, so the pointer at j = 1 starts with page 32736.
                bits(page(mp) + 4, ps_ - 4, std::uint64_t(j) * std::uint64_t(ps_ - 4) * 8);
            }
        } else {
            error(pgRow >> 8, s->start, what + " is of unknown type " + hex(n ? m[0] : 0));
            return std::nullopt;
        }
        return pages;
    }

    void globalMap() {
        auto it = data_.find(1);
        // The run goes on with free_ empty, so nothing is then taken to be free.
        if (it == data_.end()) {
            error(1, -1, "page 1 is no data page: the file has no free-page map");
            return;
        }
        // Row 0 of page 1. The offset given for messages is that of its entry in the slot table.
        if (auto pages = usageMap(1u << 8, 1, rco_ + 2, "the free-page map"))
            free_ = std::move(*pages);
    }

    // Follows the chain of definition pages, joins them into one buffer and reads the columns from
    // it. On a finding it returns early with ok still false, and the caller must then leave the
    // table alone.
    Definition definition(std::uint32_t first, const std::string& what) {
        Definition def;
        std::vector<std::uint8_t> buf;
        std::set<std::uint32_t> seen;
        for (std::uint32_t p = first; p != 0;) {
            if (p >= np_ || page(p)[0] != 0x02) {
                error(def.pages.empty() ? first : def.pages.back(), def.pages.empty() ? -1 : 4,
                      what + ": page " + std::to_string(p) +
                          (p >= np_ ? " is past the end of the file" : " is no definition page"));
                return def;
            }
            // A page seen before would make the loop endless, so the chain is cut here.
            if (!seen.insert(p).second) {
                error(def.pages.back(), 4, what + ": its definition pages run in a circle");
                return def;
            }
            def.pages.push_back(p);
            inUse(p, what + "'s definition");
            // The first page goes in whole and later ones without their 8-byte header. Fields that
            // run across a page border thus become contiguous, and offsets in the buffer count
            // from the start of the first page.
            buf.insert(buf.end(), page(p) + (buf.empty() ? 0 : 8), page(p) + ps_);
            p = u32(page(p) + 4);
        }
        const std::size_t nCols = std::size_t(u16(buf.data() + (jet3_ ? 25 : 45)));
        const std::size_t nRealIdx = u32(buf.data() + (jet3_ ? 31 : 51));
        def.usedMap = u32(buf.data() + (jet3_ ? 35 : 55));
        def.freeMap = u32(buf.data() + (jet3_ ? 39 : 59));
        const std::size_t entry = jet3_ ? 18 : 25;
        // The column entries begin behind nRealIdx entries of 8 or 12 bytes. In Jet 4 with two of
        // those they start at 63 + 24 = 87, and three columns of 25 bytes put the names at 162.
        std::size_t at = (jet3_ ? 43 : 63) + nRealIdx * (jet3_ ? 8 : 12);
        if (nRealIdx > 1000 || at + nCols * entry > buf.size()) {
            error(first, -1, what + ": its definition ends before its columns");
            return def;
        }
        for (std::size_t i = 0; i < nCols; ++i, at += entry) {
            const std::uint8_t* c = buf.data() + at;
            Column col;
            col.type = c[0];
            col.number = u16(c + (jet3_ ? 1 : 5));
            col.varIndex = u16(c + (jet3_ ? 3 : 7));
            col.fixed = c[jet3_ ? 13 : 15] & 0x01;
            col.fixedOffset = u16(c + (jet3_ ? 14 : 21));
            col.length = u16(c + (jet3_ ? 16 : 23));
            def.columns.push_back(col);
        }
        // The names follow after the last column entry, in the same order, each with its length in
        // front. One bad length would shift the names behind it, so reading stops there.
        for (Column& col : def.columns) {
            const std::size_t len = jet3_ ? buf[at] : std::size_t(u16(buf.data() + at));
            at += jet3_ ? 1 : 2;
            if (at + len > buf.size()) {
                error(first, -1, what + ": its definition ends inside its column names");
                return def;
            }
            col.name = text(buf.data() + at, int(len), !jet3_);
            at += len;
        }
        // Reached only when every column has its entry and its name.
        def.ok = true;
        return def;
    }

    // Names, for messages and the catalog: Jet 3 single bytes, Jet 4 UTF-16
    // or its compressed form (0xff 0xfe, then bytes, a zero switching).
    static std::string text(const std::uint8_t* p, int n, bool wide) {
        std::u16string units;
        if (!wide) {
            for (int i = 0; i < n; ++i)
                units += char16_t(p[i]);
        } else if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
            // Text starts out compressed and each zero byte switches the mode. The bytes ff fe 41
            // 42 00 41 04 give "AB" and then, uncompressed, the unit 0x0441.
            bool compressed = true;
            for (int i = 2; i < n;) {
                if (p[i] == 0) {
                    compressed = !compressed;
                    ++i;
                } else if (compressed) {
                    units += char16_t(p[i++]);
                } else if (i + 1 < n) {
                    units += char16_t(p[i] | p[i + 1] << 8);
                    i += 2;
                } else {
                    // A single byte left over makes no unit and is dropped.
                    break;
                }
            }
        } else {
            for (int i = 0; i + 1 < n; i += 2)
                units += char16_t(p[i] | p[i + 1] << 8);
        }
        std::string out;
        // The messages are UTF-8: 0xe9 becomes the two bytes c3 a9, and units from 0x800 on take
        // three.
        for (char16_t c : units) {
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xc0 | c >> 6);
                out += char(0x80 | (c & 0x3f));
            } else {
                out += char(0xe0 | c >> 12);
                out += char(0x80 | (c >> 6 & 0x3f));
                out += char(0x80 | (c & 0x3f));
            }
        }
        return out;
    }

    static int fixedSize(const Column& c) {
        // For the types listed, the width follows from the type code and the length in the
        // definition is ignored; other types take that length.
        switch (c.type) {
        case 0x01:
            return 0; // in the null mask
        case 0x02:
            return 1;
        case 0x03:
            return 2;
        case 0x04:
        case 0x06:
        case 0x12:
            return 4;
        case 0x05:
        case 0x07:
        case 0x08:
        case 0x13:
            return 8;
        case 0x0f:
            return 16;
        case 0x10:
            return 17;
        default:
            return c.length;
        }
    }

    // Splits the row at [s.start, s.end) of page `p` into its cells; false
    // (with the finding) when its layout does not hold together.
    bool crack(std::uint32_t p, const Slot& s, const Definition& def, const std::string& what,
               std::vector<Cell>& cells) {
        // A row is read from both ends: the column count and the fixed values from the front; the
        // null mask, then the table of variable offsets from the back. Each part must be found to
        // fit before the next is located by it.
        const std::uint8_t* r = page(p) + s.start;
        const int len = s.length();
        const int lead = jet3_ ? 1 : 2;
        auto bad = [&](const std::string& why) {
            error(p, s.start, what + ": " + why);
            return false;
        };
        if (len < lead + 1)
            return bad("the row is too short for its column count");
        // The row's own count, which can be lower than the definition's if columns were added
        // since.
        const int nCols = jet3_ ? r[0] : u16(r);
        // One bit per column, rounded up to whole bytes: 10 columns take 2.
        const int mask = (nCols + 7) / 8;
        if (lead + mask > len)
            return bad("its null mask does not fit the row");
        const std::uint8_t* nulls = r + len - mask;
        bool anyVar = false;
        // The offset table is looked for only if the definition has a variable column; in other
        // tables these bytes may belong to fixed values.
        for (const Column& c : def.columns)
            anyVar = anyVar || !c.fixed;
        std::vector<int> varStart;
        int eod = 0, varLen = 0;
        if (anyVar) {
            // The count of variable columns stands right before the null mask, and its offsets run
            // backwards from there.
            const int trailer = len - mask - (jet3_ ? 1 : 2);
            if (trailer < lead)
                return bad("its variable-column count does not fit the row");
            varLen = jet3_ ? r[trailer] : u16(r + trailer);
            if (jet3_) {
                // One-byte offsets; each jump entry names the first column
                // whose offset is 256 more, entries counted from the row's size.
                const int jumps = (len - 1) / 256;
                const int table = trailer - jumps;
                if (table - varLen - 1 < lead)
                    return bad("its variable-column table does not fit the row");
                for (int i = 0; i <= varLen; ++i) {
                    int high = 0;
                    // The last jump that applies to column i sets its high part. If the first
                    // entry is 2, an offset byte of 10 means 266 for column 2 but 10 for column 1.
                    for (int j = 0; j < jumps; ++j)
                        if (r[trailer - 1 - j] <= i)
                            high = j + 1;
                    const int v = r[table - 1 - i] + 256 * high;
                    // There is one offset more than there are columns; the last tells where the
                    // data ends.
                    if (i == varLen)
                        eod = v;
                    else
                        varStart.push_back(v);
                }
                if (eod > table - varLen - 1)
                    return bad("its data ends past its variable-column table");
            } else {
                // Two-byte offsets need no jumps. In a 40-byte row with a one-byte mask and two
                // variable columns, the count is at 37, the offsets are at 35 and 33, and the end
                // of the data is at 31.
                const int table = trailer - 2 * varLen;
                if (table - 2 < lead)
                    return bad("its variable-column table does not fit the row");
                for (int i = 0; i < varLen; ++i)
                    varStart.push_back(u16(r + trailer - 2 * (i + 1)));
                eod = u16(r + table - 2);
                if (eod > table - 2)
                    return bad("its data ends past its variable-column table");
            }
            // Starts must not go down and must stay between the column count and the end of the
            // data. That keeps the sizes computed below from being negative; two equal starts are
            // an empty value.
            int prev = lead;
            for (int i = 0; i < varLen; ++i) {
                if (varStart[std::size_t(i)] < prev || varStart[std::size_t(i)] > eod)
                    return bad("variable column " + std::to_string(i) + " starts at " +
                               std::to_string(varStart[std::size_t(i)]) + ", outside " +
                               std::to_string(prev) + ".." + std::to_string(eod));
                prev = varStart[std::size_t(i)];
            }
        }
        // Sets every cell back to not present, so nothing remains from the row cracked before into
        // the same vector.
        cells.assign(def.columns.size(), Cell{});
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
            const Column& c = def.columns[i];
            // A set bit means that there is a value: column 10 is bit 2 of byte 1. The test
            // against the row's own count comes first, since the mask has no bits for later
            // columns.
            if (c.number >= nCols || !(nulls[c.number / 8] >> (c.number % 8) & 1))
                continue;
            Cell& cell = cells[i];
            if (c.fixed) {
                const int size = fixedSize(c);
                if (lead + c.fixedOffset + size > len - mask)
                    return bad("column \"" + c.name + "\" lies past the row's fixed part");
                cell = {true, r + lead + c.fixedOffset, size};
            } else if (c.varIndex < varLen) {
                const int from = varStart[std::size_t(c.varIndex)];
                // A value ends where the next one starts, and the last one where the data ends.
                const int to =
                    c.varIndex + 1 < varLen ? varStart[std::size_t(c.varIndex) + 1] : eod;
                cell = {true, r + from, to - from};
            }
        }
        return true;
    }

    void catalog() {
        // The catalog is itself a table, with its definition at page 2, and is read with the same
        // code as the others.
        const Definition def = definition(2, "the catalog");
        if (!def.ok)
            return;
        // The columns are found by name, so their order in the definition does not matter.
        int id = -1, type = -1, name = -1;
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
            const std::string& n = def.columns[i].name;
            if (n == "Id")
                id = int(i);
            else if (n == "Type")
                type = int(i);
            else if (n == "Name")
                name = int(i);
        }
        if (id < 0 || type < 0 || name < 0) {
            error(2, -1, "the catalog has no Id, Type and Name columns");
            return;
        }
        // Entered before the rows are read, because rows() takes the table's name from here for
        // its messages and its result.
        tables_[2] = "MSysObjects";
        rows(2, def, [&](const std::vector<Cell>& cells) {
            const Cell &i = cells[std::size_t(id)], &t = cells[std::size_t(type)],
                       &n = cells[std::size_t(name)];
            // Keeps entries whose type has 1 in its low seven bits. The low 24 bits of the id are
            // the page of the table's definition: 0x1c is page 28. A missing name still gives an
            // entry, with an empty name, so the table is checked.
            if (i.present && i.size == 4 && t.present && t.size == 2 && (u16(t.data) & 0x7f) == 1)
                tables_[u32(i.data) & 0x00ffffff] = n.present ? text(n.data, n.size, !jet3_) : "";
        });
    }

    // Every row of the table defined at `def` in its pages' order, a moved
    // row where its pointer is.
    template <typename F> void rows(std::uint32_t first, const Definition& def, F&& each) {
        const std::string what = "table " + tableName(first);
        // The report's row count runs over all tables; the difference at the end is this table's
        // share.
        const std::uint32_t rowsBefore = r_.rows;
        auto used = usageMap(def.usedMap, first, jet3_ ? 35 : 55, what + "'s usage map");
        if (!used)
            return;
        // Kept for pointers(), which must know the pages whose rows were gone through here.
        owned_[first] = *used;
        std::vector<Cell> cells;
        for (std::uint32_t p : *used) {
            auto it = data_.find(p);
            // Tested before the page type, since the message below reads the page's first byte.
            if (p >= np_) {
                error(first, jet3_ ? 35 : 55,
                      what + "'s usage map names page " + std::to_string(p) +
                          ", past the end of the file");
                continue;
            }
            if (it == data_.end() || it->second.longValues) {
                error(p, -1,
                      "is in " + what + "'s usage map but is no data page " +
                          (it == data_.end() ? "(type " + hex(page(p)[0]) + ")" : "(long values)"));
                continue;
            }
            // Rows of a page with another owner are not cracked: this table's definition would not
            // fit them.
            if (it->second.owner != first) {
                error(p, 4,
                      "is in " + what + "'s usage map but names table " +
                          tableName(it->second.owner) + " as its owner");
                continue;
            }
            inUse(p, "a page of " + what);
            const std::vector<Slot>& slots = it->second.slots;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const Slot& s = slots[i];
                const std::string at = what + ", " + rowName(p << 8 | std::uint32_t(i));
                // A moved row is read where its pointer stands; taking it here too would count it
                // twice. Whether a pointer names it at all is for pointers() to find.
                if (s.flags == kDeleted || s.flags == kMoved)
                    continue;
                if (s.flags == kPointer) {
                    const std::uint32_t to = u32(page(p) + s.start);
                    auto target = row(to, p, s.start, at + " (moved)");
                    if (!target)
                        continue;
                    if (data_[to >> 8].owner != first || data_[to >> 8].longValues)
                        error(p, s.start,
                              at + " moved to " + rowName(to) + ", a page of another table");
                    else if (target->flags != kMoved)
                        error(p, s.start,
                              at + " moved to " + rowName(to) + ", which is not flagged as moved");
                    else if (!used->count(to >> 8))
                        error(p, s.start,
                              at + " moved to " + rowName(to) + ", a page not in the usage map");
                    else if (++movedRefs_[to] == 1 &&
                             crack(to >> 8, *target, def, at + " (moved)", cells)) {
                        ++r_.rows;
                        each(cells);
                        // Takes the page and slot the row moved to, as the cells point into that
                        // page and offsets are reckoned from its start.
                        longValues(to >> 8, *target, def, cells, what);
                    }
                    continue;
                }
                if (crack(p, s, def, at, cells)) {
                    ++r_.rows;
                    each(cells);
                    longValues(p, s, def, cells, what);
                }
            }
        }
        // The map of pages with room must be a subset of the usage map. The table is still
        // reported if this map cannot be read.
        if (auto freeMap =
                usageMap(def.freeMap, first, jet3_ ? 39 : 59, what + "'s free-space map"))
            for (std::uint32_t p : *freeMap)
                if (!used->count(p))
                    error(p, -1,
                          "is in " + what + "'s map of pages with room but not in its usage map");
        Table t;
        t.name = tables_[first];
        t.definition = first;
        t.pages.assign(used->begin(), used->end());
        t.mapRow = def.usedMap;
        t.rows = r_.rows - rowsBefore;
        r_.tables.push_back(std::move(t));
    }

    void table(std::uint32_t first, const std::string& name) {
        if (first == 2)
            return; // the catalog, read already
        const Definition def = definition(first, "table \"" + name + "\"");
        // Nothing is done with the cells; the rows are gone through for the checks and records
        // made on the way.
        if (def.ok)
            rows(first, def, [](const std::vector<Cell>&) {});
    }

    // Memo and OLE values: a 12-byte header (length in the low 30 bits; the
    // top bit: the bytes follow it; the next: on one long-value row; neither:
    // a chain of rows, each starting with the next one's pointer).
    void longValues(std::uint32_t p, const Slot& s, const Definition& def,
                    const std::vector<Cell>& cells, const std::string& what) {
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
            const Column& c = def.columns[i];
            const Cell& cell = cells[i];
            if ((c.type != 0x0b && c.type != 0x0c) || !cell.present || cell.size == 0)
                continue;
            // cell.data points into page p, so the difference is the offset within the page that
            // the findings give.
            const int off = int(cell.data - page(p));
            const std::string value = what + ", " + rowName(p << 8) + " at " +
                                      hex(unsigned(s.start)) + ", column \"" + c.name + "\"";
            if (cell.size < 12) {
                error(p, off,
                      value + ": a long value's header of " + std::to_string(cell.size) +
                          " bytes, not 12");
                continue;
            }
            const std::uint32_t word = u32(cell.data);
            const std::uint32_t length = word & 0x3fffffff;
            LongValue lv{tables_[def.pages.front()], p, off, length, 0};
            // The top two bits choose the form: 0x80000005 is 5 bytes inline and needs a cell of
            // 17, 0x40000064 is 100 bytes on a single row.
            switch (word >> 30) {
            case 2:
                if (std::uint32_t(cell.size - 12) != length)
                    error(p, off,
                          value + ": declares " + std::to_string(length) + " bytes inline, holds " +
                              std::to_string(cell.size - 12));
                break;
            case 1: {
                const std::uint32_t at = u32(cell.data + 4);
                // Set before the row is looked up, so a value with a broken pointer still shows
                // one piece.
                lv.pieces = 1;
                if (auto piece = longRow(at, p, off + 4, value))
                    if (std::uint32_t(piece->length()) != length)
                        error(p, off,
                              value + ": declares " + std::to_string(length) + " bytes, " +
                                  rowName(at) + " holds " + std::to_string(piece->length()));
                break;
            }
            case 0: {
                std::uint32_t at = u32(cell.data + 4);
                std::uint64_t sum = 0;
                std::uint32_t from = p;
                int fromOff = off + 4;
                // Ends at a zero pointer or once the declared length is reached. A value of 5000
                // bytes may be two rows of 4004 and 1004, as four bytes of each are the pointer. A
                // piece that adds nothing cannot keep the loop going, for longRow() refuses a row
                // already used.
                while (at != 0 && sum < length) {
                    auto piece = longRow(at, from, fromOff, value);
                    if (!piece)
                        break;
                    ++lv.pieces;
                    if (piece->length() < 4) {
                        error(at >> 8, piece->start,
                              value + ": a chained piece without its pointer");
                        break;
                    }
                    sum += std::uint64_t(piece->length() - 4);
                    // From now on findings are put at the piece that holds the next pointer, not
                    // at the cell.
                    from = at >> 8;
                    fromOff = piece->start;
                    at = u32(page(from) + piece->start);
                }
                // If the walk broke off at a bad piece, the short sum is usually reported here as
                // well. A pointer left over counts as an error only when the length is right.
                if (sum != length)
                    error(p, off,
                          value + ": declares " + std::to_string(length) + " bytes, its chain of " +
                              std::to_string(lv.pieces) + " holds " + std::to_string(sum));
                else if (at != 0)
                    error(from, fromOff,
                          value + ": its chain goes on to " + rowName(at) + " past its length");
                break;
            }
            default:
                error(p, off, value + ": both long-value flag bits are set");
            }
            // Values with findings are listed too; left out are those whose header is too short to
            // read.
            r_.longValues.push_back(std::move(lv));
        }
    }

    // A piece of a long value: a live row on a long-value page that no other
    // value (nor this one, earlier in its chain) uses.
    std::optional<Slot> longRow(std::uint32_t at, std::uint32_t from, int fromOff,
                                const std::string& value) {
        auto s = row(at, from, fromOff, value);
        if (!s)
            return std::nullopt;
        // row() has found the page in data_, so the lookup adds no entry.
        if (!data_[at >> 8].longValues) {
            error(from, fromOff,
                  value + ": points to " + rowName(at) + ", not on a long-value page");
            return std::nullopt;
        }
        // Claims the row for this value. If it was claimed before, equal texts mean that the chain
        // came back to its own piece, and different ones that two values share it.
        auto [it, fresh] = pieces_.emplace(at, value);
        if (!fresh) {
            error(
                from, fromOff,
                value + ": " + rowName(at) + " is used already by " +
                    (it->second == value ? "this value (the chain runs in a circle)" : it->second));
            return std::nullopt;
        }
        inUse(at >> 8, "long values of " + value);
        return s;
    }

    void pointers() {
        for (const auto& [p, info] : data_) {
            // Limited to pages that rows() could go through. Elsewhere the pointers were not
            // followed, and a count of 0 would say nothing.
            if (info.longValues || !owned_.count(info.owner) || !owned_[info.owner].count(p))
                continue;
            for (std::size_t i = 0; i < info.slots.size(); ++i) {
                if (info.slots[i].flags != kMoved)
                    continue;
                const std::uint32_t at = p << 8 | std::uint32_t(i);
                auto it = movedRefs_.find(at);
                const int refs = it == movedRefs_.end() ? 0 : it->second;
                // None means that the row cannot be reached; more than one, that several rows
                // claim the same data.
                if (refs != 1)
                    error(p, rco_ + 2 + 2 * int(i),
                          "slot " + std::to_string(i) + " is flagged as a moved row, but " +
                              std::to_string(refs) + " pointers name it");
            }
        }
    }

    // Live rows of long-value pages no value uses: the engine's files hold
    // some, so a count for a writer's tests to hold steady, not an error.
    void unusedLongRows() {
        for (const auto& [p, info] : data_) {
            // Free pages may still hold old rows, which would spoil the count.
            if (!info.longValues || free_.count(p))
                continue;
            for (std::size_t i = 0; i < info.slots.size(); ++i)
                if (info.slots[i].flags == 0 && !pieces_.count(p << 8 | std::uint32_t(i)))
                    ++r_.unusedLongRows;
        }
    }

    // Data pages no table's map names: free pages hold whatever they held;
    // any other must at least name a table definition (or hold usage maps,
    // owner 0), or is reported as left behind.
    void leftovers() {
        for (const auto& [p, info] : data_) {
            // Relies on used_ being complete, so that pages reached as data or as the home of a
            // usage map are passed over.
            if (info.longValues || used_.count(p) || free_.count(p) || info.owner == 0)
                continue;
            // The range is tested first, because page() does not check it.
            if (info.owner >= np_ || page(info.owner)[0] != 0x02)
                error(p, 4,
                      "names page " + std::to_string(info.owner) +
                          " as its table, which is no table definition");
            else
                note(p, "names table " + tableName(info.owner) +
                            " as its owner but is neither in its usage map nor free");
        }
    }
};

} // namespace

std::string describe(const Finding& f) {
    std::string s = "page " + std::to_string(f.page);
    if (f.offset >= 0)
        s += " offset " + hex(unsigned(f.offset));
    return s + ": " + f.what;
}

// The checker lives for this one call, so the data needs to last no longer than that.
Report check(const std::vector<std::uint8_t>& data) {
    return Checker(data).run();
}

// Throws when the file cannot be opened or read; faults in its contents come back as findings in
// the report.
Report checkFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot be opened");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error(path + ": cannot be read");
    return check(data);
}

} // namespace jetcheck
