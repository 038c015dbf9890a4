// SPDX-License-Identifier: MIT
#pragma once

#include "GridHost.h"

#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>

namespace DBGridParts {

// The cell editor's text and modified flag, whichever kind of editor it is
// (a line edit, or a plain-text editor for a value with line breaks).
bool hasLineBreak(const QString& text);
QString editorTextOf(const QWidget* editor);
bool editorModified(const QWidget* editor);
void setEditorModified(QWidget* editor, bool modified);

// The editor of a value with line breaks. Qt's text document makes one
// kind of break of every CR LF, LF, CR and U+2029 it reads (and its plain
// text turns a no-break space into a space), so this editor keeps, for each
// character it shows, where it came from in the value: what the user did not
// touch comes back exactly as it was read.
class TextCellEditor : public QPlainTextEdit {
  public:
    explicit TextCellEditor(QWidget* parent);

    // Shows `value`, unmodified; typed line breaks take its form of them
    // (CR LF when it holds one, else LF).
    void setValue(const QString& value);
    QString value() const;

  private:
    void contentsChanged(int position);

    QString value_;
    QString lineBreak_ = QStringLiteral("\n");
    // The document's text as last seen, and for each of its characters
    // where it starts in value_ (-1: typed).
    QString shown_;
    QList<qsizetype> origin_;
    bool setting_ = false;
};

// The cell editor: a line edit whose keys the grid sees first (or, for a
// value with line breaks, a plain-text editor). Qt's own delegate commits
// and closes the editor on focus loss and on Tab, Enter and Escape; here the
// grid decides all of that, because each of those is a dataset operation
// that can fail and must then leave the editor as it is.
class GridDelegate : public QStyledItemDelegate {
  public:
    GridDelegate(GridHost* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override;

    // Called again whenever the cell's data changes: text the user typed
    // stays, a value changed by code shows.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

    // The grid takes the text in itself (GridEditor::commit).
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    // A cell aligns in the grid's direction; its text reads in its own.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    GridHost* grid_;
    mutable QPointer<QLineEdit> spare_;
};

} // namespace DBGridParts
