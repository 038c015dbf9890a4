// SPDX-License-Identifier: MIT
#include "MdbPages.h"

#include <algorithm>
#include <utility>

namespace jet {

namespace {

// The file's free-page map is the first row of page 1.
constexpr std::uint32_t kFreePages = 1u << 8;

MdbError refused(const std::string& table, const std::string& why) {
    return MdbError(MdbError::Kind::Refused, "cannot be changed: the row of table \"" + table +
                                                 "\" no longer fits its page, and " + why +
                                                 "; nothing was written");
}

// The byte and bit that mark `page` in the usage map at `mapRow`, or null
// when the map cannot name it. An inline map (type 0) holds the first page
// it covers and a bit for each page from there; one of type 1 names map
// pages (type 0x05), each with a bit for each of the next (page size - 4) * 8
// pages.
unsigned char* mapByte(PostPages& pages, std::uint32_t mapRow, std::uint32_t page, int& bit) {
    // A map row is named like any other, the page above the low byte and the slot in it; page 0
    // stands for no map.
    const std::uint32_t mp = mapRow >> 8;
    if (mp == 0 || mp >= pages.pageCount())
        return nullptr;
    Page& holder = pages.at(mp);
    const int rco = pages.rowCountAt();
    if (holder[0] != 0x01 || int(mapRow & 0xff) >= get16(holder.data() + rco))
        return nullptr;
    const auto [start, end] = slotExtent(holder, rco, int(mapRow & 0xff));
    const int len = end - start;
    unsigned char* m = holder.data() + start;
    // A 69-byte inline map whose first page is 1000 covers pages 1000 to 1511; page 1013 is bit 5
    // of the second byte after the five-byte head. Testing `page < first` first keeps the unsigned
    // subtraction from wrapping.
    if (len >= 5 && m[0] == 0) {
        const std::uint32_t first = get32(m + 1);
        if (page < first || (page - first) / 8 >= std::uint32_t(len - 5))
            return nullptr;
        bit = int((page - first) % 8);
        return m + 5 + (page - first) / 8;
    }
    if (len >= 1 && m[0] == 1) {
        // With 4096-byte pages one map page covers 32736 pages, so page 40000 falls under entry 1
        // with 7264 left over: byte 908, bit 0.
        const std::uint32_t span = std::uint32_t(pages.pageSize() - 4) * 8;
        const std::uint32_t j = page / span;
        if (1 + 4 * std::uint64_t(j) + 4 > std::uint64_t(len))
            return nullptr;
        const std::uint32_t mapPage = get32(m + 1 + 4 * j);
        // An entry of zero has no map page, and none is created here, so the pages it would cover
        // cannot be marked.
        if (mapPage == 0 || mapPage >= pages.pageCount())
            return nullptr;
        Page& bits = pages.at(mapPage);
        if (bits[0] != 0x05)
            return nullptr;
        bit = int(page % span % 8);
        return bits.data() + 4 + page % span / 8;
    }
    return nullptr;
}

// The pages the usage map at `mapRow` marks, within the file.
std::vector<std::uint32_t> mapPages(PostPages& pages, std::uint32_t mapRow) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p = 0; p < pages.pageCount(); ++p) {
        int bit = 0;
        const unsigned char* b = mapByte(pages, mapRow, p, bit);
        if (b && (*b >> bit) & 1)
            out.push_back(p);
    }
    return out;
}

} // namespace

// `firstAdded_` keeps the count at the start while `pageCount_` grows with append(); the two tell
// added pages from those of the file.
PostPages::PostPages(std::function<Page(std::uint32_t)> read, int pageSize, Format format,
                     std::uint32_t pageCount)
    : read_(std::move(read)), pageSize_(pageSize), format_(format), pageCount_(pageCount),
      firstAdded_(pageCount) {}

Page& PostPages::at(std::uint32_t page) {
    auto it = now_.find(page);
    if (it != now_.end())
        return it->second;
    if (page >= pageCount_)
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be read: page " + std::to_string(page) + " is missing");
    // The first access keeps two copies, one left as read and one handed out for editing. Whatever
    // a caller changes through the returned reference is therefore part of what after() reports.
    Page bytes = read_(page);
    before_.emplace(page, bytes);
    return now_.emplace(page, std::move(bytes)).first->second;
}

std::uint32_t PostPages::append() {
    now_.emplace(pageCount_, Page(std::size_t(pageSize_), 0));
    return pageCount_++;
}

// Pages that were only read, or edited back to their old bytes, are left out, and so are added
// ones, which have no earlier state.
std::map<std::uint32_t, Page> PostPages::before() const {
    std::map<std::uint32_t, Page> out;
    for (const auto& [page, bytes] : before_)
        if (now_.at(page) != bytes)
            out.emplace(page, bytes);
    return out;
}

std::map<std::uint32_t, Page> PostPages::after() const {
    std::map<std::uint32_t, Page> out;
    // The test for an added page must come first: `before_` has no entry for it, and at() would
    // throw.
    for (const auto& [page, bytes] : now_)
        if (page >= firstAdded_ || before_.at(page) != bytes)
            out.emplace(page, bytes);
    return out;
}

