// SPDX-License-Identifier: MIT
#pragma once

#include "Control.h"
#include "DataSource.h"
#include "GridHost.h"
#include "GridKeys.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <memory>

class QTableView;

namespace DBGridParts {
class GridLink;
class GridModel;
class GridView;
class GridDelegate;
class GridIndicator;
class GridAccessible;
class GridScrollBar;
} // namespace DBGridParts

// A data-aware grid: the records of a dataset as rows, its visible fields as
// columns, with the editing keys users of such grids expect.
//
// It shows only the dataset's window of records (as many as fit), so a table
// of any size costs the same; its own vertical scroll bar stands for the
// position in the whole table (RecNo of RecordCount), not for the rows shown.
// Every change goes through the dataset: the grid holds no records itself.
class TDBGrid : public TControl, private DBGridParts::GridHost {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(TFont* TitleFont READ TitleFont)

  public:
    explicit TDBGrid(TComponent* Owner);
    // Text still in the cell editor goes into the record first.
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    // Text still in the cell editor goes into the old dataset's record first.
    void SetDataSource(TDataSource* source);
    TFont* TitleFont() const { return titleFont_; }

    // The column of the cursor, counted over the visible fields.
    int SelectedIndex() const { return column_; }
    void SetSelectedIndex(int column);
    TField* SelectedField() const;
    int ColumnCount() const;
    TField* Columns(int column) const;
    // A cell editor is open on the current cell: a line edit, or for a value
    // that holds line breaks a plain-text editor (Ctrl+Enter starts a line).
    bool EditorMode() const { return editor_ != nullptr; }
    QLineEdit* Editor() const { return qobject_cast<QLineEdit*>(editor_); }
    QPlainTextEdit* TextEditor() const { return qobject_cast<QPlainTextEdit*>(editor_); }
    // The open editor's text, line breaks as the value will store them.
    QString EditorText() const;
    // Whole rows that fit: the number of records the grid asks the dataset for.
    int VisibleRowCount() const;

    QTableView* View() const;
    QScrollBar* VerticalScrollBar() const;

    // What the indicator column shows for a row (see GridHost.h).
    using Indicator = DBGridParts::Indicator;
    using enum DBGridParts::Indicator;
    static constexpr int IndicatorRole = DBGridParts::IndicatorRole;

  private:
    // It reads the dataset and moves through it as the grid does.
    friend class DBGridParts::GridAccessible;

    bool editing() const;

    // For the grid's parts (see GridHost).
    TDataSet* openDataSet() const override;
    int visibleRows() const override { return VisibleRowCount(); }
    void activeChanged() override;
    void dataSetChanged() override;
    void dataSetScrolled(int distance) override;
    void recordChanged(TField* field) override;
    void editingChanged() override;
    void updateData() override;
    void recordCountChanged() override;
    bool hasOpenDataSet() const override { return openDataSet() != nullptr; }
    bool hasCells() const override;
    bool keyPressed(QKeyEvent* event, bool inEditor) override;
    void cellPressed(int row, int column) override;
    void cellReleased(int row, int column) override;
    void cellDoubleClicked(int row, int column) override;
    void rowPressed(int row) override;
    void wheelTurned(int delta) override;
    // Starts an edit of the record through the data source first.
    bool beginCellEdit(int row, int column) override;
    void editorCreated(QWidget* editor, int column) override;
    void editorDestroyed(QWidget* editor) override;
    QWidget* cellEditor() const override { return editor_; }
    bool wantsMultiLine() const override { return multiLine_; }

    // Runs user input inside the application's handling of exceptions.
    bool run(const std::function<void()>& action);
    // What a key of the grid's key table does.
    void perform(GridKeys::Action action);

    // Operations behind the keys; they raise, and leave the grid as it was
    // when they do.
    void commitCell();
    void moveBy(int distance);
    void moveDown();
    void tabTo(int step);
    void enter();
    void escape();
    void insertRecord();
    void deleteRecord();
    void clearCell();
    // Ctrl+Enter in the editor: a line break at the cursor.
    void newLine();
    void leaveGrid(bool forward);
    // Why `change` cannot be made here, or the current record's field
    // `column` typed into (column -1: the record only; `typing` false: set
    // otherwise, as binary data can be cleared); empty when it can.
    QString refusal(int column, TChange change = TChange::Edit, bool typing = true) const;
    // Typing on a table without records: starts a new record, as Insert
    // does. True when the editor may open.
    bool startOnEmpty() override;
    void scrollBy(int distance) override;
    void scrollTo(const std::function<void()>& move) override;
    // A move from an untouched new record: discards it first and counts
    // the move from where it stood. Returns the records moved.
    int moveFromRecord(int distance);
    // `quietly`: a click asks for it; a refusal opens nothing and says nothing.
    void openEditor(bool quietly = false);
    void closeEditor();

    // Shows the dataset's window as it is now; tells the view what differs.
    // `scrolled`: the window moved by that many records since last shown;
    // `currentOnly`: nothing but the current record can have changed.
    void refresh(int scrolled = 0, bool currentOnly = false);
    void sizeColumns();
    void syncCurrent();
    // The view or the cell editor has the keyboard focus.
    bool hasFocusWithin() const;
    // New columns: the scroll bars repaint in the turn after the cells have.
    void holdScrollBarPaint();
    void fitRows() override;
    void updateRowMetrics() override;
    void viewDestroyed() override;
    TDBGrid* grid() override { return this; }
    void applyTitleFont();

    std::unique_ptr<DBGridParts::GridLink> link_;
    DBGridParts::GridModel* model_ = nullptr;
    QPointer<DBGridParts::GridView> view_;
    DBGridParts::GridScrollBar* scrollBar_ = nullptr;
    DBGridParts::GridDelegate* delegate_ = nullptr;
    TFont* titleFont_;
    // The dataset whose window the grid shows now.
    QPointer<TDataSet> shown_;
    QPointer<QWidget> editor_;
    int editorColumn_ = -1;
    bool quietRefusal_ = false;
    // The next editor is a plain-text one, whatever the value.
    bool multiLine_ = false;
    bool focused_ = false;
    int column_ = 0;
    // Pressed on the current cell: the release opens the editor there.
    bool pressedOnCurrent_ = false;
    int wheelRemainder_ = 0;
    // The new record being edited was appended by Down in this grid.
    bool appendedHere_ = false;
    bool scrollBarsHeld_ = false;
    // The cell a screen reader was last told has the focus.
    int toldReader_ = -1;
    // Ended first thing in the destructor: the focus moves while the
    // grid's parts go, and no handler may run on a grid half destroyed.
    QMetaObject::Connection focusChanges_;
};
