// SPDX-License-Identifier: MIT
#include "MdbLongValues.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace jet {

namespace {

// The header word keeps the length in its low 30 bits and the storage kind in the top two: 300
// bytes on one long-value row give 0x4000012c. A chain has neither flag; release() refuses a word
// with both.
constexpr std::uint32_t kInlineFlag = 0x80000000u;
constexpr std::uint32_t kOneRowFlag = 0x40000000u;
constexpr std::uint32_t kLengthMask = 0x3fffffffu;

// Replaces whatever the cell held; the last four of the twelve bytes stay zero. `pgRow` packs the
// page above the low byte and the slot in it.
void putHeader(std::vector<unsigned char>& cell, std::uint32_t word, std::uint32_t pgRow) {
    cell.assign(kLongHeader, 0);
    put32(cell.data(), word);
    put32(cell.data() + 4, pgRow);
}

} // namespace

std::vector<unsigned char> inlineLongValue(const std::string& bytes) {
    std::vector<unsigned char> cell;
    putHeader(cell, std::uint32_t(bytes.size()) | kInlineFlag, 0);
    cell.insert(cell.end(), bytes.begin(), bytes.end());
    return cell;
}

// A long-value page of the file, checked before a row of it is touched.
Page& LongValues::longPage(std::uint32_t page) {
    const MdbError broken(MdbError::Kind::Refused,
                          "cannot be changed: a long value of table \"" + table_ +
                              "\" is not stored as its row says; nothing was written");
    if (page == 0 || page >= pages_.pageCount())
        throw broken;
    Page& p = pages_.at(page);
    const int rco = pages_.rowCountAt();
    if (p[0] != 0x01 || std::memcmp(p.data() + 4, "LVAL", 4) != 0)
        throw broken;
    // The rows in the order the slots give them, none past the page: the
    // order the moves below rely on.
    const int slots = get16(p.data() + rco);
    int above = pages_.pageSize();
    // Tested before the loop, which would otherwise read slots past the end of the page.
    if (rco + 2 + 2 * slots > pages_.pageSize())
        throw broken;
    // Offsets may repeat but not rise from slot to slot: 3900, 3800, 3800 passes, while 3900,
    // 3800, 3850 is refused.
    for (int s = 0; s < slots; ++s) {
        const int at = get16(p.data() + rco + 2 + 2 * s) & kSlotOffset;
        if (at > above || at < rco + 2 + 2 * slots)
            throw broken;
        above = at;
    }
    return p;
}

// On a 4096-byte page with rows at 3996, 3796 and 3746, dropping slot 1 frees 200 bytes: the 50
// bytes at 3746 move to 3946, slot 2 follows them, and slot 1 is flagged deleted at 3996.
void LongValues::dropRow(std::uint32_t pgRow) {
    const MdbError broken(MdbError::Kind::Refused,
                          "cannot be changed: a long value of table \"" + table_ +
                              "\" is not stored as its row says; nothing was written");
    Page& p = longPage(pgRow >> 8);
    const int rco = pages_.rowCountAt();
    const int slot = int(pgRow & 0xff);
    const int slots = get16(p.data() + rco);
    if (slot >= slots)
        throw broken;
    unsigned char* entry = p.data() + rco + 2 + 2 * slot;
    if (get16(entry) & ~kSlotOffset)
        throw broken;
    const auto [start, end] = slotExtent(p, rco, slot);
    int lowest = start;
    for (int s = 0; s < slots; ++s)
        lowest = std::min(lowest, get16(p.data() + rco + 2 + 2 * s) & kSlotOffset);
    const int len = end - start;
    // The rows below move up over it; a deleted slot keeps the place where
    // its row ended, as the engine leaves them, so that no slot's extent
    // takes in another's bytes.
    std::memmove(p.data() + lowest + len, p.data() + lowest, std::size_t(start - lowest));
    std::fill(p.begin() + lowest, p.begin() + lowest + len, 0);
    for (int s = 0; s < slots; ++s) {
        unsigned char* e = p.data() + rco + 2 + 2 * s;
        const int raw = get16(e);
        // `<=` takes along a deleted slot parked at this row's start. Left behind, it would lie
        // below the rows that moved up, and the falling order longPage() demands would be broken.
        if (s != slot && (raw & kSlotOffset) <= start)
            put16(e, std::uint32_t(raw + len));
    }
    put16(entry, std::uint32_t(kSlotDeleted | end));
    // The deleted slot keeps its two bytes in the slot table, so the free space grows by the row's
    // length alone.
    put16(p.data() + 2, std::uint32_t(lowest + len - (rco + 2 + 2 * slots)));
    if (std::find(roomy_.begin(), roomy_.end(), pgRow >> 8) == roomy_.end())
        roomy_.push_back(pgRow >> 8);
}

