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

jetgen::TableSpec attachTable() {
    jetgen::Column files{"Files", Type::Attachment};
    // The hidden table keeps its items in the order they were added, not
    // grouped by row.
    files.files = {{3, "b.png", {0x89, 'P', 'N', 'G'}},
                   {2, "a.txt", {'a', '\n'}},
                   {3, "c d.txt", {}},
                   {3, "Ünï 文件.pdf", {'%', 'P', 'D', 'F'}}};
    return {"gallery",
            {{"ID", Type::Long, 0, true}, {"Comment", Type::Text, 50}, files},
            [](std::uint64_t i, jetgen::Row& row) {
                if (i >= 4)
                    return false;
                row = {Cell::Long(std::int32_t(i + 1)), Cell::Text("row " + std::to_string(i + 1)),
                       i == 3 ? Cell::Null() : Cell::Long(std::int32_t(i + 1))};
                return true;
            }};
}

namespace {
constexpr std::uint64_t kEditedRows = 300;

jetgen::Layout editedLayout(std::uint64_t i) {
    if (i % 7 == 3)
        return jetgen::Layout::Deleted;
    // Rows 100 to 199 fill whole pages with pointer slots.
    if ((i >= 100 && i < 200) || i % 5 == 1)
        return jetgen::Layout::Moved;
    return jetgen::Layout::InPlace;
}
std::int64_t editedAmount(std::uint64_t i) {
    return std::int64_t(i) * 10001 - 7;
}
std::string editedName(std::uint64_t i) {
    return "row " + std::to_string(i) + " \u00e9dit\u00e9";
}
} // namespace

jetgen::TableSpec editedTable() {
    jetgen::TableSpec t{"edited",
                        {{"ID", Type::Long},
                         {"Name", Type::Text, 60},
                         {"Amount", Type::Money},
                         {"Flag", Type::Bool},
                         {"Note", Type::Memo}},
                        [](std::uint64_t i, jetgen::Row& row) {
                            if (i >= kEditedRows)
                                return false;
                            row = {Cell::Long(std::int32_t(i)), Cell::Text(editedName(i)),
                                   Cell::Money(editedAmount(i)), Cell::Bool(i % 2 == 1),
                                   i % 4 == 0 ? Cell::Null()
                                              : Cell::Text("note " + std::to_string(i))};
                            return true;
                        }};
    t.layout = editedLayout;
    return t;
}

std::vector<jet::Row> editedRows() {
    std::vector<jet::Row> rows;
    for (std::uint64_t i = 0; i < kEditedRows; ++i)
        if (editedLayout(i) != jetgen::Layout::Deleted)
            rows.push_back({integer(std::int64_t(i)), text(editedName(i)),
                            currency(editedAmount(i), jet::currencyText(editedAmount(i))),
                            integer(i % 2),
                            i % 4 == 0 ? Value{} : text("note " + std::to_string(i))});
    return rows;
}

jetgen::TableSpec addedTable(bool ace) {
    jetgen::TableSpec t{
        "added",
        {{"ID", Type::Long},
         {"Name", Type::Text, 40},
         {"Flag", Type::Bool},
         {"Count", Type::Long},
         {"Note", Type::Text, 40}},
        [ace](std::uint64_t i, jetgen::Row& row) {
            if (i >= 5)
                return false;
            row = {Cell::Long(std::int32_t(i)), Cell::Text("r" + std::to_string(i))};
            const bool old = i < 3;
            const auto later = [old](Cell c) { return old ? Cell::Absent() : c; };
            row.push_back(later(Cell::Bool(true)));
            row.push_back(later(Cell::Long(std::int32_t(i * 100))));
            row.push_back(later(Cell::Text("added " + std::to_string(i))));
            if (ace)
                row.push_back(later(Cell::LargeNumber(-(std::int64_t(1) << 40))));
            return true;
        }};
    if (ace)
        t.columns.push_back({"Big", Type::LargeNumber});
    return t;
}

