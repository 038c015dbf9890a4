// SPDX-License-Identifier: MIT
#include "JetWriter.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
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

// Office Agile encryption as Access applies it to pages: SHA-512 and
// AES-256-CBC, the page key XORed with the page number for each IV. Salts and
// keys are fixed, so fixtures come out the same every time.
struct Agile {
    static constexpr std::uint32_t kPageKey = 0x5ca1ab1e;
    Bytes dataSalt = Bytes(16, 0x11), keySalt = Bytes(16, 0x22);
    Bytes pageKey = Bytes(32, 0x33), verifierInput = Bytes(16, 0x44);
    Bytes encryptedInput, encryptedHash, encryptedKey;

    static Bytes hash(std::initializer_list<Bytes> parts) {
        Bytes out(64);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
        for (const Bytes& p : parts)
            EVP_DigestUpdate(ctx, p.data(), p.size());
        EVP_DigestFinal_ex(ctx, out.data(), nullptr);
        EVP_MD_CTX_free(ctx);
        return out;
    }
    static Bytes encrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
        Bytes out(plain.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        if (EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size())) != 1 ||
            std::size_t(n) != plain.size())
            throw std::runtime_error("AES failed");
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }
    static Bytes le32(std::uint32_t v) {
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                std::uint8_t(v >> 24)};
    }

    Agile(const std::string& password, int spinCount) {
        Bytes pw;
        for (char16_t c : utf16(password))
            pw.insert(pw.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
        Bytes h = hash({keySalt, pw});
        for (int i = 0; i < spinCount; ++i)
            h = hash({le32(std::uint32_t(i)), h});
        auto key = [&](Bytes block) {
            Bytes k = hash({h, block});
            k.resize(32);
            return k;
        };
        encryptedInput =
            encrypt(key({0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79}), keySalt, verifierInput);
        encryptedHash = encrypt(key({0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e}), keySalt,
                                hash({verifierInput}));
        encryptedKey =
            encrypt(key({0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6}), keySalt, pageKey);
    }

    void encryptPage(std::uint32_t n, std::uint8_t* page) const {
        Bytes iv = hash({dataSalt, le32(n ^ kPageKey)});
        iv.resize(16);
        const Bytes out = encrypt(pageKey, iv, Bytes(page, page + 4096));
        std::memcpy(page, out.data(), out.size());
    }

    static std::string base64(const Bytes& b) {
        std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
        out.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                               b.data(), int(b.size()))));
        return out;
    }
    // The descriptor that follows the header: its length, version 4.4, the
    // flags, then the XML.
    Bytes descriptor(int spinCount) const {
        const std::string cipher = "keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" "
                                   "cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\"";
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
            "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
            "<keyData saltSize=\"16\" blockSize=\"16\" " +
            cipher + " saltValue=\"" + base64(dataSalt) +
            "\"/><keyEncryptors><keyEncryptor "
            "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
            "<p:encryptedKey spinCount=\"" +
            std::to_string(spinCount) + "\" saltSize=\"16\" blockSize=\"16\" " + cipher +
            " saltValue=\"" + base64(keySalt) + "\" encryptedVerifierHashInput=\"" +
            base64(encryptedInput) + "\" encryptedVerifierHashValue=\"" + base64(encryptedHash) +
            "\" encryptedKeyValue=\"" + base64(encryptedKey) +
            "\"/></keyEncryptor></keyEncryptors></encryption>";
        Bytes d;
        append16(d, std::uint32_t(8 + xml.size()));
        append32(d, 0x00040004);
        append32(d, 0x40);
        d.insert(d.end(), xml.begin(), xml.end());
        return d;
    }
};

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
    case Type::Attachment:
        return 4;
    case Type::Money:
    case Type::Double:
    case Type::DateTime:
    case Type::LargeNumber:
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
    PageFile(const std::string& path, std::uint32_t key, int pageSize, const Agile* agile)
        : key_(key), page_(pageSize), agile_(agile) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0)
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    ~PageFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::uint32_t reserve() { return next_++; }
    std::uint32_t pages() const { return next_; }
    void write(std::uint32_t n, const Page& page) {
        Page out = page;
        if (n != 0 && agile_)
            agile_->encryptPage(n, out.data());
        else if (n != 0 && key_ != 0)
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
    const Agile* agile_;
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

    void add(const Row& row, Layout layout = Layout::InPlace) {
        if (row.size() != columns_.size())
            throw std::runtime_error("row has the wrong number of cells");
        Bytes data = encodeRow(row);
        if (int(data.size()) > fmt_.page - fmt_.dataHeader - 2 || (fmt_.jet3 && data.size() > 255))
            throw std::runtime_error("row too long for a page");
        std::uint16_t flags = 0;
        if (layout == Layout::Moved) {
            // The row goes to an overflow page; its old space here keeps the
            // rest of its bytes, as the engine leaves them.
            const std::uint32_t pointer = placeMoved(data);
            if (data.size() < 4)
                data.resize(4, 0);
            put32(data.data(), pointer);
            flags = kPointer;
        } else if (layout == Layout::Deleted) {
            flags = kDeleted;
        }
        if (rows_ == 0 || top_ - int(data.size()) < fmt_.dataHeader + 2 * (rows_ + 1))
            startPage();
        top_ -= int(data.size());
        std::memcpy(&page_[top_], data.data(), data.size());
        put16(&page_[fmt_.dataHeader + 2 * rows_], top_ | flags);
        ++rows_;
        if (layout != Layout::Deleted)
            ++count_;
    }

    void flush() {
        writePage(overflow_, overflowNo_, overflowTop_, overflowRows_);
        writePage(page_, pageNo_, top_, rows_);
    }

    std::uint64_t count() const { return count_; }
    const std::vector<std::uint32_t>& pages() const { return pages_; }
    int fixedOffset(std::size_t i) const { return fixedOffsets_[i]; }
    int varIndex(std::size_t i) const { return varIndexes_[i]; }
    int varCount() const { return varCount_; }

  private:
    static constexpr std::uint16_t kPointer = 0x4000, kMoved = 0x8000, kDeleted = 0xc000;

    // A moved row on the table's overflow page (a page of the table, in its
    // map, that holds rows moved there); returns its place as a pointer.
    std::uint32_t placeMoved(const Bytes& data) {
        if (overflowRows_ == 0 || overflowRows_ == 255 ||
            overflowTop_ - int(data.size()) < fmt_.dataHeader + 2 * (overflowRows_ + 1)) {
            writePage(overflow_, overflowNo_, overflowTop_, overflowRows_);
            overflowNo_ = file_.reserve();
            pages_.push_back(overflowNo_);
            overflow_ = dataPageHeader(tdef_);
            overflowTop_ = fmt_.page;
            overflowRows_ = 0;
        }
        overflowTop_ -= int(data.size());
        std::memcpy(&overflow_[overflowTop_], data.data(), data.size());
        put16(&overflow_[fmt_.dataHeader + 2 * overflowRows_], overflowTop_ | kMoved);
        return (overflowNo_ << 8) | std::uint32_t(overflowRows_++);
    }

    void writePage(Page& page, std::uint32_t no, int top, int& rows) {
        if (rows == 0)
            return;
        put16(&page[fmt_.rowCount], std::uint32_t(rows));
        put16(&page[2], std::uint32_t(top - (fmt_.dataHeader + 2 * rows)));
        file_.write(no, page);
        rows = 0;
    }

    void startPage() {
        writePage(page_, pageNo_, top_, rows_);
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
        // A row written before the last columns were added holds the others.
        std::size_t n = 0;
        while (n < row.size() && !row[n].absent)
            ++n;
        for (std::size_t i = n; i < row.size(); ++i)
            if (!row[i].absent)
                throw std::runtime_error("only the last cells of a row can be absent");
        int heldFixed = 0, heldVar = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int size = fixedSize(columns_[i].type);
            if (size > 0)
                heldFixed = fixedOffsets_[i] + size;
            if (size < 0)
                heldVar = varIndexes_[i] + 1;
        }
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
        b.resize(std::size_t(width + heldFixed), 0);
        std::vector<std::uint16_t> varOffsets(std::size_t(heldVar), 0);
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
        if (heldVar > 0) {
            const std::uint16_t eod = std::uint16_t(b.size());
            appendN(b, eod);
            for (int v = heldVar - 1; v >= 0; --v)
                appendN(b, varOffsets[std::size_t(v)]);
            appendN(b, std::uint32_t(heldVar));
        } else if (varCount_ > 0) {
            appendN(b, 0); // none of the table's variable columns yet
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
    Page overflow_{};
    std::uint32_t overflowNo_ = 0;
    int overflowTop_ = 0, overflowRows_ = 0;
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
    if (high < 512 && inlineMapPages >= 512) {
        // As the engine writes it: the first 512 pages, so that pages added
        // later fit in.
        row.push_back(0);
        append32(row, 0);
        row.resize(5 + 64, 0);
        for (std::uint32_t p : pages)
            row[5 + p / 8] |= 1 << (p % 8);
    } else if (high - low < inlineMapPages) {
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

// The file's free-page map, as the engine keeps it: an inline map on page 1
// of the first 512 pages, those past the end of the file free, and `free`.
void writeFreePageMap(PageFile& file, const Fmt& fmt, std::uint32_t mapPage,
                      const std::vector<std::uint32_t>& free) {
    Bytes row{0};
    append32(row, 0);
    row.resize(5 + 64, 0);
    for (std::uint32_t p : free)
        row[5 + p / 8] |= 1 << (p % 8);
    for (std::uint32_t p = file.pages(); p < 64 * 8; ++p)
        row[5 + p / 8] |= 1 << (p % 8);
    Page page = dataPageHeader(0);
    const int start = fmt.page - int(row.size());
    std::memcpy(&page[start], row.data(), row.size());
    put16(&page[fmt.rowCount], 1);
    put16(&page[fmt.dataHeader], start);
    put16(&page[2], start - (fmt.dataHeader + 2));
    file.write(mapPage, page);
}

void writeTableDefinition(PageFile& file, const Fmt& fmt, std::uint32_t page,
                          const std::vector<Column>& columns, const TableWriter& data,
                          std::uint32_t mapPage, bool system, std::uint32_t nextAutoNumber,
                          std::uint32_t firstComplexId = 0) {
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
        } else if (c.type == Type::Attachment) {
            put32(d + 11, firstComplexId++); // the column's row in MSysComplexColumns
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

Page headerPage(const Options& o, const Agile* agile) {
    Page p{};
    p[1] = 0x01;
    std::memcpy(&p[4], o.version == Version::Ace12 ? "Standard ACE DB" : "Standard Jet DB", 15);
    put32(&p[0x14], std::uint32_t(o.version));
    const double created = 45000.5; // 2023-03-15 12:00
    std::uint8_t* h = &p[0];
    put16(h + 0x3c, 1252);
    put32(h + 0x3e, agile ? Agile::kPageKey : o.encodingKey);
    const std::u16string pw = utf16(agile ? std::string() : o.password);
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
        // Access fills it so when it encrypts the pages instead.
        if (agile)
            h[0x42 + i] ^= Agile::kPageKey & 0xff;
    }
    if (agile) {
        const Bytes d = agile->descriptor(o.spinCount);
        if (0x299 + d.size() > 4096)
            throw std::runtime_error("the encryption descriptor does not fit the header page");
        std::memcpy(h + 0x299, d.data(), d.size());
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
Cell Cell::LargeNumber(std::int64_t v) {
    return fromBytes(&v, 8);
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
    std::unique_ptr<Agile> agile;
    if (!options.encryptionPassword.empty()) {
        if (options.version != Version::Ace12)
            throw std::runtime_error("only ACE files are encrypted so");
        agile = std::make_unique<Agile>(options.encryptionPassword, options.spinCount);
    }
    PageFile file(path, options.encodingKey, fmt.page, agile.get());
    const std::uint32_t header = file.reserve(), globalMap = file.reserve(),
                        catalog = file.reserve(), catalogMap = file.reserve();
    (void)header;
    file.write(0, headerPage(options, agile.get()));

    struct Placed {
        std::uint32_t tdef, map;
    };
    std::vector<Placed> placed;
    std::vector<TableSpec> all = tables;
    std::vector<std::uint32_t> flags(tables.size(), 0);
    std::vector<std::uint32_t> firstComplexId(tables.size(), 0);
    // The hidden tables of Attachment columns, as ACE keeps them: the catalog
    // of complex columns, the template of an attachment's fields, and per
    // column a table of its files, each with an AutoNumber key of its own and
    // the key the owning rows store.
    struct Complex {
        std::size_t table, column, flat;
    };
    std::vector<Complex> complex;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        firstComplexId[t] = std::uint32_t(complex.size() + 1);
        for (std::size_t c = 0; c < tables[t].columns.size(); ++c)
            if (tables[t].columns[c].type == Type::Attachment)
                complex.push_back({t, c, 0});
    }
    if (!complex.empty()) {
        if (options.version != Version::Ace12)
            throw std::runtime_error("Attachment columns are ACE's only");
        const std::size_t kind = all.size() + 1;
        all.push_back({"MSysComplexColumns",
                       {{"ColumnName", Type::Text},
                        {"ComplexTypeObjectID", Type::Long},
                        {"FlatTableID", Type::Long},
                        {"ConceptualTableID", Type::Long},
                        {"ComplexID", Type::Long}},
                       [&complex, &placed, &tables, kind](std::uint64_t i, Row& row) {
                           if (i >= complex.size())
                               return false;
                           const Complex& x = complex[i];
                           row = {Cell::Text(tables[x.table].columns[x.column].name),
                                  Cell::Long(std::int32_t(placed[kind].tdef)),
                                  Cell::Long(std::int32_t(placed[x.flat].tdef)),
                                  Cell::Long(std::int32_t(placed[x.table].tdef)),
                                  Cell::Long(std::int32_t(i + 1))};
                           return true;
                       }});
        flags.push_back(0x80000000u);
        all.push_back({"MSysComplexType_Attachment",
                       {{"FileURL", Type::Memo},
                        {"FileName", Type::Text},
                        {"FileType", Type::Text},
                        {"FileData", Type::Ole},
                        {"FileTimeStamp", Type::DateTime},
                        {"FileFlags", Type::Long}},
                       {}});
        flags.push_back(0x80030000u);
        for (Complex& x : complex) {
            x.flat = all.size();
            const std::string& owner = tables[x.table].name;
            const Column& column = tables[x.table].columns[x.column];
            char guid[33];
            std::snprintf(guid, sizeof guid, "%032zX", x.flat);
            all.push_back(
                {"f_" + std::string(guid) + "_" + column.name,
                 {{"FileData", Type::Ole},
                  {"FileFlags", Type::Long},
                  {"FileName", Type::Text},
                  {"FileTimeStamp", Type::DateTime},
                  {"FileType", Type::Text},
                  {"FileURL", Type::Memo},
                  {owner + "_" + column.name, Type::Long, 0, true},
                  {"_" + column.name, Type::Long}},
                 [&column](std::uint64_t i, Row& row) {
                     if (i >= column.files.size())
                         return false;
                     const Attached& f = column.files[i];
                     const std::size_t dot = f.name.rfind('.');
                     row = {Cell::Bytes(f.data),
                            Cell::Null(),
                            Cell::Text(f.name),
                            Cell::Null(),
                            Cell::Text(dot == std::string::npos ? "" : f.name.substr(dot + 1)),
                            Cell::Null(),
                            Cell::Long(std::int32_t(i + 1)),
                            Cell::Long(f.key)};
                     return true;
                 }});
            flags.push_back(0x800a0000u);
        }
    }
    for (std::size_t t = 0; t < all.size(); ++t)
        placed.push_back({file.reserve(), file.reserve()});
    std::vector<std::uint32_t> free;
    for (std::uint32_t i = 0; i < options.freePages; ++i) {
        free.push_back(file.reserve());
        file.write(free.back(), Page{});
    }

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
    auto entry = [&](std::uint32_t id, const std::string& name, std::uint32_t flags,
                     Layout layout) {
        data.add({Cell::Long(std::int32_t(id)), Cell::Long(0x0f000001), Cell::Text(name),
                  Cell::Int(1), Cell::Long(std::int32_t(flags)), Cell::Date(45000.5),
                  Cell::Date(45000.5), Cell::Null()},
                 layout);
    };
    entry(catalog, "MSysObjects", 0x80000002u, Layout::InPlace);
    if (options.editedCatalog)
        entry(catalog, "deleted table", 0, Layout::Deleted);
    for (std::size_t t = 0; t < all.size(); ++t)
        entry(placed[t].tdef, all[t].name, flags[t],
              options.editedCatalog ? Layout::Moved : Layout::InPlace);
    data.flush();
    writeUsageMap(file, fmt, catalogMap, data.pages(), options.inlineMapPages);
    writeTableDefinition(file, fmt, catalog, catalogColumns, data, catalogMap, true, 0);
    for (std::size_t t = 0; t < all.size(); ++t) {
        const TableSpec& table = all[t];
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
            data.add(row, table.layout ? table.layout(i) : Layout::InPlace);
            row.clear();
        }
        data.flush();
        writeUsageMap(file, fmt, placed[t].map, data.pages(), options.inlineMapPages);
        bool hasAuto = false;
        for (const Column& c : table.columns)
            hasAuto = hasAuto || (c.autoNumber && c.type == Type::Long);
        writeTableDefinition(file, fmt, placed[t].tdef, table.columns, data, placed[t].map,
                             flags[t] != 0, hasAuto ? maxAuto + 1 : 0,
                             t < tables.size() ? firstComplexId[t] : 0);
    }

    writeFreePageMap(file, fmt, globalMap, free);
    file.finish();
}

} // namespace jetgen
