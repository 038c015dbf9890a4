// SPDX-License-Identifier: MIT
// The structural checker: it passes every file the engine wrote (the real
// files beside the project and Debian's Monitor.mdb), reading the same rows as
// the reader, and finds each damage made to a copy, on the page damaged.
#include "JetCheck.h"
#include "JetCrypto.h"
#include "MdbFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// When the variable is unset this is an empty string and the path becomes "/Monitor.mdb".
// engineFilesPass then fails if that file is absent, while damageIsFound skips it.
QString dataDir() {
    return qEnvironmentVariable("TOLVANE_JET_DATA");
}
// Callers test this for emptiness as well as existence, because a QDir made from an empty path
// means the current directory, which exists.
QString corpusDir() {
    return qEnvironmentVariable("TOLVANE_JET_CORPUS");
}

using Bytes = std::vector<std::uint8_t>;

// The file's bytes, its pages decrypted where they are encrypted (the
// corpus's password is "password"); empty when it cannot be read.
Bytes load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    Bytes data(all.begin(), all.end());
    if (jet::hasEncryption(data.data(), data.size())) {
        // The decryption reads through f's own descriptor, so f must still be open here. The plain
        // pages come back behind another descriptor, as many bytes as the file had.
        auto image = jet::decryptPages(f.handle(), data.size(), u"password");
        Bytes plain(data.size());
        // pread takes its own offset, so the descriptor's current position does not matter. A
        // short read gives an empty result rather than a half-filled image.
        if (::pread(image->descriptor(), plain.data(), plain.size(), 0) != ssize_t(plain.size()))
            return {};
        data = std::move(plain);
    }
    return data;
}

QString findings(const std::vector<jetcheck::Finding>& list) {
    QStringList out;
    for (const jetcheck::Finding& f : list)
        out << QString::fromStdString(jetcheck::describe(f));
    return out.join('\n');
}

// Byte 0x14 of the file header picks the layout: zero means 2048-byte pages, anything else 4096.
// The byte is read without a length check, so the data must reach past it.
int pageSize(const Bytes& d) {
    return d[0x14] == 0 ? 2048 : 4096;
}
// Where a data page keeps its 2-byte row count; the row slots follow directly after it.
int rowCountAt(const Bytes& d) {
    return d[0x14] == 0 ? 8 : 12;
}
// Page 3 of a file with 4096-byte pages starts at byte 12288. The pointer goes into d itself, so
// it holds only while d is not resized; the damages overwrite bytes and leave the size alone.
std::uint8_t* pageOf(Bytes& d, std::uint32_t p) {
    return d.data() + std::size_t(p) * std::size_t(pageSize(d));
}
// Slots are 2 bytes each, after the 2-byte count: with 4096-byte pages row 1's slot is at 12 + 2 +
// 2 = 16.
int slotAt(const Bytes& d, int row) {
    return rowCountAt(d) + 2 + 2 * row;
}
// The low 13 bits of a slot are the row's offset in the page; the top three are flags and are
// masked off.
int rowStart(Bytes& d, std::uint32_t p, int row) {
    return qFromLittleEndian<quint16>(pageOf(d, p) + slotAt(d, row)) & 0x1fff;
}
int slotCount(Bytes& d, std::uint32_t p) {
    return qFromLittleEndian<quint16>(pageOf(d, p) + rowCountAt(d));
}

// A user table whose first data page holds a row.
const jetcheck::Table* userTable(const jetcheck::Report& r, Bytes& d) {
    // The test for an empty page list must come before front(). The pointer returned goes into the
    // report, which has to outlive it.
    for (const jetcheck::Table& t : r.tables)
        if (!t.name.starts_with("MSys") && !t.pages.empty() && slotCount(d, t.pages.front()) >= 1)
            return &t;
    return nullptr;
}

