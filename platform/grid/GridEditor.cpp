// SPDX-License-Identifier: MIT
#include "GridEditor.h"

#include "DBGrid.h"
#include "DataSet.h"
#include "Dispatch.h"
#include "Exception.h"
#include "GridDelegate.h"
#include "GridView.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace DBGridParts {

bool holdsBinary(const TField* field) {
    return field->DataType() == ftBlob || field->Value().typeId() == QMetaType::QByteArray;
}

QString GridEditor::text() const {
    return editorTextOf(editor_);
}

void GridEditor::created(QWidget* editor, int column) {
    editor_ = editor;
    column_ = column;
}

void GridEditor::destroyed(QWidget* editor) {
    if (editor_ == editor) {
        editor_ = nullptr;
        column_ = -1;
    }
}

void GridEditor::commit() {
    if (!editor_ || !editorModified(editor_))
        return;
    TField* field = grid_->field(column_);
    if (!field)
        return;
    field->SetAsString(text());
    if (editor_)
        setEditorModified(editor_, false);
}

void GridEditor::open(bool quietly) {
    GridView* view = grid_->view();
    if (!view || editor_)
        return;
    quietRefusal_ = quietly;
    view->openEditor(view->currentIndex());
    quietRefusal_ = false;
}

void GridEditor::close() {
    GridView* view = grid_->view();
    if (!editor_ || !view)
        return;
    QWidget* editor = editor_;
    editor_ = nullptr;
    column_ = -1;
    view->closeCellEditor(editor);
}

QString GridEditor::refusal(int column, TChange change, bool typing) const {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet)
        return {};
    // A new record being typed was allowed when it began.
    if (change != TChange::Edit || dataSet->State() != dsInsert)
        if (const QString refused = dataSet->Refusal(change); !refused.isEmpty())
            return refused;
    TField* field = grid_->field(column);
    if (!field)
        return {};
    if (field->ReadOnly())
        return field->ReadOnlyMessage();
    if (typing && holdsBinary(field))
        return QStringLiteral("Field \"%1\" holds binary data, which cannot be typed into; "
                              "Shift+Delete clears it")
            .arg(field->FieldName());
    return {};
}

bool GridEditor::begin(int row, int column) {
    bool editable = false;
    const bool quietly = quietRefusal_;
    run([&] {
        TDataSet* dataSet = grid_->openDataSet();
        if (!dataSet || !grid_->field(column) || row != dataSet->ActiveBufferRecord())
            return;
        if (const QString why = refusal(column); !why.isEmpty()) {
            if (quietly)
                return;
            throw EDatabaseError(why);
        }
        editable = grid_->editRecord();
    });
    return editable;
}

bool GridEditor::run(const std::function<void()>& action) {
    bool done = false;
    Dispatch(grid_->grid(), [&] {
        action();
        done = true;
    });
    // A failed action leaves the editor open with the user's text; typing
    // goes on there (a click elsewhere took the focus from it).
    if (!done && editor_)
        editor_->setFocus();
    return done;
}

void GridEditor::newLine() {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor_)) {
        plain->insertPlainText(QStringLiteral("\n"));
        return;
    }
    auto* line = qobject_cast<QLineEdit*>(editor_);
    if (!line)
        return;
    // A line edit holds one line: the text moves on to a plain-text editor.
    QString text = line->text();
    const int at = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    text.remove(at, line->selectedText().size());
    text.insert(at, u'\n');
    close();
    multiLine_ = true;
    open();
    multiLine_ = false;
    auto* plain = qobject_cast<QPlainTextEdit*>(editor_);
    if (!plain)
        return;
    plain->setPlainText(text);
    QTextCursor cursor = plain->textCursor();
    cursor.setPosition(at + 1);
    plain->setTextCursor(cursor);
    plain->document()->setModified(true);
}

} // namespace DBGridParts