void LongValues::release(const std::vector<unsigned char>& cell) {
    if (cell.size() < std::size_t(kLongHeader))
        return; // an empty value holds no rows
    const MdbError broken(MdbError::Kind::Refused,
                          "cannot be changed: a long value of table \"" + table_ +
                              "\" is not stored as its row says; nothing was written");
    const std::uint32_t word = get32(cell.data());
    const std::uint32_t length = word & kLengthMask;
    if ((word & kInlineFlag) && (word & kOneRowFlag))
        throw broken;
    if (word & kInlineFlag)
        return;
    const int rco = pages_.rowCountAt();
    auto extentOf = [&](std::uint32_t pgRow) {
        Page& p = longPage(pgRow >> 8);
        const int slot = int(pgRow & 0xff);
        if (slot >= get16(p.data() + rco) || (get16(p.data() + rco + 2 + 2 * slot) & ~kSlotOffset))
            throw broken;
        return slotExtent(p, rco, slot);
    };
    std::vector<std::uint32_t> pieces;
    if (word & kOneRowFlag) {
        const auto [start, end] = extentOf(get32(cell.data() + 4));
        if (std::uint32_t(end - start) != length)
            throw broken;
        pieces.push_back(get32(cell.data() + 4));
    } else {
        // Followed whole before anything is deleted: a chain that does not
        // add up is left as it is.
        std::set<std::uint32_t> seen;
        // Each row of a chain opens with a four-byte pointer to the next, so it adds its size less
        // four. `seen` also stops a ring of rows holding only pointers, which would not raise the
        // sum. A length of 0 follows no pointer and deletes nothing.
        std::uint64_t sum = 0;
        for (std::uint32_t at = get32(cell.data() + 4); sum < length;) {
            if (!seen.insert(at).second)
                throw broken;
            const auto [start, end] = extentOf(at);
            if (end - start < 4)
                throw broken;
            pieces.push_back(at);
            sum += std::uint64_t(end - start - 4);
            at = get32(pages_.at(at >> 8).data() + start);
            // The pointer has to become zero exactly at the row that completes the length, neither
            // earlier nor later.
            if (sum < length && at == 0)
                throw broken;
            if (sum >= length && at != 0)
                throw broken;
        }
        if (sum != length)
            throw broken;
    }
    // Two pieces may share a page: dropping one can move the other's bytes, but its slot number
    // still finds it.
    for (std::uint32_t at : pieces)
        dropRow(at);
}

// Returns the packed page and slot. The row must fit an empty page, as store() sees to, because
// the last step relies on addRow() succeeding there.
std::uint32_t LongValues::put(const std::vector<unsigned char>& row) {
    const int rco = pages_.rowCountAt();
    for (std::uint32_t p : roomy_) {
        const int slot = addRow(pages_.at(p), rco, row, 0);
        if (slot >= 0)
            return p << 8 | std::uint32_t(slot);
    }
    const std::uint32_t fresh = takeFreePage(pages_);
    Page& p = pages_.at(fresh);
    // A page taken from the free map may still hold old bytes; zeroing it sets the slot count to
    // 0, so the row becomes slot 0.
    std::fill(p.begin(), p.end(), 0);
    p[0] = 0x01;
    p[1] = 0x01;
    std::memcpy(p.data() + 4, "LVAL", 4);
    put16(p.data() + 2, std::uint32_t(pages_.pageSize() - rco - 2));
    roomy_.push_back(fresh);
    return fresh << 8 | std::uint32_t(addRow(p, rco, row, 0));
}

// A page given back keeps its bytes and is only marked free in the map. Clearing the list
// afterwards keeps a later put() from writing to such a page without first taking it out of the
// map.
void LongValues::finish() {
    const int rco = pages_.rowCountAt();
    for (std::uint32_t p : roomy_) {
        const Page& page = pages_.at(p);
        bool empty = true;
        for (int s = 0; s < get16(page.data() + rco) && empty; ++s)
            empty = (get16(page.data() + rco + 2 + 2 * s) & ~kSlotOffset) == kSlotDeleted;
        if (empty)
            markInMap(pages_, 1u << 8, p, true);
    }
    roomy_.clear();
}

std::vector<unsigned char> LongValues::store(const std::string& bytes) {
    if (bytes.size() > kLengthMask)
        throw MdbError(MdbError::Kind::Invalid, "is longer than a long value can be");
    // The longest row of a long-value page: the page less its header, one
    // slot and the four bytes the engine leaves free on a full one.
    const std::size_t most = std::size_t(pages_.pageSize() - pages_.rowCountAt() - 8);
    std::vector<unsigned char> cell;
    if (bytes.size() <= most) {
        const std::uint32_t at = put(std::vector<unsigned char>(bytes.begin(), bytes.end()));
        putHeader(cell, std::uint32_t(bytes.size()) | kOneRowFlag, at);
        return cell;
    }
    // Written from the last piece back, so that each names the next.
    const std::size_t chunk = most - 4;
    std::uint32_t next = 0;
    for (std::size_t i = (bytes.size() + chunk - 1) / chunk; i-- > 0;) {
        const std::size_t from = i * chunk;
        const std::size_t n = std::min(chunk, bytes.size() - from);
        std::vector<unsigned char> row(4);
        put32(row.data(), next);
        row.insert(row.end(), bytes.begin() + long(from), bytes.begin() + long(from + n));
        next = put(row);
    }
    putHeader(cell, std::uint32_t(bytes.size()), next);
    return cell;
}

} // namespace jet