const jetcheck::LongValue* longValue(const jetcheck::Report& r, bool chained) {
    // A value counts as chained with two or more pieces and as single with exactly one; one with
    // no pieces matches neither request.
    for (const jetcheck::LongValue& v : r.longValues)
        if (chained ? v.pieces > 1 : v.pieces == 1)
            return &v;
    return nullptr;
}

// One damage: changes the copy, returns the page the checker must name (0
// when the file has nothing to damage so).
using Damage = std::function<std::uint32_t(Bytes&, const jetcheck::Report&)>;

// The keys are also the names of the test rows and the keys of the expected messages in
// damageIsFound_data. That function looks them up with at(), which throws for a missing one, so a
// new damage needs an entry in both places.
const std::map<QString, Damage>& damages() {
    static const std::map<QString, Damage> all = {
        {"free-space field",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::Table* t = userTable(r, d);
             if (!t)
                 return 0;
             // Changes the low byte of the field at offset 2. It may wrap (0xff becomes 0x01)
             // without a carry, but the value still differs from the true one.
             pageOf(d, t->pages.front())[2] += 2;
             return t->pages.front();
         }},
        {"overlapping row",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             // Any table's page with two rows: the second made to start
             // inside the first.
             std::uint32_t p = 0;
             for (const jetcheck::Table& t : r.tables)
                 for (std::uint32_t q : t.pages)
                     if (p == 0 && slotCount(d, q) >= 2)
                         p = q;
             if (p == 0)
                 return 0;
             std::uint8_t* slot = pageOf(d, p) + slotAt(d, 1);
             // The flag bits are kept so that only the offset changes: with row 0 at 0xf00, a slot
             // holding 0x4e80 becomes 0x4f01.
             const int flags = qFromLittleEndian<quint16>(slot) & 0xe000;
             qToLittleEndian<quint16>(quint16(flags | (rowStart(d, p, 0) + 1)), slot);
             return p;
         }},
        {"usage-map bit for another table's page",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::Table* t = userTable(r, d);
             if (!t)
                 return 0;
             // The catalog's first page, entered in this table's inline map.
             const std::uint32_t other = r.tables.front().pages.front();
             // mapRow packs a page number above an 8-bit row number: 0x501 is row 1 of page 5.
             std::uint8_t* m =
                 pageOf(d, t->mapRow >> 8) + rowStart(d, t->mapRow >> 8, int(t->mapRow & 0xff));
             const std::uint32_t first = qFromLittleEndian<quint32>(m + 1);
             // Byte 0 must be 0, the inline kind of map, for the bits to lie in this row. A page
             // before the map's first one has no bit in it.
             if (m[0] != 0 || other < first)
                 return 0;
             // The bits start at byte 5, after the kind and the 4-byte first page. For a page 10
             // past the first, that is byte 6, bit 2 (0x04).
             m[5 + (other - first) / 8] |= std::uint8_t(1 << ((other - first) % 8));
             // The finding is expected on the page wrongly claimed, not on the page that holds the
             // map.
             return other;
         }},
        {"table page marked free",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::Table* t = userTable(r, d);
             // The free-page map is row 0 of page 1, laid out like a table's inline map, but here
             // a set bit means the page is free.
             std::uint8_t* m = pageOf(d, 1) + rowStart(d, 1, 0);
             const std::uint32_t first = qFromLittleEndian<quint32>(m + 1);
             if (!t || m[0] != 0 || t->pages.front() < first)
                 return 0;
             const std::uint32_t p = t->pages.front();
             m[5 + (p - first) / 8] |= std::uint8_t(1 << ((p - first) % 8));
             return p;
         }},
        {"long value one byte longer",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::LongValue* v = longValue(r, false);
             if (!v)
                 return 0;
             // The header in the row begins with the length word. Only that is raised, so it no
             // longer agrees with the stored piece.
             std::uint8_t* h = pageOf(d, v->rowPage) + v->headerOffset;
             qToLittleEndian<quint32>(qFromLittleEndian<quint32>(h) + 1, h);
             return v->rowPage;
         }},
        {"long value pointing at a table's row",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::LongValue* v = longValue(r, false);
             if (!v)
                 return 0;
             // Bytes 4 to 7 of the header point to the value, packed as page and row like mapRow.
             // Shifting rowPage by 8 gives row 0 of the very data page that holds the header.
             qToLittleEndian<quint32>(v->rowPage << 8, pageOf(d, v->rowPage) + v->headerOffset + 4);
             return v->rowPage;
         }},
        {"chain running in a circle",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::LongValue* v = longValue(r, true);
             if (!v)
                 return 0;
             const std::uint32_t first =
                 qFromLittleEndian<quint32>(pageOf(d, v->rowPage) + v->headerOffset + 4);
             const std::uint32_t p = first >> 8;
             // A piece of a chain starts with the pointer to the next one. Writing the first
             // piece's own address there makes it follow itself, so the page to be named is the
             // piece's, not the header's.
             qToLittleEndian<quint32>(first, pageOf(d, p) + rowStart(d, p, int(first & 0xff)));
             return p;
         }},
        {"chain one byte shorter",
         [](Bytes& d, const jetcheck::Report& r) -> std::uint32_t {
             const jetcheck::LongValue* v = longValue(r, true);
             if (!v)
                 return 0;
             std::uint8_t* h = pageOf(d, v->rowPage) + v->headerOffset;
             // The pieces stay as they are and now hold one byte more than the header declares.
             qToLittleEndian<quint32>(qFromLittleEndian<quint32>(h) - 1, h);
             return v->rowPage;
         }},
    };
    return all;
}

} // namespace

