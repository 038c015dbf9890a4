// SPDX-License-Identifier: MIT
// The application in the user's language, through the process entry itself:
// its main() loads the toolkit's translations before this program's WinMain
// runs the test named on the command line. CTest runs it under a German, an
// Arabic and a Hebrew locale.
#include "Application.h"
#include "DBGrid.h"
#include "Entry.h"
#include "SqliteFile.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const char* test1Table = "CREATE TABLE test1(id INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO test1 VALUES (1, 'alpha'), (2, '____AB'), (3, '-5');";

void press() {
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
}

// How a text of underscores and capitals is drawn within `area`: the columns
// inked above the middle of the ink are the capitals, those inked only below
// it the underscores.
struct Drawn {
    bool leftToRight = false;  // the capitals right of the underscores
    bool rightAligned = false; // nearer the right edge than the left
};
Drawn drawnText(const QImage& shot, const QRect& area) {
    QList<int> columnTop(area.width(), INT_MAX);
    int top = INT_MAX;
    int bottom = -1;
    for (int x = 0; x < area.width(); ++x)
        for (int y = 0; y < area.height(); ++y)
            if (qGray(shot.pixel(area.left() + x, area.top() + y)) < 128) {
                columnTop[x] = std::min(columnTop[x], y);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const int middle = (top + bottom) / 2;
    double capitals = 0, underscores = 0;
    int capitalColumns = 0, underscoreColumns = 0, left = INT_MAX, right = -1;
    for (int x = 0; x < area.width(); ++x) {
        if (columnTop[x] == INT_MAX)
            continue;
        left = std::min(left, x);
        right = x;
        if (columnTop[x] < middle) {
            capitals += x;
            ++capitalColumns;
        } else {
            underscores += x;
            ++underscoreColumns;
        }
    }
    if (!capitalColumns || !underscoreColumns)
        return {};
    return {capitals / capitalColumns > underscores / underscoreColumns,
            area.width() - 1 - right < left};
}

} // namespace

class LocaleTest : public QObject {
    Q_OBJECT

    QTemporaryDir drive;
    QString database;

    // The main form on the screen; what went wrong otherwise.
    QString showForm() {
        const Ui::MessageRecorder unexpected;
        Form1 = new TForm1(Application);
        FinishFormConstruction(Form1);
        if (!unexpected.Seen().isEmpty())
            return unexpected.Seen().front().text;
        Form1->Show();
        return QTest::qWaitForWindowExposed(Form1->Widget()) ? QString() : "not exposed";
    }

  private slots:
    void initTestCase() {
        QVERIFY(drive.isValid());
        qputenv("TOLVANE_DRIVE_D", drive.path().toLocal8Bit());
        database = drive.filePath("testdb.mdb");
        Application->Initialize();
    }

    void cleanup() {
        delete Form1;
        Form1 = nullptr;
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
    }

    // Qt's own texts are German; the system's own stay as they are.
    void qtTextsInTheUserLanguage() {
        QCOMPARE(QLocale().language(), QLocale::German);
        QCOMPARE(showForm(), QString());
        Ui::SeenDialog failure;
        Ui::AnswerMessage("OK", &failure);
        press();
        QCOMPARE(failure.text, QString("Connect Failure"));
        QCOMPARE(failure.buttons, QStringList{"OK"});

        execSql(database, test1Table);
        press();
        QTableView* view = Form1->DBGrid1->View();
        QCOMPARE(view->model()->rowCount(), 3);
        view->setFocus();
        Ui::SeenDialog question;
        Ui::AnswerMessage("Abbrechen", &question);
        QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(question.text, QString("Delete record?"));
        QCOMPARE(question.buttons, (QStringList{"OK", "Abbrechen"}));
        QCOMPARE(queryText(database, "SELECT count(*) FROM test1"), QString("3"));

        // The cell editor's context menu.
        QTest::keyClick(view, Qt::Key_F2);
        QLineEdit* editor = Form1->DBGrid1->Editor();
        QVERIFY(editor);
        const std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
        QStringList actions;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                actions.append(action->text().section(u'\t', 0, 0));
        QCOMPARE(actions, (QStringList{"&Rückgängig", "Wieder&herstellen", "&Ausschneiden",
                                       "&Kopieren", "Einf&ügen", "Löschen", "Alles auswählen"}));
        QTest::keyClick(editor, Qt::Key_Escape);
    }

