// SPDX-License-Identifier: MIT
#pragma once

#include "DataLink.h"
#include "GridHost.h"

namespace DBGridParts {

// The grid's ears on the dataset.
class GridLink : public TDataLink {
  public:
    explicit GridLink(GridHost* grid) : grid_(grid) {}

    void ActiveChanged() override { grid_->activeChanged(); }
    void DataSetChanged() override { grid_->dataSetChanged(); }
    void DataSetScrolled(int distance) override { grid_->dataSetScrolled(distance); }
    void RecordChanged(TField* field) override { grid_->recordChanged(field); }
    void EditingChanged() override { grid_->editingChanged(); }
    void UpdateData() override { grid_->updateData(); }
    void RecordCountChanged() override { grid_->recordCountChanged(); }

  private:
    GridHost* grid_;
};

} // namespace DBGridParts
