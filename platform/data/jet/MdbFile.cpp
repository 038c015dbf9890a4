// SPDX-License-Identifier: MIT
#include "MdbFile.h"

#include "JetCrypto.h"

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {

namespace {

// A data page's row-offset table, as files the engine edited show it: the
// low 13 bits are where the row starts, the two high bits what is there.
// 0x0000 a row; 0x4000 a row moved elsewhere when it grew, the slot keeping
// the first 4 bytes of its old space for where it went (row number in the low
// byte, page above); 0x8000 such a moved row, a row of the table only through
// its pointer, so a scan in page order passes it; 0xC000 a deleted row.
constexpr int kOffsetMask = 0x1fff;
constexpr int kPointerFlag = 0x4000;
constexpr int kMovedFlag = 0x8000;
constexpr int kFlags = kPointerFlag | kMovedFlag;
constexpr int kHeaderBytes = 0x18 + 128;

MdbHandle* handle(void* p) {
    return static_cast<MdbHandle*>(p);
}
MdbTableDef* tableDef(void* p) {
    return static_cast<MdbTableDef*>(p);
}

// The header's obfuscation: RC4 with a key fixed by the format.
void rc4(std::uint32_t key32, unsigned char* data, int len) {
    const unsigned char key[4] = {std::uint8_t(key32), std::uint8_t(key32 >> 8),
                                  std::uint8_t(key32 >> 16), std::uint8_t(key32 >> 24)};
    jet::rc4(key, 4, data, std::size_t(len));
}

const char* formatName(Format f) {
    switch (f) {
    case Format::Jet3:
        return "Jet 3";
    case Format::Jet4:
        return "Jet 4";
    case Format::Ace:
        return "ACE";
    }
    return "";
}

// What libmdb dereferences unchecked when it walks a table's pages: the page
// map must exist and be of a known kind, and no page it names may lie past
// the end of the file (libmdb would warn on standard error for each, where
// the connector promises one line). Returns why not, or nothing.
std::optional<MdbError::Kind> mapProblem(const MdbTableDef* def, std::uint32_t pageCount) {
    if (!def->usage_map || def->map_sz < 5 || def->usage_map[0] > 1)
        return MdbError::Kind::Damaged;
    const unsigned char* map = def->usage_map;
    if (map[0] == 1) {
        for (std::size_t at = 1; at + 4 <= def->map_sz; at += 4)
            if (get32(map + at) >= pageCount)
                return MdbError::Kind::Truncated;
        return std::nullopt;
    }
    const std::uint64_t first = get32(map + 1);
    for (std::size_t i = 5; i < def->map_sz; ++i)
        for (int bit = 0; bit < 8; ++bit)
            if ((map[i] >> bit) & 1 && first + (i - 5) * 8 + std::uint64_t(bit) >= pageCount)
                return MdbError::Kind::Truncated;
    return std::nullopt;
}

} // namespace

const char* MdbError::code() const {
    switch (kind_) {
    case Kind::Unreadable:
        return "unreadable";
    case Kind::NotAccess:
        return "not-access";
    case Kind::Truncated:
        return "truncated";
    case Kind::Damaged:
        return "damaged";
    case Kind::Password:
        return "password";
    case Kind::Encrypted:
        return "encrypted";
    case Kind::Unsupported:
        return "unsupported";
    case Kind::NoTable:
        return "no-table";
    case Kind::Refused:
        return "refused";
    case Kind::Invalid:
        return "invalid";
    case Kind::Conflict:
        return "conflict";
    case Kind::Busy:
        return "busy";
    }
    return "unreadable";
}

std::string typeName(ColumnType type) {
    switch (type) {
    case ColumnType::Boolean:
        return "Yes/No";
    case ColumnType::Byte:
        return "Byte";
    case ColumnType::Integer:
        return "Integer";
    case ColumnType::LongInteger:
        return "Long Integer";
    case ColumnType::Currency:
        return "Currency";
    case ColumnType::Single:
        return "Single";
    case ColumnType::Double:
        return "Double";
    case ColumnType::DateTime:
        return "Date/Time";
    case ColumnType::Binary:
        return "Binary";
    case ColumnType::Text:
        return "Text";
    case ColumnType::OleObject:
        return "OLE Object";
    case ColumnType::Memo:
        return "Memo";
    case ColumnType::ReplicationId:
        return "Replication ID";
    case ColumnType::Decimal:
        return "Decimal";
    case ColumnType::Complex:
        return "Attachment";
    case ColumnType::LargeNumber:
        return "Large Number";
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "type 0x%02x", unsigned(type));
    return buf;
}

HeaderInfo inspectHeader(const std::uint8_t* page, std::size_t size) {
    if (size < 20 || page[0] != 0 ||
        (std::memcmp(page + 4, "Standard Jet DB", 16) != 0 &&
         std::memcmp(page + 4, "Standard ACE DB", 16) != 0))
        throw MdbError(MdbError::Kind::NotAccess,
                       "is not an Access database (its header is not one)");
    if (size < std::size_t(kHeaderBytes))
        throw MdbError(MdbError::Kind::Truncated, "is truncated: it ends inside its first page");
    HeaderInfo info;
    info.version = page[0x14];
    if (info.version == 0)
        info.format = Format::Jet3;
    else if (info.version == 1)
        info.format = Format::Jet4;
    else if (info.version <= 6)
        info.format = Format::Ace;
    else
        throw MdbError(MdbError::Kind::Unsupported,
                       "is an Access database of a version this reader does not know (" +
                           std::to_string(info.version) + ")");
    if (size < std::size_t(info.format == Format::Jet3 ? 2048 : 4096))
        throw MdbError(MdbError::Kind::Truncated, "is truncated: it ends inside its first page");
    static_assert(kHeaderBytes <= 2048);
    unsigned char h[kHeaderBytes];
    std::memcpy(h, page, sizeof h);
    rc4(0x6b39dac7, h + 0x18, info.format == Format::Jet3 ? 126 : 128);
    info.encoded = get32(h + 0x3e) != 0;
    info.encrypted = hasEncryption(page, size);
    if (info.format == Format::Jet3) {
        for (int i = 0; i < 20; ++i)
            info.password = info.password || h[0x42 + i] != 0;
    } else {
        // Kept XORed with the whole days of the creation date, so a file
        // without a password holds that mask alone.
        double created;
        std::memcpy(&created, h + 0x72, 8);
        const std::uint32_t mask = std::isfinite(created) && std::fabs(created) < 4e9
                                       ? std::uint32_t(std::int64_t(created))
                                       : 0;
        bool allZero = true, allMask = true;
        for (int i = 0; i < 40; ++i) {
            allZero = allZero && h[0x42 + i] == 0;
            allMask = allMask && h[0x42 + i] == ((mask >> (8 * (i % 4))) & 0xff);
        }
        // Encrypted pages take the place of a database password; the area
        // then holds the key's filler.
        info.password = !allZero && !allMask && !info.encrypted;
    }
    return info;
}

MdbFile::MdbFile(const std::string& path, std::u16string_view password) : label_(path) {
    open(path, password);
}

MdbFile::MdbFile(const Source& source)
    : label_(source.path), image_(source.image), unlocked_(source.unlocked) {
    open(image_ ? "/proc/self/fd/" + std::to_string(image_->descriptor()) : source.path, {});
}

MdbFile::Source MdbFile::source() const {
    return {label_, image_, unlocked_};
}

void MdbFile::open(const std::string& path, std::u16string_view password) {
    // Our own read-only descriptor; libmdb reopens it through /proc, so it
    // reads the very file inspected here, and only ever with fopen(..., "r").
    // Never blocking: a name swapped for a pipe or a device is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw MdbError(MdbError::Kind::Unreadable,
                       std::string("cannot be opened: ") + std::strerror(errno));
    struct stat st {};
    std::uint8_t first[4096] = {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::pread(fd, first, sizeof first, 0);
    if (got < 0) {
        const int e = errno;
        ::close(fd);
        throw MdbError(MdbError::Kind::Unreadable,
                       S_ISREG(st.st_mode) ? std::string("cannot be read: ") + std::strerror(e)
                                           : std::string("is not a regular file"));
    }
    try {
        header_ = inspectHeader(first, std::size_t(got));
        const int pageSize = header_.format == Format::Jet3 ? 2048 : 4096;
        pageCount_ = std::uint32_t(st.st_size / pageSize);
        if (st.st_size % pageSize != 0)
            throw MdbError(MdbError::Kind::Truncated,
                           "is truncated: it ends inside page " + std::to_string(pageCount_));
        if (header_.encrypted && !image_) {
            image_ = decryptPages(fd, std::uint64_t(st.st_size), password);
            ::close(fd);
            fd = ::open(("/proc/self/fd/" + std::to_string(image_->descriptor())).c_str(),
                        O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw MdbError(MdbError::Kind::Unreadable,
                               std::string("cannot be decrypted: ") + std::strerror(errno));
            unlocked_ = true;
        } else if (header_.password && !unlocked_) {
            if (!headerPasswordMatches(first, std::size_t(got), header_.format, password))
                throw MdbError(MdbError::Kind::Password,
                               password.empty()
                                   ? "is protected by a password, and none was given"
                                   : "is protected by a password, and the one given is wrong");
            unlocked_ = true;
        }
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        throw;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    mdb_ = mdb_open(proc.c_str(), MDB_NOFLAGS);
    ::close(fd); // libmdb holds its own descriptor now
    if (!mdb_)
        throw MdbError(MdbError::Kind::Damaged, "cannot be read by libmdb");
    init();
}

MdbFile::MdbFile(const void* data, std::size_t size) : label_("(memory)") {
    header_ = inspectHeader(static_cast<const std::uint8_t*>(data), size);
    const std::size_t pageSize = header_.format == Format::Jet3 ? 2048 : 4096;
    pageCount_ = std::uint32_t(size / pageSize);
    if (size % pageSize != 0)
        throw MdbError(MdbError::Kind::Truncated,
                       "is truncated: it ends inside page " + std::to_string(pageCount_));
    mdb_ = mdb_open_buffer(const_cast<void*>(data), size, MDB_NOFLAGS);
    if (!mdb_)
        throw MdbError(MdbError::Kind::Damaged, "cannot be read by libmdb");
    init();
}

void MdbFile::init() {
    try {
        readCatalog();
    } catch (...) {
        mdb_close(handle(mdb_));
        mdb_ = nullptr;
        throw;
    }
}

// The catalog is read here, as any other table, rather than by libmdb's
// mdb_read_catalog, which also parses every object's property blob: fuzzing
// found damaged blobs on which it allocates without bound until the process
// aborts. Only the names, kinds, flags and definition pages are needed.
void MdbFile::readCatalog() {
    if (header_.encrypted && !unlocked_)
        throw MdbError(MdbError::Kind::Password,
                       "is encrypted with a password, and none was given");
    if (header_.password && !unlocked_)
        throw MdbError(MdbError::Kind::Password, "is protected by a password, and none was given");
    MdbHandle* mdb = handle(mdb_);
    mdb_stats_on(mdb);
    // The catalog's definition is page 2 in every format; anything else there
    // means pages encrypted in a way libmdb does not decode, or damage.
    if (pageCount_ < 3 || !mdb_read_pg(mdb, 2) || mdb->pg_buf[0] != 0x02)
        throw MdbError(MdbError::Kind::Damaged,
                       std::string("cannot be read: its table catalog is missing or unreadable (") +
                           formatName(header_.format) + " file damaged or encrypted)");
    std::unique_ptr<MdbTable> catalog;
    try {
        catalog = openTable("MSysObjects", 2);
    } catch (const MdbError& e) {
        if (e.kind() == MdbError::Kind::Truncated)
            throw;
        throw MdbError(MdbError::Kind::Damaged,
                       std::string("cannot be read: its table catalog is missing or unreadable (") +
                           e.what() + ")");
    }
    int id = -1, name = -1, type = -1, flags = -1;
    for (std::size_t i = 0; i < catalog->columns().size(); ++i) {
        const std::string& column = catalog->columns()[i].name;
        for (auto [wanted, index] :
             {std::pair{"Id", &id}, {"Name", &name}, {"Type", &type}, {"Flags", &flags}})
            if (g_ascii_strcasecmp(column.c_str(), wanted) == 0)
                *index = int(i);
    }
    if (id < 0 || name < 0 || type < 0 || flags < 0)
        throw MdbError(MdbError::Kind::Damaged,
                       "cannot be read: its table catalog lacks the columns it must have");
    Row row;
    for (std::uint64_t i = 0; catalog->read(i, row); ++i) {
        const Value &idValue = row[std::size_t(id)], &typeValue = row[std::size_t(type)];
        if (idValue.kind != Value::Kind::Integer || typeValue.kind != Value::Kind::Integer ||
            row[std::size_t(name)].kind != Value::Kind::Text)
            continue;
        CatalogEntry entry;
        entry.name = row[std::size_t(name)].text.substr(0, MDB_MAX_OBJ_NAME);
        entry.type = int(typeValue.integer & 0x7f);
        entry.page = std::uint32_t(idValue.integer) & 0x00ffffff;
        entry.flags = row[std::size_t(flags)].kind == Value::Kind::Integer
                          ? std::uint32_t(row[std::size_t(flags)].integer)
                          : 0;
        catalog_.push_back(std::move(entry));
    }
    // The catalog lists itself, so an empty one was cut off or damaged.
    if (catalog_.empty())
        throw MdbError(MdbError::Kind::Damaged,
                       "cannot be read: its table catalog is damaged or cut off");
}

MdbFile::~MdbFile() {
    if (mdb_)
        mdb_close(handle(mdb_));
}

void MdbFile::refresh() {
    MdbHandle* mdb = handle(mdb_);
    // libmdb reads through stdio: its buffer and its page buffer may hold
    // what was there before.
    if (mdb->f && mdb->f->stream) {
        std::fflush(mdb->f->stream);
        struct stat st {};
        if (!image_ && ::fstat(fileno(mdb->f->stream), &st) == 0)
            pageCount_ = std::max(pageCount_, std::uint32_t(st.st_size / pageSize()));
    }
    mdb->cur_pg = 0xffffffffu;
}

std::uint64_t MdbFile::pageReads() const {
    const MdbHandle* mdb = handle(mdb_);
    return mdb->stats ? mdb->stats->pg_reads : 0;
}

std::vector<std::string> MdbFile::tables() const {
    std::vector<std::string> names;
    for (const CatalogEntry& entry : catalog_)
        if (entry.type == MDB_TABLE && !(entry.flags & 0x80000002u))
            names.push_back(entry.name);
    return names;
}

std::vector<std::string> MdbFile::allTables() const {
    std::vector<std::string> names;
    for (const CatalogEntry& entry : catalog_)
        if (entry.type == MDB_TABLE)
            names.push_back(entry.name);
    return names;
}

std::unique_ptr<MdbTable> MdbFile::table(const std::string& name) {
    for (const CatalogEntry& entry : catalog_)
        if (entry.type == MDB_TABLE && g_ascii_strcasecmp(entry.name.c_str(), name.c_str()) == 0)
            return openTable(entry.name, entry.page);
    throw MdbError(MdbError::Kind::NoTable, "has no table \"" + name + "\"");
}

std::unique_ptr<MdbTable> MdbFile::tableById(std::uint32_t id) {
    for (const CatalogEntry& entry : catalog_)
        if (entry.type == MDB_TABLE && entry.page == (id & 0x00ffffff))
            return openTable(entry.name, entry.page);
    throw MdbError(MdbError::Kind::NoTable,
                   "has no table numbered " + std::to_string(id) + " in its catalog");
}

// Reads a table's definition through libmdb, checking first what libmdb
// would trust.
std::unique_ptr<MdbTable> MdbFile::openTable(const std::string& name, std::uint32_t page) {
    if (page == 0 || page >= pageCount_)
        throw MdbError(MdbError::Kind::Damaged, "cannot be read: the definition of table \"" +
                                                    name + "\" is outside the file");
    auto entry = std::make_unique<MdbCatalogEntry>();
    entry->mdb = handle(mdb_);
    entry->object_type = MDB_TABLE;
    entry->table_pg = page;
    std::snprintf(entry->object_name, sizeof entry->object_name, "%s", name.c_str());
    MdbTableDef* def = mdb_read_table(entry.get());
    if (!def)
        throw MdbError(MdbError::Kind::Damaged,
                       "cannot be read: the definition of table \"" + name + "\" is damaged");
    const std::optional<MdbError::Kind> problem = mapProblem(def, pageCount_);
    if (problem == MdbError::Kind::Truncated) {
        mdb_free_tabledef(def);
        throw MdbError(MdbError::Kind::Truncated, "is truncated: the page map of table \"" + name +
                                                      "\" points past the end of the file");
    }
    if (problem || def->num_cols == 0 || def->num_cols > MDB_MAX_COLS) {
        mdb_free_tabledef(def);
        throw MdbError(MdbError::Kind::Damaged,
                       "cannot be read: the definition of table \"" + name + "\" is damaged");
    }
    if (!mdb_read_columns(def) || def->columns->len != def->num_cols) {
        mdb_free_tabledef(def);
        throw MdbError(MdbError::Kind::Damaged,
                       "cannot be read: the columns of table \"" + name + "\" are damaged");
    }
    // Jet 3 had no Decimal type, so no file shows how it would store one;
    // refused rather than read by the later formats' layout and maybe wrong.
    for (unsigned i = 0; header_.format == Format::Jet3 && i < def->num_cols; ++i) {
        const auto* col = static_cast<const MdbColumn*>(g_ptr_array_index(def->columns, i));
        if (col->col_type == MDB_NUMERIC) {
            const std::string column = col->name;
            mdb_free_tabledef(def);
            throw MdbError(
                MdbError::Kind::Unsupported,
                "cannot be read: column \"" + column + "\" of table \"" + name +
                    "\" is a Decimal in a Jet 3 file, which this reader does not support");
        }
    }
    return std::unique_ptr<MdbTable>(new MdbTable(*this, def, entry.release()));
}

MdbTable::MdbTable(MdbFile& file, void* def, void* entry)
    : file_(file), table_(def), entry_(entry) {
    MdbTableDef* t = tableDef(def);
    name_ = t->name;
    declaredRows_ = t->num_rows;
    for (unsigned i = 0; i < t->num_cols; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        ColumnInfo c;
        c.name = col->name;
        c.type = ColumnType(col->col_type);
        c.size = col->col_size;
        c.autoNumber = col->is_long_auto || col->is_uuid_auto;
        // NOTE: libmdb's names for these two are the other way round: the
        // definition's byte it calls scale is the precision (a Decimal(18, 0)
        // arrives as scale 18, precision 0), and its own export agrees.
        c.precision = col->col_scale;
        c.scale = std::clamp(col->col_prec, 0, 28);
        c.rowNumber = col->col_num;
        c.fixed = col->is_fixed;
        c.fixedOffset = col->fixed_offset;
        c.varIndex = int(col->var_col_num);
        columns_.push_back(std::move(c));
        rowNumbers_.push_back(col->col_num);
    }
}

MdbTable::~MdbTable() {
    mdb_free_tabledef(tableDef(table_));
    delete static_cast<MdbCatalogEntry*>(entry_);
}

// Finds the data page after the last one seen and notes its live rows.
bool MdbTable::nextPage() {
    MdbTableDef* t = tableDef(table_);
    MdbHandle* mdb = handle(file_.mdb_);
    const std::uint32_t after = pages_.empty() ? 0 : pages_.back().page;
    std::uint32_t scanned = after;
    for (;;) {
        // Where the map says the table goes on; past the end means a cut file.
        const std::uint32_t mapped =
            std::uint32_t(mdb_map_find_next(mdb, t->usage_map, unsigned(t->map_sz), scanned));
        if (mapped != 0 && mapped != 0xffffffffu && mapped >= file_.pageCount_)
            throw MdbError(MdbError::Kind::Truncated, "is truncated: table \"" + name_ +
                                                          "\" goes on past the end of the file");
        t->cur_phys_pg = scanned;
        const int next = mdb_read_next_dpg(t);
        if (next <= 0 || std::uint32_t(next) <= scanned ||
            std::uint32_t(next) >= file_.pageCount_) {
            endSeen_ = true;
            return false;
        }
        scanned = std::uint32_t(next);
        const unsigned char* pg = mdb->pg_buf;
        const int rco = mdb->fmt->row_count_offset;
        const int slots = get16(pg + rco);
        if (rco + 2 + 2 * slots > mdb->fmt->pg_size)
            throw MdbError(MdbError::Kind::Damaged, "cannot be read: data page " +
                                                        std::to_string(scanned) + " of table \"" +
                                                        name_ + "\" is damaged");
        std::uint32_t live = 0;
        for (int s = 0; s < slots; ++s)
            if (!(get16(pg + rco + 2 + 2 * s) & kMovedFlag))
                ++live;
        if (live == 0)
            continue;
        const std::uint64_t first =
            pages_.empty() ? 0 : pages_.back().firstRow + pages_.back().liveRows;
        pages_.push_back({scanned, live, first});
        current_ = pages_.size() - 1;
        return true;
    }
}

bool MdbTable::advanceTo(std::uint64_t ordinal) {
    while (pages_.empty() || pages_.back().firstRow + pages_.back().liveRows <= ordinal) {
        if (endSeen_ || !nextPage())
            return false;
    }
    return true;
}

std::uint64_t MdbTable::count() {
    while (!endSeen_ && nextPage()) {
    }
    return pages_.empty() ? 0 : pages_.back().firstRow + pages_.back().liveRows;
}

std::uint32_t MdbTable::id() const {
    return static_cast<const MdbCatalogEntry*>(entry_)->table_pg;
}

void MdbTable::adoptPageMarks(std::vector<PageMark> marks) {
    if (endSeen_ || marks.size() < pages_.size() ||
        (!pages_.empty() && marks[pages_.size() - 1] != pages_.back()))
        return;
    pages_ = std::move(marks);
    endSeen_ = true;
}

std::optional<std::uint64_t> MdbTable::count(const std::function<bool()>& stop) {
    while (!endSeen_) {
        if (stop())
            return std::nullopt;
        if (!nextPage())
            break;
    }
    return count();
}

int MdbTable::liveSlot(int nth) {
    MdbHandle* mdb = handle(file_.mdb_);
    const int rco = mdb->fmt->row_count_offset;
    const int slots = get16(mdb->pg_buf + rco);
    for (int s = 0; s < slots && rco + 2 + 2 * s + 2 <= mdb->fmt->pg_size; ++s)
        if (!(get16(mdb->pg_buf + rco + 2 + 2 * s) & kMovedFlag) && nth-- == 0)
            return s;
    return -1;
}

bool MdbTable::read(std::uint64_t ordinal, Row& row) {
    if (!advanceTo(ordinal))
        return false;
    auto it = std::upper_bound(pages_.begin(), pages_.end(), ordinal,
                               [](std::uint64_t o, const PageMark& m) { return o < m.firstRow; });
    const PageMark& mark = *(it - 1);
    MdbHandle* mdb = handle(file_.mdb_);
    // The page buffer is shared by everything reading this file.
    if (!mdb_read_pg(mdb, mark.page))
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be read: page " + std::to_string(mark.page) + " is missing");
    const int slot = liveSlot(int(ordinal - mark.firstRow));
    if (slot < 0)
        throw MdbError(MdbError::Kind::Unreadable, "cannot be read: data page " +
                                                       std::to_string(mark.page) +
                                                       " changed while reading");
    convert(slot, row);
    return true;
}

MdbTable::Place MdbTable::place(std::uint64_t ordinal) {
    if (!advanceTo(ordinal))
        throw MdbError(MdbError::Kind::NoTable,
                       "has no row " + std::to_string(ordinal) + " in table \"" + name_ + "\"");
    auto it = std::upper_bound(pages_.begin(), pages_.end(), ordinal,
                               [](std::uint64_t o, const PageMark& m) { return o < m.firstRow; });
    const PageMark& mark = *(it - 1);
    MdbHandle* mdb = handle(file_.mdb_);
    const std::string damaged = "cannot be read: a row of table \"" + name_ + "\" is damaged";
    if (!mdb_read_pg(mdb, mark.page))
        throw MdbError(MdbError::Kind::Unreadable,
                       "cannot be read: page " + std::to_string(mark.page) + " is missing");
    const int slot = liveSlot(int(ordinal - mark.firstRow));
    int start = 0;
    std::size_t size = 0;
    if (slot < 0 || mdb_find_row(mdb, slot, &start, &size) != 0)
        throw MdbError(MdbError::Kind::Damaged, damaged);
    if ((start & kFlags) != kPointerFlag)
        return {mark.page, slot};
    const int at = start & kOffsetMask;
    if (at + 4 > mdb->fmt->pg_size)
        throw MdbError(MdbError::Kind::Damaged, damaged);
    const std::uint32_t pgRow = get32(mdb->pg_buf + at);
    return {pgRow >> 8, int(pgRow & 0xff), mark.page, slot};
}

const std::vector<std::vector<std::string>>& MdbTable::indexesOf() {
    if (indexes_)
        return *indexes_;
    MdbTableDef* t = tableDef(table_);
    std::vector<std::vector<std::string>> covered(columns_.size());
    if (!t->indices)
        mdb_read_indices(t);
    for (unsigned i = 0; t->indices && i < t->indices->len; ++i) {
        const auto* index = static_cast<const MdbIndex*>(g_ptr_array_index(t->indices, i));
        // libmdb numbers an index's columns from 1; in the files seen that is
        // both the table's order and the rows' numbering, and a column either
        // one names counts as covered.
        for (unsigned k = 0; k < index->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
            const int number = index->key_col_num[k] - 1;
            for (std::size_t c = 0; c < columns_.size(); ++c)
                if ((int(c) == number || columns_[c].rowNumber == number) &&
                    (covered[c].empty() || covered[c].back() != index->name))
                    covered[c].push_back(index->name);
        }
    }
    indexes_ = std::move(covered);
    return *indexes_;
}

std::string MdbTable::decodeText(const unsigned char* p, int n) {
    MdbHandle* mdb = handle(file_.mdb_);
    if (file_.header_.format == Format::Jet3) {
        std::string out(std::size_t(n) * 4 + 1, '\0');
        const int len = mdb_unicode2ascii(mdb, reinterpret_cast<const char*>(p), std::size_t(n),
                                          out.data(), out.size());
        out.resize(len > 0 ? std::size_t(len) : 0);
        return out;
    }
    // Jet 4 text, decoded here rather than through libmdb's iconv so that
    // the result is UTF-8 whatever MDBICONV says and odd lengths are safe.
    return decodeUnicodeText(p, n);
}

// Memo and OLE values: a 12-byte header in the row, the data inline, on one
// long-value page, or chained over several. Followed here with every length
// and pointer checked, since libmdb trusts them.
std::string MdbTable::longValue(const unsigned char* h, int size, bool text) {
    if (size < MDB_MEMO_OVERHEAD)
        return {};
    const std::uint32_t word = get32(h);
    const std::uint32_t length = word & 0x3fffffff;
    const std::uint64_t limit =
        std::uint64_t(file_.pageCount_) * std::uint64_t(handle(file_.mdb_)->fmt->pg_size);
    const std::string damaged =
        "cannot be read: a long value in table \"" + name_ + "\" is damaged";
    if (length > limit)
        throw MdbError(MdbError::Kind::Damaged, damaged);
    std::string bytes;
    MdbHandle* mdb = handle(file_.mdb_);
    auto piece = [&](std::uint32_t pgRow, const unsigned char*& data, std::size_t& n) {
        const std::uint32_t pg = pgRow >> 8;
        if (pg == 0 || pg >= file_.pageCount_)
            throw MdbError(MdbError::Kind::Damaged, damaged);
        void* buf = nullptr;
        int off = 0;
        std::size_t len = 0;
        if (mdb_find_pg_row(mdb, int(pgRow), &buf, &off, &len) != 0)
            throw MdbError(MdbError::Kind::Damaged, damaged);
        off &= kOffsetMask;
        if (off <= 0 || len == 0 || std::size_t(off) + len > std::size_t(mdb->fmt->pg_size))
            throw MdbError(MdbError::Kind::Damaged, damaged);
        data = static_cast<const unsigned char*>(buf) + off;
        n = len;
    };
    if (word & 0x80000000u) {
        bytes.assign(reinterpret_cast<const char*>(h + MDB_MEMO_OVERHEAD),
                     std::min<std::size_t>(length, std::size_t(size - MDB_MEMO_OVERHEAD)));
    } else if (word & 0x40000000u) {
        const unsigned char* data;
        std::size_t n;
        piece(get32(h + 4), data, n);
        bytes.assign(reinterpret_cast<const char*>(data), std::min<std::size_t>(n, length));
    } else {
        std::uint32_t pgRow = get32(h + 4);
        bytes.reserve(length);
        for (std::uint32_t hops = 0; bytes.size() < length; ++hops) {
            if (hops > file_.pageCount_)
                throw MdbError(MdbError::Kind::Damaged, damaged);
            const unsigned char* data;
            std::size_t n;
            piece(pgRow, data, n);
            if (n < 4)
                throw MdbError(MdbError::Kind::Damaged, damaged);
            const std::uint32_t next = get32(data);
            bytes.append(reinterpret_cast<const char*>(data + 4),
                         std::min<std::size_t>(n - 4, length - bytes.size()));
            if (next == 0)
                break;
            pgRow = next;
        }
    }
    if (!text)
        return bytes;
    return decodeText(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
}

void MdbTable::convert(int slot, Row& row) {
    MdbHandle* mdb = handle(file_.mdb_);
    MdbTableDef* t = tableDef(table_);
    const int pgSize = mdb->fmt->pg_size;
    const int rco = mdb->fmt->row_count_offset;
    const std::string damaged = "cannot be read: a row of table \"" + name_ + "\" is damaged";
    int start = 0;
    std::size_t size = 0;
    if (mdb_find_row(mdb, slot, &start, &size) != 0)
        throw MdbError(MdbError::Kind::Damaged, damaged);
    if ((start & kFlags) == kPointerFlag) {
        // The row moved to another page of the table; its slot holds where.
        const int at = start & kOffsetMask;
        if (at + 4 > pgSize)
            throw MdbError(MdbError::Kind::Damaged, damaged);
        const std::uint32_t pgRow = get32(mdb->pg_buf + at);
        if ((pgRow >> 8) == 0 || (pgRow >> 8) >= file_.pageCount_ ||
            !mdb_read_pg(mdb, pgRow >> 8) || mdb->pg_buf[0] != 0x01 ||
            get32(mdb->pg_buf + 4) != t->entry->table_pg ||
            int(pgRow & 0xff) >= get16(mdb->pg_buf + rco) ||
            mdb_find_row(mdb, int(pgRow & 0xff), &start, &size) != 0 ||
            (start & kFlags) != kMovedFlag)
            throw MdbError(MdbError::Kind::Damaged, damaged);
    } else if (start & kFlags) {
        throw MdbError(MdbError::Kind::Damaged, damaged);
    }
    start &= kOffsetMask;
    const int slots = get16(mdb->pg_buf + rco);
    if (start < rco + 2 + 2 * slots || size == 0 || std::size_t(start) + size > std::size_t(pgSize))
        throw MdbError(MdbError::Kind::Damaged, damaged);

    MdbField fields[MDB_MAX_COLS];
    // The number of columns the row holds, from its first byte(s).
    const int n = mdb_crack_row(t, start, size, fields);
    if (n <= 0)
        throw MdbError(MdbError::Kind::Damaged, damaged);
    row.assign(columns_.size(), Value{});
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!wanted_.empty() && (i >= wanted_.size() || !wanted_[i]))
            continue;
        const MdbField& f = fields[i];
        Value& v = row[i];
        const ColumnType type = columns_[i].type;
        // A column added after the row was written: NULL, or No.
        const bool held = rowNumbers_[i] < n;
        if (type == ColumnType::Boolean) {
            // Stored in the null mask: set is Yes.
            v.kind = Value::Kind::Integer;
            v.integer = held && !f.is_null ? 1 : 0;
            continue;
        }
        if (!held || f.is_null)
            continue;
        const auto* p = static_cast<const unsigned char*>(f.value);
        const int siz = f.siz;
        if (siz < 0 || (siz > 0 && (p < mdb->pg_buf || p + siz > mdb->pg_buf + pgSize)))
            throw MdbError(MdbError::Kind::Damaged, damaged);
        if (fixedSize(type) > 0) {
            std::optional<Value> fixed = decodeFixed(type, p, siz, columns_[i].scale);
            if (!fixed)
                throw MdbError(MdbError::Kind::Damaged, damaged);
            v = std::move(*fixed);
            continue;
        }
        switch (type) {
        case ColumnType::Text:
            v.kind = Value::Kind::Text;
            v.text = decodeText(p, siz);
            break;
        case ColumnType::Memo:
            v.kind = Value::Kind::Text;
            v.text = longValue(p, siz, true);
            break;
        case ColumnType::OleObject:
            v.kind = Value::Kind::Bytes;
            v.text = longValue(p, siz, false);
            break;
        default: // Binary, complex columns and types this reader does not know
            v.kind = Value::Kind::Bytes;
            v.text.assign(reinterpret_cast<const char*>(p), std::size_t(siz));
            break;
        }
    }
}

} // namespace jet