// A row's length is stored nowhere; the row ends where the nearest higher one starts, or at the
// page's end. With starts 3996, 3796 and 3746, slot 1 gives {3796, 3996}. Deleted slots count as
// bounds too. The caller checks that `slot` exists.
std::pair<int, int> slotExtent(const Page& page, int rowCountAt, int slot) {
    const int slots = get16(page.data() + rowCountAt);
    const int start = get16(page.data() + rowCountAt + 2 + 2 * slot) & kSlotOffset;
    int end = int(page.size());
    for (int s = 0; s < slots; ++s) {
        const int other = get16(page.data() + rowCountAt + 2 + 2 * s) & kSlotOffset;
        if (s != slot && other > start)
            end = std::min(end, other);
    }
    return {start, end};
}

int addRow(Page& page, int rowCountAt, const std::vector<unsigned char>& row, int flags) {
    const int slots = get16(page.data() + rowCountAt);
    // A slot number must fit the low byte of a packed row pointer, so 255 is the last one given
    // out.
    if (slots > 0xff)
        return -1;
    int lowest = int(page.size());
    for (int s = 0; s < slots; ++s)
        lowest = std::min(lowest, get16(page.data() + rowCountAt + 2 + 2 * s) & kSlotOffset);
    // Counts the slot about to be added. On an empty 2048-byte page with the row count at 8 this
    // is 12, so a 100-byte row starts at 1948 and leaves 1936 bytes free. Both refusals come
    // before the first write, so -1 means an unchanged page.
    const int tableEnd = rowCountAt + 2 + 2 * (slots + 1);
    const int start = lowest - int(row.size());
    if (start < tableEnd)
        return -1;
    std::copy(row.begin(), row.end(), page.begin() + start);
    put16(page.data() + rowCountAt + 2 + 2 * slots, std::uint32_t(start | flags));
    put16(page.data() + rowCountAt, std::uint32_t(slots + 1));
    put16(page.data() + 2, std::uint32_t(start - tableEnd));
    return slots;
}

// Returns false, with nothing changed, when the map cannot name the page. Marking a page twice
// does no harm.
bool markInMap(PostPages& pages, std::uint32_t mapRow, std::uint32_t page, bool in) {
    int bit = 0;
    unsigned char* b = mapByte(pages, mapRow, page, bit);
    if (!b)
        return false;
    *b = std::uint8_t(in ? *b | (1 << bit) : *b & ~(1 << bit));
    return true;
}

std::uint32_t placeMovedRow(PostPages& pages, std::uint32_t table, std::uint32_t besides,
                            const std::vector<unsigned char>& row, const std::string& tableName) {
    const int rco = pages.rowCountAt();
    // The four bytes are the row count and one slot. Passing this test also means that addRow() on
    // a fresh page below cannot fail.
    if (int(row.size()) > pages.pageSize() - rco - 4)
        throw refused(tableName, "would be larger than a whole page");
    const Page& def = pages.at(table);
    if (def[0] != 0x02)
        throw refused(tableName, "its table definition is not where the catalog says");
    const bool jet3 = rco == 8;
    const std::uint32_t used = get32(def.data() + (jet3 ? 35 : 55));
    const std::uint32_t withRoom = get32(def.data() + (jet3 ? 39 : 59));

    for (std::uint32_t p : mapPages(pages, used)) {
        if (p == besides)
            continue;
        Page& page = pages.at(p);
        // The map alone is not relied on: the page must be a data page that names this table as
        // its owner.
        if (page[0] != 0x01 || get32(page.data() + 4) != table)
            continue;
        const int slot = addRow(page, rco, row, kSlotMoved);
        if (slot >= 0)
            return p << 8 | std::uint32_t(slot);
    }

    // A page of the file's free ones the table's map can name, else one at
    // the end.
    std::uint32_t fresh = 0;
    for (std::uint32_t p : mapPages(pages, kFreePages)) {
        int bit = 0;
        if (p > 2 && mapByte(pages, used, p, bit)) {
            fresh = p;
            break;
        }
    }
    if (fresh == 0) {
        int bit = 0;
        // Asked about the number append() would give out next, before calling it, so that a
        // refusal adds no page.
        if (!mapByte(pages, used, pages.pageCount(), bit))
            throw refused(tableName, "its usage map can name no other page for it");
        fresh = pages.append();
    }
    Page& page = pages.at(fresh);
    std::fill(page.begin(), page.end(), 0);
    page[0] = 0x01;
    page[1] = 0x01;
    put32(page.data() + 4, table);
    put16(page.data() + 2, std::uint32_t(pages.pageSize() - rco - 2));
    const int slot = addRow(page, rco, row, kSlotMoved);
    // The table's own map was tested for this page above. The other two calls change nothing where
    // their map cannot name it, as may happen with a page just added at the end.
    markInMap(pages, used, fresh, true);
    markInMap(pages, withRoom, fresh, true);
    markInMap(pages, kFreePages, fresh, false);
    return fresh << 8 | std::uint32_t(slot);
}

// Takes the lowest free page from 3 up, with 0 meaning none found yet. Clearing its mark keeps the
// next call from handing it out again. Its old bytes are left in place for the caller to clear.
std::uint32_t takeFreePage(PostPages& pages) {
    std::uint32_t fresh = 0;
    for (std::uint32_t p = 3; p < pages.pageCount() && fresh == 0; ++p) {
        int bit = 0;
        const unsigned char* b = mapByte(pages, kFreePages, p, bit);
        if (b && (*b >> bit) & 1)
            fresh = p;
    }
    if (fresh == 0)
        fresh = pages.append();
    markInMap(pages, kFreePages, fresh, false);
    return fresh;
}

} // namespace jet
