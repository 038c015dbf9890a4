// SPDX-License-Identifier: MIT
// What a screen reader sees of the grid, asked through Qt's accessibility
// interfaces as the desktop's bridge asks them: a table of every record, on
// a real SQLite file; a second connection checks what a move lets the user
// change.
#include "Application.h"
#include "GridRig.h"
#include "Ui.h"

#include <QAccessible>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Records = 1000;
enum Column { IdColumn, NameColumn };

QAccessibleTableInterface* tableOf(TDBGrid* grid) {
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(grid->View());
    return view ? view->tableInterface() : nullptr;
}

} // namespace

class GridAccessibleTest : public QObject {
    Q_OBJECT

  public:
    GridAccessibleTest() { app_.Initialize(); }

  private:
    TApplication app_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

    // The grid on the table, its count in, record `current` made current.
    static void open(GridRig& rig, int current) {
        QTRY_COMPARE(rig.table()->RecordCount(), Records);
        if (current > 1)
            rig.table()->SetRecNo(current);
        QCOMPARE(rig.table()->RecNo(), current);
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = dir_->filePath("many.db");
        Sql sql(path_);
        sql.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
        sql.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "INSERT INTO t(id, name) SELECT i, 'name ' || i FROM n",
                 {Records});
        Ui::Failures().clear();
    }

    void cleanup() {
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        dir_.reset();
    }

    // Every record is a row of the reader's table, read where it is
    // without moving the user's record; the indicator cell says its number.
    void readsAnyRecord_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::newRow("far below the window") << 1 << false << 29 << "name 30"
                                              << "30";
        QTest::newRow("the last record") << 1 << false << 999 << "name 1000"
                                         << "1000";
        QTest::newRow("above the window") << 500 << false << 9 << "name 10"
                                          << "10";
        QTest::newRow("in the window") << 500 << false << 500 << "name 501"
                                       << "501";
        QTest::newRow("the current record") << 500 << false << 499 << "name 500"
                                            << "500";
        QTest::newRow("below a new record") << 500 << true << 700 << "name 700"
                                            << "700";
        QTest::newRow("above a new record") << 500 << true << 9 << "name 10"
                                            << "10";
        QTest::newRow("the new record") << 500 << true << 499 << ""
                                        << "New record";
        QTest::newRow("after the new record") << 500 << true << 500 << "name 500"
                                              << "500";
    }
    void readsAnyRecord() {
        QFETCH(int, current);
        QFETCH(bool, inserting);
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QString, number);
        GridRig rig(path_, "t");
        open(rig, current);
        if (inserting)
            rig.play("Insert");
        QAccessibleTableInterface* table = tableOf(rig.grid());
        QVERIFY(table);
        QCOMPARE(table->rowCount(), Records + (inserting ? 1 : 0));
        QCOMPARE(table->columnCount(), 2);
        QAccessibleInterface* cell = table->cellAt(row, NameColumn);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), name);
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        QVERIFY(place);
        QCOMPARE(place->rowIndex(), row);
        QCOMPARE(place->rowHeaderCells().size(), 1);
        QCOMPARE(place->rowHeaderCells().front()->text(QAccessible::Name), number);
        QCOMPARE(place->columnHeaderCells().front()->text(QAccessible::Name), QString("name"));
        // Reading moved nothing.
        QCOMPARE(rig.table()->State(), inserting ? dsInsert : dsBrowse);
        if (!inserting)
            QCOMPARE(rig.table()->RecNo(), current);
        QCOMPARE(rig.grid()->View()->currentIndex().row(), rig.table()->ActiveBufferRecord());
    }

    // The reader hears the grid by the table's name and the form's, and the
    // indicator column by what it shows.
    void names() {
        GridRig rig(path_, "t");
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(rig.grid()->View());
        QVERIFY(view);
        QCOMPARE(view->role(), QAccessible::Table);
        QCOMPARE(view->text(QAccessible::Name), QString("t"));
        QCOMPARE(view->text(QAccessible::Description), QString("DBGrid1"));
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(rig.grid()->Widget());
        QCOMPARE(frame->text(QAccessible::Name), QString("DBGrid1"));
        QAccessibleInterface* corner = view->child(0);
        QVERIFY(corner);
        QCOMPARE(corner->role(), QAccessible::ColumnHeader);
        QCOMPARE(corner->text(QAccessible::Name), QString("Record"));
        QCOMPARE(view->child(1)->text(QAccessible::Name), QString("id"));
        QCOMPARE(view->child(3)->role(), QAccessible::RowHeader);
        QCOMPARE(view->child(3)->text(QAccessible::Description), QString("Current record"));
        rig.table()->Close();
        QCOMPARE(view->text(QAccessible::Name), QString("DBGrid1"));
    }

    // Giving a far cell the focus, or selecting its row, moves the grid there:
    // what is typed next goes into that record.
    void movesWhereTheReaderGoes_data() {
        QTest::addColumn<bool>("focus");
        QTest::newRow("focus on the cell") << true;
        QTest::newRow("select the row") << false;
    }
    void movesWhereTheReaderGoes() {
        QFETCH(bool, focus);
        GridRig rig(path_, "t");
        open(rig, 1);
        QAccessibleTableInterface* table = tableOf(rig.grid());
        QVERIFY(table);
        if (focus) {
            QAccessibleInterface* cell = table->cellAt(699, NameColumn);
            QVERIFY(cell);
            QAccessibleActionInterface* action = cell->actionInterface();
            QVERIFY(action);
            action->doAction(QAccessibleActionInterface::setFocusAction());
        } else {
            rig.grid()->SetSelectedIndex(NameColumn);
            QVERIFY(table->selectRow(699));
        }
        QCOMPARE(rig.table()->RecNo(), 700);
        QCOMPARE(rig.grid()->SelectedIndex(), int(NameColumn));
        QAccessibleInterface* cell = table->cellAt(699, NameColumn);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QString("name 700"));
        rig.play("'moved' Enter");
        Sql witness(path_);
        QCOMPARE(witness.rows("SELECT id FROM t WHERE name = 'moved'"), QStringList{"700"});
    }
};

QTEST_MAIN(GridAccessibleTest)
#include "tst_grid_accessible.moc"
