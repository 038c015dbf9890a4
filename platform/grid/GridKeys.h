// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>

// The grid's keys as one table: which key, with which modifiers, where it
// applies, and what it does. It reads as the README's "Using the grid".
namespace GridKeys {

enum class Action {
    None,
    PriorRecord,
    NextRecord, // on the last record: append one
    PageUp,
    PageDown,
    FirstRecord,
    LastRecord,
    FirstColumn,
    LastColumn,
    ColumnLeft,
    ColumnRight,
    NextCell,
    PriorCell,
    LeaveForward,  // to the next control
    LeaveBackward, // to the previous control
    Enter,         // post the record, or start editing the cell
    NewLine,       // a line break in the cell
    Escape,        // cancel the cell's edit, then the record's
    InsertRecord,
    DeleteRecord,
    ClearCell, // set the cell to NULL
};

// Where a key applies: the cell editor keeps some keys for its text.
enum class Where {
    Anywhere,
    OutsideEditor,     // not while the cell editor has the keys
    OutsideTextEditor, // not while a multi-line cell editor has them: they move its caret
    InEditor,          // only while the cell editor has the keys
    Editing,           // in the cell editor, or while the record is edited
};

struct Binding {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // True: these modifiers and any others; false: exactly these.
    bool orMore;
    Where where;
    Action action;
};

// The binding for a key press (modifiers other than Shift, Control, Alt and
// Meta ignored), or Action::None when the grid leaves the key alone.
// `multiLine`: the cell editor that has the keys is a multi-line one.
Action Find(int key, Qt::KeyboardModifiers modifiers, bool inEditor, bool editing,
            bool multiLine = false);

} // namespace GridKeys
