// SPDX-License-Identifier: MIT
#include "MdbWriter.h"

#include "MdbLongValues.h"
#include "MdbPages.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {

namespace {

// The row-offset table's flags, as the reader reads them (see MdbFile.cpp).
constexpr int kOffsetMask = 0x1fff;
constexpr int kMovedFlag = 0x8000;
// Both upper flags together. Each of them alone means something else, so a slot's flags are masked
// out and compared whole, not tested bit by bit.
constexpr int kDeletedFlags = 0xc000;

constexpr char kMagic[8] = {'T', 'V', 'J', 'E', 'T', 'J', 'N', 'L'};
constexpr std::uint32_t kJournalVersion = 1;
// The head's layout: magic at 0, version at 8, page size at 12, number of pages at 16, the file's
// old size at 20, so 28 bytes. commit and recover use these places as plain numbers, and the three
// must change together.
constexpr std::size_t kJournalHead = 8 + 4 + 4 + 4 + 8;
constexpr std::size_t kDigest = 32;

std::string errorText(int e) {
    return std::strerror(e);
}

// "/data/a.mdb" gives "/data" and a bare name gives ".". A file in the root needs its own case,
// because the text before its slash is empty.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A created or removed name lasts only once its folder is synced.
void syncFolder(const std::string& path) {
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be written: its folder cannot be opened: " + errorText(errno));
    const int rc = ::fsync(dir);
    // Kept before close, which may overwrite errno.
    const int e = errno;
    ::close(dir);
    if (rc != 0)
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be written: its folder cannot be synced: " + errorText(e));
}

// Loops because pwrite may write less than asked or be interrupted by a signal. On false a part
// may already be in the file, which is why commit then puts the old pages back.
bool writeAll(int fd, const unsigned char* p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
        at += w;
    }
    return true;
}

// Reads exactly `n` bytes or fails. The 0 that pread gives at the end of the file counts as
// failure, so a page cut short is not handed on half filled.
bool readAll(int fd, unsigned char* p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
        at += r;
    }
    return true;
}

// Serves two ends: it seals the journal, and it records how each page looked when this writer last
// wrote it.
std::vector<unsigned char> sha256(const unsigned char* p, std::size_t n) {
    std::vector<unsigned char> out(kDigest);
    unsigned int len = 0;
    if (EVP_Digest(p, n, out.data(), &len, EVP_sha256(), nullptr) != 1 || len != kDigest)
        throw MdbError(MdbError::Kind::Unreadable, "cannot be written: no SHA-256 to check with");
    return out;
}

void put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
std::uint64_t get64(const unsigned char* p) {
    return std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32);
}

