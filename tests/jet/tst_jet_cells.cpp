// SPDX-License-Identifier: MIT
// The engine's own files edited cell by cell: one cell of every column the
// writer may change, of every table of every corpus file, given a larger
// value (text as long as its page lets it, up to the declared length) and
// then a smaller one (NULL, or the empty text). After each edit the checker
// passes, the three readers agree, and ours differs from the original in
// exactly the cells edited; an edit turned down says why and leaves every
// byte. And a generated file filled to its pages' ends: a row grown by one
// character past what its page holds is refused, grown to exactly what it
// holds is written and leaves the page's free space at nothing.
#include "JetFixtures.h"
#include "JetProof.h"
#include "JetWriter.h"
#include "MdbWriter.h"
#include "ThreeReaders.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cfloat>
#include <cstring>
#include <fstream>

using namespace jetproof;

namespace {

jet::Value textOf(std::size_t length, char fill) {
    jet::Value v;
    v.kind = jet::Value::Kind::Text;
    v.text = std::string(length, fill);
    return v;
}

// The larger value of a column: the largest of its type, or text to its
// declared length.
jet::Value larger(const jet::ColumnInfo& c) {
    using T = jet::ColumnType;
    jet::Value v;
    v.kind = jet::Value::Kind::Integer;
    switch (c.type) {
    case T::Boolean:
        v.integer = 1;
        return v;
    case T::Byte:
        v.integer = 255;
        return v;
    case T::Integer:
        v.integer = INT16_MAX;
        return v;
    case T::LongInteger:
        v.integer = INT32_MIN;
        return v;
    case T::LargeNumber:
        v.integer = INT64_MAX;
        return v;
    case T::Currency:
        v.kind = jet::Value::Kind::Currency;
        v.integer = INT64_MIN;
        v.text = jet::currencyText(v.integer);
        return v;
    case T::Single:
    case T::Double:
        v.kind = jet::Value::Kind::Real;
        v.real = c.type == T::Single ? double(-FLT_MAX) : 1e308;
        return v;
    case T::DateTime:
        v.kind = jet::Value::Kind::DateTime;
        v.real = 1000000.5;
        v.text = jet::dateTimeText(v.real);
        return v;
    case T::ReplicationId:
        v.kind = jet::Value::Kind::Text;
        v.text = "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
        return v;
    case T::Text:
        return textOf(std::size_t(c.size / 2), 'W');
    default:
        return {};
    }
}

} // namespace

