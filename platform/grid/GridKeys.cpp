// SPDX-License-Identifier: MIT
#include "GridKeys.h"

namespace GridKeys {
namespace {

constexpr Qt::KeyboardModifiers kPlain = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

const Binding kKeys[] = {
    // arrows, Page Up/Down, Ctrl+Home, Ctrl+End: move between records and cells
    // (in a multi-line editor: move its caret)
    {Qt::Key_Up, kPlain, false, Where::OutsideTextEditor, Action::PriorRecord},
    {Qt::Key_Down, kPlain, false, Where::OutsideTextEditor, Action::NextRecord},
    {Qt::Key_PageUp, kPlain, false, Where::OutsideTextEditor, Action::PageUp},
    {Qt::Key_PageDown, kPlain, false, Where::OutsideTextEditor, Action::PageDown},
    {Qt::Key_Home, kCtrl, false, Where::OutsideTextEditor, Action::FirstRecord},
    {Qt::Key_End, kCtrl, false, Where::OutsideTextEditor, Action::LastRecord},
    {Qt::Key_Home, kPlain, false, Where::OutsideEditor, Action::FirstColumn},
    {Qt::Key_End, kPlain, false, Where::OutsideEditor, Action::LastColumn},
    {Qt::Key_Left, kPlain, false, Where::OutsideEditor, Action::ColumnLeft},
    {Qt::Key_Right, kPlain, false, Where::OutsideEditor, Action::ColumnRight},
    // Enter: post the record, or start editing the cell
    {Qt::Key_Return, kPlain, false, Where::Anywhere, Action::Enter},
    {Qt::Key_Enter, kPlain, false, Where::Anywhere, Action::Enter},
    // Ctrl+Enter (or Shift+Enter) while editing: start a new line in the cell
    {Qt::Key_Return, kCtrl, false, Where::InEditor, Action::NewLine},
    {Qt::Key_Enter, kCtrl, false, Where::InEditor, Action::NewLine},
    {Qt::Key_Return, kShift, false, Where::InEditor, Action::NewLine},
    {Qt::Key_Enter, kShift, false, Where::InEditor, Action::NewLine},
    // Escape: cancel the cell's edit, then the record's
    {Qt::Key_Escape, kPlain, false, Where::Editing, Action::Escape},
    // Insert: insert a new record here
    {Qt::Key_Insert, kPlain, false, Where::Anywhere, Action::InsertRecord},
    // Ctrl+Delete: delete the record, after "Delete record?"
    {Qt::Key_Delete, kCtrl, false, Where::Anywhere, Action::DeleteRecord},
    // Shift+Delete: set the cell to NULL
    {Qt::Key_Delete, kShift, false, Where::OutsideEditor, Action::ClearCell},
    // Tab, Shift+Tab: next, previous cell
    {Qt::Key_Tab, kPlain, false, Where::Anywhere, Action::NextCell},
    {Qt::Key_Backtab, kPlain, false, Where::Anywhere, Action::PriorCell},
    {Qt::Key_Backtab, kShift, false, Where::Anywhere, Action::PriorCell},
    // Ctrl+Tab, Ctrl+Shift+Tab: leave the grid for the next, previous control
    {Qt::Key_Tab, kCtrl, false, Where::Anywhere, Action::LeaveForward},
    {Qt::Key_Backtab, kCtrl, true, Where::Anywhere, Action::LeaveBackward},
};

bool applies(Where where, bool inEditor, bool editing, bool multiLine) {
    switch (where) {
    case Where::Anywhere:
        return true;
    case Where::OutsideEditor:
        return !inEditor;
    case Where::OutsideTextEditor:
        return !(inEditor && multiLine);
    case Where::InEditor:
        return inEditor;
    case Where::Editing:
        return inEditor || editing;
    }
    return false;
}

} // namespace

Action Find(int key, Qt::KeyboardModifiers modifiers, bool inEditor, bool editing, bool multiLine) {
    modifiers &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    for (const Binding& binding : kKeys)
        if (binding.key == key &&
            (binding.orMore ? (modifiers & binding.modifiers) == binding.modifiers
                            : binding.modifiers == modifiers) &&
            applies(binding.where, inEditor, editing, multiLine))
            return binding.action;
    return Action::None;
}

} // namespace GridKeys
