// SPDX-License-Identifier: MIT
#include "GridView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

namespace DBGridParts {

bool GridView::openEditor(const QModelIndex& index) {
    return index.isValid() && edit(index, AllEditTriggers, nullptr);
}

void GridView::closeCellEditor(QWidget* editor) {
    returningFromEditor_ = true;
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    returningFromEditor_ = false;
}

void GridView::layoutNow() {
    executeDelayedItemsLayout();
    updateGeometries();
}

bool GridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool opens = index.isValid() && !grid_->cellEditor() && state() != EditingState &&
                       (trigger == AllEditTriggers || (editTriggers() & trigger));
    if (opens && !grid_->beginCellEdit(index.row(), index.column()))
        return false;
    return QTableView::edit(index, trigger, event);
}

void GridView::keyPressEvent(QKeyEvent* event) {
    if (grid_->keyPressed(event, false))
        return;
    // The editor is open but lost the focus: what is typed belongs there.
    // (Not when the editor had it and left the key to its parents.)
    if (QWidget* editor = grid_->cellEditor(); editor && !event->text().isEmpty()) {
        if (editor->hasFocus())
            return;
        editor->setFocus();
        QCoreApplication::sendEvent(editor, event);
        return;
    }
    if (model()->rowCount() == 0 && startsEditing(event) && !grid_->startOnEmpty())
        return;
    QTableView::keyPressEvent(event);
}

bool GridView::startsEditing(const QKeyEvent* event) {
    if (event->key() == Qt::Key_F2)
        return event->modifiers() == Qt::NoModifier;
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return !event->text().isEmpty() && event->text().at(0).isPrint() &&
           !(event->modifiers() & chord);
}

bool GridView::focusNextPrevChild(bool next) {
    // Tab moves between cells while there are cells.
    if (grid_->hasCells()) {
        QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab,
                      next ? Qt::NoModifier : Qt::ShiftModifier);
        if (grid_->keyPressed(&tab, false))
            return true;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void GridView::focusInEvent(QFocusEvent* event) {
    if (!returningFromEditor_)
        return QTableView::focusInEvent(event);
    if (currentIndex().isValid())
        update(currentIndex());
}

void GridView::focusOutEvent(QFocusEvent* event) {
    if (!grid_->cellEditor() || QApplication::focusWidget() != grid_->cellEditor())
        return QTableView::focusOutEvent(event);
    if (currentIndex().isValid())
        update(currentIndex());
}

void GridView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid())
        grid_->cellPressed(index.row(), index.column());
    event->accept();
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid())
        grid_->cellReleased(index.row(), index.column());
    event->accept();
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid())
        grid_->cellDoubleClicked(index.row(), index.column());
    event->accept();
}

void GridView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging would select and move the current index; hovering is harmless.
    if (event->buttons() == Qt::NoButton)
        QTableView::mouseMoveEvent(event);
    else
        event->accept();
}

void GridView::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() != 0 && grid_->hasOpenDataSet()) {
        grid_->wheelTurned(event->angleDelta().y());
        event->accept();
        return;
    }
    QTableView::wheelEvent(event);
}

bool GridView::viewportEvent(QEvent* event) {
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize)
        grid_->fitRows();
    return handled;
}

void GridView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        grid_->updateRowMetrics();
}

void GridView::updateGeometries() {
    QTableView::updateGeometries();
    verticalScrollBar()->setRange(0, 0);
}

} // namespace DBGridParts
