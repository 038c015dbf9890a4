// SPDX-License-Identifier: MIT
#pragma once

#include "GridHost.h"

#include <QTableView>

namespace DBGridParts {

// The table view over the window. Its rows always fit, so it never scrolls
// vertically itself; keys, clicks and the wheel become dataset moves.
class GridView : public QTableView {
  public:
    explicit GridView(GridHost* grid) : grid_(grid) {}
    ~GridView() override { grid_->viewDestroyed(); }

    GridHost* host() const { return grid_; }

    bool openEditor(const QModelIndex& index);
    void closeCellEditor(QWidget* editor);
    // New columns give the titles their height only at the view's delayed
    // layout, which would paint the cells once and again below the taller
    // titles; laid out now, the first paint is the only one.
    void layoutNow();

  protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

    void keyPressEvent(QKeyEvent* event) override;

    // Every move goes through the dataset (GridInput::keyPressed); a key left
    // to the view must not move the highlight away from the current record.
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return currentIndex(); }

    static bool startsEditing(const QKeyEvent* event);

    bool focusNextPrevChild(bool next) override;

    // The focus going to the cell editor and back changes how one cell
    // looks; Qt repaints the whole view for it, here that one cell is enough.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // Jumping to a row by its text would move the view's current index
    // behind the dataset's back.
    void keyboardSearch(const QString&) override {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    void wheelEvent(QWheelEvent* event) override;

    bool viewportEvent(QEvent* event) override;

    void changeEvent(QEvent* event) override;

    void updateGeometries() override;

    // Qt's table tells a screen reader of the window's row; the grid tells
    // it of the record's place in the table instead (GridAccessible).
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        QAbstractItemView::currentChanged(current, previous);
    }
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override {
        QAbstractItemView::selectionChanged(selected, deselected);
    }

  private:
    GridHost* grid_;
    bool returningFromEditor_ = false;
};

} // namespace DBGridParts
