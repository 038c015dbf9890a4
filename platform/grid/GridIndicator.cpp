// SPDX-License-Identifier: MIT
#include "GridIndicator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace DBGridParts {

GridIndicator::GridIndicator(GridHost* grid, QWidget* parent)
    : QHeaderView(Qt::Vertical, parent), grid_(grid) {
    setSectionsClickable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
}

void GridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The base leaves its own clip behind; the mark draws on a clean state.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const int mark =
        model() ? model()->headerData(logicalIndex, Qt::Vertical, IndicatorRole).toInt() : 0;
    if (mark == NoMark)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::ButtonText);
    const QPointF c = QRectF(rect).center();
    const qreal s = std::min(rect.width(), rect.height()) / 2.0 - 1.5;
    switch (mark) {
    case CurrentMark: {
        // It points at the record's cells, which lie to the left of the
        // column in a right-to-left grid.
        const qreal x = isRightToLeft() ? -1 : 1;
        QPainterPath arrow;
        arrow.moveTo(c.x() - x * s * 0.45, c.y() - s * 0.8);
        arrow.lineTo(c.x() + x * s * 0.55, c.y());
        arrow.lineTo(c.x() - x * s * 0.45, c.y() + s * 0.8);
        arrow.closeSubpath();
        painter->fillPath(arrow, ink);
        break;
    }
    case EditMark: {
        painter->setPen(QPen(ink, 1.2));
        const qreal h = s * 0.9;
        const qreal w = s * 0.35;
        painter->drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
        painter->drawLine(QPointF(c.x() - w, c.y() - h), QPointF(c.x() + w, c.y() - h));
        painter->drawLine(QPointF(c.x() - w, c.y() + h), QPointF(c.x() + w, c.y() + h));
        break;
    }
    case InsertMark: {
        painter->setPen(QPen(ink, 1.4));
        const qreal r = s * 0.7;
        for (int i = 0; i < 3; ++i) {
            const qreal a = M_PI / 2 + i * M_PI / 3;
            const QPointF d(r * std::cos(a), r * std::sin(a));
            painter->drawLine(c - d, c + d);
        }
        break;
    }
    default:
        break;
    }
    painter->restore();
}

void GridIndicator::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int row = logicalIndexAt(event->position().toPoint());
        if (row >= 0)
            grid_->rowPressed(row);
    }
    event->accept();
}

} // namespace DBGridParts
