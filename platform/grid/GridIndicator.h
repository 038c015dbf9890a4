// SPDX-License-Identifier: MIT
#pragma once

#include "GridHost.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace DBGridParts {

// The indicator column, drawn in the vertical header: a triangle at the
// current record, an I-beam while it is edited, a star for a new record.
class GridIndicator : public QHeaderView {
  public:
    GridIndicator(GridHost* grid, QWidget* parent);

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

  private:
    GridHost* grid_;
};

} // namespace DBGridParts
