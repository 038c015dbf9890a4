// SPDX-License-Identifier: MIT
// The grid's key table where it depends on more than the key: the
// modifiers, and whether the cell editor has the keys or the record is
// being edited. (The keys' effects are shown through real grids in
// tst_dbgrid.)
#include "GridKeys.h"

#include <QTest>

using GridKeys::Action;

Q_DECLARE_METATYPE(Action)

class GridKeysTest : public QObject {
    Q_OBJECT

  private slots:
    void keysApplyWhereTheyShould_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("inEditor");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<Action>("action");

        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        // Home and End: columns in the grid, the text's ends in the editor,
        // the table's ends with Ctrl everywhere.
        QTest::newRow("Home in the grid")
            << int(Qt::Key_Home) << none << false << false << Action::FirstColumn;
        QTest::newRow("Home in the editor")
            << int(Qt::Key_Home) << none << true << true << Action::None;
        QTest::newRow("Ctrl+Home in the editor")
            << int(Qt::Key_Home) << ctrl << true << true << Action::FirstRecord;
        QTest::newRow("End while editing, editor closed")
            << int(Qt::Key_End) << none << false << true << Action::LastColumn;
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << false << false
                                  << Action::LastRecord;
        QTest::newRow("Left in the editor")
            << int(Qt::Key_Left) << none << true << true << Action::None;
        QTest::newRow("Right in the grid")
            << int(Qt::Key_Right) << none << false << false << Action::ColumnRight;
        // Escape only has something to cancel while editing.
        QTest::newRow("Escape browsing")
            << int(Qt::Key_Escape) << none << false << false << Action::None;
        QTest::newRow("Escape, record edited")
            << int(Qt::Key_Escape) << none << false << true << Action::Escape;
        QTest::newRow("Escape in the editor")
            << int(Qt::Key_Escape) << none << true << false << Action::Escape;
        // Modifiers: deleting needs Ctrl; moves and Insert take none.
        QTest::newRow("Delete alone")
            << int(Qt::Key_Delete) << none << false << false << Action::None;
        QTest::newRow("Ctrl+Delete in the editor")
            << int(Qt::Key_Delete) << ctrl << true << true << Action::DeleteRecord;
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << shift << false << false << Action::None;
        QTest::newRow("Ctrl+Insert")
            << int(Qt::Key_Insert) << ctrl << false << false << Action::None;
        QTest::newRow("Shift+Tab arrives as Shift+Backtab")
            << int(Qt::Key_Backtab) << shift << true << true << Action::PriorCell;
        // Leaving the grid, with Control and whatever else.
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << ctrl << false << false
                                  << Action::LeaveForward;
        QTest::newRow("Ctrl+Shift+Tab")
            << int(Qt::Key_Backtab) << (ctrl | shift) << true << true << Action::LeaveBackward;
        QTest::newRow("Ctrl+Alt+Shift+Tab")
            << int(Qt::Key_Backtab) << (ctrl | shift | Qt::AltModifier) << false << false
            << Action::LeaveBackward;
        QTest::newRow("Ctrl+Alt+Tab")
            << int(Qt::Key_Tab) << (ctrl | Qt::AltModifier) << false << false << Action::None;
        // A new line only where there is text to break; NULL only outside it.
        QTest::newRow("Shift+Enter in the editor")
            << int(Qt::Key_Return) << shift << true << true << Action::NewLine;
        QTest::newRow("Ctrl+Enter in the grid")
            << int(Qt::Key_Return) << ctrl << false << true << Action::None;
        QTest::newRow("Shift+Delete in the grid")
            << int(Qt::Key_Delete) << shift << false << false << Action::ClearCell;
        QTest::newRow("Shift+Delete in the editor")
            << int(Qt::Key_Delete) << shift << true << true << Action::None;
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true << true
            << Action::Enter;
        QTest::newRow("a letter") << int(Qt::Key_A) << none << false << false << Action::None;
    }

    void keysApplyWhereTheyShould() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, inEditor);
        QFETCH(bool, editing);
        QFETCH(Action, action);
        QCOMPARE(int(GridKeys::Find(key, modifiers, inEditor, editing)), int(action));
    }

    // A multi-line editor moves its caret with the moving keys; the keys
    // that leave it or act on the record still reach the grid.
    void keysInAMultiLineEditor_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<Action>("action");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        QTest::newRow("Up") << int(Qt::Key_Up) << none << Action::None;
        QTest::newRow("Down") << int(Qt::Key_Down) << none << Action::None;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << Action::None;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << Action::None;
        QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << Action::None;
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << Action::None;
        QTest::newRow("Home") << int(Qt::Key_Home) << none << Action::None;
        QTest::newRow("Left") << int(Qt::Key_Left) << none << Action::None;
        QTest::newRow("Enter") << int(Qt::Key_Return) << none << Action::Enter;
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << ctrl << Action::NewLine;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << none << Action::NextCell;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << Action::Escape;
    }

    void keysInAMultiLineEditor() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(Action, action);
        QCOMPARE(int(GridKeys::Find(key, modifiers, true, true, true)), int(action));
        // Outside the editor the grid has them, as ever.
        if (action == Action::None)
            QVERIFY(GridKeys::Find(key, modifiers, false, true, false) != Action::None);
    }
};

QTEST_GUILESS_MAIN(GridKeysTest)
#include "tst_grid_keys.moc"