class TestJetCells : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Writes `value` into the cell, or a shorter text of it while the page
    // turns it down, each refusal checked to have left the file alone.
    // Returns the value written, NULL's kind Null; fails the test otherwise.
    bool edit(jet::MdbWriter& writer, jet::MdbTable& table, const QString& path, std::uint64_t row,
              std::size_t column, jet::Value value, jet::Value& written, QString& refusal) {
        for (;;) {
            const QByteArray before = digest(path);
            try {
                writer.update(table, row, {{column, value}}, [](const jet::Row&) {});
                written = value;
                return true;
            } catch (const jet::MdbError& e) {
                refusal = QString::fromUtf8(e.what());
                if (digest(path) != before) {
                    refusal = "refused, yet written: " + refusal;
                    return false;
                }
                if (e.kind() != jet::MdbError::Kind::Refused || refusal.isEmpty())
                    return false;
                if (value.kind != jet::Value::Kind::Text || value.text.empty() ||
                    !refusal.contains("does not fit"))
                    return false;
                value.text.resize(value.text.size() / 2);
            }
        }
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (const QString problem = threereaders::thirdReaderProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void corpusCellByCell_data() {
        QTest::addColumn<QString>("source");
        for (const QString& f : corpusFiles())
            QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
        if (corpusFiles().isEmpty())
            QSKIP("the shared corpus of Access files is absent");
    }
    void corpusCellByCell() {
        QFETCH(QString, source);
        const QString path = copyInto(dir_.path(), source);
        const Dump original = dump(path);
        jet::MdbFile reader(QFile::encodeName(path).toStdString());
        jet::MdbWriter writer(reader);
        const std::vector<Target> all = targets(reader);
        if (all.empty())
            QSKIP("no column of this file is one the writer changes");
        std::map<Cell, jet::Value> edited;
        int turnedDown = 0;
        for (const Target& t : all) {
            auto table = reader.table(t.table);
            const std::uint64_t row = t.rows / 2;
            const jet::Value smaller = t.info.type == jet::ColumnType::Boolean ? jet::Value{}
                                       : t.info.type == jet::ColumnType::Text  ? textOf(0, 'x')
                                                                               : jet::Value{};
            for (const jet::Value& value : {larger(t.info), smaller}) {
                jet::Value v = value;
                if (t.info.type == jet::ColumnType::Boolean && v.kind == jet::Value::Kind::Null) {
                    v.kind = jet::Value::Kind::Integer;
                    v.integer = 0;
                }
                const QString what =
                    QStringLiteral("%1.%2 row %3 <- %4")
                        .arg(QString::fromStdString(t.table), QString::fromStdString(t.info.name))
                        .arg(row)
                        .arg(describe(v));
                jet::Value written;
                QString refusal;
                if (!edit(writer, *table, path, row, t.column, v, written, refusal)) {
                    // Only a row stored before its column was added is kept.
                    QVERIFY2(refusal.contains("was written before field"),
                             qPrintable(what + ": " + refusal));
                    ++turnedDown;
                    break;
                }
                edited[Cell{t.table, row, t.column}] = written;
                const QStringList errors = checkerErrors(path) + readersDisagree(path) +
                                           unexpected(original, dump(path), edited);
                QVERIFY2(errors.isEmpty(), qPrintable(what + ":\n" + errors.join('\n')));
            }
        }
        qInfo("%zu columns, %zu cells edited, %d refused", all.size(), edited.size(), turnedDown);
        QVERIFY(!edited.empty());
    }

    // Rows of 100 characters fill the pages; one of the first page grown.
    void aPageFilledToItsEnd_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("Jet 4") << int(jetgen::Version::Jet4);
        QTest::newRow("ACE") << int(jetgen::Version::Ace12);
    }
    void aPageFilledToItsEnd() {
        QFETCH(int, version);
        const QString path = dir_.filePath(QStringLiteral("filled-%1.mdb").arg(version));
        jetgen::TableSpec definition{
            "filled",
            {{"Id", jetgen::Type::Long}, {"Note", jetgen::Type::Text, 255}},
            [](std::uint64_t i, jetgen::Row& row) {
                if (i >= 200)
                    return false;
                row = {jetgen::Cell::Long(std::int32_t(i)),
                       jetgen::Cell::Text(std::string(100, char('a' + i % 26)))};
                return true;
            }};
        jetgen::Options options;
        options.version = jetgen::Version(version);
        options.compressText = false;
        jetgen::write(QFile::encodeName(path).toStdString(), {definition}, options);
        // The generator's own files lack what only the engine writes (see
        // tolvane-mkjet): nothing the checker finds may come or go.
        const QStringList findings = checkerErrors(path);
        const Dump original = dump(path);

        jet::MdbFile reader(QFile::encodeName(path).toStdString());
        jet::MdbWriter writer(reader);
        auto table = reader.table("filled");
        const std::uint64_t row = 3;
        const jet::MdbTable::Place place = table->place(row);
        auto freeSpace = [&] {
            std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
            unsigned char b[4];
            in.seekg(std::streamoff(place.page) * 4096);
            in.read(reinterpret_cast<char*>(b), 4);
            return int(jet::get16(b + 2));
        };
        const int free = freeSpace();
        QVERIFY2(
            free < 2 * 155,
            qPrintable(QString("page %1 has %2 bytes free, not full").arg(place.page).arg(free)));
        // Stored uncompressed, two bytes a character.
        const std::size_t fits = 100 + std::size_t(free / 2);
        {
            // One character more, on a copy: refused and nothing written, or
            // the row moved off its page and every reader finds it.
            const QString other = copyInto(dir_.path(), path);
            jet::MdbFile otherReader(QFile::encodeName(other).toStdString());
            jet::MdbWriter otherWriter(otherReader);
            auto otherTable = otherReader.table("filled");
            const QByteArray before = digest(other);
            QString said;
            try {
                otherWriter.update(*otherTable, row, {{1, textOf(fits + 1, 'Z')}},
                                   [](const jet::Row&) {});
            } catch (const jet::MdbError& e) {
                said = QString::fromUtf8(e.what());
            }
            if (!said.isEmpty()) {
                QVERIFY2(said.contains("does not fit"), qPrintable(said));
                QCOMPARE(digest(other), before);
            } else {
                QCOMPARE(checkerErrors(other), findings);
                QCOMPARE(readersDisagree(other), QStringList{});
                QCOMPARE(unexpected(original, dump(other),
                                    {{Cell{"filled", row, 1}, textOf(fits + 1, 'Z')}}),
                         QStringList{});
            }
        }
        QVERIFY_THROWS_NO_EXCEPTION(
            writer.update(*table, row, {{1, textOf(fits, 'Z')}}, [](const jet::Row&) {}));
        QCOMPARE(freeSpace(), free % 2);
        std::map<Cell, jet::Value> edited{{Cell{"filled", row, 1}, textOf(fits, 'Z')}};
        QCOMPARE(checkerErrors(path), findings);
        QCOMPARE(readersDisagree(path), QStringList{});
        QCOMPARE(unexpected(original, dump(path), edited), QStringList{});
        // And back to nothing: the page gets back what the row gave up.
        QVERIFY_THROWS_NO_EXCEPTION(
            writer.update(*table, row, {{1, textOf(0, 'Z')}}, [](const jet::Row&) {}));
        QCOMPARE(freeSpace(), free + 200);
        edited[Cell{"filled", row, 1}] = textOf(0, 'Z');
        QCOMPARE(checkerErrors(path), findings);
        QCOMPARE(readersDisagree(path), QStringList{});
        QCOMPARE(unexpected(original, dump(path), edited), QStringList{});
    }

    // A deleted row's slot left at the start of the live row above it (as
    // the engine leaves them, see data_V2016_withdeletedcol): that row's text
    // grown and shrunk, the slot going along with the row's start.
    void aDeletedSlotAtARowsStart_data() {
        QTest::addColumn<int>("grow");
        QTest::newRow("grown") << 30;
        QTest::newRow("shrunk") << -60;
    }
    void aDeletedSlotAtARowsStart() {
        QFETCH(int, grow);
        const QString path = dir_.filePath(QStringLiteral("deleted-%1.mdb").arg(grow));
        jetgen::TableSpec definition{
            "t",
            {{"Id", jetgen::Type::Long}, {"Note", jetgen::Type::Text, 255}},
            [](std::uint64_t i, jetgen::Row& row) {
                if (i >= 6)
                    return false;
                row = {jetgen::Cell::Long(std::int32_t(i)),
                       jetgen::Cell::Text(std::string(80, char('a' + i)))};
                return true;
            }};
        jetgen::Options options;
        options.compressText = false;
        jetgen::write(QFile::encodeName(path).toStdString(), {definition}, options);
        std::uint32_t page = 0;
        int slot3 = 0, slot4 = 0;
        {
            jet::MdbFile reader(QFile::encodeName(path).toStdString());
            auto table = reader.table("t");
            jet::Row r;
            QVERIFY(table->read(4, r));
            page = table->place(3).page;
            slot3 = table->place(3).slot;
            slot4 = table->place(4).slot;
            QCOMPARE(table->place(4).page, page);
        }
        // Row 4 deleted: its slot flagged and set to row 3's start, its
        // bytes given to the page's free space, as the engine does.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 at = qint64(page) * 4096;
        f.seek(at);
        QByteArray bytes = f.read(4096);
        auto* p = reinterpret_cast<unsigned char*>(bytes.data());
        const int start3 = jet::get16(p + 14 + 2 * slot3) & 0x1fff;
        const int start4 = jet::get16(p + 14 + 2 * slot4) & 0x1fff;
        QVERIFY(start4 < start3);
        // Row 4's bytes lie below row 3's, so rows under it shift up.
        const int lowest = [&] {
            int l = 4096;
            for (int s = 0; s < jet::get16(p + 12); ++s)
                l = std::min(l, jet::get16(p + 14 + 2 * s) & 0x1fff);
            return l;
        }();
        const int gone = start3 - start4;
        std::memmove(p + lowest + gone, p + lowest, std::size_t(start4 - lowest));
        std::memset(p + lowest, 0, std::size_t(gone));
        for (int s = 0; s < jet::get16(p + 12); ++s) {
            const int raw = jet::get16(p + 14 + 2 * s);
            if (s == slot4)
                jet::put16(p + 14 + 2 * s, std::uint32_t(0xc000 | start3));
            else if ((raw & 0x1fff) < start4)
                jet::put16(p + 14 + 2 * s, std::uint32_t(raw + gone));
        }
        jet::put16(p + 2, jet::get16(p + 2) + std::uint32_t(gone));
        f.seek(at);
        f.write(bytes);
        f.close();
        const QStringList findings = checkerErrors(path);
        const Dump original = dump(path);
        QCOMPARE(original.at("t").size(), std::size_t(5));

        jet::MdbFile reader(QFile::encodeName(path).toStdString());
        jet::MdbWriter writer(reader);
        auto table = reader.table("t");
        const jet::Value value = textOf(std::size_t(80 + grow), 'Q');
        QVERIFY_THROWS_NO_EXCEPTION(writer.update(*table, 3, {{1, value}}, [](const jet::Row&) {}));
        QCOMPARE(checkerErrors(path), findings);
        QCOMPARE(readersDisagree(path), QStringList{});
        QCOMPARE(unexpected(original, dump(path), {{Cell{"t", 3, 1}, value}}), QStringList{});
        QVERIFY(f.open(QIODevice::ReadOnly));
        f.seek(at);
        bytes = f.read(4096);
        p = reinterpret_cast<unsigned char*>(bytes.data());
        QCOMPARE(jet::get16(p + 14 + 2 * slot4), jet::get16(p + 14 + 2 * slot3) | 0xc000);
    }
};

QTEST_GUILESS_MAIN(TestJetCells)
#include "tst_jet_cells.moc"
