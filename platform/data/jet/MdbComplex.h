// SPDX-License-Identifier: MIT
#pragma once

#include "MdbFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet {

// What a complex column of an ACE table (attachments, multi-valued fields)
// holds for each row. The row stores only a 4-byte key; the items live in a
// hidden table of their own, one row per item carrying that key, which the
// system table MSysComplexColumns names along with the template table its
// columns come from. Read once, whole, for the few columns a summary needs.
class ComplexColumn {
  public:
    // The items of `column` of `table`, or nothing when the file says
    // nothing of it (no MSysComplexColumns, or no entry for the column).
    // Throws MdbError when the tables it names cannot be read.
    static std::unique_ptr<ComplexColumn> load(MdbFile& file, const MdbTable& table,
                                               std::size_t column);

    bool attachments() const { return attachments_; }
    // "2 files: a.txt, b.png", "3 values: 1, 2, 3", "0 files"; nothing for
    // a stored value that is no key.
    std::optional<std::string> summary(const Value& stored) const;

  private:
    bool attachments_ = false;
    std::unordered_map<std::int32_t, std::vector<std::string>> items_;
};

} // namespace jet
