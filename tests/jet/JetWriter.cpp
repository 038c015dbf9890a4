// SPDX-License-Identifier: MIT
#include "JetWriter.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace jetgen {

namespace {

constexpr int kMaxPage = 4096;
using Page = std::array<std::uint8_t, kMaxPage>;

// What differs between Jet 3 and the later formats.
struct Fmt {
    bool jet3;
    int page;       // page size
    int dataHeader; // page type, 1, free space, owner (Jet 4: 4 more), row count
    int rowCount;   // where a data page keeps its row count
    int inlineMax;  // longest long value kept in its row
    int lvalChunk;  // longest piece of a long value on one page
    std::uint32_t bitsPerMapPage() const { return std::uint32_t(page - 4) * 8; }
};
constexpr Fmt kJet3{true, 2048, 10, 8, 40, 2000};
constexpr Fmt kJet4{false, 4096, 14, 12, 200, 4000};
using Bytes = std::vector<std::uint8_t>;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 0xff;
}
void append16(Bytes& b, std::uint32_t v) {
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
void append32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back((v >> (8 * i)) & 0xff);
}

void rc4(std::uint32_t key32, std::uint8_t* data, int len) {
    std::uint8_t key[4];
    put32(key, key32);
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = i;
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < len; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

// Jet 3 text: code page 1252, here its Latin-1 part.
Bytes encodeCodePage(const std::u16string& s) {
    Bytes out;
    for (char16_t c : s) {
        if (c > 0xff || (c >= 0x80 && c < 0xa0))
            throw std::runtime_error("a character outside Latin-1 cannot go into a Jet 3 file");
        out.push_back(std::uint8_t(c));
    }
    return out;
}

// Jet 4 text: UCS-2, or the compressed form (0xff 0xfe, then one byte per
// character below U+0100, a 0x00 switching to two-byte characters and back)
// when that is shorter and no two-byte character has a zero low byte.
Bytes encodeText(const std::u16string& s, bool compress) {
    Bytes raw;
    for (char16_t c : s)
        append16(raw, c);
    if (!compress || s.empty())
        return raw;
    Bytes out{0xff, 0xfe};
    bool compressed = true;
    for (char16_t c : s) {
        if (c < 0x100) {
            if (!compressed) {
                out.push_back(0);
                compressed = true;
            }
            out.push_back(static_cast<std::uint8_t>(c));
        } else {
            if ((c & 0xff) == 0)
                return raw;
            if (compressed) {
                out.push_back(0);
                compressed = false;
            }
            append16(out, c);
        }
    }
    return out.size() < raw.size() ? out : raw;
}

int fixedSize(Type t) {
    switch (t) {
    case Type::Bool:
        return 0;
    case Type::Byte:
        return 1;
    case Type::Int:
        return 2;
    case Type::Long:
    case Type::Single:
        return 4;
    case Type::Money:
    case Type::Double:
    case Type::DateTime:
        return 8;
    case Type::Guid:
        return 16;
    case Type::Numeric:
        return 17;
    default:
        return -1; // variable
    }
}

class PageFile {
  public:
    PageFile(const std::string& path, std::uint32_t key, int pageSize)
        : key_(key), page_(pageSize) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0)
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    ~PageFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::uint32_t reserve() { return next_++; }
    void write(std::uint32_t n, const Page& page) {
        Page out = page;
        if (n != 0 && key_ != 0)
            rc4(key_ ^ n, out.data(), page_);
        if (::pwrite(fd_, out.data(), std::size_t(page_), off_t(n) * page_) != page_)
            throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
    }
    void finish() {
        if (::close(fd_) != 0)
            throw std::runtime_error(std::string("cannot close: ") + std::strerror(errno));
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    std::uint32_t next_ = 0;
    std::uint32_t key_;
    int page_;
};

Page dataPageHeader(std::uint32_t owner) {
    Page p{};
    p[0] = 0x01;
    p[1] = 0x01;
    put32(&p[4], owner);
    return p;
}

// Fills data pages of one table, rows from the end of each page down.
class TableWriter {
  public:
    TableWriter(PageFile& file, const Fmt& fmt, const std::vector<Column>& columns,
                std::uint32_t tdefPage, bool compress)
        : file_(file), fmt_(fmt), columns_(columns), tdef_(tdefPage), compress_(compress) {
        int fixedOffset = 0, varIndex = 0;
        for (const Column& c : columns_) {
            const int size = fixedSize(c.type);
            fixedOffsets_.push_back(size >= 0 ? fixedOffset : 0);
            varIndexes_.push_back(size < 0 ? varIndex++ : 0);
            if (size > 0)
                fixedOffset += size;
        }
        fixedBytes_ = fixedOffset;
        varCount_ = varIndex;
    }

    void add(const Row& row) {
        if (row.size() != columns_.size())
            throw std::runtime_error("row has the wrong number of cells");
        Bytes data = encodeRow(row);
        if (int(data.size()) > fmt_.page - fmt_.dataHeader - 2 || (fmt_.jet3 && data.size() > 255))
            throw std::runtime_error("row too long for a page");
        if (rows_ == 0 || top_ - int(data.size()) < fmt_.dataHeader + 2 * (rows_ + 1))
            startPage();
        top_ -= int(data.size());
        std::memcpy(&page_[top_], data.data(), data.size());
        put16(&page_[fmt_.dataHeader + 2 * rows_], top_);
        ++rows_;
        ++count_;
    }

    void flush() {
        if (rows_ == 0)
            return;
        put16(&page_[fmt_.rowCount], rows_);
        put16(&page_[2], top_ - (fmt_.dataHeader + 2 * rows_));
        file_.write(pageNo_, page_);
        rows_ = 0;
    }

    std::uint64_t count() const { return count_; }
    const std::vector<std::uint32_t>& pages() const { return pages_; }
    int fixedOffset(std::size_t i) const { return fixedOffsets_[i]; }
    int varIndex(std::size_t i) const { return varIndexes_[i]; }
    int varCount() const { return varCount_; }

  private:
    void startPage() {
        flush();
        pageNo_ = file_.reserve();
        pages_.push_back(pageNo_);
        page_ = dataPageHeader(tdef_);
        top_ = fmt_.page;
        rows_ = 0;
    }

    // A long value: inline, on one LVAL page, or chained over several.
    Bytes encodeLong(const Bytes& value, bool allowInline) {
        Bytes h;
        const std::uint32_t len = std::uint32_t(value.size());
        if (allowInline && int(value.size()) <= fmt_.inlineMax) {
            append32(h, len | 0x80000000u);
            append32(h, 0);
            append32(h, 0);
            h.insert(h.end(), value.begin(), value.end());
            return h;
        }
        const std::size_t chunk = std::size_t(fmt_.lvalChunk);
        if (value.size() <= chunk) {
            append32(h, len | 0x40000000u);
            append32(h, lvalPage(value, 0, value.size(), false, 0) << 8);
            append32(h, 0);
            return h;
        }
        // Chains are written from the last piece back, so each knows its successor.
        std::uint32_t next = 0;
        std::size_t pieces = (value.size() + chunk - 1) / chunk;
        for (std::size_t i = pieces; i-- > 0;) {
            const std::size_t from = i * chunk;
            const std::size_t n = std::min(chunk, value.size() - from);
            next = lvalPage(value, from, n, true, next) << 8;
        }
        append32(h, len);
        append32(h, next);
        append32(h, 0);
        return h;
    }

    std::uint32_t lvalPage(const Bytes& v, std::size_t from, std::size_t n, bool chained,
                           std::uint32_t next) {
        Page p = dataPageHeader(0);
        std::memcpy(&p[4], "LVAL", 4);
        const int size = int(n) + (chained ? 4 : 0);
        const int start = fmt_.page - size;
        if (chained)
            put32(&p[start], next);
        std::memcpy(&p[start + (chained ? 4 : 0)], v.data() + from, n);
        put16(&p[fmt_.rowCount], 1);
        put16(&p[fmt_.dataHeader], start);
        put16(&p[2], start - (fmt_.dataHeader + 2));
        const std::uint32_t no = file_.reserve();
        file_.write(no, p);
        return no;
    }

    Bytes encodeRow(const Row& row) {
        const std::size_t n = columns_.size();
        // Jet 3 keeps counts and offsets in one byte, later formats in two.
        const int width = fmt_.jet3 ? 1 : 2;
        auto appendN = [&](Bytes& b, std::uint32_t v) {
            if (fmt_.jet3)
                b.push_back(std::uint8_t(v));
            else
                append16(b, v);
        };
        Bytes b;
        appendN(b, std::uint32_t(n));
        b.resize(std::size_t(width + fixedBytes_), 0);
        std::vector<std::uint16_t> varOffsets(varCount_, 0);
        Bytes mask((n + 7) / 8, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const Column& c = columns_[i];
            const Cell& cell = row[i];
            const int size = fixedSize(c.type);
            if (c.type == Type::Bool) {
                if (cell.flag)
                    mask[i / 8] |= 1 << (i % 8);
                continue;
            }
            if (!cell.null)
                mask[i / 8] |= 1 << (i % 8);
            if (size >= 0) {
                if (!cell.null) {
                    if (int(cell.bytes.size()) != size)
                        throw std::runtime_error("cell of the wrong size for " + c.name);
                    std::memcpy(&b[std::size_t(width + fixedOffsets_[i])], cell.bytes.data(),
                                std::size_t(size));
                }
                continue;
            }
            varOffsets[varIndexes_[i]] = std::uint16_t(b.size());
            if (cell.null)
                continue;
            Bytes value;
            if (c.type == Type::Text || c.type == Type::Memo)
                value = fmt_.jet3 ? encodeCodePage(utf16(cell.text))
                                  : encodeText(utf16(cell.text), compress_);
            else
                value = cell.bytes;
            if (c.type == Type::Memo || c.type == Type::Ole)
                value = encodeLong(value, true);
            b.insert(b.end(), value.begin(), value.end());
        }
        if (varCount_ > 0) {
            const std::uint16_t eod = std::uint16_t(b.size());
            appendN(b, eod);
            for (int v = varCount_ - 1; v >= 0; --v)
                appendN(b, varOffsets[std::size_t(v)]);
            appendN(b, std::uint32_t(varCount_));
        }
        b.insert(b.end(), mask.begin(), mask.end());
        return b;
    }

    PageFile& file_;
    const Fmt& fmt_;
    const std::vector<Column>& columns_;
    std::uint32_t tdef_;
    bool compress_;
    std::vector<int> fixedOffsets_, varIndexes_;
    int fixedBytes_ = 0, varCount_ = 0;
    Page page_{};
    std::uint32_t pageNo_ = 0;
    int top_ = 0, rows_ = 0;
    std::uint64_t count_ = 0;
    std::vector<std::uint32_t> pages_;
};

// The table's page-usage map, as one row on a page of its own.
void writeUsageMap(PageFile& file, const Fmt& fmt, std::uint32_t mapPage,
                   const std::vector<std::uint32_t>& pages, std::uint32_t inlineMapPages) {
    Bytes row;
    std::uint32_t low = pages.empty() ? 0 : pages.front(), high = low;
    for (std::uint32_t p : pages) {
        low = std::min(low, p);
        high = std::max(high, p);
    }
    if (high - low < inlineMapPages) {
        row.push_back(0);
        append32(row, low);
        row.resize(5 + (high - low) / 8 + 1, 0);
        for (std::uint32_t p : pages)
            row[5 + (p - low) / 8] |= 1 << ((p - low) % 8);
    } else {
        const std::uint32_t perPage = fmt.bitsPerMapPage();
        const std::uint32_t count = high / perPage + 1;
        std::vector<Page> maps(count);
        row.push_back(1);
        for (std::uint32_t i = 0; i < count; ++i) {
            maps[i][0] = 0x05;
            maps[i][1] = 0x01;
        }
        for (std::uint32_t p : pages) {
            const std::uint32_t bit = p % perPage;
            maps[p / perPage][4 + bit / 8] |= 1 << (bit % 8);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t no = file.reserve();
            file.write(no, maps[i]);
            append32(row, no);
        }
    }
    Page p = dataPageHeader(0);
    const int start = fmt.page - int(row.size());
    std::memcpy(&p[start], row.data(), row.size());
    put16(&p[fmt.rowCount], 1);
    put16(&p[fmt.dataHeader], start);
    put16(&p[2], start - (fmt.dataHeader + 2));
    file.write(mapPage, p);
}

void writeTableDefinition(PageFile& file, const Fmt& fmt, std::uint32_t page,
                          const std::vector<Column>& columns, const TableWriter& data,
                          std::uint32_t mapPage, bool system, std::uint32_t nextAutoNumber) {
    Page p{};
    p[0] = 0x02;
    p[1] = 0x01;
    // The definition block: Jet 4 put 8 more bytes ahead of the counts and
    // widened each column's entry from 18 bytes to 25.
    const int rows = fmt.jet3 ? 12 : 16, type = fmt.jet3 ? 20 : 40, maps = fmt.jet3 ? 35 : 55;
    if (fmt.jet3)
        std::memcpy(&p[2], "VC", 2);
    put32(&p[rows], std::uint32_t(data.count()));
    put32(&p[rows + 4], nextAutoNumber);
    if (!fmt.jet3)
        p[24] = nextAutoNumber ? 1 : 0;
    p[type] = system ? 0x53 : 0x4e;
    put16(&p[type + 1], std::uint32_t(columns.size()));
    put16(&p[type + 3], std::uint32_t(data.varCount()));
    put16(&p[type + 5], std::uint32_t(columns.size()));
    put32(&p[maps], mapPage << 8);
    put32(&p[maps + 4], mapPage << 8);
    int at = maps + 8;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        std::uint8_t* d = &p[at];
        const int size = fixedSize(c.type);
        const bool text = c.type == Type::Text || c.type == Type::Memo;
        std::uint8_t flags = (size >= 0 ? 0x01 : 0) | 0x02 | 0x10;
        if (c.autoNumber && c.type == Type::Long)
            flags |= 0x04;
        if (c.autoNumber && c.type == Type::Guid)
            flags |= 0x40;
        int declared = size > 0 ? size : 0;
        if (c.type == Type::Text || c.type == Type::Binary)
            declared = c.maxChars * (c.type == Type::Text && !fmt.jet3 ? 2 : 1);
        const int shift = fmt.jet3 ? -4 : 0; // Jet 3's entry lacks the 4 bytes after the type
        d[0] = std::uint8_t(c.type);
        put16(d + 5 + shift, std::uint32_t(i));
        put16(d + 7 + shift, size < 0 ? std::uint32_t(data.varIndex(i)) : 0);
        put16(d + 9 + shift, std::uint32_t(i));
        if (c.type == Type::Numeric) {
            d[11] = std::uint8_t(c.precision);
            d[12] = std::uint8_t(c.scale);
        } else {
            put16(d + 11 + shift, 0x409);
            if (fmt.jet3 && text)
                put16(d + 9, 1252);
        }
        if (fmt.jet3) {
            d[13] = flags;
            put16(d + 14, size >= 0 ? std::uint32_t(data.fixedOffset(i)) : 0);
            put16(d + 16, std::uint32_t(declared));
            at += 18;
        } else {
            d[15] = flags;
            d[16] = text ? 0x01 : 0;
            put16(d + 21, size >= 0 ? std::uint32_t(data.fixedOffset(i)) : 0);
            put16(d + 23, std::uint32_t(declared));
            at += 25;
        }
    }
    for (const Column& c : columns) {
        const std::u16string name = utf16(c.name);
        if (fmt.jet3) {
            const Bytes bytes = encodeCodePage(name);
            p[at++] = std::uint8_t(bytes.size());
            std::memcpy(&p[at], bytes.data(), bytes.size());
            at += int(bytes.size());
        } else {
            put16(&p[at], std::uint32_t(name.size() * 2));
            at += 2;
            for (char16_t ch : name) {
                put16(&p[at], ch);
                at += 2;
            }
        }
        if (at > fmt.page - 64)
            throw std::runtime_error("too many columns for one definition page");
    }
    put16(&p[at], 0xffff);
    at += 2;
    put32(&p[8], std::uint32_t(at - 8));
    if (!fmt.jet3)
        put16(&p[2], std::uint32_t(fmt.page - at));
    file.write(page, p);
}