std::vector<jet::Row> addedRows(bool ace) {
    std::vector<jet::Row> rows;
    for (std::int64_t i = 0; i < 5; ++i) {
        jet::Row r = {integer(i), text("r" + std::to_string(i))};
        if (i < 3) {
            r.insert(r.end(), {integer(0), Value{}, Value{}});
            if (ace)
                r.push_back(Value{});
        } else {
            r.insert(r.end(), {integer(1), integer(i * 100), text("added " + std::to_string(i))});
            if (ace)
                r.push_back(integer(-(std::int64_t(1) << 40)));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

const std::vector<std::int64_t>& largeValues() {
    static const std::vector<std::int64_t> values = {42, std::numeric_limits<std::int64_t>::min(),
                                                     std::numeric_limits<std::int64_t>::max(), -1,
                                                     std::int64_t(1) << 53 | 1};
    return values;
}

jetgen::TableSpec largeTable() {
    return {"large",
            {{"ID", Type::Long}, {"Big", Type::LargeNumber}},
            [](std::uint64_t i, jetgen::Row& row) {
                if (i >= largeValues().size())
                    return false;
                row = {Cell::Long(std::int32_t(i)), Cell::LargeNumber(largeValues()[i])};
                return true;
            }};
}

jetgen::TableSpec packedTable() {
    return {"packed",
            {{"ID", Type::Long}, {"A", Type::Text, 255}, {"B", Type::Text, 255}},
            [](std::uint64_t i, jetgen::Row& row) {
                if (i >= kPackedRows)
                    return false;
                row = {Cell::Long(std::int32_t(i)),
                       Cell::Text(i < 4 ? "abc" : std::string(100, 'f')),
                       Cell::Text(i < 4 ? "abcd" : "")};
                return true;
            }};
}

jetgen::TableSpec notesTable() {
    return {
        "notes", {{"ID", Type::Long}, {"N", Type::Memo}}, [](std::uint64_t i, jetgen::Row& row) {
            if (i >= kNotesRows)
                return false;
            std::string text;
            for (int c = 0; c < 50; ++c)
                text += "日";
            row = {Cell::Long(std::int32_t(i)), Cell::Text(text)};
            return true;
        }};
}

const std::vector<std::string>& attachShown() {
    static const std::vector<std::string> shown = {"0 files", "1 file: a.txt",
                                                   "3 files: b.png, c d.txt, Ünï 文件.pdf", ""};
    return shown;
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
    jetgen::write(dir + "/password.mdb", {test1Table(), bigTable(3000)}, password);
    password.version = jetgen::Version::Ace12;
    jetgen::write(dir + "/password.accdb", {test1Table()}, password);
    jetgen::Options agile;
    agile.version = jetgen::Version::Ace12;
    agile.encryptionPassword = kAgilePassword;
    jetgen::write(dir + "/agile.accdb", {test1Table(), bigTable(3000)}, agile);
    jetgen::write(dir + "/attach.accdb", {attachTable()}, ace);
    jetgen::write(dir + "/packed.accdb", {packedTable()}, ace);
    jetgen::write(dir + "/notes.accdb", {notesTable()}, ace);
    jetgen::Options freePages;
    freePages.freePages = 1;
    jetgen::write(dir + "/packed.mdb", {packedTable()}, freePages);
    jetgen::write(dir + "/notes.mdb", {notesTable()}, freePages);
    for (jetgen::Version version :
         {jetgen::Version::Jet3, jetgen::Version::Jet4, jetgen::Version::Ace12}) {
        const bool ace = version == jetgen::Version::Ace12;
        const std::string suffix = version == jetgen::Version::Jet3 ? "3.mdb"
                                   : ace                            ? ".accdb"
                                                                    : ".mdb";
        jetgen::Options options;
        options.version = version;
        std::vector<jetgen::TableSpec> added = {addedTable(ace)};
        if (ace)
            added.push_back(largeTable());
        jetgen::write(dir + "/added" + suffix, added, options);
        options.editedCatalog = true;
        jetgen::write(dir + "/edited" + suffix, {editedTable()}, options);
    }
    jetgen::Options plain3;
    plain3.version = jetgen::Version::Jet3;
    Column decimal{"Amount", Type::Numeric};
    decimal.precision = 10;
    decimal.scale = 2;
    jetgen::write(dir + "/decimal3.mdb",
                  {{"decimal",
                    {{"ID", Type::Long}, decimal},
                    [](std::uint64_t i, jetgen::Row& row) {
                        if (i > 0)
                            return false;
                        row = {Cell::Long(1), Cell::Numeric(12345, 0, false)};
                        return true;
                    }}},
                  plain3);
}

} // namespace jetfix
