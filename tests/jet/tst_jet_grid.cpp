// SPDX-License-Identifier: MIT
// An Access table in the data-aware grid, driven by real keys: it browses
// like any table, and every key that would add or delete a row, or change a
// column the writer leaves alone, gives the read-only message with its
// reason, with no question first. The file's bytes are compared after each.
#include "Application.h"
#include "GridRig.h"
#include "JetFixtures.h"
#include "Ui.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An unreadable file gives an empty array, which can't equal the 32-byte digest of a file that was
// read.
QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Qt Test runs init() before and cleanup() after every test function, and again for each data row,
// so each row starts from a fresh copy of testdb.mdb and ends with its bytes compared. Tests that
// need another database copy it under its own name and leave path_ alone.
class TestJetGrid : public QObject {
    Q_OBJECT
    TApplication app_;
    // One directory serves the whole run, so copies made by earlier rows are still there when a
    // later row wants the same name.
    QTemporaryDir dir_;
    QString path_;
    // Digest of path_ taken before any grid opens it; cleanup() compares against it.
    QByteArray sum_;

  public:
    // QTEST_MAIN constructs this object after its QApplication and before any slot runs, so the
    // application is initialized before the first grid is built.
    TestJetGrid() { app_.Initialize(); }

  private slots:
    void init() {
        path_ = dir_.filePath("testdb.mdb");
        // QFile::copy() refuses to overwrite, so without this the second test to run would fail at
        // the copy.
        QFile::remove(path_);
        QVERIFY(QFile::copy(qEnvironmentVariable("TOLVANE_JET_DATA") + "/testdb.mdb", path_));
        sum_ = sha256(path_);
        // The failure list outlives a single test; clearing it here makes cleanup() report only
        // what the current one caused.
        Ui::Failures().clear();
    }
    void cleanup() {
        // The rigs are locals of the test functions, so they are already destroyed here and
        // anything written while closing would show in the digest too.
        QCOMPARE(sha256(path_), sum_);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
    }

    void browsesInColumnOrder() {
        GridRig rig(path_, "test1", "Jet");
        Ui::MessageRecorder recorder;
        QCOMPARE(rig.table()->RecordCount(), 5);
        QStringList header;
        for (int c = 0; c < 6; ++c)
            header << rig.grid()->View()->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(header, QStringList({"ID", "Name", "Price", "Added", "Active", "Notes"}));
        // Grid rows and columns count from 0 while RecNo() counts from 1: cell(3, 1) is the second
        // column of the fourth record.
        QCOMPARE(rig.cell(3, 1), QString("山田 太郎"));
        QCOMPARE(rig.cell(2, 2), QString("-1.2345"));
        QCOMPARE(rig.cell(0, 4), QString("True"));
        rig.play("CtrlEnd");
        QCOMPARE(rig.table()->RecNo(), 5);
        // The row is asked of the grid rather than derived from RecNo(), so the check holds
        // wherever the grid shows the last record.
        QCOMPARE(rig.cell(rig.currentRow(), 1), QString("Мария Иванова"));
        // Starting from record 1, two steps down give record 3.
        rig.play("CtrlHome Down Down");
        QCOMPARE(rig.table()->RecNo(), 3);
        // From record 3 the pair does not return to 3: the page up ends on the first record.
        rig.play("PgDn PgUp");
        QCOMPARE(rig.table()->RecNo(), 1);
        QVERIFY(recorder.Seen().isEmpty());
    }