Page headerPage(const Options& o) {
    Page p{};
    p[1] = 0x01;
    std::memcpy(&p[4], o.version == Version::Ace12 ? "Standard ACE DB" : "Standard Jet DB", 15);
    put32(&p[0x14], std::uint32_t(o.version));
    const double created = 45000.5; // 2023-03-15 12:00
    std::uint8_t* h = &p[0];
    put16(h + 0x3c, 1252);
    put32(h + 0x3e, o.encodingKey);
    const std::u16string pw = utf16(o.password);
    if (o.version == Version::Jet3) {
        // Up to 20 characters of code page 1252, as they are.
        const Bytes bytes = encodeCodePage(pw.substr(0, 20));
        if (!bytes.empty()) // an empty vector's data() may be null, which memcpy must not get
            std::memcpy(h + 0x42, bytes.data(), bytes.size());
        put16(h + 0x3a, 0x409);
        rc4(0x6b39dac7, &p[0x18], 126);
        return p;
    }
    // The password is kept XORed with the whole days of the creation date.
    const std::uint32_t dateMask = std::uint32_t(std::floor(created));
    for (int i = 0; i < 40; ++i) {
        const std::uint8_t ch =
            std::size_t(i / 2) < pw.size() ? (pw[std::size_t(i / 2)] >> (8 * (i % 2))) & 0xff : 0;
        h[0x42 + i] = ch ^ ((dateMask >> (8 * (i % 4))) & 0xff);
    }
    put32(h + 0x6e, 0x409);
    std::memcpy(h + 0x72, &created, 8);
    rc4(0x6b39dac7, &p[0x18], 128);
    return p;
}

} // namespace

