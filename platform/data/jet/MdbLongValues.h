// SPDX-License-Identifier: MIT
#pragma once

#include "MdbPages.h"

#include <cstdint>
#include <string>
#include <vector>

// Memo and OLE values as a post of MdbWriter writes them: a 12-byte header in
// the row (the length, with a flag for bytes that follow it inline or for one
// long-value row; neither for a chain), the bytes inline, on one row of a
// long-value page, or over a chain of such rows each naming the next.
namespace jet {

constexpr int kLongHeader = 12;
// Kept in the row up to this many bytes, as our generated files keep them.
constexpr std::size_t kLongInline = 200;

// The cell of a value kept in its row.
std::vector<unsigned char> inlineLongValue(const std::string& bytes);

class LongValues {
  public:
    LongValues(PostPages& pages, std::string table) : pages_(pages), table_(std::move(table)) {}

    // Deletes the long-value rows the cell of a value names (their slots
    // flagged deleted, the rows below moved up over their space, the
    // free-space field kept exact). Throws MdbError (Refused) when the rows
    // are not what the cell says: a piece missing, not live, on no
    // long-value page, met twice, or lengths that do not add up.
    void release(const std::vector<unsigned char>& cell);

    // The cell of a value written onto long-value pages: a page this post
    // released a piece on or added, else one of the file's free pages, else
    // one added at the end (taken out of the file's free-page map).
    std::vector<unsigned char> store(const std::string& bytes);

    // Gives the long-value pages this post left without a live row back to
    // the file's free ones, once every value is stored.
    void finish();

  private:
    std::uint32_t put(const std::vector<unsigned char>& row);
    void dropRow(std::uint32_t pgRow);
    Page& longPage(std::uint32_t page);

    PostPages& pages_;
    std::string table_;
    std::vector<std::uint32_t> roomy_;
};

} // namespace jet