// A whole-file write lock on the descriptor's open file description, never
// waited for: a post that finds another one under way says so.
bool tryLock(int fd, short type) {
    // F_OFD_SETLK ties the lock to the open file description and not to the process. Two
    // connections in one program therefore exclude each other too, and closing another descriptor
    // of the file does not drop the lock. A length of 0 reaches past the end, so pages added later
    // are covered.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

MdbError busy() {
    return MdbError(MdbError::Kind::Busy,
                    "is being written by another connection or program at this moment; try again");
}

// The refusal for structural checks that fail. They run on pages in memory before commit is
// called, which is what makes the last words of the message true.
MdbError layout(const std::string& table) {
    return MdbError(MdbError::Kind::Refused,
                    "cannot be changed: a row of table \"" + table +
                        "\" is laid out in a way this writer does not read as the reader does; "
                        "nothing was written");
}

// One row on a data page, as this writer reads it without libmdb.
struct RowView {
    int start = 0, end = 0; // within the page
    int columns = 0;        // the number of columns the row holds
    int nullBytes = 0;
    bool hasVar = false;   // the table has variable-length columns
    int varCount = 0;      // values in the row's variable table
    // These count from the row's start, unlike `start` and `end`. Value i lies from vars[i] up to
    // vars[i + 1]. The list stays empty for Jet 3 and for tables without variable columns.
    std::vector<int> vars; // their starts, varCount + 1 with eod at the end
};

int prefix(Format f) {
    return f == Format::Jet3 ? 1 : 2;
}

// Finds the row and its inner tables from the page's bytes. Rows are packed against the page's end
// while the slot table grows upward after the row count. Positions that do not fit end in
// layout(), so update can cut the row up by the result without testing it again.
RowView crack(const std::vector<unsigned char>& page, int pageSize, Format format, int slot,
              const std::vector<ColumnInfo>& columns, const std::string& table) {
    const int rco = format == Format::Jet3 ? 8 : 12;
    const int slots = get16(page.data() + rco);
    if (slot < 0 || slot >= slots || rco + 2 + 2 * slots > pageSize)
        throw layout(table);
    const int raw = get16(page.data() + rco + 2 + 2 * slot);
    // A pointer or a deleted slot holds no row to read. The bit between the offset and the flags,
    // 0x2000, is refused as well when set.
    if ((raw & ~kOffsetMask) != 0 && (raw & ~kOffsetMask) != kMovedFlag)
        throw layout(table);
    RowView r;
    r.start = raw & kOffsetMask;
    // The slot table keeps no lengths. The row ends at the nearest offset above its own, or at the
    // page's end: with offsets 4000, 3900 and 3950, the row at 3900 ends at 3950.
    r.end = pageSize;
    for (int s = 0; s < slots; ++s) {
        if (s == slot)
            continue;
        const int otherRaw = get16(page.data() + rco + 2 + 2 * s);
        const int other = otherRaw & kOffsetMask;
        // The engine leaves a deleted row's slot at the start of the row
        // above it, holding nothing.
        if (other == r.start && (otherRaw & ~kOffsetMask) == kDeletedFlags)
            continue;
        // Two slots in use at one start would leave open whose row it is.
        if (other == r.start)
            throw layout(table);
        if (other > r.start)
            r.end = std::min(r.end, other);
    }
    const int len = r.end - r.start;
    const unsigned char* row = page.data() + r.start;
    if (r.start < rco + 2 + 2 * slots || len < prefix(format) + 1)
        throw layout(table);
    r.columns = format == Format::Jet3 ? row[0] : get16(row);
    // One bit a column, rounded up to whole bytes: 9 columns take 2.
    r.nullBytes = (r.columns + 7) / 8;
    for (const ColumnInfo& c : columns)
        r.hasVar = r.hasVar || !c.fixed;
    if (!r.hasVar || format == Format::Jet3)
        return r; // Jet 3's variable part (with its jump table) is not read here
    // The end of the row is read backwards: null mask, count of variable values, their starts from
    // the first on, then eod. In a row of 30 bytes with a 1-byte mask and 2 values, the count is
    // at 27, the starts are at 25 and 23, and eod is at 21.
    const int tail = len - r.nullBytes;
    if (tail < prefix(format) + 4)
        throw layout(table);
    r.varCount = get16(row + tail - 2);
    const int eodAt = tail - 4 - 2 * r.varCount;
    if (eodAt < prefix(format))
        throw layout(table);
    for (int i = 0; i < r.varCount; ++i)
        r.vars.push_back(get16(row + tail - 4 - 2 * i));
    r.vars.push_back(get16(row + eodAt));
    // The starts may be equal but not fall, since update cuts the values out by neighbouring pairs
    // and a falling pair would be a negative length.
    for (std::size_t i = 0; i < r.vars.size(); ++i)
        if (r.vars[i] < prefix(format) || r.vars[i] > eodAt || (i > 0 && r.vars[i] < r.vars[i - 1]))
            throw layout(table);
    return r;
}

// A set bit means that the column has a value. For Yes/No the bit is the value itself, and a clear
// one means No.
bool isNull(const unsigned char* mask, int bit) {
    return !(mask[bit / 8] & (1 << (bit % 8)));
}
void setNull(unsigned char* mask, int bit, bool null) {
    if (null)
        mask[bit / 8] = std::uint8_t(mask[bit / 8] & ~(1 << (bit % 8)));
    else
        mask[bit / 8] = std::uint8_t(mask[bit / 8] | (1 << (bit % 8)));
}

// Where a fixed column's bytes lie in the row, checked against the fixed part.
int fixedAt(const RowView& r, const ColumnInfo& c, int len, Format format,
            const std::string& table) {
    // fixedOffset does not count the column count at the front of the row, so the prefix is added.
    const int at = prefix(format) + c.fixedOffset;
    // Fixed values end where the first variable one starts, or at eod when the row has none. Where
    // crack read no variable table, the null mask is the only bound.
    const int fixedEnd = r.hasVar && format != Format::Jet3
                             ? (r.varCount > 0 ? r.vars.front() : r.vars.back())
                             : len - r.nullBytes;
    if (at + fixedSize(c.type) > fixedEnd)
        throw layout(table);
    return at;
}

// The row at [start, end) of slot `slot` replaced by `out`, which fits: the
// rows stored below it move by the difference; the others, every slot's
// flags and the rows' order stay.
void repack(Page& page, const Page& before, int rco, int slot, int start, int end, int lowest,
            const std::vector<unsigned char>& out) {
    // The row keeps its end and moves its start. A row from 3900 to 3950 that becomes 60 bytes
    // long has delta 10 and starts at 3890, and the rows stored below it go down by 10.
    const int delta = int(out.size()) - (end - start);
    const int slots = get16(page.data() + rco);
    const int free = get16(page.data() + 2);
    // Copied from the untouched image, so the new bytes cannot spoil what is still to be copied.
    std::memmove(page.data() + lowest - delta, before.data() + lowest, std::size_t(start - lowest));
    // A shorter row moves the others up and leaves a gap at the bottom, which is cleared of their
    // old bytes.
    if (delta < 0)
        std::fill(page.begin() + lowest, page.begin() + lowest - delta, 0);
    const int newStart = end - int(out.size());
    std::copy(out.begin(), out.end(), page.begin() + newStart);
    for (int s = 0; s < slots; ++s) {
        unsigned char* entry = page.data() + rco + 2 + 2 * s;
        const int raw = get16(entry);
        const int at = raw & kOffsetMask;
        // A deleted slot the engine left at the row's start moves with it.
        if (s == slot || (at == start && (raw & ~kOffsetMask) == kDeletedFlags))
            put16(entry, std::uint32_t((raw & ~kOffsetMask) | newStart));
        else if (at < start)
            put16(entry, std::uint32_t((raw & ~kOffsetMask) | (at - delta)));
    }
    // Bytes 2 and 3 hold the page's free space. It cannot drop below zero here, because update
    // calls this only after fits() has compared the growth with it.
    put16(page.data() + 2, std::uint32_t(free - delta));
}

// As the engine moves a row that outgrew its page: the row goes to another
// page of the table, and its slot keeps its space, holding where it went.
// A row moved before leaves its place there deleted, and its first slot
// names the new one.
void moveRow(PostPages& pages, MdbTable& table, const MdbTable::Place& place, int start, int end,
             const std::vector<unsigned char>& out) {
    const int rco = pages.rowCountAt();
    const std::uint32_t to = placeMovedRow(pages, table.id(), place.page, out, table.name());
    Page& page = pages.at(place.page);
    unsigned char* entry = page.data() + rco + 2 + 2 * place.slot;
    std::fill(page.begin() + start, page.begin() + end, 0);
    // No pointer page means that the row still sits in its first slot. That slot becomes a
    // pointer, and the new place goes into the first four bytes of the old row, so a shorter row
    // cannot be moved.
    if (place.pointerPage == 0) {
        if (end - start < 4)
            throw layout(table.name());
        put32(page.data() + start, to);
        put16(entry, std::uint32_t(kSlotPointer | start));
        return;
    }
    Page& pointer = pages.at(place.pointerPage);
    // The first slot must still be a pointer to exactly this place before it is redirected. A row
    // that moves again stays one step away from its first slot, since the pointer is rewritten and
    // no second one is added.
    const int raw = get16(pointer.data() + rco + 2 + 2 * place.pointerSlot);
    const int at = raw & kOffsetMask;
    if ((raw & ~kOffsetMask) != kSlotPointer || at + 4 > pages.pageSize() ||
        get32(pointer.data() + at) != (place.page << 8 | std::uint32_t(place.slot)))
        throw layout(table.name());
    put32(pointer.data() + at, to);
    put16(entry, std::uint32_t(kSlotDeleted | start));
}

} // namespace