    // Under a right-to-left language the form's stored positions count from
    // its right edge, and stay so as it changes width; a cell's text still
    // reads in its own direction.
    void mirroredForm() {
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        execSql(database, test1Table);
        QCOMPARE(showForm(), QString());
        QWidget* window = Form1->Widget();
        QWidget* button = Form1->Button1->Widget();
        const int width = window->width();
        QCOMPARE(button->geometry(), QRect(width - 352 - 75, 72, 75, 25));
        QCOMPARE(Form1->DBGrid1->Widget()->geometry(), QRect(width - 128 - 320, 176, 320, 120));
        QCOMPARE(Form1->Button1->Left(), 352);
        QCOMPARE(Form1->DBGrid1->Left(), 128);

        press();
        QTableView* view = Form1->DBGrid1->View();
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(view->model()->index(1, 1).data().toString(), QString("____AB"));
        QTest::qWait(0);
        const QImage shot = window->screen()->grabWindow(0).toImage();
        if (const QByteArray path = qgetenv("TOLVANE_SCREENSHOT"); !path.isEmpty())
            shot.save(QString::fromLocal8Bit(path));

        // On the screen: the button is drawn where it is mirrored to, and
        // where the stored position would put it there is only the form.
        const QRect drawn(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect unmirrored(window->mapToGlobal(QPoint(352, 72)), QSize(75, 25));
        QSet<QRgb> colours;
        for (int y = drawn.top(); y <= drawn.bottom(); ++y)
            for (int x = drawn.left(); x <= drawn.right(); ++x)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 3, qPrintable(QString::number(colours.size())));
        colours.clear();
        for (int y = unmirrored.top(); y <= unmirrored.bottom(); ++y)
            for (int x = unmirrored.left(); x <= unmirrored.right(); ++x)
                colours.insert(shot.pixel(x, y));
        QCOMPARE(colours.size(), 1);

        // The current record's arrow points at its cells, to the left: its
        // broad end, where most of its ink is, on the right.
        QHeaderView* indicator = view->verticalHeader();
        const QRect mark(
            indicator->viewport()->mapToGlobal(QPoint(0, indicator->sectionViewportPosition(0))),
            QSize(indicator->viewport()->width(), indicator->sectionSize(0)));
        int leftInk = 0, rightInk = 0;
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            for (int x = mark.left(); x <= mark.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 100)
                    ++(x - mark.left() < mark.width() / 2 ? leftInk : rightInk);
        QVERIFY2(rightInk > leftInk && leftInk + rightInk > 0,
                 qPrintable(QString("%1 left, %2 right").arg(leftInk).arg(rightInk)));

        // A left-aligned column's text sits at the right, reading left to
        // right; so does it in the cell's editor.
        const QRect cell = view->visualRect(view->model()->index(1, 1));
        const Drawn inCell =
            drawnText(shot, QRect(view->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
        QVERIFY(inCell.leftToRight);
        QVERIFY(inCell.rightAligned);
        view->setFocus();
        Form1->ADOTable1->MoveBy(1);
        Form1->DBGrid1->SetSelectedIndex(1);
        QTest::keyClick(view, Qt::Key_F2);
        QLineEdit* editor = Form1->DBGrid1->Editor();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QString("____AB"));
        editor->deselect();
        QTest::qWait(0);
        const Drawn inEditor = drawnText(window->screen()->grabWindow(0).toImage(),
                                         QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size()));
        QVERIFY(inEditor.leftToRight);
        QVERIFY(inEditor.rightAligned);
        QTest::keyClick(editor, Qt::Key_Escape);

        Form1->SetClientWidth(600);
        QCOMPARE(window->width(), 600);
        QCOMPARE(button->geometry(), QRect(600 - 352 - 75, 72, 75, 25));
        QCOMPARE(Form1->Button1->Left(), 352);
        QCOMPARE(Form1->DBGrid1->Left(), 128);
    }
};

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
    LocaleTest test;
    QStringList arguments{QCoreApplication::applicationFilePath()};
    arguments += QString::fromLocal8Bit(lpCmdLine).split(u' ', Qt::SkipEmptyParts);
    return QTest::qExec(&test, arguments);
}

#include "tst_locale.moc"
