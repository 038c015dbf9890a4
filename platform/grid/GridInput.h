// SPDX-License-Identifier: MIT
#pragma once

#include "GridHost.h"
#include "GridKeys.h"

#include <functional>

class QKeyEvent;

namespace DBGridParts {

class GridEditor;

// What the grid makes of the user's keys (through its key table, GridKeys),
// clicks, wheel turns and scroll-bar moves: moves through the dataset and
// between columns, edits, posts, inserts and deletes. Each runs through the
// cell editor's run, so a failure is reported and leaves the editor as it was.
class GridInput {
  public:
    GridInput(GridHost* grid, GridEditor& editor) : grid_(grid), editor_(editor) {}

    // The view's and the delegate's input (see GridHost).
    bool keyPressed(QKeyEvent* event, bool inEditor);
    void cellPressed(int row, int column);
    void cellReleased(int row, int column);
    void cellDoubleClicked(int row, int column);
    void rowPressed(int row);
    void wheelTurned(int delta);
    // Typing on a table without records: starts a new record, as Insert
    // does. True when the editor may open.
    bool startOnEmpty();
    void scrollBy(int distance);
    void scrollTo(const std::function<void()>& move);

    // The cursor to a column (clamped to the columns there are), the cell
    // editor's text into the record first.
    void selectColumn(int column);
    // By `distance` records, the cell editor's text into the record first.
    // Raises, and leaves the grid as it was when it does.
    void moveBy(int distance);
    // The record is no longer edited: a new one appended here is gone.
    void editingEnded() { appendedHere_ = false; }

  private:
    // What a key of the grid's key table does.
    void perform(GridKeys::Action action);

    // Operations behind the keys; they raise, and leave the grid as it was
    // when they do.
    void moveDown();
    void tabTo(int step);
    void enter();
    void escape();
    void insertRecord();
    void deleteRecord();
    void clearCell();
    void leaveGrid(bool forward);
    // A move from an untouched new record: discards it first and counts
    // the move from where it stood. Returns the records moved.
    int moveFromRecord(int distance);

    GridHost* grid_;
    GridEditor& editor_;
    // Pressed on the current cell: the release opens the editor there.
    bool pressedOnCurrent_ = false;
    int wheelRemainder_ = 0;
    // The new record being edited was appended by Down in this grid.
    bool appendedHere_ = false;
};

} // namespace DBGridParts