const char* stageName(PostStage stage) {
    switch (stage) {
    case PostStage::JournalWritten:
        return "journal-written";
    case PostStage::JournalSynced:
        return "journal-synced";
    case PostStage::PagesWritten:
        return "pages-written";
    case PostStage::FileSynced:
        return "file-synced";
    case PostStage::JournalRemoved:
        return "journal-removed";
    }
    return "";
}

// An empty text means that the column can be written. update asks before it touches a column and
// relies on the answer: text and long values of Jet 3 never reach the code that rebuilds a row, as
// crack does not read the variable part of such rows.
std::string MdbWriter::columnProblem(Format format, const ColumnInfo& c) {
    if (c.autoNumber)
        return "it is an AutoNumber, which the engine fills in";
    switch (c.type) {
    case ColumnType::Boolean:
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::LongInteger:
    case ColumnType::LargeNumber:
    case ColumnType::Currency:
    case ColumnType::Single:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::ReplicationId:
    case ColumnType::Decimal:
        // Apart from Yes/No, which is a bit in the null mask, these are overwritten in place at
        // the same length. That is why Jet 3 rows can take them too.
        return c.fixed ? ""
                       : "it is stored among the variable-length values, which is no layout "
                         "this writer knows for its type";
    case ColumnType::Text:
        if (format == Format::Jet3)
            return "its text would change length in a Jet 3 row, whose layout this writer does "
                   "not rewrite";
        return "";
    case ColumnType::Memo:
        if (format == Format::Jet3)
            return "its text would change length in a Jet 3 row, whose layout this writer does "
                   "not rewrite";
        return "";
    case ColumnType::OleObject:
        if (format == Format::Jet3)
            return "its value would change length in a Jet 3 row, whose layout this writer does "
                   "not rewrite";
        return "";
    case ColumnType::Binary:
        return "it holds binary data, which this writer does not write";
    case ColumnType::Complex:
        return "its items are kept in a hidden table, which this writer does not change";
    }
    return "its type is one this writer does not know";
}