class TestJetCheck : public QObject {
    Q_OBJECT

    static void files() {
        QTest::addColumn<QString>("path");
        // This row is added whether or not the file exists, so a missing Monitor.mdb is a failure
        // and not a skip.
        QTest::newRow("Monitor.mdb") << dataDir() + "/Monitor.mdb";
        const QDir corpus(corpusDir());
        if (corpusDir().isEmpty() || !corpus.exists())
            return;
        for (const QString& f : corpus.entryList({"*.mdb", "*.accdb"}, QDir::Files))
            QTest::newRow(qPrintable(f)) << corpus.filePath(f);
    }

  private slots:
    void initTestCase() {
        if (corpusDir().isEmpty() || !QDir(corpusDir()).exists())
            qWarning("no corpus of real files (../shared/jet-corpus): Debian's Monitor.mdb only");
    }

    // The engine's own files hold together, and the checker read every row
    // of every user table that the reader reads.
    void engineFilesPass_data() { files(); }
    void engineFilesPass() {
        QFETCH(QString, path);
        const Bytes data = load(path);
        QVERIFY2(!data.empty(), qPrintable(path + " cannot be read"));
        const jetcheck::Report r = jetcheck::check(data);
        QVERIFY2(r.errors.empty(), qPrintable(findings(r.errors)));
        QVERIFY(r.tables.size() >= 2);
        QVERIFY(r.rows > 0);
        // MdbFile opens the file on disk without a password, not the decrypted bytes in data, so
        // the comparison with the reader is made only where that can work.
        if (QFile::exists(path) && !jet::hasEncryption(data.data(), data.size())) {
            std::unique_ptr<jet::MdbFile> db;
            try {
                db = std::make_unique<jet::MdbFile>(path.toStdString());
            } catch (const jet::MdbError& e) {
                // Needing a password is the one accepted reason for the reader to refuse; any
                // other kind fails the test.
                QCOMPARE(e.kind(), jet::MdbError::Kind::Password); // opened by login elsewhere
                return;
            }
            for (const std::string& name : db->tables()) {
                auto t = db->table(name);
                auto it = std::find_if(r.tables.begin(), r.tables.end(),
                                       [&](const jetcheck::Table& c) { return c.name == name; });
                QVERIFY2(it != r.tables.end(), name.c_str());
                // Equal counts show that the checker did not pass a table by skipping some of its
                // rows.
                QCOMPARE(std::uint64_t(it->rows), t->count());
            }
        }
    }

