// SPDX-License-Identifier: MIT
#include "JetProof.h"

#include "JetCheck.h"
#include "MdbWriter.h"
#include "ThreeReaders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace jetproof {

namespace {

// Supplies the steps of a write-and-verify test for the Jet writer: choose database files, copy
// them, list the columns that may be edited, draw values for them, then read the file back and
// compare. A caller takes a dump() before its edits and another after, and hands both to
// unexpected() with a map of the cells it changed. The structural checker and the other readers
// judge the same path and also return a list of problems, empty when there are none. Random draws
// use the caller's generator, so a seed repeats them.
int copies = 0;

// Characters of one byte, of two in UTF-8 and of three (a text holding one
// of the last is stored uncompressed).
const char16_t kAlphabet[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
                             u".,;-_'\"\\äöüßéèñÅÆØ€東京日本語";

// `length` counts UTF-16 units, since no character of kAlphabet needs a surrogate pair. The first
// 63 entries are the ASCII letters, the digits and the space; the other case subtracts one for the
// terminating zero, which must not be drawn.
std::string randomText(std::size_t length, std::mt19937_64& rng, bool oneByte) {
    const std::size_t n = oneByte ? 63 : std::size(kAlphabet) - 1;
    std::u16string s;
    for (std::size_t i = 0; i < length; ++i)
        s += kAlphabet[rng() % n];
    return QString::fromStdU16String(s).toStdString();
}

// Both ends are included: between(0, 255) takes the remainder by 256. `hi - lo + 1` has to fit a
// signed 64-bit integer, which is why randomValue() draws the full 64-bit range straight from
// rng().
std::int64_t between(std::int64_t lo, std::int64_t hi, std::mt19937_64& rng) {
    return lo + std::int64_t(rng() % std::uint64_t(hi - lo + 1));
}

jet::Value integer(std::int64_t v) {
    jet::Value out;
    out.kind = jet::Value::Kind::Integer;
    out.integer = v;
    return out;
}

jet::Value text(std::string t) {
    jet::Value out;
    out.kind = jet::Value::Kind::Text;
    out.text = std::move(t);
    return out;
}

} // namespace

QStringList corpusFiles() {
    const QDir corpus(qEnvironmentVariable("TOLVANE_JET_CORPUS"));
    QStringList out;
    if (corpus.path().isEmpty() || !corpus.exists())
        return out;
    for (const QString& f : corpus.entryList({"*.mdb", "*.accdb"}, QDir::Files, QDir::Name)) {
        if (f.contains("with-password") || f.startsWith("encryption"))
            continue;
        out << corpus.filePath(f);
    }
    return out;
}

QString copyInto(const QString& dir, const QString& source) {
    const QString to =
        QDir(dir).filePath(QStringLiteral("%1-%2").arg(++copies).arg(QFileInfo(source).fileName()));
    // QFile::copy() does not overwrite, so a name left from an earlier run in the same directory
    // fails here, as does an unreadable source.
    if (!QFile::copy(source, to))
        return {};
    // The copy takes over the source's permissions, and a read-only corpus file would otherwise
    // give a copy that cannot be opened for writing.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

std::vector<Target> targets(jet::MdbFile& file) {
    std::vector<Target> out;
    for (const std::string& name : file.tables()) {
        std::unique_ptr<jet::MdbTable> table = file.table(name);
        const auto& indexes = table->indexesOf();
        const std::uint64_t rows = table->count();
        if (rows == 0)
            continue;
        for (std::size_t i = 0; i < table->columns().size(); ++i) {
            const jet::ColumnInfo& c = table->columns()[i];
            if (!indexes[i].empty() ||
                !jet::MdbWriter::columnProblem(file.header().format, c).empty())
                continue;
            out.push_back({name, i, c, rows});
        }
    }
    return out;
}

jet::Value randomValue(const jet::ColumnInfo& c, const jet::Value& now, std::mt19937_64& rng) {
    using T = jet::ColumnType;
    // One value in eight is NULL, except for Boolean, which gets a flipped value instead.
    if (c.type != T::Boolean && rng() % 8 == 0)
        return {};
    switch (c.type) {
    case T::Boolean:
        return integer(now.kind == jet::Value::Kind::Integer ? 1 - now.integer : 1);
    case T::Byte:
        return integer(between(0, 255, rng));
    case T::Integer:
        return integer(between(INT16_MIN, INT16_MAX, rng));
    case T::LongInteger:
        return integer(between(INT32_MIN, INT32_MAX, rng));
    case T::LargeNumber:
        return integer(std::int64_t(rng()));
    case T::Currency: {
        jet::Value v;
        v.kind = jet::Value::Kind::Currency;
        v.integer = rng() % 4 == 0 ? std::int64_t(rng()) : between(-100000000, 100000000, rng);
        v.text = jet::currencyText(v.integer);
        return v;
    }
    case T::Single: {
        jet::Value v;
        v.kind = jet::Value::Kind::Real;
        // A multiple of 1/64 with at most 20 significant bits fits a float exactly, so nothing is
        // lost to rounding on the way to the file and back.
        v.real = float(between(-1000000, 1000000, rng)) / 64.0f;
        return v;
    }
    case T::Double: {
        jet::Value v;
        v.kind = jet::Value::Kind::Real;
        std::uint64_t bits = rng();
        std::memcpy(&v.real, &bits, 8);
        // Random bits reach tiny and huge magnitudes alike, but an exponent of all ones is an
        // infinity or a NaN, and a NaN is unequal even to itself. Such a draw is replaced by the
        // same bits read as an integer and divided by 3.
        if (!std::isfinite(v.real))
            v.real = double(std::int64_t(bits)) / 3.0;
        return v;
    }
    case T::DateTime: {
        jet::Value v;
        v.kind = jet::Value::Kind::DateTime;
        // Whole seconds from the year 1000 to 9000, as a day count.
        v.real = double(between(-329000LL * 86400, 2600000LL * 86400, rng)) / 86400.0;
        v.text = jet::dateTimeText(v.real);
        return v;
    }
    case T::ReplicationId: {
        static const char hex[] = "0123456789ABCDEF";
        std::string s = "{";
        for (int i = 0; i < 32; ++i) {
            if (i == 8 || i == 12 || i == 16 || i == 20)
                s += '-';
            s += hex[rng() % 16];
        }
        return text(s + "}");
    }
    case T::Decimal: {
        const int digits = int(between(1, std::max(1, std::min(c.precision, 18)), rng));
        std::string d;
        for (int i = 0; i < digits; ++i)
            d += char('0' + rng() % 10);
        // Leading zeros go but one digit stays: "007" becomes "7", and "000", where nothing is
        // found, loses two characters and becomes "0".
        d.erase(0, std::min(d.find_first_not_of('0'), d.size() - 1));
        if (c.scale > 0) {
            // Pads so that a digit stands before the point: with scale 2, "7" becomes "007" and
            // then "0.07".
            if (d.size() <= std::size_t(c.scale))
                d = std::string(std::size_t(c.scale) + 1 - d.size(), '0') + d;
            const std::size_t point = d.size() - std::size_t(c.scale);
            d = d.substr(0, point) + "." + d.substr(point);
        }
        const bool zero = d.find_first_not_of("0.") == std::string::npos;
        return text(!zero && rng() % 2 ? "-" + d : d);
    }
    case T::Text: {
        // The declared size is in bytes, two to a character, so 100 gives at most 50. With 10
        // characters there now, the default case draws a length from 11 to 50.
        const std::size_t most = std::size_t(c.size / 2);
        const std::size_t had = now.kind == jet::Value::Kind::Text ? jet::utf16Length(now.text) : 0;
        std::size_t length = 0;
        switch (rng() % 5) {
        case 0:
            length = most; // the longest it takes
            break;
        case 1:
            length = 0;
            break;
        case 2:
            length = had / 2; // shrinks
            break;
        default:
            length = std::min(most, had + 1 + std::size_t(rng() % 40)); // grows
        }
        return text(randomText(length, rng, rng() % 3 != 0));
    }
    default:
        return {};
    }
}

jet::Value invalidValue(const jet::ColumnInfo& c, std::mt19937_64& rng) {
    using T = jet::ColumnType;
    switch (c.type) {
    case T::Byte:
        return integer(256 + std::int64_t(rng() % 1000));
    case T::Integer:
        return integer(INT16_MAX + 1 + std::int64_t(rng() % 1000));
    case T::LongInteger:
        // Widened before the subtraction, because INT32_MIN - 1 overflows an int.
        return integer(std::int64_t(INT32_MIN) - 1 - std::int64_t(rng() % 1000));
    case T::Text:
        // One character over the limit and plain ASCII, so the length is the one thing wrong with
        // it.
        return text(randomText(std::size_t(c.size / 2) + 1, rng, true));
    case T::DateTime:
        return text("2023-02-29 10:00:00");
    case T::ReplicationId:
        return text("{not a replication id}");
    default:
        return {};
    }
}

QString describe(const jet::Value& v) {
    using K = jet::Value::Kind;
    switch (v.kind) {
    case K::Null:
        return QStringLiteral("NULL");
    case K::Integer:
        return QString::number(v.integer);
    case K::Real:
        return QString::number(v.real, 'g', 17);
    case K::Bytes:
        return "0x" + QString::fromLatin1(QByteArray::fromStdString(v.text).toHex());
    default:
        return '"' + QString::fromStdString(v.text).left(60) + '"';
    }
}

Dump dump(const QString& path) {
    Dump out;
    jet::MdbFile file(QFile::encodeName(path).toStdString());
    for (const std::string& name : file.allTables()) {
        std::unique_ptr<jet::MdbTable> table = file.table(name);
        // Made before the first read, so an empty table still has its entry and unexpected() can
        // tell it from one that is gone.
        std::vector<jet::Row>& rows = out[name];
        jet::Row row;
        for (std::uint64_t i = 0; table->read(i, row); ++i)
            rows.push_back(row);
    }
    return out;
}

QStringList unexpected(const Dump& before, const Dump& after,
                       const std::map<Cell, jet::Value>& edited) {
    QStringList out;
    for (const auto& [name, rows] : before) {
        auto it = after.find(name);
        const QString table = QString::fromStdString(name);
        if (it == after.end()) {
            out << table + ": gone";
            continue;
        }
        // With unequal counts, row r of one dump need not exist in the other, so the cells are not
        // compared.
        if (it->second.size() != rows.size()) {
            out << QStringLiteral("%1: %2 rows became %3")
                       .arg(table)
                       .arg(rows.size())
                       .arg(it->second.size());
            continue;
        }
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                auto e = edited.find(Cell{name, r, c});
                const jet::Value& want = e == edited.end() ? rows[r][c] : e->second;
                // A row that came back shorter counts as NULL in the cells it lacks.
                const jet::Value got = c < it->second[r].size() ? it->second[r][c] : jet::Value{};
                if (!(got == want))
                    out << QStringLiteral("%1 row %2 column %3: %4 where %5 was %6")
                               .arg(table)
                               .arg(r)
                               .arg(c)
                               .arg(describe(got), describe(want),
                                    e == edited.end() ? "there" : "written");
            }
    }
    // The loop goes through the tables of `before`; if none of those is missing, a larger count is
    // the sign of a table that was added.
    if (after.size() != before.size())
        out << QStringLiteral("%1 tables became %2").arg(before.size()).arg(after.size());
    return out;
}

QStringList checkerErrors(const QString& path) {
    QStringList out;
    const jetcheck::Report report = jetcheck::checkFile(QFile::encodeName(path).toStdString());
    for (const jetcheck::Finding& f : report.errors)
        out << QString::fromStdString(jetcheck::describe(f));
    return out;
}

QStringList readersDisagree(const QString& path) {
    // Returned as a difference, so a run without the third reader cannot pass for agreement.
    if (const QString problem = threereaders::thirdReaderProblem(); !problem.isEmpty())
        return {"the third reader cannot run: " + problem};
    return threereaders::compare(path).differences;
}

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

int fromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace jetproof