MdbWriter::MdbWriter(MdbFile& reader)
    : reader_(reader), path_(reader.path()), pageSize_(reader.pageSize()),
      format_(reader.header().format) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        throw MdbError(MdbError::Kind::Refused,
                       "cannot be opened for writing: " + errorText(errno));
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand
    // on this path.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw MdbError(MdbError::Kind::Unreadable, "is not a regular file");
    }
    // Compared at the start of each update: another size means that someone else added or cut
    // pages since.
    size_ = std::uint64_t(st.st_size);
}

MdbWriter::~MdbWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Fails at once when the lock is taken. fcntl may report that with EAGAIN or EACCES, so both count
// as busy.
void MdbWriter::lock() {
    if (!tryLock(fd_, F_WRLCK)) {
        if (errno == EAGAIN || errno == EACCES)
            throw busy();
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be locked for writing: " + errorText(errno));
    }
}

void MdbWriter::unlock() noexcept {
    tryLock(fd_, F_UNLCK);
}

// Reads through the locked descriptor and not through the reader, so update gets the bytes as they
// are in the file under the lock.
std::vector<unsigned char> MdbWriter::readPage(std::uint32_t page) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(pageSize_));
    if (!readAll(fd_, bytes.data(), bytes.size(), off_t(page) * pageSize_))
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be read: page " + std::to_string(page) + " is missing");
    return bytes;
}

