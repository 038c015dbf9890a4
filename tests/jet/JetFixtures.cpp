// SPDX-License-Identifier: MIT
#include "JetFixtures.h"

#include <cmath>
#include <limits>

using jet::Value;
using jetgen::Cell;
using jetgen::Column;
using jetgen::Type;

namespace jetfix {

namespace {

Value integer(std::int64_t v) {
    Value x;
    x.kind = Value::Kind::Integer;
    x.integer = v;
    return x;
}
Value real(double v) {
    Value x;
    x.kind = Value::Kind::Real;
    x.real = v;
    return x;
}
Value text(std::string s) {
    Value x;
    x.kind = Value::Kind::Text;
    x.text = std::move(s);
    return x;
}
Value bytes(std::vector<std::uint8_t> b) {
    Value x;
    x.kind = Value::Kind::Bytes;
    x.text.assign(b.begin(), b.end());
    return x;
}
Value currency(std::int64_t v, std::string s) {
    Value x;
    x.kind = Value::Kind::Currency;
    x.integer = v;
    x.text = std::move(s);
    return x;
}
Value date(double v, std::string s) {
    Value x;
    x.kind = Value::Kind::DateTime;
    x.real = v;
    x.text = std::move(s);
    return x;
}

std::string longText() {
    std::string s;
    for (int line = 0; s.size() < 100000; ++line)
        s += "Line " + std::to_string(line) + ": Grüße, Привет, 日本語 and more\n";
    return s;
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t((i * 31 + seed) ^ (i >> 8));
    return b;
}

const std::uint8_t kGuid[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                                0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67};

std::string bigName(std::uint64_t i) {
    static const char* words[] = {"alpha", "Ωmega", "Straße", "東京", "naïve", "Kraków"};
    return std::string(words[i % 6]) + " " + std::to_string(i);
}

} // namespace

// GCC 12 takes the strings of these aggregates for uninitialized once it
// inlines their moves out of the initializer list (a false warning, of
// optimised builds only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = [] {
        const std::string memo = longText();
        const auto ole = pattern(8581, 7);
        const auto bin = pattern(40, 3);
        std::vector<Sample> s = {
            {"yes", {"YesCol", Type::Bool}, Cell::Bool(true), integer(1)},
            {"no", {"NoCol", Type::Bool}, Cell::Bool(false), integer(0)},
            {"byte max", {"ByteCol", Type::Byte}, Cell::Byte(255), integer(255)},
            {"integer min", {"IntCol", Type::Int}, Cell::Int(-32768), integer(-32768)},
            {"long max", {"LongCol", Type::Long}, Cell::Long(2147483647), integer(2147483647)},
            {"autonumber", {"ID", Type::Long, 0, true}, Cell::Long(7), integer(7)},
            {"currency fraction",
             {"Price", Type::Money},
             Cell::Money(1234567),
             currency(1234567, "123.4567")},
            {"currency negative", {"Debt", Type::Money}, Cell::Money(-1), currency(-1, "-0.0001")},
            {"currency max",
             {"Big", Type::Money},
             Cell::Money(std::numeric_limits<std::int64_t>::max()),
             currency(std::numeric_limits<std::int64_t>::max(), "922337203685477.5807")},
            {"currency min",
             {"Small", Type::Money},
             Cell::Money(std::numeric_limits<std::int64_t>::min()),
             currency(std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808")},
            {"single", {"SingleCol", Type::Single}, Cell::Single(0.1f), real(double(0.1f))},
            {"double tenth", {"DoubleCol", Type::Double}, Cell::Double(0.1), real(0.1)},
            {"double large", {"Huge", Type::Double}, Cell::Double(1e300), real(1e300)},
            {"double third", {"Third", Type::Double}, Cell::Double(1.0 / 3), real(1.0 / 3)},
            {"date epoch",
             {"Epoch", Type::DateTime},
             Cell::Date(0),
             date(0, "1899-12-30 00:00:00")},
            {"date before epoch",
             {"Before", Type::DateTime},
             Cell::Date(-1.25),
             date(-1.25, "1899-12-29 06:00:00")},
            {"date leap day",
             {"Leap", Type::DateTime},
             Cell::Date(36585.5),
             date(36585.5, "2000-02-29 12:00:00")},
            {"date last second",
             {"Last", Type::DateTime},
             Cell::Date(2958465 + 86399.0 / 86400),
             date(2958465 + 86399.0 / 86400, "9999-12-31 23:59:59")},
            {"text latin",
             {"Latin", Type::Text, 50},
             Cell::Text("Ärger über Öl"),
             text("Ärger über Öl")},
            {"text cjk", {"Cjk", Type::Text, 50}, Cell::Text("一二三 東京"), text("一二三 東京")},
            {"text mixed",
             {"Mixed", Type::Text, 100},
             Cell::Text("abc Ελληνικά def Русский ghi"),
             text("abc Ελληνικά def Русский ghi")},
            {"text emoji", {"Emoji", Type::Text, 20}, Cell::Text("ok 😀"), text("ok 😀")},
            {"text empty", {"Empty", Type::Text, 20}, Cell::Text(""), text("")},
            {"text null", {"Missing", Type::Text, 20}, Cell::Null(), Value{}},
            {"long null", {"NoNumber", Type::Long}, Cell::Null(), Value{}},
            {"memo short", {"MemoShort", Type::Memo}, Cell::Text("two\nlines"), text("two\nlines")},
            {"memo long", {"MemoLong", Type::Memo}, Cell::Text(memo), text(memo)},
            {"memo empty", {"MemoEmpty", Type::Memo}, Cell::Text(""), text("")},
            {"ole", {"Picture", Type::Ole}, Cell::Bytes(ole), bytes(ole)},
            {"binary", {"Raw", Type::Binary, 255}, Cell::Bytes(bin), bytes(bin)},
            {"replication id",
             {"Guid", Type::Guid, 0, true},
             Cell::Guid(kGuid),
             text("{12345678-1234-5678-9ABC-DEF001234567}")},
        };
        Column dec{"Amount", Type::Numeric};
        dec.precision = 28;
        dec.scale = 4;
        // 2^64 + 5, negative: beyond 64 bits.
        s.push_back(
            {"decimal wide", dec, Cell::Numeric(5, 1, true), text("-1844674407370955.1621")});
        Column small{"Ratio", Type::Numeric};
        small.precision = 10;
        small.scale = 6;
        s.push_back({"decimal small", small, Cell::Numeric(42, 0, false), text("0.000042")});
        return s;
    }();
    return all;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

jetgen::TableSpec typesTable() {
    jetgen::TableSpec t{"types", {}, nullptr};
    for (const Sample& s : samples())
        t.columns.push_back(s.column);
    t.rows = [](std::uint64_t i, jetgen::Row& row) {
        if (i > 0)
            return false;
        for (const Sample& s : samples())
            row.push_back(s.cell);
        return true;
    };
    return t;
}

jetgen::TableSpec bigTable(std::uint64_t rows) {
    return {"big",
            {{"ID", Type::Long, 0, true},
             {"Name", Type::Text, 60},
             {"Amount", Type::Money},
             {"Stamp", Type::DateTime},
             {"Flag", Type::Bool},
             {"Note", Type::Memo}},
            [rows](std::uint64_t i, jetgen::Row& row) {
                if (i >= rows)
                    return false;
                row = {Cell::Long(std::int32_t(i + 1)),
                       Cell::Text(bigName(i)),
                       Cell::Money(std::int64_t(i) * 12345 - 5000000),
                       Cell::Date(40000 + double(i) / 1440),
                       Cell::Bool(i % 3 == 0),
                       i % 5 == 0 ? Cell::Null() : Cell::Text("n" + std::to_string(i))};
                return true;
            }};
}

jet::Row bigRow(std::uint64_t i) {
    const double d = 40000 + double(i) / 1440;
    return {integer(std::int64_t(i + 1)),
            text(bigName(i)),
            currency(std::int64_t(i) * 12345 - 5000000,
                     jet::currencyText(std::int64_t(i) * 12345 - 5000000)),
            date(d, jet::dateTimeText(d)),
            integer(i % 3 == 0 ? 1 : 0),
            i % 5 == 0 ? Value{} : text("n" + std::to_string(i))};
}

namespace {
struct Test1 {
    const char* name;
    std::int64_t price;
    double added;
    bool active;
    const char* notes;
};
const Test1 kTest1[] = {
    {"Anna Svensson", 1995000, 45000.5, true, "First customer"},
    {"Jürgen Groß", 250, 45001.25, false, nullptr},
    {"Ólafur Þórsson", -12345, 45002.0, true, "Ísland"},
    {"山田 太郎", 99990000, 45003.75, false, "東京都\n渋谷区"},
    {"Мария Иванова", 0, 45004.0, true, ""},
};
} // namespace

std::size_t test1Rows() {
    return std::size(kTest1);
}

jetgen::TableSpec test1Table(std::size_t rows) {
    return {"test1",
            {{"ID", Type::Long, 0, true},
             {"Name", Type::Text, 50},
             {"Price", Type::Money},
             {"Added", Type::DateTime},
             {"Active", Type::Bool},
             {"Notes", Type::Memo}},
            [rows](std::uint64_t i, jetgen::Row& row) {
                if (i >= std::size(kTest1) || i >= rows)
                    return false;
                const Test1& t = kTest1[i];
                row = {Cell::Long(std::int32_t(i + 1)),
                       Cell::Text(t.name),
                       Cell::Money(t.price),
                       Cell::Date(t.added),
                       Cell::Bool(t.active),
                       t.notes ? Cell::Text(t.notes) : Cell::Null()};
                return true;
            }};
}

jet::Row test1Row(std::size_t i) {
    const Test1& t = kTest1[i];
    return {integer(std::int64_t(i + 1)),
            text(t.name),
            currency(t.price, jet::currencyText(t.price)),
            date(t.added, jet::dateTimeText(t.added)),
            integer(t.active ? 1 : 0),
            t.notes ? text(t.notes) : Value{}};
}

void writeAll(const std::string& dir, std::uint64_t bigRows) {
    jetgen::write(dir + "/types.mdb", {typesTable()});
    jetgen::write(dir + "/big.mdb", {bigTable(bigRows)});
    jetgen::write(dir + "/testdb.mdb", {test1Table(), typesTable()});
    jetgen::Options ace;
    ace.version = jetgen::Version::Ace12;
    jetgen::write(dir + "/ace.accdb", {test1Table()}, ace);
    jetgen::Options encoded;
    encoded.encodingKey = 0x5eedc0de;
    jetgen::write(dir + "/encoded.mdb", {test1Table()}, encoded);
    jetgen::Options jet3;
    jet3.version = jetgen::Version::Jet3;
    jetgen::write(dir + "/jet3.mdb", {test1Table(3)}, jet3);
    jet3.password = "secret";
    jetgen::write(dir + "/password3.mdb", {test1Table(3)}, jet3);
    jetgen::Options mapped;
    mapped.inlineMapPages = 8;
    jetgen::write(dir + "/mapped.mdb", {bigTable(3000)}, mapped);
    jetgen::Options password;
    password.password = "secret";
    jetgen::write(dir + "/password.mdb", {test1Table()}, password);
}

} // namespace jetfix
