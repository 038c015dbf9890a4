// SPDX-License-Identifier: MIT
#include "MdbComplex.h"

#include <charconv>

namespace jet {

namespace {

// Access compares names ignoring case.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

int columnIndex(const MdbTable& table, const char* name) {
    for (std::size_t i = 0; i < table.columns().size(); ++i)
        if (sameName(table.columns()[i].name, name))
            return int(i);
    return -1;
}

std::optional<std::int64_t> integerOf(const Value& v) {
    if (v.kind != Value::Kind::Integer)
        return std::nullopt;
    return v.integer;
}

// One item of a multi-valued field as the grid would show the value alone.
std::string itemText(const ColumnInfo& column, const Value& v) {
    char buf[32];
    switch (v.kind) {
    case Value::Kind::Null:
        return "(null)";
    case Value::Kind::Integer:
        return std::to_string(v.integer);
    case Value::Kind::Real: {
        const auto end = column.type == ColumnType::Single
                             ? std::to_chars(buf, buf + sizeof buf, float(v.real)).ptr
                             : std::to_chars(buf, buf + sizeof buf, v.real).ptr;
        return std::string(buf, end);
    }
    case Value::Kind::Bytes:
        return "(BLOB)";
    case Value::Kind::Currency:
    case Value::Kind::DateTime:
    case Value::Kind::Text:
        return v.text;
    }
    return {};
}

} // namespace

std::unique_ptr<ComplexColumn> ComplexColumn::load(MdbFile& file, const MdbTable& table,
                                                   std::size_t column) {
    std::unique_ptr<MdbTable> catalog;
    try {
        catalog = file.table("MSysComplexColumns");
    } catch (const MdbError&) {
        return nullptr; // a file without complex columns of its own (not ACE, or none made)
    }
    const int nameAt = columnIndex(*catalog, "ColumnName"),
              typeAt = columnIndex(*catalog, "ComplexTypeObjectID"),
              flatAt = columnIndex(*catalog, "FlatTableID"),
              ownerAt = columnIndex(*catalog, "ConceptualTableID");
    if (nameAt < 0 || typeAt < 0 || flatAt < 0 || ownerAt < 0)
        throw MdbError(
            MdbError::Kind::Damaged,
            "cannot be read: its table MSysComplexColumns lacks the columns it must have");
    std::optional<std::int64_t> flatId, typeId;
    Row row;
    for (std::uint64_t i = 0; catalog->read(i, row); ++i) {
        if (row[std::size_t(nameAt)].kind == Value::Kind::Text &&
            sameName(row[std::size_t(nameAt)].text, table.columns()[column].name) &&
            integerOf(row[std::size_t(ownerAt)]) == std::int64_t(table.id())) {
            flatId = integerOf(row[std::size_t(flatAt)]);
            typeId = integerOf(row[std::size_t(typeAt)]);
            break;
        }
    }
    if (!flatId || !typeId)
        return nullptr;

    // The hidden table holds the template's columns, a key of its own
    // (AutoNumber) and the key the owning rows store: the one integer
    // column left.
    const std::unique_ptr<MdbTable> kind = file.tableById(std::uint32_t(*typeId));
    std::unique_ptr<MdbTable> flat = file.tableById(std::uint32_t(*flatId));
    auto result = std::unique_ptr<ComplexColumn>(new ComplexColumn);
    result->attachments_ = sameName(kind->name(), "MSysComplexType_Attachment");
    const int itemAt = columnIndex(*flat, result->attachments_ ? "FileName" : "Value");
    int keyAt = -1;
    for (std::size_t i = 0; i < flat->columns().size(); ++i) {
        const ColumnInfo& c = flat->columns()[i];
        if (c.type != ColumnType::LongInteger || c.autoNumber ||
            columnIndex(*kind, c.name.c_str()) >= 0)
            continue;
        if (keyAt >= 0)
            return nullptr; // a layout this reader does not know
        keyAt = int(i);
    }
    if (itemAt < 0 || keyAt < 0)
        return nullptr;

    std::vector<bool> wanted(flat->columns().size(), false);
    wanted[std::size_t(itemAt)] = wanted[std::size_t(keyAt)] = true;
    flat->readOnlyColumns(std::move(wanted));
    const ColumnInfo& itemColumn = flat->columns()[std::size_t(itemAt)];
    for (std::uint64_t i = 0; flat->read(i, row); ++i) {
        const std::optional<std::int64_t> key = integerOf(row[std::size_t(keyAt)]);
        if (!key)
            continue; // an item of no row
        const Value& item = row[std::size_t(itemAt)];
        result->items_[std::int32_t(*key)].push_back(
            result->attachments_ && item.kind == Value::Kind::Text ? item.text
                                                                   : itemText(itemColumn, item));
    }
    return result;
}

std::optional<std::string> ComplexColumn::summary(const Value& stored) const {
    if (stored.kind != Value::Kind::Bytes || stored.text.size() != 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(stored.text.data());
    const auto key = std::int32_t(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                  (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24));
    const auto found = items_.find(key);
    const std::size_t n = found == items_.end() ? 0 : found->second.size();
    std::string text =
        std::to_string(n) + (attachments_ ? " file" : " value") + (n == 1 ? "" : "s");
    for (std::size_t i = 0; i < n; ++i)
        text += (i == 0 ? ": " : ", ") + found->second[i];
    return text;
}

} // namespace jet
