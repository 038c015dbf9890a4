// SPDX-License-Identifier: MIT
// The writer driven with random edits on copies of the engine's own files:
// random cells of random tables, values growing and shrinking, NULL set and
// cleared, now and then a value the column cannot hold. After each edit the
// structural checker passes and our reader reads back exactly what was
// written and nothing else changed; a refused edit says why and leaves the
// file's bytes as they were; every few edits the three readers agree.
//
// A fixed seed and edit count keep CI's run short; TOLVANE_JET_FUZZ_EDITS
// (edits per file) and TOLVANE_JET_FUZZ_SEED run others.
#include "JetProof.h"
#include "MdbWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace jetproof;

class TestJetFuzz : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (corpusFiles().isEmpty())
            QSKIP("the shared corpus of Access files is absent");
    }

    void randomEditsReadBackExactly_data() {
        QTest::addColumn<QString>("source");
        for (const QString& f : corpusFiles())
            QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    }
    void randomEditsReadBackExactly() {
        QFETCH(QString, source);
        const int edits = fromEnvironment("TOLVANE_JET_FUZZ_EDITS", 25);
        const quint64 seed = quint64(fromEnvironment("TOLVANE_JET_FUZZ_SEED", 2024)) ^
                             qHash(QFileInfo(source).fileName());
        std::mt19937_64 rng(seed);
        const QString path = copyInto(dir_.path(), source);
        const std::string file = QFile::encodeName(path).toStdString();
        const std::string journal = jet::MdbWriter::journalPath(file);
        const Dump original = dump(path);
        std::map<Cell, jet::Value> written;

        jet::MdbFile reader(file);
        jet::MdbWriter writer(reader);
        const std::vector<Target> all = targets(reader);
        if (all.empty())
            QSKIP("no column of this file is one the writer changes");
        std::map<std::string, std::unique_ptr<jet::MdbTable>> tables;
        int done = 0, refused = 0, invalid = 0;
        for (int n = 0; n < edits; ++n) {
            const Target& t = all[rng() % all.size()];
            auto& table = tables[t.table];
            if (!table)
                table = reader.table(t.table);
            const std::uint64_t row = rng() % t.rows;
            const Cell cell{t.table, row, t.column};
            const auto had = written.find(cell);
            const jet::Value now =
                had != written.end() ? had->second : original.at(t.table)[row][t.column];
            const bool bad = rng() % 10 == 0;
            jet::Value value = bad ? invalidValue(t.info, rng) : randomValue(t.info, now, rng);
            // Yes/No takes no NULL; other types hold every value of their kind.
            const bool expectInvalid = bad && (value.kind != jet::Value::Kind::Null ||
                                               t.info.type == jet::ColumnType::Boolean);
            const QString what = QStringLiteral("edit %1 (seed %2): %3 row %4 column \"%5\" <- %6")
                                     .arg(n)
                                     .arg(seed)
                                     .arg(QString::fromStdString(t.table))
                                     .arg(row)
                                     .arg(QString::fromStdString(t.info.name), describe(value));
            const QByteArray before = digest(path);
            QString said;
            jet::MdbError::Kind kind{};
            try {
                writer.update(*table, row, {{t.column, value}}, [&](const jet::Row& r) {
                    // The file holds what was written so far.
                    if (!(r.at(t.column) == now))
                        throw std::logic_error("the row holds " +
                                               describe(r[t.column]).toStdString() + ", not " +
                                               describe(now).toStdString());
                });
            } catch (const jet::MdbError& e) {
                said = QString::fromUtf8(e.what());
                kind = e.kind();
            } catch (const std::logic_error& e) {
                QFAIL(qPrintable(what + ": " + QString::fromUtf8(e.what())));
            }
            QVERIFY2(!QFile::exists(QString::fromStdString(journal)), qPrintable(what));
            // Only a row that no longer fits its page, or one stored before the
            // column was added, may be turned down with a valid value.
            const bool turnedDown =
                kind == jet::MdbError::Kind::Refused &&
                (said.contains("does not fit") || said.contains("was written before field"));
            if (expectInvalid) {
                QVERIFY2((kind == jet::MdbError::Kind::Invalid || turnedDown) && !said.isEmpty(),
                         qPrintable(what + ": not refused as invalid, said: " + said));
                ++invalid;
            } else if (!said.isEmpty()) {
                QVERIFY2(turnedDown, qPrintable(what + ": " + said));
                ++refused;
            } else {
                written[cell] = value;
                ++done;
            }
            if (!said.isEmpty())
                QVERIFY2(digest(path) == before, qPrintable(what + ": refused, yet written"));
            const QStringList errors = checkerErrors(path);
            QVERIFY2(errors.isEmpty(), qPrintable(what + ":\n" + errors.join('\n')));
            const QStringList wrong = unexpected(original, dump(path), written);
            QVERIFY2(wrong.isEmpty(), qPrintable(what + ":\n" + wrong.mid(0, 10).join('\n')));
            if (n % 10 == 9 || n == edits - 1) {
                const QStringList disagree = readersDisagree(path);
                QVERIFY2(disagree.isEmpty(), qPrintable(what + ":\n" + disagree.join('\n')));
            }
        }
        qInfo("%d written, %d refused as not fitting or too old, %d refused as invalid", done,
              refused, invalid);
        QVERIFY(done > 0);
    }
};

QTEST_GUILESS_MAIN(TestJetFuzz)
#include "tst_jet_fuzz.moc"
