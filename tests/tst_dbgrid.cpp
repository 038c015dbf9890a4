// SPDX-License-Identifier: MIT
// The data-aware grid driven by real keys and clicks on a real SQLite file;
// a second connection checks what the file holds.
#include "Application.h"
#include "GridRig.h"
#include "TestDb.h"
#include "Ui.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

// Three people; Cid's quantity is NULL. The quantity must not go below zero.
const char* const PeopleTable = "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
                                "qty INTEGER CHECK(qty >= 0), note TEXT)";
const QStringList People = {"1|Ann|3|~", "2|Bob|5|x", "3|Cid|~|y"};

enum Column { IdColumn, NameColumn, QtyColumn, NoteColumn };

// Which widgets each repaint of the window painted, in order.
class PaintLog : public QObject {
  public:
    explicit PaintLog(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    // The first repaint that painted `widget`, or -1.
    int firstPainting(const QWidget* widget) const {
        for (int i = 0; i < frames_.size(); ++i)
            if (frames_[i].contains(widget))
                return i;
        return -1;
    }
    int lastPainting(const QWidget* widget) const {
        for (int i = int(frames_.size()) - 1; i >= 0; --i)
            if (frames_[i].contains(widget))
                return i;
        return -1;
    }
    // How `widget` was enabled when it was last painted.
    bool paintedEnabled(const QWidget* widget) const { return enabled_.value(widget); }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest && object == window_)
            frames_.append(QSet<const QWidget*>());
        if (event->type() == QEvent::Paint && object->isWidgetType() && !frames_.isEmpty()) {
            auto* widget = static_cast<QWidget*>(object);
            frames_.last().insert(widget);
            enabled_[widget] = widget->isEnabled();
        }
        return false;
    }

  private:
    QWidget* window_;
    QList<QSet<const QWidget*>> frames_;
    QHash<const QWidget*, bool> enabled_;
};

} // namespace

class DBGridTest : public QObject {
    Q_OBJECT

  public:
    DBGridTest() { app_.Initialize(); }

  private:
    TApplication app_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

    QStringList stored(const QString& query = "SELECT id, name, qty, note FROM t ORDER BY id") {
        Sql sql(path_);
        return sql.rows(query);
    }

    // Bytes that are no UTF-8 text, as a JPEG file begins.
    static QByteArray jpegLike() {
        QByteArray bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
        for (int i = 0; bytes.size() < 8581; ++i)
            bytes.append(char(0x80 + i % 0x7f));
        return bytes;
    }

