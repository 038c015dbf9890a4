// SPDX-License-Identifier: MIT
#pragma once

#include "Badge.h"
#include "Component.h"
#include "DataLink.h"
#include "Exception.h"
#include "Field.h"
#include "Record.h"
#include "RecordWindow.h"

#include <QList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TADOConnection;
class TDataSource;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// A cursor over records with the editing state machine data-aware controls
// rely on: inactive, browse, edit, insert.
//
// Moving the cursor in dsEdit or dsInsert first posts the record when it was
// modified, and cancels it otherwise (so a new record left unchanged is
// discarded). A post that fails raises and leaves the state and every value
// the user set as they were; Cancel restores what was read.
class TDataSet : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)

  public:
    explicit TDataSet(TComponent* Owner);
    ~TDataSet() override;

    bool Active() const { return state_ != dsInactive; }
    // True while open does nothing, unless another program changed the
    // columns the fields were made from: then it opens again with the new
    // ones (posting an edit first, as Close does; an edit whose post already
    // failed for that reason is let go). A failed open leaves it closed and
    // raises.
    // While the form reader reads the dataset, the value waits for Loaded.
    void SetActive(bool value);
    void Loaded() override;
    void Open() { SetActive(true); }
    // Closing with an edit pending takes the controls' text in and posts the
    // record when it was modified; if that fails, it raises and stays open.
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    int FieldCount() const { return int(fields_.size()); }
    TField* Fields(int index) const { return fields_.at(index).get(); }
    TField* FindField(const QString& name) const;
    // Raises EDatabaseError when there is no such field.
    TField* FieldByName(const QString& name) const;

    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Returns how many records it moved (less at either end).
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const;
    // The current record's number from 1, or -1 while it is not known yet
    // (after Last on a large table, until the count is in).
    int RecNo() const;
    // Moves to record `number` (from 1).
    void SetRecNo(int number);
    // -1 while not known; links hear RecordCountChanged when it is.
    int RecordCount() const;
    // What a scroll bar stands for before the count is in: RecordCount, or
    // while it is not known an estimate from the range of a table's integer
    // key (-1: none); RecNo, or while it is not known the current record's
    // place in that range (-1: none).
    int EstimatedRecordCount() const;
    int EstimatedRecNo() const;
    // Moves to record `number` of EstimatedRecordCount: SetRecNo once the
    // count is in; before it, to the first record that many keys into the
    // key range, without counting up to it. Its number comes with the count.
    void SetEstimatedRecNo(int number);

    void Edit();
    // A new record before the current one.
    void Insert();
    // A new record after the last one.
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // In dsEdit or dsInsert: takes the controls' text in (UpdateData), then
    // posts when modified and cancels otherwise.
    void CheckBrowseMode();
    // Asks the links to put pending editor text into the fields.
    void UpdateRecord();
    // The record being edited has values the user set.
    bool Modified() const;
    // False for read-only data (a view, a file opened read-only): Edit,
    // Insert, Append and Delete raise "Cannot modify a read-only dataset.".
    virtual bool CanModify() const { return true; }
    // False where records can be changed but not added or deleted: Insert,
    // Append and Delete raise the read-only message.
    virtual bool CanInsertDelete() const { return CanModify(); }
    // Why Edit (`rows` false) or Insert and Delete (`rows` true) are
    // refused, for the message; empty when no reason is given.
    virtual QString ReadOnlyReason(bool rows) const {
        (void)rows;
        return {};
    }
    // "Cannot modify a read-only dataset.", followed by the reason if any.
    static QString ReadOnlyMessage(const QString& reason);

    // The window of records around the current one (see TDataLink). A row
    // other than the current one may hold only the start of a long text
    // (its first 1,025 characters): as much as a row on screen shows.
    int BufferRecordCount() const;
    int ActiveBufferRecord() const;
    QVariant BufferValue(int row, int field) const;
    // The number of the window's row `row`, -1 while not known or for a new record.
    int BufferRecNo(int row) const;
    // Up to `count` records from number `number` on, as a page holds them,
    // without moving the current record or the window: from the cache when
    // it holds the first, else read. Raises when the read fails.
    QList<QList<QVariant>> ReadRecords(int number, int count);

    // The connection this dataset reads through is going away: an edit is
    // posted, and when that fails it is reported and discarded, since it
    // cannot be kept without the connection. A subclass forgets the
    // connection too.
    virtual void ConnectionGone(Badge<TADOConnection>);

  protected:
    using TRecord = Data::Record;
    using TFetch = Data::Fetch;

    // What a concrete dataset supplies; the state machine, the window and the
    // notifications live here. A concrete dataset closes itself in its own
    // destructor (InternalClose cannot be reached from this one).
    //
    // InternalOpen defines the fields (AddField) and may raise; InternalClose
    // releases everything and never raises.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    // Up to `limit` records, always in the dataset's order (ascending).
    virtual QList<TRecord> InternalFetch(TFetch how, const TRecord* anchor, qint64 offset,
                                         int limit) = 0;
    // Writes `record`: an update of `original` changing the fields `changed`,
    // or an insert (original null) of the fields `changed`. On success the
    // record holds what the database stored; on failure it raises and the
    // database is unchanged.
    virtual void InternalPost(TRecord& record, const TRecord* original,
                              const QList<int>& changed) = 0;
    // False when the row was gone already (another writer deleted it):
    // nothing was deleted, and the record goes from view all the same.
    virtual bool InternalDelete(const TRecord& record) = 0;
    // Starts finding the record count; the result comes through
    // RecordCountFound on this object's thread. The default counts nothing.
    virtual void InternalStartCount() {}
    virtual void InternalCancelCount() {}
    // The columns the fields were made from are no longer the data's. The
    // default: they never change.
    virtual bool InternalColumnsChanged() { return false; }
    // Reads `record` again from the database into itself, found by its key;
    // false when the row is gone. The default keeps it as it is.
    virtual bool InternalReread(TRecord& record) {
        (void)record;
        return true;
    }
    // For a table paged by one integer key: its least and greatest key, and
    // the records whose key lies strictly between two (`after` empty: from
    // the first record; -1: not such a table). The defaults know none.
    virtual std::optional<std::pair<qint64, qint64>> InternalKeyRange() { return {}; }
    virtual qint64 InternalCountBetween(const QVariantList& after, const QVariantList& before) {
        (void)after;
        (void)before;
        return -1;
    }

    TField* AddField(const QString& name, TFieldType type);
    // A count from InternalStartCount (negative: it could not be found).
    void RecordCountFound(qint64 count);
    // What the count passed on its way (before RecordCountFound): the keys
    // of records spacing, 2 * spacing, ... in order, for jumps that read
    // from the nearest of them instead of skipping every record before it.
    void RecordMarksFound(qint64 spacing, std::vector<QVariantList> keys);
    // Closes without posting: what is left when a post on the way out failed.
    void CloseDiscarding();
    // Every record in the cache, for keys that a change moved (positions).
    void ForEachCachedRecord(const std::function<void(TRecord&)>& visit);

  public:
    // For the data sources and links of this dataset: a source joins or
    // leaves, a link's BufferCount changed.
    void AddDataSource(Badge<TDataSource>, TDataSource* source);
    void RemoveDataSource(Badge<TDataSource>, TDataSource* source);
    void LinksChanged(Badge<TDataSource>) { linksChanged(); }
    void LinksChanged(Badge<TDataLink>) { linksChanged(); }
    // For the fields: the current record's values, and the edit's.
    QVariant FieldValue(Badge<TField>, int field) const { return fieldValue(field); }
    QVariant OldFieldValue(Badge<TField>, int field) const { return oldFieldValue(field); }
    void SetFieldValue(Badge<TField>, int field, const QVariant& value) {
        setFieldValue(field, value);
    }
    void CheckEditing(Badge<TField>) const { checkEditing(); }

  private:
    void linksChanged();

    // What the links hear. Without a data source (a dataset driven from
    // code) there is no one to tell, and nothing is built to tell them.
    template <typename Event> void notify(const Event& event) {
        if (!dataSources_.isEmpty())
            notifySources(event);
    }
    void notifySources(const std::function<void(TDataLink*)>& event);
    void notifyActiveChanged();
    void notifyDataSetChanged();
    void notifyEditingChanged();
    void notifyScrolled(int distance);
    void notifyRecordChanged(TField* field);
    void notifyUpdateData();
    void notifyCount();
    void checkActive() const;
    void checkEditing() const;
    void checkCanModify(bool rows) const;
    int windowSize() const;
    void reload(TFetch how, qint64 offset);
    void rebuilt(const std::function<void()>& change);
    void refillAfterChange();
    void settleCount();
    void startCount();
    void countChangedHere(int delta);
    // Read once per open, when first asked for.
    const std::optional<std::pair<qint64, qint64>>& keyRange() const;
    void numberFromMarks();
    void startInsert(bool append);
    void resetEditing();
    void rereadCurrent();
    void reopen();
    void finishClose();
    void resetCache();
    QVariant fieldValue(int field) const;
    // The current record, read whole first where a page held only the start
    // of a long text.
    const TRecord& wholeCurrent() const;
    QVariant oldFieldValue(int field) const;
    void setFieldValue(int field, const QVariant& value);

    TDataSetState state_ = dsInactive;
    std::vector<std::unique_ptr<TField>> fields_;
    QList<TDataSource*> dataSources_;
    bool bof_ = true;
    bool eof_ = true;
    Data::RecordWindow window_;
    bool counting_ = false;
    mutable std::optional<std::pair<qint64, qint64>> keyRange_;
    mutable bool keyRangeRead_ = false;

    // The record being edited or inserted.
    TRecord editRecord_;
    QList<bool> assigned_;
    bool modified_ = false;
    bool streamedActive_ = false; // a stored Active, applied by Loaded
    // A post of this edit failed: what the file holds may differ from the
    // cache (another writer), so cancelling reads the row again.
    bool postFailed_ = false;
    // ... because the columns changed under it: it can never be posted.
    bool postStale_ = false;
};
