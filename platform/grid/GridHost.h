// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <Qt>
#include <functional>

class QKeyEvent;
class QWidget;
class TDBGrid;
class TDataSet;
class TField;

namespace DBGridParts {

class GridView;

// What the indicator column shows for a row (the model's header data
// under IndicatorRole).
enum Indicator { NoMark, CurrentMark, EditMark, InsertMark };
constexpr int IndicatorRole = Qt::UserRole + 1;

// What the grid's parts (its view, indicator column, cell-editor delegate,
// cell editor, input handling, scroll bar and data link) ask of the grid
// they belong to, and nothing more: the grid implements it, and each part
// holds it instead of the grid.
class GridHost {
  public:
    // The dataset's notifications, as the grid's link hears them.
    virtual void activeChanged() = 0;
    virtual void dataSetChanged() = 0;
    virtual void dataSetScrolled(int distance) = 0;
    virtual void recordChanged(TField* field) = 0;
    virtual void editingChanged() = 0;
    virtual void updateData() = 0;
    virtual void recordCountChanged() = 0;

    // A dataset is open, and it has columns to show.
    virtual bool hasOpenDataSet() const = 0;
    virtual bool hasCells() const = 0;
    // The linked dataset while it is open, else null.
    virtual TDataSet* openDataSet() const = 0;
    // It edits or inserts a record.
    virtual bool editing() const = 0;
    // Whole rows that fit.
    virtual int visibleRows() const = 0;
    // The columns, and the field a column shows (null past them).
    virtual int columnCount() const = 0;
    virtual TField* field(int column) const = 0;
    // The cursor's column; setting it shows nothing until syncCurrent,
    // which shows the cursor on the current record and column.
    virtual int currentColumn() const = 0;
    virtual void setCurrentColumn(int column) = 0;
    virtual void syncCurrent() = 0;
    // Starts an edit of the record through the data source; true when the
    // record is now edited.
    virtual bool editRecord() = 0;
    // The view, null from its destruction on.
    virtual GridView* view() const = 0;

    // User input, each run inside the application's handling of
    // exceptions. keyPressed: true when the grid took the key.
    virtual bool keyPressed(QKeyEvent* event, bool inEditor) = 0;
    virtual void cellPressed(int row, int column) = 0;
    virtual void cellReleased(int row, int column) = 0;
    virtual void cellDoubleClicked(int row, int column) = 0;
    virtual void rowPressed(int row) = 0;
    virtual void wheelTurned(int delta) = 0;
    // Typing on a table without records: true when an editor may open.
    virtual bool startOnEmpty() = 0;
    // The scroll bar's moves: by `distance` records as the keys move, or by
    // `move` once the cell editor's text went into the record.
    virtual void scrollBy(int distance) = 0;
    virtual void scrollTo(const std::function<void()>& move) = 0;

    // The cell editor: before one opens (false keeps it closed), once it is
    // made, once it is gone; the one open now, or null; whether the next
    // one is to be a multi-line editor whatever the value.
    virtual bool beginCellEdit(int row, int column) = 0;
    virtual void editorCreated(QWidget* editor, int column) = 0;
    virtual void editorDestroyed(QWidget* editor) = 0;
    virtual QWidget* cellEditor() const = 0;
    virtual bool wantsMultiLine() const = 0;

    // The view's viewport or font changed: rows to fit again.
    virtual void fitRows() = 0;
    virtual void updateRowMetrics() = 0;
    // The view is being destroyed: from here on the grid has none. Said
    // before its base classes go, which may still move the focus.
    virtual void viewDestroyed() = 0;

    // The grid itself: what a screen reader sees of it (GridAccessible), the
    // control Ctrl+Tab leaves for the next one, and the sender of the user
    // input its parts run.
    virtual TDBGrid* grid() = 0;

  protected:
    ~GridHost() = default;
};

} // namespace DBGridParts
