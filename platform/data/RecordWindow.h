// SPDX-License-Identifier: MIT
#pragma once

#include "Record.h"

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace Data {

// The records a dataset holds: consecutive records in the dataset's order,
// the window of those its controls show, at most a page either side of it,
// and the current record inside the window. Records come from a fetch
// callback a page at a time, each page found by the key of the record it
// follows, so a table of any size costs what the window shows.
//
// Record numbers and the record count are known only once reached (the
// first record is number 1) or told (SetRecordCount); -1 until then.
//
// At most one placeholder, the new record being inserted, stands at the
// current position out of key order and counts towards no record number.
class RecordWindow {
  public:
    using Fetcher = std::function<QList<Record>(Data::Fetch how, const Record* anchor,
                                                qint64 offset, int limit)>;

    explicit RecordWindow(Fetcher fetch);

    // Rows the window shows (the largest any control asks for, at least 1).
    void SetWindowSize(int size);
    int WindowSize() const { return windowSize_; }
    // The least a fetch asks for, and what is kept either side of the window.
    int PageSize() const;

    // Forgets every record and what is known of the count.
    void Clear();
    // Replaces the records with a page read `how`: the first or last ones,
    // or the ones at (or, from the end, up to) position `offset`.
    void Reload(Data::Fetch how, qint64 offset);
    // Replaces the records with the page after `anchor`, `skip` records on,
    // whose first record is number `number`.
    void ReloadAfter(const Record& anchor, qint64 skip, qint64 number);
    // Moves the current record by up to `distance` records, fetching as it
    // goes; returns how far it moved. `hitEnd` is set when it stopped at an end.
    int Step(qint64 distance, bool& hitEnd);
    // Keeps the current record inside a full window, fetching what is missing.
    void Normalize();
    // Reads a page at record `number` (from 1), and shows it from there:
    // after the nearest mark before it when there is one, else counting from
    // the nearer end when the count is known.
    void ReloadAt(qint64 number);
    // Marks: keys[i] is the key of record (i + 1) * spacing, as a count found
    // them; a jump reads from the nearest one instead of skipping every
    // record before it. Forgotten when a record is added or removed.
    void SetMarks(qint64 spacing, std::vector<QVariantList> keys);
    void ForgetMarks();
    bool HasMarks() const { return !marks_.empty(); }
    const std::vector<QVariantList>& Marks() const { return marks_; }
    qint64 MarkSpacing() const { return markSpacing_; }
    // Reads a page from the first record whose integer key is `key` or
    // more (else the last page) and shows it from there, unnumbered.
    void ReloadFromKey(qint64 key);
    // The current record (no placeholder) is number `number`.
    void NumberCurrent(qint64 number);
    // Moves to the first (or last) record of what is cached, without a read.
    void ToCachedFirst();
    void ToCachedLast();

    bool Empty() const { return rows_.empty(); }
    // Records held, the window's and those either side of it.
    qsizetype CachedCount() const { return qsizetype(rows_.size()); }
    bool AtStart() const { return atStart_; }
    bool AtEnd() const { return atEnd_; }
    // Both ends are cached: every record is here.
    bool Complete() const { return atStart_ && atEnd_; }

    // The current record (none while empty).
    const Record& Current() const { return rows_[current_]; }
    void SetCurrent(Record record) { rows_[current_] = std::move(record); }
    // The window's rows, as controls see them.
    int BufferCount() const;
    int ActiveBuffer() const;
    const Record& Buffer(int row) const { return rows_[windowStart_ + row]; }
    // Where the window starts in a running numbering (changes by the
    // distance it scrolled).
    qint64 WindowOrigin() const { return origin_ + windowStart_; }
    // The number of the current record, -1 while unknown or on the placeholder.
    qint64 CurrentRecNo() const;
    // The number of the window's row `row`, -1 while unknown or on the placeholder.
    qint64 BufferRecNo(int row) const;
    // Record `number` when it is cached, else null (never the placeholder).
    const Record* Cached(qint64 number) const;
    // Moves to record `number` if it is cached; false if it is not.
    bool MoveToCached(qint64 number, qint64& distance) const;

    qint64 RecordCount() const { return recordCount_; }
    // A count found apart from the records; true when it changed.
    bool SetRecordCount(qint64 count);
    // A record was added (+1) or removed (-1) here; true when the count changed.
    bool AdjustCount(int delta);
    // Takes what the cache now shows into the count and the record numbers
    // (exact when Complete); true when either became known or changed.
    bool Settle();
    // Whether the count or the record numbers changed since last asked.
    bool TakeCountChanged() { return std::exchange(countChanged_, false); }

    // The placeholder: a new, empty record at the current position
    // (`append`: after the last record, read first when not cached).
    void AddPlaceholder(int fieldCount, bool append);
    bool HasPlaceholder() const { return placeholder_; }
    // The placeholder was written: it stays where it is as `stored`.
    void PlaceholderPosted(Record stored);
    // The placeholder goes; the cursor lands where it was before it came.
    void RemovePlaceholder();

    // The current record was deleted: it goes, and the next record (or at
    // the end, the previous one) takes its place.
    void RemoveCurrent();
    // After RemoveCurrent: the record after it, or at the end the one before.
    void ClampCurrent();
    // After RemoveCurrent: what is missing around the new current record is
    // read, by `victim`'s key when nothing is left around it. The fetch may
    // raise; the record is gone either way.
    void RefillAfterRemove(const Record& victim);

    // Every cached record, for keys that a change moved (positions).
    void ForEach(const std::function<void(Record&)>& visit);

  private:
    const Record* anchorForward() const;
    const Record* anchorBackward() const;
    void appendFetched(QList<Record> records, int limit);
    void prependFetched(QList<Record> records, int limit);
    bool fetchForward(int wanted, const Record* anchor = nullptr);
    bool fetchBackward(int wanted, const Record* anchor = nullptr);
    void trim();
    // The rows become a page fetched `how`, the window's start at its
    // first; true when the page came back full.
    bool replaceRows(Data::Fetch how, const Record* anchor, qint64 offset);
    qsizetype postedCount() const;
    qint64 recNoOf(qsizetype index) const;

    Fetcher fetch_;
    int windowSize_ = 1;
    std::deque<Record> rows_;
    qsizetype current_ = -1;
    qsizetype windowStart_ = 0;
    qint64 origin_ = 0;       // position of rows_[0] in a running numbering
    bool atStart_ = false;    // nothing before rows_.front()
    bool atEnd_ = false;      // nothing after rows_.back()
    qint64 frontRecNo_ = -1;  // record number of rows_[0], -1 while unknown
    qint64 recordCount_ = -1; // -1 while unknown
    bool placeholder_ = false;
    bool appending_ = false;
    bool countChanged_ = false;
    std::vector<QVariantList> marks_;
    qint64 markSpacing_ = 0;
};

} // namespace Data