    // Numbers align right, exact ones (kept as their text) included; text left.
    void numbersAlignRight_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("right");
        QTest::newRow("currency") << "types.mdb"
                                  << "types"
                                  << "Price"
                                  << "123.4567" << true;
        // This is -2^63 / 10000, the lowest value a 64-bit integer scaled by four decimals can
        // hold. Its 19 digits are more than a double keeps, so a detour through floating point
        // would change the text.
        QTest::newRow("currency min") << "types.mdb"
                                      << "types"
                                      << "Small"
                                      << "-922337203685477.5808" << true;
        // Without its point the number is 2^64 + 5, so it does not fit in 64 bits even unsigned.
        QTest::newRow("decimal") << "types.mdb"
                                 << "types"
                                 << "Amount"
                                 << "-1844674407370955.1621" << true;
        QTest::newRow("long integer") << "types.mdb"
                                      << "types"
                                      << "LongCol"
                                      << "2147483647" << true;
        QTest::newRow("large number") << "added.accdb"
                                      << "large"
                                      << "Big"
                                      << "42" << true;
        // The one row expecting false; without it, a grid that aligned everything right would
        // pass.
        QTest::newRow("text") << "types.mdb"
                              << "types"
                              << "Latin"
                              << "Ärger über Öl" << false;
    }
    void numbersAlignRight() {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, shown);
        QFETCH(bool, right);
        const QString path = dir_.filePath(file);
        // Several rows use types.mdb, so the copy from the row before has to go first.
        QFile::remove(path);
        QVERIFY(QFile::copy(qEnvironmentVariable("TOLVANE_JET_DATA") + "/" + file, path));
        GridRig rig(path, table, "Jet");
        QAbstractItemModel* model = rig.grid()->View()->model();
        // The column is found by its caption, so the data rows need not know its position. If no
        // caption matches, c ends equal to columnCount() and the check after the loop stops the
        // test.
        int c = 0;
        while (c < model->columnCount() &&
               model->headerData(c, Qt::Horizontal).toString() != column)
            ++c;
        QVERIFY(c < model->columnCount());
        QCOMPARE(rig.cell(0, c), shown);
        // The role holds combined flags, so the horizontal bit is masked out and any vertical
        // alignment is ignored.
        const int alignment = model->index(0, c).data(Qt::TextAlignmentRole).toInt();
        QCOMPARE(bool(alignment & Qt::AlignRight), right);
    }

    void changesItCannotMakeSayWhy_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        const QString rows =
            "Cannot modify a read-only dataset. Rows of an Access table are only changed here, "
            "never added or deleted: that would need entries added to or removed from every "
            "index of the table, which this writer does not do.";
        const QString id = "Cannot modify field \"ID\": it is an AutoNumber, "
                           "which the engine fills in.";
        QTest::newRow("typing") << "click:1,0 'x'" << id;
        QTest::newRow("F2") << "click:1,0 F2" << id;
        QTest::newRow("Enter") << "click:1,0 Enter" << id;
        // Column 1 is used for the keys that act on a whole row, so the message expected is the
        // one about rows and not the AutoNumber one of column 0.
        QTest::newRow("Insert") << "click:1,1 Insert" << rows;
        QTest::newRow("Ctrl+Delete") << "click:1,1 CtrlDelete" << rows;
        QTest::newRow("Down past the last") << "click:0,0 CtrlEnd Down" << rows;
        // Unlike Ctrl+Delete, this key acts on the cell, so the reason given is the column's.
        QTest::newRow("Shift+Delete") << "click:0,0 ShiftDelete" << id;
    }
    void changesItCannotMakeSayWhy() {
        QFETCH(QString, script);
        QFETCH(QString, message);
        GridRig rig(path_, "test1", "Jet");
        // "Cancel" would answer a "Delete record?" question; none may come.
        Ui::MessageRecorder recorder("Cancel");
        rig.play(script);
        // Exactly one message: a question asked before the refusal would make it two.
        QCOMPARE(recorder.Seen().size(), 1);
        QCOMPARE(recorder.Seen().first().text, message);
        QCOMPARE(recorder.Seen().first().icon, QMessageBox::Critical);
        QVERIFY(!rig.grid()->EditorMode());
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.table()->RecordCount(), 5);
        // Every row shown still holds what the file holds.
        const QStringList names = {"Anna Svensson", "Jürgen Groß", "Ólafur Þórsson", "山田 太郎",
                                   "Мария Иванова"};
        // IDs start at 1 and the list at 0, so ID 4 is checked against names[3]. Looking up by the
        // ID shown keeps the check independent of which record a grid row displays.
        for (int r = 0; r < rig.rowCount(); ++r)
            QCOMPARE(rig.cell(r, 1), names.value(rig.cell(r, 0).toInt() - 1));
    }

    // An Attachment column shows the files its row holds, read from the
    // table hidden behind it, never the key the row stores; it cannot be
    // typed into.
    void attachmentsShowTheirFiles_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("shown");
        QStringList generated;
        for (const std::string& s : jetfix::attachShown())
            generated << QString::fromStdString(s);
        QTest::newRow("generated") << qEnvironmentVariable("TOLVANE_JET_DATA") + "/attach.accdb"
                                   << "gallery" << 2 << generated;
        QTest::newRow("Access 2016")
            << QStringLiteral(TOLVANE_JET_CORPUS "/data_V2016_attachments.accdb") << "Table1" << 2
            << QStringList({"0 files", "1 file: attachment1.txt",
                            "3 files: attachment1.txt, attachment2.txt, attachment3.txt"});
    }
    void attachmentsShowTheirFiles() {
        QFETCH(QString, source);
        QFETCH(QString, table);
        QFETCH(int, column);
        QFETCH(QStringList, shown);
        if (!QFile::exists(source))
            QSKIP(qPrintable(source + " is absent (the shared corpus of Access files)"));
        const QString path = dir_.filePath(QFileInfo(source).fileName());
        QFile::remove(path);
        QVERIFY(QFile::copy(source, path));
        // cleanup() only compares path_, so this copy needs its own digest.
        const QByteArray sum = sha256(path);
        {
            // The inner scope destroys the rig before the digest is taken again, so the comparison
            // also covers closing the file.
            GridRig rig(path, table, "Jet");
            Ui::MessageRecorder recorder;
            QStringList cells;
            for (int r = 0; r < rig.rowCount(); ++r)
                cells << rig.cell(r, column);
            QCOMPARE(cells, shown);
            rig.play(QStringLiteral("click:1,%1 F2").arg(column));
            QCOMPARE(recorder.Seen().size(), 1);
            // Only the ending is compared, since the text before it varies with the table used.
            QVERIFY2(recorder.Seen().first().text.endsWith(
                         "\": its items are kept in a hidden table, which this writer does not "
                         "change."),
                     qPrintable(recorder.Seen().first().text));
            // The refused edit must leave the file list on display, not an empty or half-edited
            // cell.
            QCOMPARE(rig.cell(1, column), shown.value(1));
        }
        QCOMPARE(sha256(path), sum);
    }
};

QTEST_MAIN(TestJetGrid)
#include "tst_jet_grid.moc"
