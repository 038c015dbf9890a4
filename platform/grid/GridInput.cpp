// SPDX-License-Identifier: MIT
#include "GridInput.h"

#include "DBGrid.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Exception.h"
#include "GridDelegate.h"
#include "GridEditor.h"
#include "GridKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <algorithm>

namespace DBGridParts {

void GridInput::selectColumn(int column) {
    if (grid_->columnCount() == 0)
        return;
    column = std::clamp(column, 0, grid_->columnCount() - 1);
    if (column == grid_->currentColumn())
        return;
    editor_.commit();
    editor_.close();
    grid_->setCurrentColumn(column);
    grid_->syncCurrent();
}

bool GridInput::startOnEmpty() {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet || !dataSet->IsEmpty() || dataSet->State() != dsBrowse)
        return false;
    // An empty dataset's Edit starts a new record (and says why it cannot).
    editor_.run([&] { grid_->editRecord(); });
    return grid_->editing();
}

bool GridInput::keyPressed(QKeyEvent* event, bool inEditor) {
    if (!grid_->openDataSet() || grid_->columnCount() == 0)
        return false;
    const GridKeys::Action action =
        GridKeys::Find(event->key(), event->modifiers(), inEditor, grid_->editing(),
                       inEditor && qobject_cast<QPlainTextEdit*>(editor_.widget()) != nullptr);
    if (action == GridKeys::Action::None)
        return false;
    event->accept();
    editor_.run([this, action] { perform(action); });
    return true;
}

void GridInput::perform(GridKeys::Action action) {
    using GridKeys::Action;
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    switch (action) {
    case Action::None:
        break;
    case Action::PriorRecord:
        moveBy(-1);
        break;
    case Action::NextRecord:
        moveDown();
        break;
    case Action::PageUp:
        moveBy(-grid_->visibleRows());
        break;
    case Action::PageDown:
        moveBy(grid_->visibleRows());
        break;
    case Action::FirstRecord:
        editor_.commit();
        dataSet->First();
        break;
    case Action::LastRecord:
        editor_.commit();
        dataSet->Last();
        break;
    case Action::FirstColumn:
        selectColumn(0);
        break;
    case Action::LastColumn:
        selectColumn(grid_->columnCount() - 1);
        break;
    case Action::ColumnLeft:
        selectColumn(grid_->currentColumn() - 1);
        break;
    case Action::ColumnRight:
        selectColumn(grid_->currentColumn() + 1);
        break;
    case Action::NextCell:
        tabTo(1);
        break;
    case Action::PriorCell:
        tabTo(-1);
        break;
    case Action::LeaveForward:
        leaveGrid(true);
        break;
    case Action::LeaveBackward:
        leaveGrid(false);
        break;
    case Action::Enter:
        enter();
        break;
    case Action::NewLine:
        editor_.newLine();
        break;
    case Action::Escape:
        escape();
        break;
    case Action::InsertRecord:
        insertRecord();
        break;
    case Action::DeleteRecord:
        deleteRecord();
        break;
    case Action::ClearCell:
        clearCell();
        break;
    }
}

void GridInput::moveBy(int distance) {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    editor_.commit();
    moveFromRecord(distance);
}

int GridInput::moveFromRecord(int distance) {
    TDataSet* dataSet = grid_->openDataSet();
    if (dataSet->State() != dsInsert || dataSet->Modified() || distance == 0)
        return dataSet->MoveBy(distance);
    // The untouched new record was a row of its own: an appended one below
    // the last record, which becomes current again; an inserted one above
    // the record that takes its place again. Moves count from that row.
    const bool appended = appendedHere_;
    dataSet->Cancel();
    const int step = distance > 0 ? 1 : -1;
    if (appended)
        distance = distance > 0 ? 0 : distance + 1;
    else if (distance > 0)
        distance -= 1;
    return step + dataSet->MoveBy(distance);
}

void GridInput::moveDown() {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    editor_.commit();
    const bool unchangedNew = dataSet->State() == dsInsert && !dataSet->Modified();
    // A record this grid appended, still empty: there is nothing further down.
    if (unchangedNew && appendedHere_)
        return;
    const int moved = moveFromRecord(1);
    if (moved == 0 && dataSet->Eof() && !unchangedNew) {
        if (const QString why = editor_.refusal(-1, TChange::Insert); !why.isEmpty())
            throw EDatabaseError(why);
        dataSet->Append();
        appendedHere_ = true;
    }
}

void GridInput::tabTo(int step) {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    const bool reopen = editor_.widget() != nullptr;
    editor_.commit();
    const int column = grid_->currentColumn() + step;
    if (column >= 0 && column < grid_->columnCount()) {
        editor_.close();
        grid_->setCurrentColumn(column);
        grid_->syncCurrent();
        // A cell that cannot be typed into is passed over without a word.
        if (reopen)
            editor_.open(true);
        return;
    }
    // Past the last cell of a record to the first of the next, and back.
    if (step > 0) {
        moveDown();
        grid_->setCurrentColumn(0);
    } else {
        if (moveFromRecord(-1) == 0)
            return;
        grid_->setCurrentColumn(grid_->columnCount() - 1);
    }
    editor_.close();
    grid_->syncCurrent();
}

