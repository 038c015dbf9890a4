// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "MdbValues.h"

// Reading Access database files (Jet 3, Jet 4, ACE) through Debian's libmdb.
// Plain C++ with no toolkit types, so that it could run in a reader process
// of its own; nothing here ever opens a file for writing.
namespace jet {

// A file that cannot be read, said in words for the user; the kind says
// what was found, for callers to act on without reading the words.
class MdbError : public std::runtime_error {
  public:
    enum class Kind {
        Unreadable,  // the system would not open or read it, or it changed under the reader
        NotAccess,   // no Access database at all
        Truncated,   // cut off: something points past its end
        Damaged,     // what it holds contradicts itself
        Password,    // a password is needed, and none or a wrong one was given
        Encrypted,   // encrypted in a layout this reader cannot decrypt
        Unsupported, // a version or a column this reader does not know
        NoTable,     // the table asked for is not in its catalog
        // The writer's:
        Refused,  // a change it does not make, with the reason
        Invalid,  // a value its column cannot hold
        Conflict, // the row or the file changed since it was read
        Busy,     // another process of ours is writing the file
    };

    MdbError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

    Kind kind() const { return kind_; }
    // A short name of the kind ("truncated", "password"), the reader's own code.
    const char* code() const;

  private:
    Kind kind_;
};

enum class Format { Jet3, Jet4, Ace };

struct ColumnInfo {
    std::string name;
    ColumnType type = ColumnType::Text;
    int size = 0; // declared length in bytes (text: two per character)
    bool autoNumber = false;
    int precision = 0, scale = 0; // Decimal
    // Where rows keep it: its bit in the null mask (and whether a row holds
    // it at all, for rows written before it was added), and its place in the
    // fixed part or its number among the variable-length values.
    int rowNumber = 0;
    bool fixed = false;
    int fixedOffset = 0;
    int varIndex = 0;
};

// The name Access shows for a column type, or "type 0x.." for one it lacks.
std::string typeName(ColumnType type);

using Row = std::vector<Value>;

// What the header says, checked before libmdb sees the file: the format,
// whether a password is set, whether the pages are encrypted. Throws MdbError
// for a file that is not an Access database or is too short to be one.
struct HeaderInfo {
    Format format = Format::Jet4;
    int version = 1; // the byte at 0x14
    bool password = false;
    bool encoded = false;   // RC4-encoded pages, which libmdb decodes
    bool encrypted = false; // ACE pages encrypted with the password (see JetCrypto.h)
};
HeaderInfo inspectHeader(const std::uint8_t* page, std::size_t size);

class MdbTable;
class PlainImage;

class MdbFile {
  public:
    // Opens `path` read-only, with the password a protected file needs (read
    // from the caller's buffer, never kept). Throws MdbError saying why it
    // cannot: a wrong or missing password too.
    explicit MdbFile(const std::string& path, std::u16string_view password = {});
    // What opens the same file again, as another handle for another thread
    // (libmdb's are not shared): its password already checked, its decrypted
    // pages shared.
    struct Source {
        std::string path;
        std::shared_ptr<const PlainImage> image;
        bool unlocked = false;
    };
    Source source() const;
    explicit MdbFile(const Source& source);
    // Reads from memory (for the fuzzing harness); `data` must outlive this.
    MdbFile(const void* data, std::size_t size);
    ~MdbFile();
    MdbFile(const MdbFile&) = delete;
    MdbFile& operator=(const MdbFile&) = delete;

    const HeaderInfo& header() const { return header_; }
    const std::string& path() const { return label_; }
    int pageSize() const { return header_.format == Format::Jet3 ? 2048 : 4096; }
    std::uint32_t pageCount() const { return pageCount_; }
    // Whether pages are read through a decrypted copy (never written back).
    bool decrypted() const { return bool(image_); }
    // Forgets what libmdb buffered of the file, after a writer changed it
    // (or added pages to it).
    void refresh();
    // Pages read from the file so far (libmdb's own count).
    std::uint64_t pageReads() const;
    // User tables, in catalog order.
    std::vector<std::string> tables() const;
    // Every table of the catalog, system tables included.
    std::vector<std::string> allTables() const;
    // The table named so (ignoring case, as Access does). Throws MdbError.
    std::unique_ptr<MdbTable> table(const std::string& name);
    // The table the catalog lists under `id`, system tables included (the
    // catalog of complex columns names their tables so). Throws MdbError.
    std::unique_ptr<MdbTable> tableById(std::uint32_t id);

