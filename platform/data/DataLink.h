// SPDX-License-Identifier: MIT
#pragma once

#include "Badge.h"

class TDataSet;
class TDataSource;
class TField;

// The grid's (and any data-aware control's) view of a dataset, through a
// data source. Subclasses override the notifications they need.
//
// The dataset keeps a window of consecutive records around the current one,
// as many as the largest BufferCount any of its links asks for; a link reads
// the rows of that window with TDataSet::BufferValue. This is what lets a
// grid show a table of any size while only the rows it shows are fetched.
class TDataLink {
  public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    // The data source's dataset, or null.
    TDataSet* DataSet() const;
    // A dataset is linked and open.
    bool Active() const;

    // Rows this link shows at once (at least 1).
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // Index of the current record within the dataset's window of records.
    int ActiveRecord() const;

    // The dataset was opened or closed, or the link moved to another one.
    virtual void ActiveChanged() {}
    // The window's records or the fields changed: show everything again.
    virtual void DataSetChanged() {}
    // The window moved by `distance` rows (positive: towards the end), and
    // the current record may have moved within it.
    virtual void DataSetScrolled(int distance) { (void)distance; }
    // A field of the current record changed (field null: the whole record).
    virtual void RecordChanged(TField* field) { (void)field; }
    // The dataset entered or left dsEdit or dsInsert.
    virtual void EditingChanged() {}
    // About to post, or to close with an edit pending: put any text still in
    // an editor into the fields now.
    virtual void UpdateData() {}
    // The record count or the current record number became known or changed.
    virtual void RecordCountChanged() {}

    // For the data source: it is going away.
    void DataSourceGone(Badge<TDataSource>);

  private:
    TDataSource* dataSource_ = nullptr;
    int bufferCount_ = 1;
};
