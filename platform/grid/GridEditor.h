// SPDX-License-Identifier: MIT
#pragma once

#include "DataSet.h"
#include "GridHost.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace DBGridParts {

// Bytes (shown as "(BLOB)", whatever they would read as), or a column
// declared to hold bytes: text typed there would replace them.
bool holdsBinary(const TField* field);

// The in-place editor on the current cell, as the grid handles it: whether
// it may open, its text going into the record, closing it. The delegate
// makes the editor widget; the view opens and closes it.
class GridEditor {
  public:
    explicit GridEditor(GridHost* grid) : grid_(grid) {}

    // The editor open now, or null.
    QWidget* widget() const { return editor_; }
    // Its text, line breaks as the value will store them.
    QString text() const;
    // The next editor is a plain-text one, whatever the value.
    bool multiLine() const { return multiLine_; }

    // Before the view opens an editor on a cell: starts an edit of the
    // record through the data source first. False keeps it closed.
    bool begin(int row, int column);
    void created(QWidget* editor, int column);
    void destroyed(QWidget* editor);

    // Runs user input inside the application's handling of exceptions.
    bool run(const std::function<void()>& action);
    // The editor's text into its field, when it was changed. Raises, and
    // leaves the editor and its text as they were when it does.
    void commit();
    // `quietly`: a click asks for it; a refusal opens nothing and says nothing.
    void open(bool quietly = false);
    void close();
    // Ctrl+Enter in the editor: a line break at the cursor.
    void newLine();

    // Why `change` cannot be made here, or the current record's field
    // `column` typed into (column -1: the record only; `typing` false: set
    // otherwise, as binary data can be cleared); empty when it can.
    QString refusal(int column, TChange change = TChange::Edit, bool typing = true) const;

  private:
    GridHost* grid_;
    QPointer<QWidget> editor_;
    int column_ = -1;
    bool quietRefusal_ = false;
    bool multiLine_ = false;
};

} // namespace DBGridParts
