// SPDX-License-Identifier: MIT
#pragma once

#include "Component.h"
#include "DataSet.h"

#include <QPointer>
#include <functional>

// Joins data-aware controls to a dataset. Passes the dataset's
// notifications on to every link, and starts an edit when a control asks
// to and AutoEdit is on.
class TDataSource : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE SetDataSet)
    Q_PROPERTY(bool AutoEdit READ AutoEdit WRITE SetAutoEdit)

  public:
    explicit TDataSource(TComponent* Owner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

    // A control wants to change the current record: in dsBrowse with
    // AutoEdit on this calls DataSet()->Edit(); returns whether the dataset
    // is now in dsEdit or dsInsert.
    bool Edit();

    QList<TDataLink*> Links() const { return links_; }

    // For links: joining and leaving this source.
    void AddLink(Badge<TDataLink>, TDataLink* link);
    void RemoveLink(Badge<TDataLink>, TDataLink* link);
    // For the dataset: passes one notification to every link still attached
    // when its turn comes.
    void DataEvent(Badge<TDataSet>, const std::function<void(TDataLink*)>& event) {
        dataEvent(event);
    }
    // For the dataset: it is going away.
    void DataSetGone(Badge<TDataSet>);

  private:
    void dataEvent(const std::function<void(TDataLink*)>& event);

    QPointer<TDataSet> dataSet_;
    bool autoEdit_ = true;
    QList<TDataLink*> links_;
};