// Changes one row: takes the lock, makes sure that file and row are as expected, compares its own
// reading of the row with the reader's, applies the changes to pages in memory, and gives old and
// new pages to commit. A throw before commit leaves the file untouched. `check` gets the row as it
// is now and can stop the update by throwing.
void MdbWriter::update(MdbTable& table, std::uint64_t ordinal, const std::vector<Change>& changes,
                       const std::function<void(const Row&)>& check) {
    lock();
    // Declared right after the lock is taken, so that a return or a throw further down releases
    // it.
    struct Unlock {
        MdbWriter* w;
        ~Unlock() { w->unlock(); }
    } unlockAtEnd{this};

    const std::string changedUnder =
        "was changed by another program since it was opened; open it again";
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || std::uint64_t(st.st_size) != size_)
        throw MdbError(MdbError::Kind::Conflict, changedUnder);
    // Comes after the lock, so that the row read next is the one this change starts from.
    reader_.refresh();
    Row now;
    if (!table.read(ordinal, now))
        throw MdbError(MdbError::Kind::Conflict, "has no such row any more");
    check(now);
    const MdbTable::Place place = table.place(ordinal);
    PostPages pages(
        [&](std::uint32_t p) {
            Page bytes = readPage(p);
            // A page this writer wrote earlier must still have the digest kept then. This finds
            // changes that left the file's size alone. Pages it has not written have no entry and
            // are not compared.
            if (auto it = written_.find(p);
                it != written_.end() && it->second != sha256(bytes.data(), bytes.size()))
                throw MdbError(MdbError::Kind::Conflict, changedUnder);
            return bytes;
        },
        pageSize_, format_, std::uint32_t(size_ / std::uint64_t(pageSize_)));
    // A copy and not a reference, since repack needs the old image while the page in `pages` is
    // being changed.
    const Page before = pages.at(place.page);
    const int rco = format_ == Format::Jet3 ? 8 : 12;
    // Byte 0 is 0x01 on a data page, and the four bytes at 4 name the table that owns it.
    if (before[0] != 0x01 || get32(before.data() + 4) != table.id())
        throw layout(table.name());

    const std::vector<ColumnInfo>& columns = table.columns();
    const RowView r = crack(before, pageSize_, format_, place.slot, columns, table.name());
    const int len = r.end - r.start;
    std::vector<unsigned char> row(before.begin() + r.start, before.begin() + r.end);
    // Points into `row`. The row's bytes may be overwritten from here on, but its size must not
    // change, or this pointer would dangle.
    unsigned char* mask = row.data() + len - r.nullBytes;

    // Every value this writer reads must be what the reader read, else its
    // reading of the row is not to be trusted with writing it.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& c = columns[i];
        // The row was written before this column was added and has no mask bit for it.
        if (c.rowNumber >= r.columns)
            continue;
        const bool null = isNull(mask, c.rowNumber);
        Value mine;
        if (c.type == ColumnType::Boolean) {
            mine.kind = Value::Kind::Integer;
            mine.integer = null ? 0 : 1;
        } else if (c.fixed && fixedSize(c.type) > 0) {
            if (!null) {
                const int at = fixedAt(r, c, len, format_, table.name());
                // decodeFixed has a result here, because the size is above zero and is passed in
                // full.
                mine = *decodeFixed(c.type, row.data() + at, fixedSize(c.type), c.scale);
            }
        } else if (c.type == ColumnType::Text && format_ != Format::Jet3 && !c.fixed) {
            if (!null) {
                if (c.varIndex >= r.varCount)
                    throw layout(table.name());
                const int from = r.vars[std::size_t(c.varIndex)];
                const int to = r.vars[std::size_t(c.varIndex) + 1];
                mine.kind = Value::Kind::Text;
                mine.text = decodeUnicodeText(row.data() + from, to - from);
            }
        } else {
            // Other columns, such as memo, OLE and binary ones, are passed over without a
            // comparison.
            continue;
        }
        // NULL leaves `mine` as a default Value, so the reader must have given a Null as well.
        if (!(mine == now[i]))
            throw layout(table.name());
    }

    bool resized = false;
    LongValues longValues(pages, table.name());
    struct Long {
        int var;
        std::string bytes;
    };
    std::vector<Long> longs; // new long values, placed once the row's size is known
    // The variable values as separate byte strings, replaced one by one below and joined again at
    // the end. Those without a change are carried over byte for byte, so compressed text stays
    // compressed.
    std::vector<std::vector<unsigned char>> varValues;
    for (int v = 0; v < r.varCount; ++v)
        varValues.emplace_back(row.begin() + r.vars[std::size_t(v)],
                               row.begin() + r.vars[std::size_t(v) + 1]);
    for (const Change& change : changes) {
        const ColumnInfo& c = columns.at(change.column);
        if (const std::string why = columnProblem(format_, c); !why.empty())
            throw MdbError(MdbError::Kind::Refused,
                           "cannot be changed: field \"" + c.name + "\" is read-only: " + why);
        if (c.rowNumber >= r.columns)
            throw MdbError(MdbError::Kind::Refused,
                           "cannot be changed: this row was written before field \"" + c.name +
                               "\" was added, and would have to grow a column, which this "
                               "writer does not do");
        const bool null = change.value.kind == Value::Kind::Null;
        if (c.type == ColumnType::Boolean) {
            if (null)
                throw MdbError(MdbError::Kind::Invalid,
                               "cannot take NULL in Yes/No field \"" + c.name + "\"");
            setNull(mask, c.rowNumber, change.value.integer == 0);
        } else if (fixedSize(c.type) > 0) {
            const int at = fixedAt(r, c, len, format_, table.name());
            if (null) {
                // A NULL keeps its space in the fixed part, so the row's length does not change.
                // The old bytes are zeroed and the mask bit cleared.
                std::fill_n(row.begin() + at, fixedSize(c.type), 0);
            } else {
                const Encoded e = encodeFixed(c.type, change.value, c.precision, c.scale);
                if (!e.problem.empty())
                    throw MdbError(MdbError::Kind::Invalid,
                                   "value for field \"" + c.name + "\" " + e.problem);
                std::copy(e.bytes.begin(), e.bytes.end(), row.begin() + at);
            }
            setNull(mask, c.rowNumber, null);
        } else if (c.type == ColumnType::Memo || c.type == ColumnType::OleObject) {
            if (c.varIndex >= r.varCount)
                throw MdbError(MdbError::Kind::Refused,
                               "cannot be changed: this row was written before field \"" + c.name +
                                   "\" was added, and would have to grow a column, which this "
                                   "writer does not do");
            std::vector<unsigned char>& cell = varValues[std::size_t(c.varIndex)];
            // release gets the old cell, so it must come before clear(). A NULL field has nothing
            // to release.
            if (!isNull(mask, c.rowNumber))
                longValues.release(cell);
            cell.clear();
            if (!null && c.type == ColumnType::OleObject) {
                // Stored as given: no text mark to mistake.
                longs.push_back({c.varIndex, change.value.text});
            } else if (!null) {
                const std::vector<unsigned char> bytes =
                    encodeUnicodeText(change.value.text, false);
                if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe)
                    throw MdbError(MdbError::Kind::Invalid,
                                   "value for field \"" + c.name +
                                       "\" starts with a byte order mark, which this writer "
                                       "cannot store");
                longs.push_back({c.varIndex, std::string(bytes.begin(), bytes.end())});
            }
            setNull(mask, c.rowNumber, null);
            resized = true;
        } else {
            // Text of Jet 4 and ACE (columnProblem let nothing else through).
            if (c.varIndex >= r.varCount)
                throw MdbError(MdbError::Kind::Refused,
                               "cannot be changed: this row was written before field \"" + c.name +
                                   "\" was added, and would have to grow a column, which this "
                                   "writer does not do");
            std::vector<unsigned char> bytes;
            if (!null) {
                // c.size counts bytes and a UTF-16 unit takes two, so a size of 100 holds 50. A
                // character beyond U+FFFF counts as two.
                if (utf16Length(change.value.text) > std::size_t(c.size / 2))
                    throw MdbError(MdbError::Kind::Invalid,
                                   "value for field \"" + c.name + "\" is longer than the " +
                                       std::to_string(c.size / 2) + " characters it holds");
                bytes = encodeUnicodeText(change.value.text, false);
                // Stored uncompressed, a leading FF FE would read as the mark of
                // compressed text.
                if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe)
                    throw MdbError(MdbError::Kind::Invalid,
                                   "value for field \"" + c.name +
                                       "\" starts with a byte order mark, which this writer "
                                       "cannot store");
            }
            varValues[std::size_t(c.varIndex)] = std::move(bytes);
            setNull(mask, c.rowNumber, null);
            resized = true;
        }
    }

    Page& page = pages.at(place.page);
    const int slots = get16(page.data() + rco);
    // The lowest offset in use, deleted slots included. The bytes that can still be taken lie
    // between the slot table and this.
    int lowest = r.start;
    for (int s = 0; s < slots; ++s)
        lowest = std::min(lowest, get16(page.data() + rco + 2 + 2 * s) & kOffsetMask);
    // Whether a row of `size` bytes takes the place of the old one on its page.
    auto fits = [&](std::size_t size) {
        // Both tests are needed: the page's own count of free bytes, and a real gap below the
        // lowest row. With 20 slots on a Jet 4 page the table ends at 12 + 2 + 40 = 54, so a
        // lowest row at 100 can go down by 46. A row that shrinks has a negative delta.
        const int delta = int(size) - len;
        return delta <= get16(page.data() + 2) && lowest - delta >= rco + 2 + 2 * slots;
    };
    // Short long values stay in the row while it keeps its page; the others,
    // and all of them when the row would have to move, go to long-value pages.
    if (!longs.empty()) {
        // The size the row would have with its short long values inside: the old length without
        // the old variable values, plus the new ones, plus a header for each long value and its
        // bytes if short. Their cells were cleared above, so they are not counted twice.
        std::size_t size = std::size_t(len);
        for (const auto& v : varValues)
            size += v.size();
        for (int v = 0; v < r.varCount; ++v)
            size -= std::size_t(r.vars[std::size_t(v) + 1] - r.vars[std::size_t(v)]);
        for (const Long& l : longs)
            size += kLongHeader + (l.bytes.size() <= kLongInline ? l.bytes.size() : 0);
        const bool keep = fits(size);
        // An empty value stays in the row in either case, as it adds only its header. Values are
        // stored here and not in the loop over the changes, because the choice needs the size of
        // the whole row.
        for (const Long& l : longs)
            varValues[std::size_t(l.var)] =
                (l.bytes.size() <= kLongInline && keep) || l.bytes.empty()
                    ? inlineLongValue(l.bytes)
                    : longValues.store(l.bytes);
    }
    longValues.finish();
    if (!resized) {
        // The length is the same, so the slot table and the free count stay as they are.
        std::copy(row.begin(), row.end(), page.begin() + r.start);
    } else {
        // The row anew: its fixed part, the values, eod, the offsets in
        // reverse, their count and the null mask.
        std::vector<unsigned char> out(row.begin(), row.begin() + r.vars.front());
        std::vector<int> starts;
        for (const auto& v : varValues) {
            starts.push_back(int(out.size()));
            out.insert(out.end(), v.begin(), v.end());
        }
        // With a fixed part up to 14 and values of 5 and 0 bytes, the starts are 14 and 19 and eod
        // is 19, so the words written are 19, 19, 14 and 2. An empty value shares its start with
        // whatever follows.
        const int eod = int(out.size());
        auto push16 = [&out](int v) {
            out.push_back(std::uint8_t(v));
            out.push_back(std::uint8_t(v >> 8));
        };
        push16(eod);
        for (auto it = starts.rbegin(); it != starts.rend(); ++it)
            push16(*it);
        push16(r.varCount);
        out.insert(out.end(), mask, mask + r.nullBytes);
        if (eod > kOffsetMask)
            throw MdbError(MdbError::Kind::Refused,
                           "cannot be changed: the new value does not fit on the row's page");

        // Asked again with the real size: once short long values have gone to pages of their own,
        // the row may fit after all and need not move.
        if (!fits(out.size()))
            moveRow(pages, table, place, r.start, r.end, out);
        else
            repack(page, before, rco, place.slot, r.start, r.end, lowest, out);
    }
    const std::map<std::uint32_t, Page> after = pages.after();
    if (after.empty())
        return;
    commit(pages.before(), after);
    // Raised only after commit, which writes the old size into the journal and cuts the file back
    // to it on failure.
    size_ = std::max(size_, std::uint64_t(pages.pageCount()) * std::uint64_t(pageSize_));
    for (const auto& [p, bytes] : after)
        written_[p] = sha256(bytes.data(), bytes.size());
    reader_.refresh();
}