void GridInput::enter() {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    if (!editor_.widget()) {
        // Enter posts what was changed; otherwise it opens the editor.
        if (grid_->editing() && dataSet->Modified())
            dataSet->Post();
        else
            editor_.open();
        return;
    }
    editor_.commit();
    if (dataSet->Modified())
        dataSet->Post();
    else if (dataSet->State() == dsEdit)
        dataSet->Cancel();
    editor_.close();
}

void GridInput::escape() {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    if (editor_.widget()) {
        const bool cellChanged = editorModified(editor_.widget());
        editor_.close();
        // The cell first; a record with nothing else changed goes with it.
        if (cellChanged || dataSet->Modified())
            return;
    }
    if (grid_->editing())
        dataSet->Cancel();
}

void GridInput::insertRecord() {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return;
    if (const QString why = editor_.refusal(-1, TChange::Insert); !why.isEmpty())
        throw EDatabaseError(why);
    editor_.commit();
    editor_.close();
    dataSet->Insert();
}

void GridInput::deleteRecord() {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet || (dataSet->IsEmpty() && dataSet->State() != dsInsert))
        return;
    // Said before the question, not after the user agreed; a new record
    // is only let go.
    if (const QString why =
            editor_.refusal(-1, dataSet->State() == dsInsert ? TChange::Insert : TChange::Delete);
        !why.isEmpty())
        throw EDatabaseError(why);
    if (!ConfirmMessage(QStringLiteral("Delete record?")))
        return;
    editor_.close();
    if (dataSet->State() == dsInsert)
        dataSet->Cancel();
    else
        dataSet->Delete();
}

void GridInput::clearCell() {
    TDataSet* dataSet = grid_->openDataSet();
    TField* field = grid_->field(grid_->currentColumn());
    if (!dataSet || !field || (dataSet->IsEmpty() && dataSet->State() != dsInsert) ||
        field->IsNull())
        return;
    // Binary data, which cannot be typed into, can still be cleared.
    if (const QString why = editor_.refusal(grid_->currentColumn(), TChange::Edit, false);
        !why.isEmpty())
        throw EDatabaseError(why);
    // Bytes cannot be typed back in: losing them takes a yes.
    if (holdsBinary(field) &&
        !ConfirmMessage(
            QStringLiteral("Clear the binary data in field \"%1\"?").arg(field->FieldName())))
        return;
    if (grid_->editRecord())
        field->Clear();
}

void GridInput::leaveGrid(bool forward) {
    // The next control in the window's tab order, past the grid's own
    // widgets (its view and the cell editor); Qt's own focus chain walk
    // would stop at the editor.
    QWidget* frame = grid_->grid()->Widget();
    for (QWidget* widget = frame;;) {
        widget = forward ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (!widget || widget == frame)
            return;
        if (frame->isAncestorOf(widget) || widget->window() != frame->window())
            continue;
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisible()) {
            widget->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void GridInput::cellPressed(int row, int column) {
    pressedOnCurrent_ = false;
    editor_.run([&] {
        TDataSet* dataSet = grid_->openDataSet();
        if (!dataSet)
            return;
        const int active = dataSet->ActiveBufferRecord();
        if (row == active && column == grid_->currentColumn()) {
            pressedOnCurrent_ = !editor_.widget();
            return;
        }
        editor_.commit();
        if (row != active)
            dataSet->MoveBy(row - active);
        editor_.close();
        grid_->setCurrentColumn(std::clamp(column, 0, std::max(0, grid_->columnCount() - 1)));
        grid_->syncCurrent();
    });
}

void GridInput::cellReleased(int row, int column) {
    // A click on the current cell starts editing it.
    const bool open = pressedOnCurrent_;
    pressedOnCurrent_ = false;
    TDataSet* dataSet = grid_->openDataSet();
    if (open && dataSet && row == dataSet->ActiveBufferRecord() && column == grid_->currentColumn())
        editor_.open(true);
}

void GridInput::cellDoubleClicked(int row, int column) {
    // Usually the first click of the two moved here already.
    cellPressed(row, column);
    pressedOnCurrent_ = false;
    TDataSet* dataSet = grid_->openDataSet();
    if (dataSet && row == dataSet->ActiveBufferRecord() && column == grid_->currentColumn())
        editor_.open(true);
}

void GridInput::rowPressed(int row) {
    editor_.run([&] {
        TDataSet* dataSet = grid_->openDataSet();
        if (!dataSet || row == dataSet->ActiveBufferRecord())
            return;
        moveBy(row - dataSet->ActiveBufferRecord());
    });
}

void GridInput::wheelTurned(int delta) {
    // Whole notches only (120 eighths of a degree), each the desktop's lines.
    wheelRemainder_ += delta;
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0)
        editor_.run([&] { moveBy(-notches * QApplication::wheelScrollLines()); });
}

void GridInput::scrollBy(int distance) {
    editor_.run([&] { moveBy(distance); });
}

void GridInput::scrollTo(const std::function<void()>& move) {
    editor_.run([&] {
        editor_.commit();
        move();
    });
}

} // namespace DBGridParts
