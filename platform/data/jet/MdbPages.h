// SPDX-License-Identifier: MIT
#pragma once

#include "MdbFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// The pages one post of MdbWriter changes: each read once, changed in memory,
// then journalled and written together; and what such a post does to them
// beyond one row (a row put on another page, a page taken from the free ones
// or added at the end, the maps that say which page is whose).
namespace jet {

using Page = std::vector<unsigned char>;

// The row-offset table's flags (see MdbFile.cpp).
constexpr int kSlotOffset = 0x1fff;
constexpr int kSlotPointer = 0x4000;
constexpr int kSlotMoved = 0x8000;
constexpr int kSlotDeleted = kSlotPointer | kSlotMoved;

class PostPages {
  public:
    // `read` reads a page of the file as it is, throwing when it cannot.
    PostPages(std::function<Page(std::uint32_t)> read, int pageSize, Format format,
              std::uint32_t pageCount);

    int pageSize() const { return pageSize_; }
    // Where a data page's row count is; its slots follow.
    int rowCountAt() const { return format_ == Format::Jet3 ? 8 : 12; }
    std::uint32_t pageCount() const { return pageCount_; }

    // The page as this post leaves it, read on first use.
    Page& at(std::uint32_t page);
    // A page added at the end of the file, all zeros.
    std::uint32_t append();

    // The old images of the pages that were there before (to journal), and
    // every page this post changed or added.
    std::map<std::uint32_t, Page> before() const;
    std::map<std::uint32_t, Page> after() const;

  private:
    std::function<Page(std::uint32_t)> read_;
    int pageSize_;
    Format format_;
    std::uint32_t pageCount_;
    std::uint32_t firstAdded_;
    std::map<std::uint32_t, Page> before_, now_;
};

// [start, end) of slot `slot`'s bytes: from its offset to the next offset
// above it, or the page's end.
std::pair<int, int> slotExtent(const Page& page, int rowCountAt, int slot);

// Writes `row` as a new row of the data page (a new slot at the end of its
// offset table, flagged `flags`); its slot, or -1 when the page lacks room or
// its slots could not be pointed at (a row number is one byte).
int addRow(Page& page, int rowCountAt, const std::vector<unsigned char>& row, int flags);

// A usage map (the row at `mapRow`, page << 8 | row): whether `page` can be
// marked in it, and marking it in or out. false when it cannot: beyond the
// pages an inline map covers, or in a map page that does not exist.
bool markInMap(PostPages& pages, std::uint32_t mapRow, std::uint32_t page, bool in);

// Puts `row` on a data page of the table defined at `table` other than
// `besides`, flagged as a moved row: a page of the table with room, else a
// page of the file's free ones, else a page added at the end, entered in the
// table's usage map and map of pages with room and taken out of the file's
// free-page map. Its place (page << 8 | row); throws MdbError (Refused) when
// there is none the maps can name.
std::uint32_t placeMovedRow(PostPages& pages, std::uint32_t table, std::uint32_t besides,
                            const std::vector<unsigned char>& row, const std::string& tableName);

// A page for the caller to fill: the first of the file's free ones, else one
// added at the end; taken out of the file's free-page map either way.
std::uint32_t takeFreePage(PostPages& pages);

} // namespace jet
