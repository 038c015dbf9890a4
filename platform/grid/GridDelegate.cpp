// SPDX-License-Identifier: MIT
#include "GridDelegate.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStyle>
#include <limits>

namespace DBGridParts {

// Line breaks as a value may hold them; such a value is edited in a
// plain-text editor, which a line edit would flatten.
bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

namespace {
// What the text document reads as the end of a paragraph.
bool endsParagraph(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == u'\xfdd0' ||
           c == u'\xfdd1';
}

// The line break that starts at `at` in `text`.
QStringView lineBreakAt(const QString& text, qsizetype at) {
    const qsizetype size = text.mid(at, 2) == u"\r\n" ? 2 : 1;
    return QStringView(text).mid(at, size);
}
} // namespace

TextCellEditor::TextCellEditor(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { contentsChanged(position); });
}

void TextCellEditor::setValue(const QString& value) {
    value_ = value;
    lineBreak_ = value.contains(u"\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
    setting_ = true;
    setPlainText(value);
    setting_ = false;
    document()->setModified(false);
    // The document's raw text holds a U+2029 for each break it read and
    // every other character as it was.
    shown_ = document()->toRawText();
    origin_.resize(shown_.size());
    qsizetype at = 0;
    for (qsizetype i = 0; i < shown_.size(); ++i) {
        const bool matches = at < value_.size() &&
                             (shown_[i] == QChar::ParagraphSeparator ? endsParagraph(value_[at])
                                                                     : shown_[i] == value_[at]);
        if (!matches) {
            // Not read as expected: from here on the text stands as shown.
            std::fill(origin_.begin() + i, origin_.end(), -1);
            break;
        }
        origin_[i] = at;
        at += shown_[i] == QChar::ParagraphSeparator ? lineBreakAt(value_, at).size() : 1;
    }
}

QString TextCellEditor::value() const {
    QString text;
    text.reserve(std::max(value_.size(), shown_.size()));
    for (qsizetype i = 0; i < shown_.size(); ++i) {
        if (shown_[i] != QChar::ParagraphSeparator) {
            text += shown_[i];
            continue;
        }
        QStringView lineBreak =
            origin_[i] < 0 ? QStringView(lineBreak_) : lineBreakAt(value_, origin_[i]);
        // A LF right after a bare CR would read as one CR LF: a line fewer.
        if (lineBreak.front() == u'\n' && text.endsWith(u'\r'))
            lineBreak = u"\r\n";
        text += lineBreak;
    }
    return text;
}

void TextCellEditor::contentsChanged(int position) {
    if (setting_)
        return;
    // One edit at a time: the text before `position` and a common end are
    // the same characters as before, the rest is new.
    const QString now = document()->toRawText();
    const qsizetype common = std::min(shown_.size(), now.size());
    qsizetype head = 0;
    while (head < std::min<qsizetype>(common, position) && shown_[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < common - head && shown_[shown_.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    origin_.remove(head, shown_.size() - head - tail);
    origin_.insert(head, now.size() - head - tail, -1);
    shown_ = now;
}

QString editorTextOf(const QWidget* editor) {
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    if (auto* text = dynamic_cast<const TextCellEditor*>(editor))
        return text->value();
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
        auto* editor = new TextCellEditor(parent);
        editor->setFrameShape(QFrame::NoFrame);
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        editor->document()->setDocumentMargin(1);
        editor->setTabChangesFocus(true);
        // The margin counts as a change of the document; the value has none.
        editor->document()->setModified(false);
        grid_->editorCreated(editor, index.column());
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
    // Where the cell showed its text, whichever direction the text takes.
    editor->setAlignment(QStyle::visualAlignment(
        parent->layoutDirection(), Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt())));
    grid_->editorCreated(editor, index.column());
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* plain = dynamic_cast<TextCellEditor*>(editor)) {
        if (plain->document()->isModified() || plain->value() == text)
            return;
        plain->setValue(text);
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

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    constexpr auto others =
        QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
    if (!(option->features & QStyleOptionViewItem::HasDisplay) || (option->features & others))
        return;
    // The style lays a cell's text out in the view's direction, which moves
    // the neutral characters at a text's ends ("-5" reads "5-" right to left).
    option->displayAlignment = QStyle::visualAlignment(option->direction, option->displayAlignment);
    option->direction = option->text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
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