Cell Cell::Bool(bool v) {
    Cell c;
    c.null = false;
    c.flag = v;
    return c;
}
static Cell fromBytes(const void* p, std::size_t n) {
    Cell c;
    c.null = false;
    c.bytes.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    return c;
}
Cell Cell::Byte(std::uint8_t v) {
    return fromBytes(&v, 1);
}
Cell Cell::Int(std::int16_t v) {
    return fromBytes(&v, 2);
}
Cell Cell::Long(std::int32_t v) {
    return fromBytes(&v, 4);
}
Cell Cell::Money(std::int64_t v) {
    return fromBytes(&v, 8);
}
Cell Cell::Single(float v) {
    return fromBytes(&v, 4);
}
Cell Cell::Double(double v) {
    return fromBytes(&v, 8);
}
Cell Cell::Date(double v) {
    return fromBytes(&v, 8);
}
Cell Cell::Guid(const std::uint8_t (&raw)[16]) {
    return fromBytes(raw, 16);
}
Cell Cell::Text(std::string utf8) {
    Cell c;
    c.null = false;
    c.text = std::move(utf8);
    return c;
}
Cell Cell::Bytes(std::vector<std::uint8_t> v) {
    Cell c;
    c.null = false;
    c.bytes = std::move(v);
    return c;
}
Cell Cell::Numeric(std::uint64_t low, std::uint64_t high, bool negative) {
    // Sign byte, then four 32-bit words from the most significant down.
    std::uint8_t b[17] = {};
    b[0] = negative ? 0x80 : 0x00;
    const std::uint32_t words[4] = {std::uint32_t(high >> 32), std::uint32_t(high),
                                    std::uint32_t(low >> 32), std::uint32_t(low)};
    for (int w = 0; w < 4; ++w)
        put32(&b[1 + 4 * w], words[w]);
    return fromBytes(b, 17);
}

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        std::uint32_t cp;
        int n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1f;
            n = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0f;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (s[i + k] & 0x3f);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xd800 + (cp >> 10)));
            out.push_back(char16_t(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

void write(const std::string& path, const std::vector<TableSpec>& tables, const Options& options) {
    const Fmt& fmt = options.version == Version::Jet3 ? kJet3 : kJet4;
    PageFile file(path, options.encodingKey, fmt.page);
    const std::uint32_t header = file.reserve(), globalMap = file.reserve(),
                        catalog = file.reserve(), catalogMap = file.reserve();
    (void)header;
    file.write(0, headerPage(options));
    file.write(globalMap, dataPageHeader(0));

    struct Placed {
        std::uint32_t tdef, map;
    };
    std::vector<Placed> placed;
    for (std::size_t t = 0; t < tables.size(); ++t)
        placed.push_back({file.reserve(), file.reserve()});

    // The catalog first, as Access has it; every definition page is known by now.
    const std::vector<Column> catalogColumns = {{"Id", Type::Long},
                                                {"ParentId", Type::Long},
                                                {"Name", Type::Text, 128},
                                                {"Type", Type::Int},
                                                {"Flags", Type::Long},
                                                {"DateCreate", Type::DateTime},
                                                {"DateUpdate", Type::DateTime},
                                                {"LvProp", Type::Ole}};
    TableWriter data(file, fmt, catalogColumns, catalog, options.compressText);
    auto entry = [&](std::uint32_t id, const std::string& name, std::uint32_t flags) {
        data.add({Cell::Long(std::int32_t(id)), Cell::Long(0x0f000001), Cell::Text(name),
                  Cell::Int(1), Cell::Long(std::int32_t(flags)), Cell::Date(45000.5),
                  Cell::Date(45000.5), Cell::Null()});
    };
    entry(catalog, "MSysObjects", 0x80000002u);
    for (std::size_t t = 0; t < tables.size(); ++t)
        entry(placed[t].tdef, tables[t].name, 0);
    data.flush();
    writeUsageMap(file, fmt, catalogMap, data.pages(), options.inlineMapPages);
    writeTableDefinition(file, fmt, catalog, catalogColumns, data, catalogMap, true, 0);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const TableSpec& table = tables[t];
        TableWriter data(file, fmt, table.columns, placed[t].tdef, options.compressText);
        Row row;
        std::uint32_t maxAuto = 0;
        for (std::uint64_t i = 0; table.rows && table.rows(i, row); ++i) {
            for (std::size_t c = 0; c < table.columns.size() && c < row.size(); ++c)
                if (table.columns[c].autoNumber && table.columns[c].type == Type::Long &&
                    !row[c].null) {
                    std::int32_t v;
                    std::memcpy(&v, row[c].bytes.data(), 4);
                    maxAuto = std::max<std::uint32_t>(maxAuto, std::uint32_t(v));
                }
            data.add(row);
            row.clear();
        }
        data.flush();
        writeUsageMap(file, fmt, placed[t].map, data.pages(), options.inlineMapPages);
        bool hasAuto = false;
        for (const Column& c : table.columns)
            hasAuto = hasAuto || (c.autoNumber && c.type == Type::Long);
        writeTableDefinition(file, fmt, placed[t].tdef, table.columns, data, placed[t].map, false,
                             hasAuto ? maxAuto + 1 : 0);
    }

    file.finish();
}

} // namespace jetgen