  private:
    friend class MdbTable;
    struct CatalogEntry {
        std::string name;
        int type = 0;
        std::uint32_t page = 0;
        std::uint32_t flags = 0;
    };
    void open(const std::string& path, std::u16string_view password);
    void init();
    void readCatalog();
    std::unique_ptr<MdbTable> openTable(const std::string& name, std::uint32_t page);

    void* mdb_ = nullptr; // MdbHandle: libmdb's types stay out of this header
    HeaderInfo header_;
    std::uint32_t pageCount_ = 0;
    std::string label_;
    std::shared_ptr<const PlainImage> image_; // the decrypted pages libmdb reads
    bool unlocked_ = false;                   // the password was given and checked
    std::vector<CatalogEntry> catalog_;
};

// One table read in its stored order. Rows are numbered from 0; the data pages
// seen so far are remembered with the number of their first row, so moving to
// any row already passed costs one page read, and moving past the end of what
// is known counts the rows of the pages in between without converting them.
class MdbTable {
  public:
    ~MdbTable();
    MdbTable(const MdbTable&) = delete;
    MdbTable& operator=(const MdbTable&) = delete;

    const std::string& name() const { return name_; }
    const std::vector<ColumnInfo>& columns() const { return columns_; }
    // The row count the table's definition states (maintained by Access;
    // count() is the number actually readable).
    std::uint64_t declaredRows() const { return declaredRows_; }

    // Reads row `ordinal` into `row`; false when there is no such row.
    bool read(std::uint64_t ordinal, Row& row);
    // Where row `ordinal` is stored: the data page and the slot of its row
    // (for a row the engine moved, the page and slot it moved to, and
    // where its pointer is), after read() found it. Throws MdbError when
    // there is no such row.
    struct Place {
        std::uint32_t page = 0;
        int slot = 0;
        std::uint32_t pointerPage = 0; // 0: the row was not moved
        int pointerSlot = 0;
    };
    Place place(std::uint64_t ordinal);
    // The names of the indexes (and relationships) that cover each column,
    // read from the definition on the first call.
    const std::vector<std::vector<std::string>>& indexesOf();
    // Every readable row, counted once by walking the pages to the end.
    std::uint64_t count();
    // As count(), giving up (nothing) once `stop` says so; asked between pages.
    std::optional<std::uint64_t> count(const std::function<bool()>& stop);

    // Data pages remembered (for tests and the benchmark).
    std::size_t pagesKnown() const { return pages_.size(); }

    // The table's id in the catalog.
    std::uint32_t id() const;
    // Only the columns flagged are converted; the others read as null, so
    // that a scan for a few columns skips the long values of the rest.
    void readOnlyColumns(std::vector<bool> wanted) { wanted_ = std::move(wanted); }

    struct PageMark {
        std::uint32_t page;
        std::uint32_t liveRows;
        std::uint64_t firstRow;
        bool operator==(const PageMark&) const = default;
    };
    // The data pages remembered, with the number of each one's first row.
    const std::vector<PageMark>& pageMarks() const { return pages_; }
    // Takes the marks a count of this table on another handle of the same
    // file made (all of them, to the end), so that reaching the end walks
    // no page again. Ignored when they do not go on from the pages known here.
    void adoptPageMarks(std::vector<PageMark> marks);

  private:
    friend class MdbFile;
    MdbTable(MdbFile& file, void* table, void* entry);
    bool advanceTo(std::uint64_t ordinal);
    bool nextPage();
    int liveSlot(int nth);
    void convert(int slot, Row& row);
    std::string longValue(const unsigned char* header, int size, bool text);
    std::string decodeText(const unsigned char* p, int n);

    MdbFile& file_;
    void* table_; // MdbTableDef
    void* entry_; // the MdbCatalogEntry libmdb's definition points to
    std::string name_;
    std::vector<ColumnInfo> columns_;
    // Each column's number in the rows (its null-mask bit): a row written
    // before a column was added holds fewer columns than the table.
    std::vector<int> rowNumbers_;
    std::uint64_t declaredRows_ = 0;
    std::vector<PageMark> pages_;
    bool endSeen_ = false;
    std::size_t current_ = SIZE_MAX; // index into pages_ of the page in the buffer
    std::vector<bool> wanted_;       // empty: every column
    std::optional<std::vector<std::vector<std::string>>> indexes_;
};

} // namespace jet
