#include "GridDelegate.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <limits>

namespace DBGridParts {

// Line breaks as a value may hold them; such a value is edited in a
// plain-text editor, which a line edit would flatten.
bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

QString editorTextOf(const QWidget* editor) {
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(editor))
        return plain->toPlainText();
    return {};
}

bool editorModified(const QWidget* editor) {
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->isModified();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(editor))
        return plain->document()->isModified();
    return false;
}

void setEditorModified(QWidget* editor, bool modified) {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setModified(modified);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        plain->document()->setModified(modified);
}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    const QString value = index.data(Qt::EditRole).toString();
    if (hasLineBreak(value) || grid_->wantsMultiLine()) {
        auto* editor = new QPlainTextEdit(parent);
        editor->setFrameShape(QFrame::NoFrame);
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        editor->document()->setDocumentMargin(1);
        editor->setTabChangesFocus(true);
        // The margin counts as a change of the document; the value has none.
        editor->document()->setModified(false);
        grid_->editorCreated(editor, index.column(),
                             value.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n")
                                                                    : QStringLiteral("\n"));
        return editor;
    }
    // One line edit serves every cell in turn: building and polishing a
    // new one for each edit costs more than the edit itself.
    QLineEdit* editor = spare_;
    if (editor && editor->parentWidget() == parent) {
        spare_ = nullptr;
        editor->setText(QString());
    } else {
        editor = new QLineEdit(parent);
        editor->setFrame(false);
        // The toolkit's default of 32767 would cut longer texts short.
        editor->setMaxLength(std::numeric_limits<int>::max());
    }
    editor->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
    grid_->editorCreated(editor, index.column(), QString());
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        if (plain->document()->isModified() || editorTextOf(plain) == text)
            return;
        plain->setPlainText(text);
        plain->document()->setModified(false);
        // Typing replaces the value, as in a line edit.
        plain->selectAll();
        return;
    }
    auto* line = static_cast<QLineEdit*>(editor);
    if (line->isModified() || line->text() == text)
        return;
    const bool whole = line->selectedText() == line->text();
    line->setText(text);
    if (whole)
        line->selectAll();
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    if (!qobject_cast<QPlainTextEdit*>(editor) || !editor->parentWidget())
        return;
    // A few lines of a multi-line value, within the rows below the cell.
    QRect rect = option.rect;
    const int lines = 4 * option.fontMetrics.lineSpacing() + 4;
    rect.setHeight(
        std::max(rect.height(), std::min(lines, editor->parentWidget()->height() - rect.top())));
    editor->setGeometry(rect);
}

void GridDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    grid_->editorDestroyed(editor);
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!spare_ && line) {
        // The view has hidden it and let go of it; it waits for the next cell.
        spare_ = line;
        return;
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    if (object != grid_->cellEditor())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the grid handles must reach it as key presses, not shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        return grid_->keyPressed(static_cast<QKeyEvent*>(event), true);
    return false;
}

} // namespace DBGridParts
