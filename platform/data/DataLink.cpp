// SPDX-License-Identifier: MIT
#include "DataLink.h"

#include "DataSet.h"
#include "DataSource.h"

#include <algorithm>

TDataLink::~TDataLink() {
    if (dataSource_)
        dataSource_->RemoveLink({}, this);
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == dataSource_)
        return;
    if (dataSource_)
        dataSource_->RemoveLink({}, this);
    dataSource_ = source;
    if (source)
        source->AddLink({}, this);
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return DataSet() && DataSet()->Active();
}

void TDataLink::SetBufferCount(int count) {
    count = std::max(count, 1);
    if (count == bufferCount_)
        return;
    bufferCount_ = count;
    if (TDataSet* dataSet = DataSet())
        dataSet->LinksChanged(Badge<TDataLink>{});
}

int TDataLink::ActiveRecord() const {
    const TDataSet* dataSet = DataSet();
    return dataSet ? dataSet->ActiveBufferRecord() : 0;
}

void TDataLink::DataSourceGone(Badge<TDataSource>) {
    dataSource_ = nullptr;
    ActiveChanged();
}