    // Each damage to a copy is found, on the page damaged.
    void damageIsFound_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("said");
        const QStringList corpusFiles = {"data_V1997_test.mdb", "data_V2003_test.mdb",
                                         "data_V2016_longtext.accdb"};
        QStringList paths = {dataDir() + "/Monitor.mdb"};
        // Paths are added even without a corpus; damageIsFound skips the absent ones when it runs.
        for (const QString& f : corpusFiles)
            paths << corpusDir() + "/" + f;
        // Each text is a fragment looked for inside a finding's message, so rewording a message in
        // the checker can break these rows.
        const std::map<QString, QString> said = {
            {"free-space field", "the free-space field says"},
            {"overlapping row", "the rows overlap"},
            {"usage-map bit for another table's page", "usage map but names table"},
            {"table page marked free", "the free-page map says it is free"},
            {"long value one byte longer", "bytes,"},
            {"long value pointing at a table's row", "not on a long-value page"},
            {"chain running in a circle", "runs in a circle"},
            {"chain one byte shorter", "its chain of"},
        };
        // Four files with eight damages each give 32 rows.
        for (const QString& path : paths)
            for (const auto& [damage, _] : damages())
                QTest::newRow(qPrintable(QFileInfo(path).fileName() + ": " + damage))
                    << path << damage << said.at(damage);
    }
    void damageIsFound() {
        QFETCH(QString, path);
        QFETCH(QString, damage);
        QFETCH(QString, said);
        if (!QFile::exists(path))
            QSKIP(qPrintable(path + " is absent (the corpus is not beside this clone)"));
        Bytes data = load(path);
        const jetcheck::Report clean = jetcheck::check(data);
        // The untouched file must have no findings, or one of them could be taken for the damage.
        // Its report also tells the damage which pages and offsets to change.
        QVERIFY2(clean.errors.empty(), qPrintable(findings(clean.errors)));
        const std::uint32_t page = damages().at(damage)(data, clean);
        // Page 0 can stand for "nothing done" because it is the file's header page, which no
        // damage returns.
        if (page == 0)
            QSKIP("the file has nothing to damage so");
        const jetcheck::Report r = jetcheck::check(data);
        QVERIFY2(!r.errors.empty(), "the damage went unseen");
        bool found = false;
        // Page and text must match in the same finding; further findings caused by the same damage
        // are allowed.
        for (const jetcheck::Finding& f : r.errors)
            found =
                found || (f.page == page && f.what.find(said.toStdString()) != std::string::npos);
        QVERIFY2(found, qPrintable(QString("nothing on page %1 says \"%2\"; found:\n%3")
                                       .arg(page)
                                       .arg(said, findings(r.errors))));
    }

    // The command line: silent and 0 on a sound file, each finding and 1 on
    // a damaged one.
    void commandLine() {
        const QString monitor = dataDir() + "/Monitor.mdb";
        QProcess p;
        p.start(QStringLiteral(TOLVANE_JETCHECK), {monitor});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QTemporaryDir dir;
        Bytes data = load(monitor);
        const jetcheck::Report clean = jetcheck::check(data);
        // Should no table suit the damage, the copy would stay sound and the exit code check below
        // would fail.
        const std::uint32_t page = damages().at("free-space field")(data, clean);
        QFile out(dir.filePath("damaged.mdb"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
        // Closing flushes the buffered bytes, so the checker's process sees the whole file.
        out.close();
        p.start(QStringLiteral(TOLVANE_JETCHECK), {out.fileName()});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 1);
        // Offset 0x2 is the byte the free-space damage changes, so this checks the printed
        // position as well as the page.
        QVERIFY2(p.readAllStandardOutput().contains(
                     QString("damaged.mdb: page %1 offset 0x2: the free-space field")
                         .arg(page)
                         .toUtf8()),
                 "no finding printed");
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestJetCheck)
#include "tst_jet_check.moc"