// Keeps a strict order: old pages to the journal, journal to disk, new pages to the file, file to
// disk, journal removed. A stop before the first page write leaves the file as it was; a later one
// leaves a complete journal for recover. The caller holds the lock.
void MdbWriter::commit(const std::map<std::uint32_t, std::vector<unsigned char>>& before,
                       const std::map<std::uint32_t, std::vector<unsigned char>>& after) {
    std::vector<unsigned char> journal(kJournalHead);
    std::memcpy(journal.data(), kMagic, 8);
    put32(journal.data() + 8, kJournalVersion);
    put32(journal.data() + 12, std::uint32_t(pageSize_));
    put32(journal.data() + 16, std::uint32_t(before.size()));
    put64(journal.data() + 20, size_);
    // Added pages have no old image and are not listed here. They are undone by cutting the file
    // back to the size in the head.
    for (const auto& [page, bytes] : before) {
        unsigned char number[4];
        put32(number, page);
        journal.insert(journal.end(), number, number + 4);
        journal.insert(journal.end(), bytes.begin(), bytes.end());
    }
    // Covers the head and the pages, so that recover can tell a whole journal from one cut off
    // while it was being written.
    const std::vector<unsigned char> digest = sha256(journal.data(), journal.size());
    journal.insert(journal.end(), digest.begin(), digest.end());

    const std::string jp = journalPath(path_);
    struct stat st {};
    ::fstat(fd_, &st);
    // O_EXCL fails on a journal that is already there, which may hold the only copy of pages still
    // to be put back. The new one takes the database's read and write permissions, less the umask,
    // since it holds the same data.
    const int j =
        ::open(jp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0666);
    if (j < 0)
        throw MdbError(MdbError::Kind::Refused, "cannot be written: its journal \"" + jp +
                                                    "\" cannot be created: " + errorText(errno));
    const bool journalled = writeAll(j, journal.data(), journal.size(), 0);
    const int e = errno;
    if (journalled)
        stage(PostStage::JournalWritten);
    const bool synced = journalled && ::fsync(j) == 0;
    ::close(j);
    if (!synced) {
        ::unlink(jp.c_str());
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be written: its journal cannot be written: " + errorText(e));
    }
    // The journal's name must be on disk as well as its bytes before the first page changes, or a
    // power failure could leave changed pages with no journal to be found.
    syncFolder(jp);
    stage(PostStage::JournalSynced);

    bool done = true;
    for (const auto& [page, bytes] : after)
        done = done && writeAll(fd_, bytes.data(), bytes.size(), off_t(page) * pageSize_);
    if (done)
        stage(PostStage::PagesWritten);
    // Without this sync the journal could be gone from the disk before the new pages have reached
    // it.
    done = done && ::fsync(fd_) == 0;
    if (!done) {
        // Kept now, because the calls below may overwrite errno.
        const int failed = errno;
        // Put back what may have been written; the journal stays for the next
        // open when even that fails.
        bool restored = true;
        for (const auto& [page, bytes] : before)
            restored =
                restored && writeAll(fd_, bytes.data(), bytes.size(), off_t(page) * pageSize_);
        // Pages added at the end go again.
        struct stat now {};
        // The size is looked up anew, since the writes may have failed before or after the file
        // grew. It is cut only when the old pages are back.
        if (restored && ::fstat(fd_, &now) == 0 && std::uint64_t(now.st_size) > size_)
            restored = ::ftruncate(fd_, off_t(size_)) == 0;
        // The journal goes only once the restored pages are on disk; until then it is what a later
        // open can repair the file from.
        if (restored && ::fsync(fd_) == 0)
            ::unlink(jp.c_str());
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be written: " + errorText(failed) +
                           (restored ? "; nothing was changed"
                                     : "; its journal is left to roll the change back"));
    }
    stage(PostStage::FileSynced);
    // This removal makes the change final. As long as the journal exists, recover would put the
    // old pages back, even over a file that was written in full.
    if (::unlink(jp.c_str()) != 0)
        throw MdbError(MdbError::Kind::Unreadable, "was written, but its journal \"" + jp +
                                                       "\" cannot be removed: " + errorText(errno));
    // Makes the removal last; otherwise the journal could come back after a power failure and undo
    // the change.
    syncFolder(jp);
    stage(PostStage::JournalRemoved);
}

