// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The stored bytes of each column type of Access files and the values they
// stand for, both ways: what the reader decodes and the writer encodes. Plain
// C++ with no library behind it.
namespace jet {

enum class ColumnType : std::uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    LongInteger = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    OleObject = 0x0b,
    Memo = 0x0c,
    ReplicationId = 0x0f,
    Decimal = 0x10,
    Complex = 0x12,     // attachments and multi-valued fields of ACE files
    LargeNumber = 0x13, // 64-bit integer, ACE only
};

// One value as stored, converted without loss:
//  Integer  - Byte, Integer, Long Integer, Large Number and Yes/No (0 or 1)
//             in `integer`;
//  Currency - the stored 64-bit count of ten-thousandths in `integer`,
//             and its exact decimal text ("-12.3400") in `text`;
//  Real     - Single (exactly widened) and Double in `real`;
//  DateTime - the stored day count in `real`, "YYYY-MM-DD HH:MM:SS" in `text`;
//  Text     - Text, Memo, Replication ID ("{...}") and Decimal, as UTF-8;
//  Bytes    - Binary, OLE Object and complex columns, the raw bytes in `text`.
struct Value {
    enum class Kind : std::uint8_t { Null, Integer, Currency, Real, DateTime, Text, Bytes };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;

    bool operator==(const Value&) const = default;
};

inline std::uint16_t get16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline void put16(unsigned char* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::string currencyText(std::int64_t tenThousandths);
std::string dateTimeText(double days);
// "{XXXXXXXX-XXXX-...}" of the 16 stored bytes (the first three groups little-endian).
std::string guidText(const unsigned char* bytes);
// A Decimal's 17 stored bytes (a sign byte, then four 32-bit little-endian
// words from the most significant) as its exact text with `scale` decimals.
std::string decimalText(const unsigned char* p, int scale);
std::string utf16ToUtf8(const std::vector<char16_t>& units);

// The value of a fixed-length column from its `size` stored bytes, or
// nothing when there are too few of them. Not for Yes/No, which the null
// mask holds, nor for variable-length types.
std::optional<Value> decodeFixed(ColumnType type, const unsigned char* p, int size, int scale);
// The number of bytes a fixed-length type stores; 0 for the variable ones
// (and Yes/No, which takes none in the row).
int fixedSize(ColumnType type);
// Jet 4 and ACE text: UTF-16LE, or the compressed form that starts with
// FF FE and switches between one-byte and two-byte runs at each 00.
std::string decodeUnicodeText(const unsigned char* p, int n);

// The writer's side: a value in the stored form of its type, or a reason why
// it is none ("is out of range for a Long Integer"), never a near value.
struct Encoded {
    std::vector<unsigned char> bytes;
    std::string problem; // empty: `bytes` holds it
};
// `v` as the caller has it: integers and Yes/No in `integer`, Single and
// Double in `real`, Currency, Date/Time, Replication ID and Decimal as
// their text in `text` (the forms the reader gives them in; a date may also
// carry a "T" or fractions of a second).
Encoded encodeFixed(ColumnType type, const Value& v, int precision, int scale);
// Text for a Jet 4 or ACE column: the compressed form where the column allows
// it and every character fits in one byte, else UTF-16LE.
std::vector<unsigned char> encodeUnicodeText(const std::string& utf8, bool compress);
// The number of UTF-16 code units of a UTF-8 text (a declared length counts those).
std::size_t utf16Length(const std::string& utf8);
// Days since 1899-12-30 from "YYYY-MM-DD[ T]HH:MM[:SS[.fff]]" or "YYYY-MM-DD";
// nothing for any other text or a day the month lacks.
std::optional<double> daysFromText(const std::string& text);

} // namespace jet
