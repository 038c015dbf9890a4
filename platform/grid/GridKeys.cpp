#include "GridKeys.h"

namespace GridKeys {
namespace {

constexpr Qt::KeyboardModifiers kPlain = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

const Binding kKeys[] = {
    // Moving between records and cells.
    {Qt::Key_Up, kPlain, Where::Anywhere, Action::PriorRecord},
    {Qt::Key_Down, kPlain, Where::Anywhere, Action::NextRecord},
    {Qt::Key_PageUp, kPlain, Where::Anywhere, Action::PageUp},
    {Qt::Key_PageDown, kPlain, Where::Anywhere, Action::PageDown},
    {Qt::Key_Home, kCtrl, Where::Anywhere, Action::FirstRecord},
    {Qt::Key_End, kCtrl, Where::Anywhere, Action::LastRecord},
    {Qt::Key_Home, kPlain, Where::OutsideEditor, Action::FirstColumn},
    {Qt::Key_End, kPlain, Where::OutsideEditor, Action::LastColumn},
    {Qt::Key_Left, kPlain, Where::OutsideEditor, Action::ColumnLeft},
    {Qt::Key_Right, kPlain, Where::OutsideEditor, Action::ColumnRight},
    {Qt::Key_Tab, kPlain, Where::Anywhere, Action::NextCell},
    {Qt::Key_Backtab, kPlain, Where::Anywhere, Action::PriorCell},
    {Qt::Key_Backtab, kShift, Where::Anywhere, Action::PriorCell},
    // Editing.
    {Qt::Key_Return, kPlain, Where::Anywhere, Action::Enter},
    {Qt::Key_Enter, kPlain, Where::Anywhere, Action::Enter},
    {Qt::Key_Escape, kPlain, Where::Editing, Action::Escape},
    {Qt::Key_Insert, kPlain, Where::Anywhere, Action::InsertRecord},
    {Qt::Key_Delete, kCtrl, Where::Anywhere, Action::DeleteRecord},
};

bool applies(Where where, bool inEditor, bool editing) {
    switch (where) {
    case Where::Anywhere:
        return true;
    case Where::OutsideEditor:
        return !inEditor;
    case Where::Editing:
        return inEditor || editing;
    }
    return false;
}

} // namespace

Action Find(int key, Qt::KeyboardModifiers modifiers, bool inEditor, bool editing) {
    modifiers &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    for (const Binding& binding : kKeys)
        if (binding.key == key && binding.modifiers == modifiers &&
            applies(binding.where, inEditor, editing))
            return binding.action;
    return Action::None;
}

} // namespace GridKeys