// Undoes a post that was cut short, working from the path alone. The result is empty when there is
// no journal, else a sentence saying what was done.
std::string MdbWriter::recover(const std::string& path) {
    const std::string jp = journalPath(path);
    const int j = ::open(jp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (j < 0) {
        if (errno == ENOENT)
            return {};
        throw MdbError(MdbError::Kind::Unreadable,
                       "has a journal of an unfinished change beside it (\"" + jp +
                           "\") that cannot be read: " + errorText(errno));
    }
    // Closes on each way out. For the database file this also ends the lock, which goes with its
    // open file description, so the lock lasts until recover returns.
    struct Close {
        int fd;
        ~Close() {
            if (fd >= 0)
                ::close(fd);
        }
    } closeJournal{j};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw MdbError(MdbError::Kind::Unreadable,
                       "has a journal of an unfinished change beside it (\"" + jp +
                           "\"), and cannot be written to roll it back: " + errorText(errno));
    Close closeFile{fd};
    // A lock held elsewhere means that the journal may belong to a post still running, whose pages
    // must not be rolled back beneath it.
    if (!tryLock(fd, F_WRLCK))
        throw busy();
    struct stat js {};
    ::fstat(j, &js);
    std::vector<unsigned char> journal;
    // At least a head and a digest, 28 + 32 = 60 bytes, and less than 1 GiB, tested before memory
    // is taken for it.
    bool whole = js.st_size >= off_t(kJournalHead + kDigest) && js.st_size < (off_t(1) << 30);
    if (whole) {
        journal.resize(std::size_t(js.st_size));
        whole = readAll(j, journal.data(), journal.size(), 0);
    }
    if (whole) {
        const std::size_t body = journal.size() - kDigest;
        const std::uint32_t pageSize = get32(journal.data() + 12);
        const std::uint32_t count = get32(journal.data() + 16);
        // The order matters: the page size is held to 2048 or 4096 before the length is computed
        // from it, and the digest comes last. Two pages of 4096 need a body of 28 + 2 * 4100 =
        // 8228 bytes, so a journal of 8260.
        whole = std::memcmp(journal.data(), kMagic, 8) == 0 &&
                get32(journal.data() + 8) == kJournalVersion &&
                (pageSize == 2048 || pageSize == 4096) &&
                body == kJournalHead + std::size_t(count) * (4 + pageSize) &&
                sha256(journal.data(), body) ==
                    std::vector<unsigned char>(journal.begin() + long(body), journal.end());
    }
    if (!whole) {
        // Written before any page of the file was: the file is as it was.
        if (::unlink(jp.c_str()) != 0)
            throw MdbError(MdbError::Kind::Unreadable,
                           "has a torn journal beside it (\"" + jp +
                               "\") that cannot be removed: " + errorText(errno));
        syncFolder(jp);
        return "a change that had not begun to reach the file left its journal \"" + jp +
               "\" unfinished; the journal was discarded";
    }
    const std::uint32_t pageSize = get32(journal.data() + 12);
    const std::uint32_t count = get32(journal.data() + 16);
    const std::uint64_t size = get64(journal.data() + 20);
    bool done = true;
    // Whole old images go back to their own places, so a rollback that is itself interrupted can
    // be run again with the same result.
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry =
            journal.data() + kJournalHead + std::size_t(i) * (4 + pageSize);
        done = done && writeAll(fd, entry + 4, pageSize, off_t(get32(entry)) * pageSize);
    }
    struct stat st {};
    // Cuts off pages the unfinished change had added. A file no longer than the old size is left
    // at its length.
    if (done && ::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) > size)
        done = ::ftruncate(fd, off_t(size)) == 0;
    done = done && ::fsync(fd) == 0;
    if (!done)
        throw MdbError(MdbError::Kind::Unreadable, "cannot be rolled back from its journal \"" +
                                                       jp + "\": " + errorText(errno));
    // Comes after the sync, so that a stop before this point leaves the journal for another try.
    if (::unlink(jp.c_str()) != 0)
        throw MdbError(MdbError::Kind::Unreadable, "was rolled back, but its journal \"" + jp +
                                                       "\" cannot be removed: " + errorText(errno));
    syncFolder(jp);
    return "a change that did not finish was rolled back from its journal \"" + jp + "\"";
}

} // namespace jet
