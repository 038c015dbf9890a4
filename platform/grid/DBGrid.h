// SPDX-License-Identifier: MIT
#pragma once

#include "Control.h"
#include "DataSource.h"
#include "GridHost.h"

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
class GridEditor;
class GridInput;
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
    bool EditorMode() const;
    QLineEdit* Editor() const;
    QPlainTextEdit* TextEditor() const;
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

    // For the grid's parts (see GridHost).
    TDataSet* openDataSet() const override;
    bool editing() const override;
    int visibleRows() const override { return VisibleRowCount(); }
    int columnCount() const override { return ColumnCount(); }
    TField* field(int column) const override { return Columns(column); }
    int currentColumn() const override { return column_; }
    void setCurrentColumn(int column) override { column_ = column; }
    bool editRecord() override;
    DBGridParts::GridView* view() const override;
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
    bool beginCellEdit(int row, int column) override;
    void editorCreated(QWidget* editor, int column) override;
    void editorDestroyed(QWidget* editor) override;
    QWidget* cellEditor() const override;
    bool wantsMultiLine() const override;
    bool startOnEmpty() override;
    void scrollBy(int distance) override;
    void scrollTo(const std::function<void()>& move) override;

    // Shows the dataset's window as it is now; tells the view what differs.
    // `scrolled`: the window moved by that many records since last shown;
    // `currentOnly`: nothing but the current record can have changed.
    void refresh(int scrolled = 0, bool currentOnly = false);
    void sizeColumns();
    void syncCurrent() override;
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
    std::unique_ptr<DBGridParts::GridEditor> editor_;
    std::unique_ptr<DBGridParts::GridInput> input_;
    DBGridParts::GridModel* model_ = nullptr;
    QPointer<DBGridParts::GridView> view_;
    DBGridParts::GridScrollBar* scrollBar_ = nullptr;
    DBGridParts::GridDelegate* delegate_ = nullptr;
    TFont* titleFont_;
    // The dataset whose window the grid shows now.
    QPointer<TDataSet> shown_;
    bool focused_ = false;
    int column_ = 0;
    bool scrollBarsHeld_ = false;
    // The cell a screen reader was last told has the focus.
    int toldReader_ = -1;
    // Ended first thing in the destructor: the focus moves while the
    // grid's parts go, and no handler may run on a grid half destroyed.
    QMetaObject::Connection focusChanges_;
};
