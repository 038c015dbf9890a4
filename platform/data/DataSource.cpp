// SPDX-License-Identifier: MIT
#include "DataSource.h"

TDataSource::TDataSource(TComponent* Owner) : TComponent(Owner) {}

TDataSource::~TDataSource() {
    // Either end may go first: the links and the dataset forget this source.
    const QList<TDataLink*> links = links_;
    links_.clear();
    if (TDataSet* dataSet = dataSet_) {
        dataSet_ = nullptr;
        dataSet->RemoveDataSource({}, this);
    }
    for (TDataLink* link : links)
        link->DataSourceGone({});
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    if (TDataSet* old = dataSet_) {
        dataSet_ = nullptr;
        old->RemoveDataSource({}, this);
    }
    dataSet_ = dataSet;
    if (dataSet)
        dataSet->AddDataSource({}, this);
    dataEvent([](TDataLink* link) { link->ActiveChanged(); });
}

bool TDataSource::Edit() {
    TDataSet* dataSet = dataSet_;
    if (!dataSet)
        return false;
    if (autoEdit_ && dataSet->State() == dsBrowse)
        dataSet->Edit();
    return dataSet->State() == dsEdit || dataSet->State() == dsInsert;
}

void TDataSource::AddLink(Badge<TDataLink>, TDataLink* link) {
    if (!links_.contains(link))
        links_.append(link);
    if (TDataSet* dataSet = dataSet_)
        dataSet->LinksChanged(Badge<TDataSource>{});
}

void TDataSource::RemoveLink(Badge<TDataLink>, TDataLink* link) {
    links_.removeAll(link);
    if (TDataSet* dataSet = dataSet_)
        dataSet->LinksChanged(Badge<TDataSource>{});
}

void TDataSource::dataEvent(const std::function<void(TDataLink*)>& event) {
    const QList<TDataLink*> links = links_;
    for (TDataLink* link : links)
        if (links_.contains(link))
            event(link);
}

void TDataSource::DataSetGone(Badge<TDataSet>) {
    dataSet_ = nullptr;
    dataEvent([](TDataLink* link) { link->ActiveChanged(); });
}
