// SPDX-License-Identifier: MIT
#pragma once

#include "GridHost.h"

#include <QObject>
#include <QPointer>
#include <QScrollBar>

namespace DBGridParts {

// The grid's vertical scroll bar. It stands for the position in the whole
// table (RecNo of RecordCount), not for the rows shown: before the count is
// in, for where the key range puts the record, and before even that, for
// top, middle or bottom. Its actions move the dataset.
class GridScrollBar : public QObject {
  public:
    GridScrollBar(GridHost* grid, QObject* parent);

    // Null once the frame it sits in is gone.
    QScrollBar* bar() const { return bar_; }

    // Shows where the open dataset is now.
    void sync();
    // A record count came in.
    void countChanged();

  private:
    void act(int action);

    GridHost* grid_;
    QPointer<QScrollBar> bar_;
};

} // namespace DBGridParts