    // A view of the people, and a table with a generated column.
    void makeReadOnlyFixtures() {
        Sql sql(path_);
        sql.exec("CREATE VIEW v AS SELECT id, name, qty FROM t");
        sql.exec("CREATE TABLE g(id INTEGER PRIMARY KEY, qty INTEGER, "
                 "twice INTEGER GENERATED ALWAYS AS (qty * 2))");
        sql.exec("INSERT INTO g(id, qty) VALUES (1, 1), (2, 2), (3, 3)");
    }
  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = dir_->filePath("people.db");
        Sql sql(path_);
        sql.exec(PeopleTable);
        sql.exec(
            "INSERT INTO t(id, name, qty, note) VALUES (1, 'Ann', 3, NULL), (2, 'Bob', 5, 'x'), "
            "(3, 'Cid', NULL, 'y')");
        Ui::Failures().clear();
    }

    void cleanup() {
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        dir_.reset();
    }

    // The form reader builds the grid from the stored properties.
    void readFromTheFormResource() {
        GridRig rig(path_, "t");
        TGridForm* form = rig.form();
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource1);
        QCOMPARE(form->DBGrid1->Left(), 128);
        QCOMPARE(form->DBGrid1->Top(), 176);
        QCOMPARE(form->DBGrid1->Width(), 320);
        QCOMPARE(form->DBGrid1->Height(), 120);
        QCOMPARE(form->DBGrid1->TabOrder(), 1);
        QCOMPARE(form->DBGrid1->TitleFont()->Height(), -15);
        const QFont titles = form->DBGrid1->View()->horizontalHeader()->font();
        QCOMPARE(titles.pixelSize(), 15);
        QVERIFY(titles.bold());
        // The cells keep the form's font.
        QCOMPARE(form->DBGrid1->View()->font().pixelSize(), 11);
    }

    void closedShowsNothingOpenShowsFields() {
        GridRig rig(path_, "t");
        QTableView* view = rig.grid()->View();
        rig.table()->Close();
        QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(view->model()->columnCount(), 0);
        QVERIFY(!rig.grid()->VerticalScrollBar()->isEnabled());

        rig.table()->Open();
        QStringList titles;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            titles.append(view->model()->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(titles, QStringList({"id", "name", "qty", "note"}));
        // A field hidden by code is no column once the window changes next.
        rig.table()->FieldByName("note")->SetVisible(false);
        rig.table()->First();
        titles.clear();
        for (int c = 0; c < view->model()->columnCount(); ++c)
            titles.append(view->model()->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(titles, QStringList({"id", "name", "qty"}));
        QCOMPARE(rig.rowCount(), 3);
        QCOMPARE(rig.cell(0, NameColumn), QString("Ann"));
        QCOMPARE(rig.cell(1, QtyColumn), QString("5"));
        // NULL is an empty cell.
        QCOMPARE(rig.cell(2, QtyColumn), QString());
        QCOMPARE(rig.currentRow(), 0);
        QCOMPARE(rig.indicator(0), int(TDBGrid::CurrentMark));
        QCOMPARE(rig.indicator(1), int(TDBGrid::NoMark));
        // The indicator column is narrow.
        QVERIFY2(view->verticalHeader()->width() <= 20,
                 qPrintable(QString::number(view->verticalHeader()->width())));
    }

    // A table just opened: its cells are painted in a repaint of their own,
    // and the scroll bars, changed by the records and the columns, follow.
    void openingPaintsTheCellsFirst() {
        GridRig rig(path_, "t");
        TDBGrid* grid = rig.grid();
        QTableView* view = grid->View();
        rig.table()->Close();
        // Too narrow for the columns: the bar across appears with them.
        grid->SetWidth(80);
        QTRY_VERIFY(!view->horizontalScrollBar()->isVisible());

        PaintLog log(rig.form()->Widget());
        rig.table()->Open();
        QScrollBar* down = grid->VerticalScrollBar();
        QScrollBar* across = view->horizontalScrollBar();
        QTRY_VERIFY(log.firstPainting(view->viewport()) >= 0);
        QTRY_VERIFY(log.firstPainting(down) >= 0);
        QTRY_VERIFY(log.firstPainting(across) >= 0);
        QVERIFY(across->isVisible());
        const int cells = log.firstPainting(view->viewport());
        QVERIFY2(log.firstPainting(down) > cells, "the bar down was painted with the cells");
        QVERIFY2(log.firstPainting(across) > cells, "the bar across was painted with the cells");
        QVERIFY(log.firstPainting(view->horizontalHeader()->viewport()) <= cells);
        QVERIFY(log.paintedEnabled(down));

        // Later moves repaint the bar as usual.
        const int painted = log.lastPainting(down);
        rig.play("CtrlEnd");
        QTRY_VERIFY(log.lastPainting(down) > painted);
    }

    // Each editing path ends with the file holding what the user meant.
    void editingPaths_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("typing replaces, Enter posts")
            << "click:1,1 'Zed' Enter" << QStringList{"1|Ann|3|~", "2|Zed|5|x", "3|Cid|~|y"};
        QTest::newRow("F2 keeps the text") << "click:1,1 F2 End 'by' Enter"
                                           << QStringList{"1|Ann|3|~", "2|Bobby|5|x", "3|Cid|~|y"};
        QTest::newRow("Enter opens the editor")
            << "click:0,1 Enter End 'e' Enter"
            << QStringList{"1|Anne|3|~", "2|Bob|5|x", "3|Cid|~|y"};
        QTest::newRow("double click opens the editor")
            << "dclick:2,1 End 'o' Enter" << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cido|~|y"};
        QTest::newRow("a second click opens the editor")
            << "click:2,3 click:2,3 End 'z' Enter"
            << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cid|~|yz"};
        QTest::newRow("moving down posts")
            << "click:0,1 'Amy' Down" << QStringList{"1|Amy|3|~", "2|Bob|5|x", "3|Cid|~|y"};
        QTest::newRow("moving up posts")
            << "click:2,2 '8' Up" << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cid|8|y"};
        QTest::newRow("clicking another record posts")
            << "click:0,2 '7' click:2,1" << QStringList{"1|Ann|7|~", "2|Bob|5|x", "3|Cid|~|y"};
        QTest::newRow("Tab between cells of one record")
            << "click:0,1 'Abe' Tab '9' Tab 'n' Enter"
            << QStringList{"1|Abe|9|n", "2|Bob|5|x", "3|Cid|~|y"};
        QTest::newRow("Backtab goes back a cell")
            << "click:1,2 '6' Backtab 'Bo' Enter"
            << QStringList{"1|Ann|3|~", "2|Bo|6|x", "3|Cid|~|y"};
        QTest::newRow("an emptied cell stores NULL")
            << "click:1,3 F2 Backspace Enter" << QStringList{"1|Ann|3|~", "2|Bob|5|~", "3|Cid|~|y"};
        QTest::newRow("Insert adds a record")
            << "click:1,1 Insert 'Dee' Tab '2' Enter"
            << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cid|~|y", "4|Dee|2|~"};
        QTest::newRow("Down on the last record appends")
            << "click:2,1 Down 'Eve' Enter"
            << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cid|~|y", "4|Eve|~|~"};
        QTest::newRow("Tab past the last cell appends")
            << "click:2,3 Tab Tab 'Fay' Enter"
            << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cid|~|y", "4|Fay|~|~"};
        QTest::newRow("two records in a row") << "click:0,1 'Al' Down 'Bea' Down"
                                              << QStringList{"1|Al|3|~", "2|Bea|5|x", "3|Cid|~|y"};
    }

    void editingPaths() {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        GridRig rig(path_, "t");
        rig.play(script);
        QCOMPARE(stored(), expected);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QVERIFY(!rig.grid()->EditorMode());
        // The grid shows what the file holds.
        QStringList shown;
        for (int r = 0; r < rig.rowCount(); ++r) {
            QStringList values;
            for (int c = 0; c < 4; ++c)
                values.append(rig.cell(r, c).isEmpty() ? "~" : rig.cell(r, c));
            shown.append(values.join(u'|'));
        }
        shown.sort();
        QCOMPARE(shown, expected);
    }

    void escapeLeavesTheFileUntouched_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("typed cell") << "click:1,1 'Zed' Escape Escape";
        QTest::newRow("two cells") << "click:1,1 'Zed' Tab '8' Escape Escape";
        QTest::newRow("editor opened only") << "click:1,1 F2 Escape";
        QTest::newRow("inserted record") << "click:1,1 Insert 'Dee' Escape Escape";
        QTest::newRow("appended record") << "click:2,1 Down 'Eve' Tab '1' Escape Escape";
    }

    void escapeLeavesTheFileUntouched() {
        QFETCH(QString, script);
        GridRig rig(path_, "t");
        rig.play(script);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.rowCount(), 3);
        QCOMPARE(rig.cell(1, NameColumn), QString("Bob"));
        QCOMPARE(rig.cell(1, QtyColumn), QString("5"));
        // Moving on afterwards writes nothing either.
        rig.play("Down Up CtrlHome");
        QCOMPARE(stored(), People);
    }

    void escapeCancelsTheCellThenTheRecord() {
        GridRig rig(path_, "t");
        rig.play("click:1,1 'Zed' Tab '8'");
        QVERIFY(rig.grid()->EditorMode());
        rig.play("Escape");
        QVERIFY(!rig.grid()->EditorMode());
        QCOMPARE(rig.table()->State(), dsEdit);
        QCOMPARE(rig.indicator(1), int(TDBGrid::EditMark));
        QCOMPARE(rig.cell(1, NameColumn), QString("Zed"));
        QCOMPARE(rig.cell(1, QtyColumn), QString("5"));
        rig.play("Escape");
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.indicator(1), int(TDBGrid::CurrentMark));
        QCOMPARE(rig.cell(1, NameColumn), QString("Bob"));
        QCOMPARE(stored(), People);
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("OK") << "OK"
                            << "click:1,0" << QStringList{"1|Ann|3|~", "3|Cid|~|y"};
        QTest::newRow("Cancel") << "Cancel"
                                << "click:1,0" << People;
        QTest::newRow("OK while editing")
            << "OK"
            << "click:1,1 'Zed'" << QStringList{"1|Ann|3|~", "3|Cid|~|y"};
        QTest::newRow("Cancel while editing") << "Cancel"
                                              << "click:1,1 'Zed' Escape Escape" << People;
        QTest::newRow("OK on a new record") << "OK"
                                            << "click:2,1 Down 'Eve'" << People;
    }

    void deleteAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        GridRig rig(path_, "t");
        rig.play(script);
        Ui::SeenDialog seen;
        Ui::AnswerMessage(answer, &seen);
        rig.play("CtrlDelete");
        QCOMPARE(seen.text, QString("Delete record?"));
        QCOMPARE(seen.buttons, QStringList({"OK", "Cancel"}));
        if (answer == "Cancel")
            rig.play("Escape Escape");
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(stored(), expected);
        QCOMPARE(rig.rowCount(), expected.size());
    }

    // Ctrl+Delete on a record another program deleted already: the record
    // goes from view with a message saying so, nothing else is deleted, and
    // the records after it are read on from the right place. Without a key,
    // a row gone cannot be told from a row changed: it stays, with the
    // conflict shown.
    void deleteOfARecordDeletedElsewhere_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("create");
        QTest::addColumn<bool>("gone");
        QTest::newRow("declared key")
            << "k"
            << "CREATE TABLE k(id INTEGER PRIMARY KEY, name TEXT)" << true;
        QTest::newRow("row identifier") << "r"
                                        << "CREATE TABLE r(name TEXT, qty INTEGER)" << true;
        QTest::newRow("without rowid")
            << "w"
            << "CREATE TABLE w(id INT PRIMARY KEY, name TEXT) WITHOUT ROWID" << true;
        QTest::newRow("paged by position")
            << "p"
            << "CREATE TABLE p(rowid INT, oid INT, _rowid_ INT, id INT PRIMARY KEY, name TEXT)"
            << true;
        QTest::newRow("no key") << "n"
                                << "CREATE TABLE n(rowid INT, oid INT, _rowid_ INT, name TEXT)"
                                << false;
    }
    void deleteOfARecordDeletedElsewhere() {
        QFETCH(QString, table);
        QFETCH(QString, create);
        QFETCH(bool, gone);
        const QString names = "SELECT name FROM " + table + " ORDER BY name";
        {
            Sql sql(path_);
            sql.exec(create);
            sql.exec("BEGIN");
            const bool keyed = create.contains(QRegularExpression("\\bid INT"));
            for (int i = 100; i < 300; ++i)
                sql.exec("INSERT INTO " + table +
                             (keyed ? "(id, name) VALUES (?, ?)" : "(rowid, name) VALUES (?, ?)"),
                         {i, QString("r%1").arg(i)});
            sql.exec("COMMIT");
        }
        GridRig rig(path_, table);
        TADOTable* t = rig.table();
        rig.play("click:1,0");
        QCOMPARE(t->FieldByName("name")->AsString(), QString("r101"));
        {
            Sql other(path_);
            other.exec("DELETE FROM " + table + " WHERE name = 'r101'");
        }
        const QStringList left = stored(names);
        QCOMPARE(left.size(), 199);
        Ui::MessageRecorder answered;
        rig.play("CtrlDelete");
        QCOMPARE(answered.Seen().size(), 2);
        QCOMPARE(answered.Seen()[0].text, QString("Delete record?"));
        QCOMPARE(answered.Seen()[1].text,
                 gone ? QString("The record was already deleted by someone else; it is no longer "
                                "shown.")
                      : QString("Row cannot be located for updating. Some values may have been "
                                "changed since it was last read."));
        QCOMPARE(stored(names), left);
        QCOMPARE(t->State(), dsBrowse);
        const int nameColumn = t->FieldByName("name")->Index();
        QCOMPARE(rig.cell(1, nameColumn), gone ? QString("r102") : QString("r101"));
        QCOMPARE(t->FieldByName("name")->AsString(), gone ? QString("r102") : QString("r101"));
        if (!gone)
            return;
        // Every record after it, read page by page (a page holds 64), in the file's order.
        QStringList seen{"r100"};
        for (int i = 0; i < 198; ++i) {
            seen << t->FieldByName("name")->AsString();
            rig.play("Down");
        }
        QCOMPARE(seen, left);
        QCOMPARE(answered.Seen().size(), 2);
    }

    // A post that fails shows why, keeps what the user typed where it was,
    // and the correction is posted once.
    void failedPostKeepsTheValues_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("correction");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("not a number")
            << "click:0,2 'abc' Enter"
            << "abc"
            << "abc"
            << "CtrlA '4' Enter" << QStringList{"1|Ann|4|~", "2|Bob|5|x", "3|Cid|~|y"};
        QTest::newRow("not a number, moving away")
            << "click:0,2 'x1' Down"
            << "x1"
            << "x1"
            << "CtrlA '12' Down" << QStringList{"1|Ann|12|~", "2|Bob|5|x", "3|Cid|~|y"};
        QTest::newRow("check constraint")
            << "click:1,2 '-5' Enter"
            << "-5"
            << "CHECK"
            << "CtrlA '6' Enter" << QStringList{"1|Ann|3|~", "2|Bob|6|x", "3|Cid|~|y"};
        QTest::newRow("check constraint on a new record")
            << "click:2,1 Down 'Gus' Tab '-1' Enter"
            << "-1"
            << "CHECK"
            << "CtrlA '1' Enter" << QStringList{"1|Ann|3|~", "2|Bob|5|x", "3|Cid|~|y", "4|Gus|1|~"};
        QTest::newRow("check constraint, clicking away")
            << "click:1,2 '-2' click:0,1"
            << "-2"
            << "CHECK"
            << "CtrlA '2' click:0,1" << QStringList{"1|Ann|3|~", "2|Bob|2|x", "3|Cid|~|y"};
    }

    void failedPostKeepsTheValues() {
        QFETCH(QString, script);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, correction);
        QFETCH(QStringList, expected);
        GridRig rig(path_, "t");
        const QStringList before = stored();
        Ui::SeenDialog seen;
        Ui::AnswerMessage("OK", &seen);
        rig.play(script);
        QVERIFY2(seen.text.contains(message, Qt::CaseInsensitive), qPrintable(seen.text));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(stored(), before);
        // Same record, same cell, the typed text still in its editor.
        QVERIFY(rig.grid()->EditorMode());
        QCOMPARE(rig.grid()->Editor()->text(), typed);
        QCOMPARE(rig.focus(), static_cast<QWidget*>(rig.grid()->Editor()));
        QCOMPARE(rig.grid()->SelectedIndex(), int(QtyColumn));
        QVERIFY(rig.table()->State() == dsEdit || rig.table()->State() == dsInsert);
        QCOMPARE(rig.indicator(rig.currentRow()),
                 int(rig.table()->State() == dsEdit ? TDBGrid::EditMark : TDBGrid::InsertMark));

        rig.play(correction);
        QCOMPARE(stored(), expected);
        QCOMPARE(rig.table()->State(), dsBrowse);
        // Still usable, and nothing goes in a second time.
        rig.play("CtrlHome Down Down Up");
        QCOMPARE(stored(), expected);
    }

    // Another writer changed the record after the grid read it: the post
    // fails, the other writer's value stays, the grid keeps the user's.
    void conflictingPostKeepsBothSides() {
        GridRig rig(path_, "t");
        rig.play("click:1,2");
        {
            Sql other(path_);
            other.exec("UPDATE t SET qty = 99 WHERE id = 2");
        }
        Ui::SeenDialog seen;
        Ui::AnswerMessage("OK", &seen);
        rig.play("'7' Enter");
        QVERIFY2(!seen.text.isEmpty(), "no error shown");
        QCOMPARE(stored("SELECT qty FROM t WHERE id = 2"), QStringList{"99"});
        QVERIFY(rig.grid()->EditorMode());
        QCOMPARE(rig.grid()->Editor()->text(), QString("7"));
        QCOMPARE(rig.table()->State(), dsEdit);
        rig.play("Escape Escape Down");
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(stored("SELECT qty FROM t WHERE id = 2"), QStringList{"99"});
    }

    // A record whose long text the page held only the start of is read
    // whole when its editing starts; what another writer changed after the
    // page was read must still fail the post, however long that text is
    // and whichever way the table finds its rows.
    void conflictWithALongTextInTheRow_data() {
        QTest::addColumn<QString>("create");
        QTest::addColumn<int>("length");
        QTest::newRow("rowid, short")
            << "CREATE TABLE test1(id INTEGER PRIMARY KEY, x TEXT, l TEXT)" << 1000;
        QTest::newRow("rowid, at the cut")
            << "CREATE TABLE test1(id INTEGER PRIMARY KEY, x TEXT, l TEXT)" << 1025;
        QTest::newRow("rowid, long")
            << "CREATE TABLE test1(id INTEGER PRIMARY KEY, x TEXT, l TEXT)" << 5000;
        QTest::newRow("without rowid")
            << "CREATE TABLE test1(id INTEGER PRIMARY KEY, x TEXT, l TEXT) WITHOUT ROWID" << 5000;
    }
    void conflictWithALongTextInTheRow() {
        QFETCH(QString, create);
        QFETCH(int, length);
        const QString path = dir_->filePath("long.db");
        {
            Sql sql(path);
            sql.exec(create);
            sql.exec("INSERT INTO test1 VALUES (1, 'orig', ?), (2, 'two', 's')",
                     {QString(length, u'L')});
        }
        GridRig rig(path, "test1");
        rig.play("click:1,0");
        {
            Sql other(path);
            other.exec("UPDATE test1 SET x = 'EXT' WHERE id = 1");
        }
        Ui::SeenDialog seen;
        Ui::AnswerMessage("OK", &seen);
        rig.play("Up Home Tab 'MINE' Down");
        QVERIFY2(seen.text.startsWith("Row cannot be located for updating"), qPrintable(seen.text));
        Sql sql(path);
        QCOMPARE(sql.rows("SELECT x, length(l) FROM test1 ORDER BY id"),
                 (QStringList{"EXT|" + QString::number(length), "two|1"}));
        QCOMPARE(rig.table()->State(), dsEdit);
        QCOMPARE(rig.grid()->Editor()->text(), QString("MINE"));
        rig.play("Escape Escape");
        QCOMPARE(rig.cell(0, 1), QString("EXT"));
    }

    // Another connection holds the write lock: the post fails; once it lets
    // go, Enter posts the same values once.
    void lockedFilePostsOnceReleased() {
        GridRig rig(path_, "t");
        auto other = std::make_unique<Sql>(path_);
        other->exec("BEGIN IMMEDIATE");
        Ui::SeenDialog seen;
        Ui::AnswerMessage("OK", &seen);
        rig.play("click:0,1 'Amy' Enter");
        QVERIFY2(seen.text.contains("lock", Qt::CaseInsensitive) ||
                     seen.text.contains("busy", Qt::CaseInsensitive),
                 qPrintable(seen.text));
        QCOMPARE(rig.grid()->Editor() ? rig.grid()->Editor()->text() : QString(), QString("Amy"));
        other->exec("ROLLBACK");
        other.reset();
        rig.play("Enter");
        QCOMPARE(stored(), QStringList({"1|Amy|3|~", "2|Bob|5|x", "3|Cid|~|y"}));
        QCOMPARE(rig.table()->State(), dsBrowse);
    }

    // A new record nobody typed into is discarded when left.
    void untouchedNewRecordWritesNothing_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("append, up") << "click:2,1 Down Up";
        QTest::newRow("append, down again, up") << "click:2,1 Down Down Up";
        QTest::newRow("append, editor opened, up") << "click:2,1 Down F2 Up";
        QTest::newRow("append, click elsewhere") << "click:2,1 Down click:0,1";
        QTest::newRow("insert, down") << "click:1,1 Insert Down";
        QTest::newRow("insert, Ctrl+Home") << "click:1,1 Insert CtrlHome";
        QTest::newRow("append, Enter") << "click:2,1 Down Enter Enter Up";
    }

    void untouchedNewRecordWritesNothing() {
        QFETCH(QString, script);
        GridRig rig(path_, "t");
        rig.play(script);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.rowCount(), 3);
        QCOMPARE(stored(), People);
    }

    void appendedRowIsMarked() {
        GridRig rig(path_, "t");
        rig.play("click:2,1 Down");
        QCOMPARE(rig.table()->State(), dsInsert);
        QCOMPARE(rig.rowCount(), 4);
        QCOMPARE(rig.currentRow(), 3);
        QCOMPARE(rig.indicator(3), int(TDBGrid::InsertMark));
        QCOMPARE(rig.indicator(2), int(TDBGrid::NoMark));
        QCOMPARE(rig.cell(3, NameColumn), QString());
        rig.play("'Eve'");
        QCOMPARE(rig.indicator(3), int(TDBGrid::InsertMark));
        rig.play("Enter");
        QCOMPARE(rig.indicator(rig.currentRow()), int(TDBGrid::CurrentMark));
    }

    // The indicator column draws a different mark for the current record,
    // one being edited and a new one, and nothing for the others.
    void indicatorDrawsEachMark() {
        GridRig rig(path_, "t");
        QHeaderView* header = rig.grid()->View()->verticalHeader();
        const auto section = [header](int row) {
            return header
                ->grab(QRect(0, header->sectionViewportPosition(row), header->width(),
                             header->sectionSize(row)))
                .toImage();
        };
        const QImage plain = section(2);
        QCOMPARE(section(1), plain);
        const QImage current = section(0);
        QVERIFY(current != plain);
        rig.table()->Edit();
        const QImage edited = section(0);
        QVERIFY(edited != plain);
        QVERIFY(edited != current);
        rig.table()->Cancel();
        QCOMPARE(section(0), current);
        rig.play("click:1,1 Insert");
        const QImage inserted = section(1);
        QVERIFY(inserted != plain);
        QVERIFY(inserted != current);
        QVERIFY(inserted != edited);
        QCOMPARE(section(0), plain);
    }

    // A posted record shows what the database made of it.
    void postedRecordShowsWhatWasStored() {
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE s(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
                     "kind TEXT NOT NULL DEFAULT 'plain')");
            sql.exec("INSERT INTO s(id, name) VALUES (40, 'Ann')");
        }
        GridRig rig(path_, "s");
        rig.play("click:0,1 Down 'Bob' Enter");
        const QStringList rows = stored("SELECT id, name, kind FROM s ORDER BY id");
        QCOMPARE(rows, QStringList({"40|Ann|plain", "41|Bob|plain"}));
        const int row = rig.currentRow();
        QCOMPARE(rig.cell(row, 0), QString("41"));
        QCOMPARE(rig.cell(row, 1), QString("Bob"));
        QCOMPARE(rig.cell(row, 2), QString("plain"));
    }

    // A date or time another program stored, in any form SQLite's date
    // functions read, is edited digit by digit and stored in that same form:
    // a text as typed, a number as a number. What SQLite does not read as a
    // time is refused by name and stays in the editor.
    void editedTimesKeepTheirForm_data() {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QVariant>("held");
        QTest::addColumn<QString>("keys");    // in the editor, after F2
        QTest::addColumn<QString>("typed");   // what the editor then holds
        QTest::addColumn<QString>("refused"); // the message, empty: stored
        QTest::addColumn<QString>("stored");  // typeof(v)|v
        const QString year = "Home Right Right Right Right Backspace '5'";
        QTest::newRow("T and Z") << "DATETIME" << QVariant("2024-01-05T10:00:00Z") << year
                                 << "2025-01-05T10:00:00Z"
                                 << ""
                                 << "text|2025-01-05T10:00:00Z";
        QTest::newRow("offset") << "DATETIME" << QVariant("2024-01-05 10:00:00+02:00") << year
                                << "2025-01-05 10:00:00+02:00"
                                << ""
                                << "text|2025-01-05 10:00:00+02:00";
        QTest::newRow("microseconds")
            << "TIMESTAMP" << QVariant("2024-01-05 10:00:00.123456") << "End Backspace '7'"
            << "2024-01-05 10:00:00.123457"
            << ""
            << "text|2024-01-05 10:00:00.123457";
        QTest::newRow("date with T in a DATE")
            << "DATE" << QVariant("2024-01-05T10:00") << year << "2025-01-05T10:00"
            << ""
            << "text|2025-01-05T10:00";
        QTest::newRow("time of day") << "DATETIME" << QVariant("10:00") << "End Backspace '5'"
                                     << "10:05"
                                     << ""
                                     << "text|10:05";
        QTest::newRow("Unix time") << "DATE" << QVariant(1700000000) << year << "1705000000"
                                   << ""
                                   << "integer|1705000000";
        QTest::newRow("Julian day") << "DATE" << QVariant(2460315.5) << "End Backspace '7'"
                                    << "2460315.7"
                                    << ""
                                    << "real|2460315.7";
        QTest::newRow("no month 13")
            << "DATETIME" << QVariant("2024-01-05T10:00:00Z")
            << "Home Right Right Right Right Right Right Backspace '1' Right Backspace '3'"
            << "2024-13-05T10:00:00Z"
            << "\"2024-13-05T10:00:00Z\" is not a valid date and time value for field \"v\""
            << "text|2024-01-05T10:00:00Z";
        QTest::newRow("no February 29th")
            << "DATE" << QVariant("2023-02-28") << "End Backspace '9'"
            << "2023-02-29"
            << "\"2023-02-29\" is not a valid date value for field \"v\""
            << "text|2023-02-28";
        QTest::newRow("past the year 9999")
            << "DATE" << QVariant(253402300799LL) << "Home '9'"
            << "9253402300799"
            << "\"9253402300799\" is not a valid date value for field \"v\""
            << "integer|253402300799";
        QTest::newRow("offset without minutes")
            << "DATETIME" << QVariant("2024-01-05 10:00:00+02:00")
            << "End Backspace Backspace Backspace"
            << "2024-01-05 10:00:00+02"
            << "\"2024-01-05 10:00:00+02\" is not a valid date and time value for field \"v\""
            << "text|2024-01-05 10:00:00+02:00";
        QTest::newRow("now, a different time at each reading")
            << "DATETIME" << QVariant("2024-01-05") << "CtrlA 'now'"
            << "now"
            << "\"now\" is not a valid date and time value for field \"v\""
            << "text|2024-01-05";
    }
    void editedTimesKeepTheirForm() {
        QFETCH(QString, declared);
        QFETCH(QVariant, held);
        QFETCH(QString, keys);
        QFETCH(QString, typed);
        QFETCH(QString, refused);
        QFETCH(QString, stored);
        {
            Sql sql(path_);
            sql.exec(QString("CREATE TABLE d(id INTEGER PRIMARY KEY, v %1)").arg(declared));
            sql.exec("INSERT INTO d VALUES (1, ?)", {held});
        }
        const QString query = "SELECT typeof(v), v FROM d";
        const QStringList before = this->stored(query);
        Ui::MessageRecorder recorder("OK");
        GridRig rig(path_, "d");
        rig.play("click:0,1 F2 " + keys);
        QCOMPARE(rig.grid()->Editor()->text(), typed);
        rig.play("Enter");
        if (refused.isEmpty()) {
            const QString seen = recorder.Seen().isEmpty() ? "" : recorder.Seen().first().text;
            QVERIFY2(seen.isEmpty(), qPrintable(seen));
            QCOMPARE(rig.table()->State(), dsBrowse);
            QCOMPARE(rig.cell(0, 1), typed);
        } else {
            QCOMPARE(recorder.Seen().size(), 1);
            QCOMPARE(recorder.Seen().first().text, refused);
            QVERIFY(rig.grid()->EditorMode());
            QCOMPARE(rig.grid()->Editor()->text(), typed);
            QCOMPARE(this->stored(query), before);
            rig.play("Escape Escape");
        }
        QCOMPARE(this->stored(query), QStringList{stored});
    }

    // A number shows, in the cell and its editor, as the user's locale
    // writes it, and what is typed is read in that locale; a text that the
    // locale and C read as two different numbers is refused, naming both.
    void numbersReadInTheUsersLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<double>("held");
        QTest::addColumn<QString>("shown"); // in the cell and, on F2, the editor
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refused"); // the message, empty: stored
        QTest::addColumn<QString>("stored");  // typeof(v)|v
        QTest::addColumn<QString>("after");   // what the cell shows at the end
        QTest::newRow("de: decimal comma") << "de_DE"
                                           << "REAL" << 2.5 << "2,5"
                                           << "1,5"
                                           << ""
                                           << "real|1.5"
                                           << "1,5";
        // C notation has no group separators: a comma there is no number.
        QTest::newRow("de: comma before three digits") << "de_DE"
                                                       << "REAL" << 2.5 << "2,5"
                                                       << "1,500"
                                                       << ""
                                                       << "real|1.5"
                                                       << "1,5";
        QTest::newRow("de: three decimals") << "de_DE"
                                            << "REAL" << 2.5 << "2,5"
                                            << "0,125"
                                            << ""
                                            << "real|0.125"
                                            << "0,125";
        QTest::newRow("de: group separator")
            << "de_DE"
            << "REAL" << 2.5 << "2,5"
            << "1.500"
            << "\"1.500\" is ambiguous for field \"v\": it reads as 1500 or as 1,5."
            << "real|2.5"
            << "2,5";
        QTest::newRow("de: group separator and decimal comma") << "de_DE"
                                                               << "REAL" << 2.5 << "2,5"
                                                               << "1.500,25"
                                                               << ""
                                                               << "real|1500.25"
                                                               << "1500,25";
        QTest::newRow("de: a point only C reads") << "de_DE"
                                                  << "REAL" << 2.5 << "2,5"
                                                  << "1.5"
                                                  << ""
                                                  << "real|1.5"
                                                  << "1,5";
        QTest::newRow("de: the digits a double needs")
            << "de_DE"
            << "REAL" << 0.1 + 0.2 << "0,30000000000000004"
            << "-0,0025"
            << ""
            << "real|-0.0025"
            << "-0,0025";
        QTest::newRow("de: exponent") << "de_DE"
                                      << "REAL" << 1e21 << "1E+21"
                                      << "1,5E+21"
                                      << ""
                                      << "real|1.5e+21"
                                      << "1,5E+21";
        QTest::newRow("de: integer, comma before three digits")
            << "de_DE"
            << "INTEGER" << 7.0 << "7"
            << "1,500"
            << "\"1,500\" is not a valid integer value for field \"v\""
            << "integer|7"
            << "7";
        QTest::newRow("de: integer, group separator")
            << "de_DE"
            << "INTEGER" << 7.0 << "7"
            << "1.000"
            << "\"1.000\" is ambiguous for field \"v\": it reads as 1000 or as 1."
            << "integer|7"
            << "7";
        QTest::newRow("en: group separator") << "en_US"
                                             << "REAL" << 2.5 << "2.5"
                                             << "1,500"
                                             << ""
                                             << "real|1500"
                                             << "1500";
        QTest::newRow("en: decimal comma")
            << "en_US"
            << "REAL" << 2.5 << "2.5"
            << "1,5"
            << "\"1,5\" is not a valid floating-point value for field \"v\""
            << "real|2.5"
            << "2.5";
        QTest::newRow("en: decimal point") << "en_US"
                                           << "REAL" << 1e21 << "1E+21"
                                           << "1500.25"
                                           << ""
                                           << "real|1500.25"
                                           << "1500.25";
    }
    void numbersReadInTheUsersLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, declared);
        QFETCH(double, held);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(QString, refused);
        QFETCH(QString, stored);
        QFETCH(QString, after);
        {
            Sql sql(path_);
            sql.exec(QString("CREATE TABLE d(id INTEGER PRIMARY KEY, v %1)").arg(declared));
            sql.exec("INSERT INTO d VALUES (1, ?)", {held});
        }
        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
        const QString query = "SELECT typeof(v), v FROM d";
        const QStringList before = this->stored(query);
        Ui::MessageRecorder recorder("OK");
        GridRig rig(path_, "d");
        QCOMPARE(rig.cell(0, 1), shown);
        rig.play("click:0,1 F2");
        QCOMPARE(rig.grid()->Editor()->text(), shown);
        rig.play("CtrlA '" + typed + "' Enter");
        if (refused.isEmpty()) {
            const QString seen = recorder.Seen().isEmpty() ? "" : recorder.Seen().first().text;
            QVERIFY2(seen.isEmpty(), qPrintable(seen));
            QCOMPARE(rig.table()->State(), dsBrowse);
        } else {
            QCOMPARE(recorder.Seen().size(), 1);
            QCOMPARE(recorder.Seen().first().text, refused);
            QVERIFY(rig.grid()->EditorMode());
            QCOMPARE(rig.grid()->Editor()->text(), typed);
            QCOMPARE(this->stored(query), before);
            rig.play("Escape Escape");
        }
        QCOMPARE(this->stored(query), QStringList{stored});
        QCOMPARE(rig.cell(0, 1), after);
    }

    // Text still in the editor when the dataset goes away is in the file.
    void typedTextSurvivesClosing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("window closed") << "close";
        QTest::newRow("connection deleted") << "connection";
        QTest::newRow("table closed by code") << "table";
        QTest::newRow("posted by code") << "post";
        QTest::newRow("form destroyed") << "destroy";
        QTest::newRow("grid destroyed") << "grid";
        QTest::newRow("data source destroyed") << "source";
        QTest::newRow("grid given another data source") << "unlink";
    }

    void typedTextSurvivesClosing() {
        QFETCH(QString, how);
        GridRig rig(path_, "t");
        rig.play("click:1,1 'Zed' Tab '8'");
        QVERIFY(rig.grid()->EditorMode());
        if (how == "close") {
            std::unique_ptr<TGridForm> form(rig.release());
            form->Close();
            QVERIFY(!form->DBConnection);
        } else if (how == "connection") {
            delete rig.form()->DBConnection;
            rig.form()->DBConnection = nullptr;
        } else if (how == "table") {
            rig.table()->Close();
        } else if (how == "post") {
            rig.table()->Post();
        } else if (how == "destroy") {
            delete rig.release();
        } else if (how == "grid") {
            delete rig.grid();
            rig.table()->Close();
        } else if (how == "source") {
            delete rig.form()->DataSource1;
            QCOMPARE(rig.table()->State(), dsEdit);
            rig.table()->Close();
        } else if (how == "unlink") {
            rig.grid()->SetDataSource(nullptr);
            QVERIFY(!rig.grid()->EditorMode());
            rig.table()->Post();
        }
        QCOMPARE(stored(), QStringList({"1|Ann|3|~", "2|Zed|8|x", "3|Cid|~|y"}));
    }

    void tabMovesBetweenCells() {
        GridRig rig(path_, "t");
        rig.play("click:0,0");
        QList<QPair<int, int>> visited;
        for (int i = 0; i < 5; ++i) {
            rig.play("Tab");
            visited.append({rig.currentRow(), rig.currentColumn()});
        }
        const QList<QPair<int, int>> forward = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}};
        QCOMPARE(visited, forward);
        QCOMPARE(rig.grid()->SelectedIndex(), 1);
        rig.play("Backtab Backtab");
        QCOMPARE(rig.currentRow(), 0);
        QCOMPARE(rig.currentColumn(), 3);
        rig.play("Home");
        QCOMPARE(rig.currentColumn(), 0);
        rig.play("End");
        QCOMPARE(rig.currentColumn(), 3);
        rig.play("Left");
        QCOMPARE(rig.currentColumn(), 2);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(stored(), People);
    }

    // State and record changes made in code show at once.
    void followsTheDataSet() {
        GridRig rig(path_, "t");
        TADOTable* table = rig.table();
        table->Next();
        QCOMPARE(rig.currentRow(), 1);
        QCOMPARE(rig.indicator(1), int(TDBGrid::CurrentMark));
        QCOMPARE(rig.indicator(0), int(TDBGrid::NoMark));
        table->Edit();
        QCOMPARE(rig.indicator(1), int(TDBGrid::EditMark));
        table->FieldByName("name")->SetAsString("Q");
        QCOMPARE(rig.cell(1, NameColumn), QString("Q"));
        table->Cancel();
        QCOMPARE(rig.cell(1, NameColumn), QString("Bob"));
        QCOMPARE(rig.indicator(1), int(TDBGrid::CurrentMark));
        table->Last();
        QCOMPARE(rig.cell(rig.currentRow(), NameColumn), QString("Cid"));
        table->Insert();
        QCOMPARE(rig.indicator(rig.currentRow()), int(TDBGrid::InsertMark));
        QCOMPARE(rig.rowCount(), 4);
        table->Cancel();
        QCOMPARE(rig.rowCount(), 3);
        table->First();
        QCOMPARE(rig.currentRow(), 0);
        // An editor open on a cell shows a value code sets, until typed into.
        rig.play("click:0,3 F2");
        table->FieldByName("note")->SetAsString("from code");
        QCOMPARE(rig.grid()->Editor()->text(), QString("from code"));
        rig.play("'typed'");
        table->FieldByName("note")->SetAsString("again");
        QCOMPARE(rig.grid()->Editor()->text(), QString("typed"));
        rig.play("Enter");
        QCOMPARE(stored("SELECT note FROM t WHERE id = 1"), QStringList{"typed"});
    }

    // AutoEdit off: typing starts no edit, nothing is written.
    void autoEditOffKeepsTheGridReadOnly() {
        GridRig rig(path_, "t");
        rig.form()->DataSource1->SetAutoEdit(false);
        rig.play("click:1,1 'Zed' F2 Enter Down");
        QVERIFY(!rig.grid()->EditorMode());
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(stored(), People);
        // An edit started by code lets the grid edit the record.
        rig.play("Up");
        rig.table()->Edit();
        rig.play("'Zed' Enter");
        QCOMPARE(stored("SELECT name FROM t WHERE id = 2"), QStringList{"Zed"});
    }

    // A large table: the grid holds a window of rows, the scroll bar stands
    // for the whole table, and Ctrl+End goes straight to the end.
    void largeTableKeepsAWindow() {
        const int rows = 100000;
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT)");
            sql.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                     "INSERT INTO big SELECT i, 'row ' || i FROM n",
                     {rows});
        }
        GridRig rig(path_, "big");
        TDBGrid* grid = rig.grid();
        const int visible = grid->VisibleRowCount();
        QVERIFY(visible >= 2);
        QCOMPARE(rig.rowCount(), visible);

        rig.play("CtrlEnd");
        QCOMPARE(rig.cell(rig.currentRow(), 1), QString("row %1").arg(rows));
        QCOMPARE(rig.currentRow(), rig.rowCount() - 1);
        QCOMPARE(rig.rowCount(), visible);
        QCOMPARE(rig.cell(0, 0), QString::number(rows - visible + 1));
        QScrollBar* bar = grid->VerticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QTRY_COMPARE(rig.table()->RecordCount(), rows);
        QTRY_COMPARE(bar->maximum(), rows);
        QCOMPARE(bar->value(), rows);

        rig.play("CtrlHome PgDn");
        QCOMPARE(rig.table()->RecNo(), 1 + visible);
        QCOMPARE(bar->value(), 1 + visible);
        QCOMPARE(rig.cell(rig.currentRow(), 0), QString::number(1 + visible));

        // A click on the bar's track below the slider moves a page.
        const QRect track = bar->rect();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(track.center().x(), track.bottom() - 20));
        QCOMPARE(rig.table()->RecNo(), 1 + 2 * visible);
        QCOMPARE(bar->value(), rig.table()->RecNo());

        // Dragging the slider goes to the record it stands for.
        bar->setSliderPosition(rows / 2);
        QCOMPARE(rig.table()->RecNo(), rows / 2);
        QCOMPARE(rig.cell(rig.currentRow(), 0), QString::number(rows / 2));
        QCOMPARE(bar->value(), rows / 2);
        QCOMPARE(rig.rowCount(), visible);
        rig.play("CtrlHome PgDn");
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(track.center().x(), track.bottom() - 20));

        // The wheel moves by the desktop's lines per notch.
        QWheelEvent wheel(QPointF(20, 20), grid->View()->viewport()->mapToGlobal(QPointF(20, 20)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->View()->viewport(), &wheel);
        QCOMPARE(rig.table()->RecNo(), 1 + 2 * visible + QApplication::wheelScrollLines());
        QCOMPARE(rig.rowCount(), visible);

        // Editing far down posts that one row.
        rig.play("Right 'far' Enter");
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT id FROM big WHERE name = 'far'"),
                 QStringList{QString::number(rig.table()->RecNo())});
    }

    // Before the background count is in, a drag of the scroll bar's slider
    // goes where the table's key range puts that share of the records, and
    // the slider stays under the hand; the count, once in, numbers the
    // record there and makes the bar exact.
    void dragBeforeTheCountGoesThere_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("share");
        QTest::newRow("before the first mark") << 1 << 0.03;
        QTest::newRow("half way") << 1 << 0.5;
        QTest::newRow("three quarters") << 1 << 0.75;
        QTest::newRow("keys three apart, a quarter") << 3 << 0.25;
    }

    void dragBeforeTheCountGoesThere() {
        QFETCH(int, step);
        QFETCH(double, share);
        const int rows = 100000;
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT)");
            sql.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                     "INSERT INTO big SELECT i * ?, 'row ' || i FROM n",
                     {rows, step});
        }
        GridRig rig(path_, "big");
        // The count starts in a turn of the event loop after the first
        // paint; the test runs none until it has dragged.
        QCOMPARE(rig.table()->RecordCount(), -1);
        QScrollBar* bar = rig.grid()->VerticalScrollBar();
        QVERIFY(bar->isEnabled());

        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->sliderPosition();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        option.subControls = QStyle::SC_All;
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                          QStyle::SC_ScrollBarSlider, bar);
        const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                          QStyle::SC_ScrollBarGroove, bar);
        const QPoint from = handle.center();
        const QPoint to(from.x(), from.y() + int(share * (groove.height() - handle.height())));
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        QTest::mouseMove(bar, to);
        QVERIFY(bar->isSliderDown());
        const int held = bar->sliderPosition();
        QVERIFY2(std::abs(held - share * bar->maximum()) < 0.02 * bar->maximum(),
                 qPrintable(QString::number(held)));
        // The records there, the first key at that share of the range on top.
        const int key = (held + step - 1) / step * step;
        QCOMPARE(rig.cell(0, 0), QString::number(key));
        QCOMPARE(rig.cell(rig.currentRow(), 0), QString::number(key));
        QCOMPARE(rig.cell(1, 0), QString::number(key + step));
        QCOMPARE(bar->sliderPosition(), held);
        // The bar stood for the key range: an estimate of the count.
        QCOMPARE(bar->minimum(), 1);
        QCOMPARE(bar->maximum(), (rows - 1) * step + 1);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
        QVERIFY(std::abs(bar->value() - held) < step);
        QCOMPARE(rig.table()->RecordCount(), -1);

        // The count comes in: the record's number and the bar are exact.
        QTRY_COMPARE(rig.table()->RecordCount(), rows);
        QCOMPARE(rig.table()->RecNo(), key / step);
        QCOMPARE(bar->maximum(), rows);
        QCOMPARE(bar->value(), key / step);
        rig.play("PgDn");
        const int recNo = key / step + rig.grid()->VisibleRowCount();
        QCOMPARE(rig.table()->RecNo(), recNo);
        QCOMPARE(bar->value(), recNo);
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT id FROM big ORDER BY id LIMIT 1 OFFSET ?", {recNo - 1}),
                 QStringList{rig.cell(rig.currentRow(), 0)});
    }

    // Resizing the grid asks for as many records as fit.
    void resizingFitsRows() {
        GridRig rig(path_, "t");
        TDBGrid* grid = rig.grid();
        const int rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
        grid->SetHeight(grid->Height() - 2 * rowHeight);
        const int fewer = grid->VisibleRowCount();
        QVERIFY(fewer >= 1);
        QCOMPARE(rig.rowCount(), std::min(3, fewer));
        grid->SetHeight(400);
        QCOMPARE(rig.rowCount(), 3);
        QVERIFY(grid->VisibleRowCount() > 3);
    }

    // A text of any length goes through the editor whole; one with line
    // breaks is edited in a plain-text editor that keeps them as stored.
    void longTextsRoundTripWhole_data() {
        QTest::addColumn<QString>("lineBreak");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("added");
        QTest::addColumn<int>("removed");
        QTest::newRow("one line, one character less") << ""
                                                      << "F2 End Backspace Enter"
                                                      << "" << 1;
        QTest::newRow("one line, typed at the end") << ""
                                                    << "F2 End 'xyz' Enter"
                                                    << "xyz" << 0;
        QTest::newRow("lines, typed at the end") << "\n"
                                                 << "F2 End 'xyz' Enter"
                                                 << "xyz" << 0;
        QTest::newRow("lines, a new line") << "\n"
                                           << "F2 End CtrlEnter 'z' Enter"
                                           << "\nz" << 0;
        QTest::newRow("CR LF lines") << "\r\n"
                                     << "F2 End Backspace 'q' Enter"
                                     << "q" << 1;
        QTest::newRow("one line, a new line") << ""
                                              << "F2 End CtrlEnter 'z' Enter"
                                              << "\nz" << 0;
        QTest::newRow("CR LF lines, a new line") << "\r\n"
                                                 << "F2 End CtrlEnter 'z' Enter"
                                                 << "\r\nz" << 0;
    }

    void longTextsRoundTripWhole() {
        QFETCH(QString, lineBreak);
        QFETCH(QString, script);
        QFETCH(QString, added);
        QFETCH(int, removed);
        QString text;
        for (int line = 0; text.size() < 100000; ++line)
            text += (line ? lineBreak : QString()) + QString("line %1 ").arg(line).repeated(8);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE doc(id INTEGER PRIMARY KEY, body TEXT)");
            sql.exec("INSERT INTO doc VALUES (1, ?)", {text});
        }
        GridRig rig(path_, "doc");
        rig.play("click:0,1 " + script.section(u' ', 0, 0));
        QVERIFY(rig.grid()->EditorMode());
        QCOMPARE(rig.grid()->TextEditor() != nullptr, !lineBreak.isEmpty());
        QCOMPARE(rig.grid()->EditorText(), text);
        rig.play(script.section(u' ', 1));
        const QString expected = text.chopped(removed) + added;
        Sql sql(path_);
        const QStringList stored = sql.rows("SELECT body FROM doc");
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().size(), expected.size());
        QVERIFY(stored.first() == expected);
        QCOMPARE(rig.table()->State(), dsBrowse);
    }

    // Inside a multi-line editor the moving keys move the caret, as in any
    // multi-line text field; Enter still posts the record.
    void multiLineEditorKeepsTheMovingKeys_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("stored");
        const QString first = "1|one\ntwo\nthree";
        const QString second = "2|second";
        QTest::newRow("Ctrl+Home, Down")
            << "F2 CtrlHome Down 'X' Enter" << QStringList{"1|one\nXtwo\nthree", second};
        QTest::newRow("Home, Up") << "F2 Home Up 'X' Enter"
                                  << QStringList{"1|one\nXtwo\nthree", second};
        QTest::newRow("Ctrl+Home, Ctrl+End")
            << "F2 CtrlHome CtrlEnd 'X' Enter" << QStringList{"1|one\ntwo\nthreeX", second};
        QTest::newRow("Down on the last line")
            << "F2 CtrlEnd Down 'X' Enter" << QStringList{"1|one\ntwo\nthreeX", second};
        QTest::newRow("Page Up") << "F2 PgUp Home 'X' Enter"
                                 << QStringList{"1|Xone\ntwo\nthree", second};
        QTest::newRow("Ctrl+Home, Page Down")
            << "F2 CtrlHome PgDn Home 'X' Enter" << QStringList{"1|one\ntwo\nXthree", second};
        QTest::newRow("Left at the start")
            << "F2 CtrlHome Left 'X' Enter" << QStringList{"1|Xone\ntwo\nthree", second};
        QTest::newRow("Right at the end")
            << "F2 Right 'X' Enter" << QStringList{"1|one\ntwo\nthreeX", second};
        QTest::newRow("after Ctrl+Enter in a one-line editor")
            << "Down F2 End CtrlEnter Up 'X' Enter" << QStringList{first, "2|Xsecond\n"};
    }

    void multiLineEditorKeepsTheMovingKeys() {
        QFETCH(QString, script);
        QFETCH(QStringList, stored);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE doc(id INTEGER PRIMARY KEY, body TEXT)");
            sql.exec("INSERT INTO doc VALUES (1, ?), (2, 'second')", {"one\ntwo\nthree"});
        }
        // Nothing to say: a message means the keys reached the grid.
        Ui::MessageRecorder messages;
        GridRig rig(path_, "doc");
        rig.play("click:0,1 " + script);
        QCOMPARE(messages.Seen().size(), 0);
        QCOMPARE(rig.table()->State(), dsBrowse);
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT id, body FROM doc ORDER BY id"), stored);
        QCOMPARE(rig.currentRow(), script.startsWith("Down ") ? 1 : 0);
        QCOMPARE(rig.currentColumn(), 1);
    }

    // An edit stores what the user typed and, around it, every character
    // as it was read, line breaks included; a typed line break takes the
    // value's form of them.
    void editsKeepTheLineBreaksAsRead_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("stored");
        QTest::newRow("bare CR") << "one\rtwo"
                                 << "F2 End 'x' Enter"
                                 << "one\rtwox";
        QTest::newRow("mixed CR LF and LF") << "a\r\nb\nc"
                                            << "F2 End 'x' Enter"
                                            << "a\r\nb\ncx";
        QTest::newRow("trailing CR") << "trailing\r"
                                     << "F2 End 'x' Enter"
                                     << "trailing\rx";
        QTest::newRow("paragraph separator")
            << QString("par") + QChar(0x2029) + "graph\nend"
            << "F2 End 'x' Enter" << QString("par") + QChar(0x2029) + "graph\nendx";
        QTest::newRow("line separator, no-break space")
            << QString("no") + QChar(0xa0) + "break" + QChar(0x2028) + "here\nend"
            << "F2 End 'x' Enter"
            << QString("no") + QChar(0xa0) + "break" + QChar(0x2028) + "here\nendx";
        QTest::newRow("edits at both ends") << "a\rb\rc"
                                            << "F2 CtrlHome 'x' CtrlEnd 'y' Enter"
                                            << "xa\rb\rcy";
        QTest::newRow("a new line after CR LF") << "a\r\nb\nc"
                                                << "F2 End CtrlEnter 'x' Enter"
                                                << "a\r\nb\nc\r\nx";
        QTest::newRow("a new line after a bare CR") << "one\rtwo"
                                                    << "F2 End CtrlEnter 'x' Enter"
                                                    << "one\rtwo\nx";
        QTest::newRow("a new line in an empty cell") << ""
                                                     << "F2 'a' CtrlEnter 'b' Enter"
                                                     << "a\nb";
        // A LF right after a bare CR would read as one CR LF: one line fewer.
        QTest::newRow("a new line starting the line after a CR") << "one\rtwo"
                                                                 << "F2 Home CtrlEnter Enter"
                                                                 << "one\r\r\ntwo";
        QTest::newRow("a line emptied between CR and LF") << "a\rb\nc"
                                                          << "F2 CtrlHome Down End Backspace Enter"
                                                          << "a\r\r\nc";
    }

    void editsKeepTheLineBreaksAsRead() {
        QFETCH(QString, value);
        QFETCH(QString, script);
        QFETCH(QString, stored);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE doc(id INTEGER PRIMARY KEY, body TEXT)");
            sql.exec("INSERT INTO doc VALUES (1, ?), (2, ?)", {value, value});
        }
        GridRig rig(path_, "doc");
        rig.play("click:0,1 " + script);
        QCOMPARE(rig.table()->State(), dsBrowse);
        Sql sql(path_);
        const QStringList rows = sql.rows("SELECT body FROM doc ORDER BY id");
        QCOMPARE(rows, QStringList({stored, value}));
    }

    // A cell shows what it can of a value: its first line, at most 256
    // characters, "…" where it was cut; the editor still gets all of it.
    void cellsShowTheStartOfLongValues_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        const QString ruler = QString("0123456789").repeated(26);
        QTest::newRow("short") << "short"
                               << "short";
        QTest::newRow("exactly 256") << ruler.left(256) << ruler.left(256);
        QTest::newRow("257 characters") << ruler.left(257) << ruler.left(256) + QChar(0x2026);
        QTest::newRow("a megabyte") << QString(1 << 20, u'm') << QString(256, u'm') + QChar(0x2026);
        QTest::newRow("lines") << "first\nsecond" << QString("first") + QChar(0x2026);
        QTest::newRow("CR LF lines") << "first\r\nsecond" << QString("first") + QChar(0x2026);
        QTest::newRow("empty first line") << "\nsecond" << QString(QChar(0x2026));
    }

    void cellsShowTheStartOfLongValues() {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE doc(id INTEGER PRIMARY KEY, body TEXT)");
            sql.exec("INSERT INTO doc VALUES (1, ?), (2, ?)", {value, value});
        }
        GridRig rig(path_, "doc");
        QCOMPARE(rig.cell(1, 1), shown);
        QCOMPARE(rig.cell(0, 1), shown);
        rig.play("click:0,1 F2");
        QVERIFY(rig.grid()->EditorMode());
        QVERIFY(rig.grid()->EditorText() == value);
        QVERIFY(rig.table()->FieldByName("body")->AsString() == value);
    }

    // Showing and moving through long values reads their start only; the
    // whole value is read when the editor opens on it, and posts whole.
    void longValuesAreReadWholeForTheEditorOnly_data() {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("added");
        QTest::newRow("F2") << "F2 End 'x' Enter"
                            << "x";
        QTest::newRow("Enter") << "Enter End 'yz' Enter"
                               << "yz";
    }

    void longValuesAreReadWholeForTheEditorOnly() {
        QFETCH(QString, open);
        QFETCH(QString, added);
        const QString big = QString("0123456789").repeated(100000);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE doc(id INTEGER PRIMARY KEY, body TEXT)");
            for (int id = 1; id <= 4; ++id)
                sql.exec("INSERT INTO doc VALUES (?, ?)", {id, QString::number(id) + big});
        }
        const int pagesPerValue = int(big.size() / 4096);
        GridRig rig(path_, "doc");
        sqlite3* handle = handleOf(rig.form()->DBConnection);
        const long long shown = takePagesRead(handle);
        QVERIFY2(shown < pagesPerValue / 4, qPrintable(QString::number(shown)));
        rig.play("click:0,1 Down Down");
        QCOMPARE(rig.currentRow(), 2);
        QCOMPARE(rig.cell(2, 1), ("3" + big).left(256) + QChar(0x2026));
        const long long moved = takePagesRead(handle);
        QVERIFY2(moved < pagesPerValue / 4, qPrintable(QString::number(moved)));
        rig.play(open.section(u' ', 0, 0));
        QVERIFY(rig.grid()->EditorMode());
        QVERIFY(rig.grid()->EditorText() == "3" + big);
        QVERIFY(takePagesRead(handle) > pagesPerValue * 9 / 10);
        rig.play(open.section(u' ', 1));
        QCOMPARE(rig.table()->State(), dsBrowse);
        Sql sql(path_);
        const QStringList stored = sql.rows("SELECT body FROM doc WHERE id = 3");
        QCOMPARE(stored.size(), 1);
        QVERIFY(stored.first() == "3" + big + added);
        QCOMPARE(sql.rows("SELECT length(body) FROM doc ORDER BY id"),
                 (QStringList{"1000001", "1000001", QString::number(1000001 + added.size()),
                              "1000001"}));
        // What the view serves an editor is the whole value too, whoever asks.
        takePagesRead(handle);
        rig.play("Down");
        QCOMPARE(rig.currentRow(), 3);
        QVERIFY(takePagesRead(handle) < pagesPerValue / 4);
        QVERIFY(rig.grid()->View()->currentIndex().data(Qt::EditRole).toString() == "4" + big);
        QVERIFY(takePagesRead(handle) > pagesPerValue * 9 / 10);
        QCOMPARE(rig.table()->State(), dsBrowse);
    }

    // Bytes no text stands for cannot be typed over; Shift+Delete clears
    // them after a question.
    void binaryCellsRefuseTyping_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("typing") << "click:0,1 'x'";
        QTest::newRow("F2") << "click:0,1 F2";
        QTest::newRow("Enter") << "click:0,1 Enter";
        QTest::newRow("bytes in an untyped column") << "click:0,2 'x'";
    }

    void binaryCellsRefuseTyping() {
        QFETCH(QString, script);
        const QByteArray jpeg = jpegLike();
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE pic(id INTEGER PRIMARY KEY, photo BLOB, misc)");
            sql.exec("INSERT INTO pic VALUES (1, ?, ?)", {jpeg, jpeg});
        }
        GridRig rig(path_, "pic");
        QCOMPARE(rig.cell(0, 1), QString("(BLOB)"));
        Ui::MessageRecorder recorder;
        rig.play(script);
        QCOMPARE(recorder.Seen().size(), 1);
        QVERIFY2(recorder.Seen().first().text.contains("binary data"),
                 qPrintable(recorder.Seen().first().text));
        QVERIFY(!rig.grid()->EditorMode());
        QCOMPARE(rig.table()->State(), dsBrowse);
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT hex(photo), hex(misc), typeof(photo) FROM pic"),
                 QStringList{jpeg.toHex().toUpper() + "|" + jpeg.toHex().toUpper() + "|blob"});
    }

    void shiftDeleteClearsABinaryCellAfterAsking_data() {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("OK") << "BLOB" << jpegLike() << "OK"
                            << "null";
        QTest::newRow("Cancel") << "BLOB" << jpegLike() << "Cancel"
                                << "blob";
        QTest::newRow("UTF-8 bytes in a TEXT column, OK")
            << "TEXT" << QByteArray::fromHex("00000001") << "OK"
            << "null";
        QTest::newRow("UTF-8 bytes in a TEXT column, Cancel")
            << "TEXT" << QByteArray::fromHex("00000001") << "Cancel"
            << "blob";
    }

    void shiftDeleteClearsABinaryCellAfterAsking() {
        QFETCH(QString, declared);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE pic(id INTEGER PRIMARY KEY, photo " + declared + ", misc)");
            sql.exec("INSERT INTO pic VALUES (1, ?, NULL)", {bytes});
        }
        GridRig rig(path_, "pic");
        Ui::MessageRecorder recorder(answer);
        rig.play("click:0,1 ShiftDelete");
        QCOMPARE(recorder.Seen().size(), 1);
        QCOMPARE(recorder.Seen().first().text,
                 QString("Clear the binary data in field \"photo\"?"));
        // Cleared in the record; posted as any other change.
        QCOMPARE(rig.table()->State(), answer == "OK" ? dsEdit : dsBrowse);
        if (answer == "OK")
            rig.play("Enter");
        QCOMPARE(rig.table()->State(), dsBrowse);
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT typeof(photo) FROM pic"), QStringList{expected});
    }

    // A blob is binary data in any column, whatever its bytes would read as
    // text: shown as "(BLOB)", never typed over.
    void blobsAreBinaryInAnyColumn_data() {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("keys");
        const QByteArray control = QByteArray::fromHex("00000001");
        QTest::newRow("TEXT, typing") << "TEXT" << control << "'x'";
        QTest::newRow("TEXT, F2") << "TEXT" << control << "F2";
        QTest::newRow("TEXT, Enter") << "TEXT" << control << "Enter";
        QTest::newRow("TEXT, empty") << "TEXT" << QByteArray("") << "'x'";
        QTest::newRow("BLOB, typing") << "BLOB" << QByteArray::fromHex("00010203") << "'x'";
        QTest::newRow("untyped, a letter") << "" << QByteArray("A") << "'x'";
        QTest::newRow("INTEGER, F2") << "INTEGER" << control << "F2";
    }

    void blobsAreBinaryInAnyColumn() {
        QFETCH(QString, declared);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, keys);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE test1(id INTEGER PRIMARY KEY, data " + declared + ")");
            sql.exec("INSERT INTO test1 VALUES (1, ?)", {bytes});
        }
        GridRig rig(path_, "test1");
        QCOMPARE(rig.cell(0, 1), QString("(BLOB)"));
        Ui::MessageRecorder recorder;
        rig.play("click:0,1 " + keys);
        QCOMPARE(recorder.Seen().size(), 1);
        QVERIFY2(recorder.Seen().first().text.contains("binary data"),
                 qPrintable(recorder.Seen().first().text));
        QVERIFY(!rig.grid()->EditorMode());
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.cell(0, 1), QString("(BLOB)"));
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT typeof(data), hex(data) FROM test1"),
                 QStringList{"blob|" + bytes.toHex().toUpper()});
    }

    // A text whose characters would not give its bytes back (bytes that are
    // no UTF-8, however SQLite decodes them; a leading byte order mark,
    // either way round) is found again by the bytes it was read with: the
    // edit saves, whether the text is the one edited or the key of the row.
    void textsThatDoNotDecodeExactlySave_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected"); // typeof(name)|hex(name)|qty
        const QString plain = "(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)";
        const QString keyed = "(name TEXT PRIMARY KEY, qty INTEGER)";
        const QString name = "click:0,1 F2 End 'W' Enter";
        const QString qty = "click:0,1 F2 End '7' Enter";
        QTest::newRow("no UTF-8") << plain << QByteArray::fromHex("41ff42") << name
                                  << "text|41EFBFBD4257|1";
        QTest::newRow("a lone continuation byte")
            << plain << QByteArray::fromHex("418042") << name << "text|41C2804257|1";
        QTest::newRow("an encoded surrogate")
            << plain << QByteArray::fromHex("41eda08042") << name << "text|41EFBFBD4257|1";
        QTest::newRow("a leading byte order mark")
            << plain << QByteArray::fromHex("efbbbf41") << name << "text|EFBBBF4157|1";
        QTest::newRow("a leading reversed byte order mark")
            << plain << QByteArray::fromHex("efbfbe41") << name << "text|EFBFBE4157|1";
        const QByteArray longer = QByteArray(5000, 'x') + QByteArray::fromHex("ff") + "y";
        QTest::newRow("no UTF-8, past a page's start")
            << plain << longer << name << "text|" + QString("78").repeated(5000) + "EFBFBD7957|1";
        QTest::newRow("the key, no UTF-8")
            << keyed << QByteArray::fromHex("41ff42") << qty << "text|41FF42|17";
        QTest::newRow("the key, no UTF-8, without rowid")
            << keyed + " WITHOUT ROWID" << QByteArray::fromHex("41ff42") << qty << "text|41FF42|17";
    }

    void textsThatDoNotDecodeExactlySave() {
        QFETCH(QString, table);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE test1" + table);
            sql.exec("INSERT INTO test1(name, qty) VALUES (CAST(? AS TEXT), 1)", {bytes});
            QCOMPARE(sql.rows("SELECT typeof(name), hex(name) FROM test1"),
                     QStringList{"text|" + bytes.toHex().toUpper()});
        }
        GridRig rig(path_, "test1");
        Ui::MessageRecorder recorder;
        rig.play(keys);
        const QString message = recorder.Seen().value(0).text;
        const TDataSetState state = rig.table()->State();
        // A record that cannot be posted would keep the form from closing.
        if (state != dsBrowse)
            rig.table()->Cancel();
        QCOMPARE(message, QString());
        QCOMPARE(state, dsBrowse);
        Sql sql(path_);
        QCOMPARE(sql.rows("SELECT typeof(name), hex(name), qty FROM test1"), QStringList{expected});
    }

    // Any other cell is set to NULL at once, and posted as any change.
    void shiftDeleteSetsACellToNull() {
        GridRig rig(path_, "t");
        Ui::MessageRecorder recorder;
        rig.play("click:1,3 ShiftDelete");
        QCOMPARE(rig.table()->State(), dsEdit);
        QCOMPARE(rig.cell(1, NoteColumn), QString());
        rig.play("Down");
        QVERIFY(recorder.Seen().isEmpty());
        QCOMPARE(stored(), QStringList({"1|Ann|3|~", "2|Bob|5|~", "3|Cid|~|y"}));
    }

    // Read-only data says so once, for every key that would change it,
    // before any question.
    void readOnlyDataSaysSo_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        const QString dataSet = "Cannot modify a read-only dataset. \"v\" is a view.";
        QTest::newRow("view, typing") << "v"
                                      << "click:1,1 'x'" << dataSet;
        QTest::newRow("view, F2") << "v"
                                  << "click:1,1 F2" << dataSet;
        QTest::newRow("view, Enter") << "v"
                                     << "click:1,1 Enter" << dataSet;
        QTest::newRow("view, Insert") << "v"
                                      << "click:1,1 Insert" << dataSet;
        QTest::newRow("view, Ctrl+Delete") << "v"
                                           << "click:1,1 CtrlDelete" << dataSet;
        QTest::newRow("view, Down past the last") << "v"
                                                  << "click:2,0 Down" << dataSet;
        QTest::newRow("view, Shift+Delete") << "v"
                                            << "click:1,1 ShiftDelete" << dataSet;
        const QString field = "Cannot modify field \"twice\": it is read-only.";
        QTest::newRow("generated column, typing") << "g"
                                                  << "click:1,2 '4'" << field;
        QTest::newRow("generated column, F2") << "g"
                                              << "click:1,2 F2" << field;
        QTest::newRow("generated column, Shift+Delete") << "g"
                                                        << "click:1,2 ShiftDelete" << field;
    }

    void readOnlyDataSaysSo() {
        QFETCH(QString, table);
        QFETCH(QString, script);
        QFETCH(QString, message);
        makeReadOnlyFixtures();
        const QStringList before = stored("SELECT id, qty, twice FROM g ORDER BY id");
        GridRig rig(path_, table);
        Ui::MessageRecorder recorder("Cancel");
        rig.play(script);
        QCOMPARE(recorder.Seen().size(), 1);
        QCOMPARE(recorder.Seen().first().text, message);
        QCOMPARE(recorder.Seen().first().icon, QMessageBox::Critical);
        QVERIFY(!rig.grid()->EditorMode());
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.rowCount(), 3);
        QCOMPARE(stored(), People);
        QCOMPARE(stored("SELECT id, qty, twice FROM g ORDER BY id"), before);
    }

    // The other columns of a table with a generated one edit as usual,
    // and a click on the generated cell opens nothing and says nothing.
    void generatedColumnLeavesTheRestEditable() {
        makeReadOnlyFixtures();
        GridRig rig(path_, "g");
        Ui::MessageRecorder recorder;
        rig.play("click:0,2 click:0,2 click:0,1 '7' Tab Enter Down Insert Left '9' Enter");
        QVERIFY(recorder.Seen().isEmpty());
        QCOMPARE(stored("SELECT id, qty, twice FROM g ORDER BY id"),
                 QStringList({"1|7|14", "2|2|4", "3|3|6", "4|9|18"}));
    }

    // Typing on a table without records starts one, as Insert does.
    void typingOnAnEmptyTableStartsARecord_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("typing") << "'5' Tab 'Ann' Enter" << QStringList{"5|Ann"};
        QTest::newRow("typing in another column") << "Right 'Ann' Enter" << QStringList{"1|Ann"};
        QTest::newRow("F2") << "Right F2 'Bo' Enter" << QStringList{"1|Bo"};
        QTest::newRow("Escape discards it") << "'A' Escape Escape" << QStringList{};
    }

    void typingOnAnEmptyTableStartsARecord() {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE e(id INTEGER PRIMARY KEY, name TEXT)");
        }
        GridRig rig(path_, "e");
        QCOMPARE(rig.rowCount(), 0);
        rig.play(script);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.rowCount(), expected.size());
        QCOMPARE(stored("SELECT id, name FROM e"), expected);
    }

    // What the window shows of the rows and their indicators after each key,
    // painted between the keys as a user sees them, is what the grid paints
    // afresh: the rows a scroll moved on the screen, and the strip below the
    // last whole row, which shows no record (the window holds whole rows).
    void screenShowsEachRowsRecord_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("to the end, a page up, to the start") << "CtrlEnd PgUp CtrlHome";
        QTest::newRow("to the end and up") << "CtrlEnd Up Up Up Up Up Up Up";
        QTest::newRow("down and back up") << "Down Down Down Down Down Down Up Up Up Up Up Up";
        QTest::newRow("pages down and up") << "PgDn PgDn PgUp Up";
    }

    void screenShowsEachRowsRecord() {
        QFETCH(QString, script);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE many(id INTEGER PRIMARY KEY, name TEXT)");
            sql.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                     "INSERT INTO many SELECT i, 'r' || i FROM n");
        }
        GridRig rig(path_, "many");
        QTableView* view = rig.grid()->View();
        QWidget* cells = view->viewport();
        QWidget* marks = view->verticalHeader()->viewport();
        const int rowHeight = view->verticalHeader()->defaultSectionSize();
        QVERIFY2(cells->height() % rowHeight != 0, "the fixture needs a row partly shown");
        // The pixels the window holds now, once what is pending is painted.
        const auto onScreen = [](QWidget* widget) {
            QCoreApplication::processEvents();
            QWidget* window = widget->window();
            const QPoint at = widget->mapTo(window, QPoint(0, 0));
            return window->screen()
                ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
                .toImage();
        };
        // Pixels that differ by more than the shading of a highlight painted
        // over part of a row does.
        const auto differing = [](const QImage& shot, const QImage& painted) {
            const QImage fresh = painted.convertToFormat(shot.format());
            if (shot.size() != fresh.size())
                return -1;
            int count = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor p = shot.pixelColor(x, y);
                    const QColor q = fresh.pixelColor(x, y);
                    count += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                                 std::abs(p.blue() - q.blue()) >
                             24;
                }
            return count;
        };
        onScreen(cells);
        for (const QString& key : script.split(u' ')) {
            rig.play(key);
            const QString where = key + " at record " + QString::number(rig.table()->RecNo());
            const int top = rig.table()->RecNo() - rig.table()->ActiveBufferRecord();
            for (int row = 0; row < rig.rowCount(); ++row)
                QCOMPARE(rig.cell(row, 0), QString::number(top + row));
            QCOMPARE(rig.rowCount(), rig.grid()->VisibleRowCount());
            const int offCells = differing(onScreen(cells), cells->grab().toImage());
            const int offMarks = differing(onScreen(marks), marks->grab().toImage());
            QVERIFY2(offCells >= 0 && offCells < 10,
                     qPrintable(where + ": cells " + QString::number(offCells)));
            QVERIFY2(offMarks >= 0 && offMarks < 10,
                     qPrintable(where + ": indicators " + QString::number(offMarks)));
        }
    }

    // Moves from an untouched new record count from the row it stood on:
    // Up from one appended below the last record lands on the last, as if
    // it had never been there; what is typed next goes into that record.
    void leavingADiscardedRecordCountsFromItsRow_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("column");
        QTest::newRow("appended, Up") << "CtrlEnd Down Up" << 0 << 40 << 1;
        QTest::newRow("appended, Page Up") << "CtrlEnd Down PgUp" << -1 << 41 << 1;
        QTest::newRow("appended, Backtab") << "CtrlEnd Home Down Backtab" << 0 << 40 << 1;
        QTest::newRow("appended, Down again, Up") << "CtrlEnd Down Down Up" << 0 << 40 << 1;
        QTest::newRow("inserted, Down") << "CtrlHome Down Down Insert Down" << 0 << 3 << 1;
        QTest::newRow("inserted, Up") << "CtrlHome Down Down Insert Up" << 0 << 2 << 1;
        QTest::newRow("inserted, Page Down") << "CtrlHome Down Insert PgDn" << 1 << 1 << 1;
    }

    void leavingADiscardedRecordCountsFromItsRow() {
        QFETCH(QString, script);
        QFETCH(int, pages);
        QFETCH(int, recNo);
        QFETCH(int, column);
        {
            Sql sql(path_);
            sql.exec("CREATE TABLE many(id INTEGER PRIMARY KEY, name TEXT)");
            sql.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                     "INSERT INTO many SELECT i, 'r' || i FROM n");
        }
        GridRig rig(path_, "many");
        rig.play("click:0,1 " + script);
        const int expected = recNo + pages * rig.grid()->VisibleRowCount();
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(rig.table()->RecNo(), expected);
        QCOMPARE(rig.cell(rig.currentRow(), 0), QString::number(expected));
        QCOMPARE(rig.currentColumn(), column);
        rig.play("'typed' Enter");
        QCOMPARE(stored("SELECT id FROM many WHERE name = 'typed'"),
                 QStringList{QString::number(expected)});
        QCOMPARE(stored("SELECT count(*) FROM many"), QStringList{"40"});
    }

    // Keys the grid does not use leave the highlighted cell on the current
    // record; Ctrl+Tab and Ctrl+Shift+Tab go to the next control.
    void highlightStaysOnTheCurrentRecord_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("Ctrl+Tab") << "CtrlTab" << true;
        QTest::newRow("Ctrl+Shift+Tab") << "CtrlBacktab" << true;
        QTest::newRow("Ctrl+Tab while editing") << "'Zed' CtrlTab" << true;
        QTest::newRow("Ctrl+Down") << "CtrlDown" << false;
        QTest::newRow("Shift+Page Down") << "ShiftPgDn" << false;
    }

    void highlightStaysOnTheCurrentRecord() {
        QFETCH(QString, keys);
        QFETCH(bool, leaves);
        GridRig rig(path_, "t");
        QPushButton other("Other", rig.form()->Widget());
        other.move(4, 4);
        other.show();
        rig.play("click:1,1 " + keys);
        QCOMPARE(rig.focus() == &other, leaves);
        QCOMPARE(rig.currentRow(), rig.table()->ActiveBufferRecord());
        QCOMPARE(rig.currentColumn(), rig.grid()->SelectedIndex());
        QCOMPARE(rig.currentRow(), 1);
        QCOMPARE(rig.currentColumn(), int(NameColumn));
        rig.grid()->View()->setFocus();
        rig.play("Enter Down 'Q' Enter");
        const QString bob = keys.startsWith(u'\'') ? "Zed" : "Bob";
        QCOMPARE(stored(), QStringList({"1|Ann|3|~", "2|" + bob + "|5|x", "3|Q|~|y"}));
    }

    // The current cell is marked selected only while the grid has the
    // focus; the indicator keeps showing the current record.
    void currentCellIsSelectedOnlyWithTheFocus() {
        GridRig rig(path_, "t");
        QPushButton other("Other", rig.form()->Widget());
        other.move(4, 4);
        other.show();
        QTableView* view = rig.grid()->View();
        rig.play("click:1,1");
        const QModelIndex current = view->currentIndex();
        const auto image = [&] {
            return view->viewport()->grab(view->visualRect(current)).toImage();
        };
        QVERIFY(view->selectionModel()->isSelected(current));
        const QImage focused = image();
        other.setFocus();
        QVERIFY(!view->selectionModel()->hasSelection());
        QCOMPARE(view->currentIndex(), current);
        QCOMPARE(rig.indicator(1), int(TDBGrid::CurrentMark));
        QVERIFY(image() != focused);
        // An open editor keeps its cell; leaving it drops the mark too.
        rig.grid()->View()->setFocus();
        QVERIFY(view->selectionModel()->isSelected(current));
        rig.play("F2");
        QVERIFY(view->selectionModel()->isSelected(current));
        other.setFocus();
        QVERIFY(!view->selectionModel()->hasSelection());
        rig.grid()->Editor()->setFocus();
        rig.play("End 'x' Enter");
        QCOMPARE(stored("SELECT name FROM t WHERE id = 2"), QStringList{"Bobx"});
    }
};

QTEST_MAIN(DBGridTest)
#include "tst_dbgrid.moc"
