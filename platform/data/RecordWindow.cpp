// SPDX-License-Identifier: MIT
#include "RecordWindow.h"

#include <algorithm>

namespace Data {
namespace {

// Extra records kept on either side of the window, and the least a fetch
// asks for, so that stepping through a table costs one statement per page.
constexpr int kMinPage = 64;

// Records placed out of key order sit where the user put them; a fetch by
// key may meet them again and must not show them twice.
bool alreadyCached(const std::deque<Record>& rows, const QVariantList& key) {
    if (key.isEmpty())
        return false;
    for (const Record& record : rows)
        if (!record.inKeyOrder && record.key == key)
            return true;
    return false;
}

bool anyOutOfOrder(const std::deque<Record>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const Record& record) { return !record.inKeyOrder; });
}

} // namespace

RecordWindow::RecordWindow(Fetcher fetch) : fetch_(std::move(fetch)) {}

void RecordWindow::SetWindowSize(int size) {
    windowSize_ = std::max(size, 1);
}

int RecordWindow::PageSize() const {
    return std::max(windowSize_, kMinPage);
}

void RecordWindow::Clear() {
    rows_.clear();
    current_ = -1;
    windowStart_ = 0;
    origin_ = 0;
    atStart_ = atEnd_ = false;
    frontRecNo_ = -1;
    recordCount_ = -1;
    placeholder_ = false;
    appending_ = false;
    countChanged_ = false;
    ForgetMarks();
}

void RecordWindow::SetMarks(qint64 spacing, std::vector<QVariantList> keys) {
    markSpacing_ = spacing;
    marks_ = std::move(keys);
}

void RecordWindow::ForgetMarks() {
    marks_.clear();
    markSpacing_ = 0;
}

qsizetype RecordWindow::postedCount() const {
    return qsizetype(rows_.size()) - (placeholder_ ? 1 : 0);
}

qint64 RecordWindow::recNoOf(qsizetype index) const {
    if (frontRecNo_ < 1)
        return -1;
    return frontRecNo_ + index - (placeholder_ && current_ < index ? 1 : 0);
}

qint64 RecordWindow::CurrentRecNo() const {
    if (placeholder_ || current_ < 0)
        return -1;
    return recNoOf(current_);
}

qint64 RecordWindow::BufferRecNo(int row) const {
    const qsizetype index = windowStart_ + row;
    if (row < 0 || index >= qsizetype(rows_.size()) || (placeholder_ && index == current_))
        return -1;
    return recNoOf(index);
}

const Record* RecordWindow::Cached(qint64 number) const {
    if (frontRecNo_ < 1 || number < frontRecNo_)
        return nullptr;
    qint64 index = number - frontRecNo_;
    if (placeholder_ && index >= current_)
        ++index;
    return index < qint64(rows_.size()) ? &rows_[size_t(index)] : nullptr;
}

bool RecordWindow::MoveToCached(qint64 number, qint64& distance) const {
    if (frontRecNo_ < 1)
        return false;
    const qint64 index = number - frontRecNo_;
    if (index < 0 || index >= qint64(rows_.size()))
        return false;
    distance = index - current_;
    return true;
}

int RecordWindow::BufferCount() const {
    if (rows_.empty())
        return 0;
    return int(std::min<qsizetype>(windowSize_, qsizetype(rows_.size()) - windowStart_));
}

int RecordWindow::ActiveBuffer() const {
    return current_ < 0 ? 0 : int(current_ - windowStart_);
}

const Record* RecordWindow::anchorForward() const {
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        if (it->inKeyOrder && !it->key.isEmpty())
            return &*it;
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        if (!it->key.isEmpty())
            return &*it;
    return nullptr;
}

const Record* RecordWindow::anchorBackward() const {
    for (const Record& record : rows_)
        if (record.inKeyOrder && !record.key.isEmpty())
            return &record;
    for (const Record& record : rows_)
        if (!record.key.isEmpty())
            return &record;
    return nullptr;
}

void RecordWindow::appendFetched(QList<Record> records, int limit) {
    if (records.size() < limit)
        atEnd_ = true;
    const bool check = anyOutOfOrder(rows_);
    for (Record& record : records)
        if (!check || !alreadyCached(rows_, record.key))
            rows_.push_back(std::move(record));
}

void RecordWindow::prependFetched(QList<Record> records, int limit) {
    if (records.size() < limit)
        atStart_ = true;
    qsizetype added = 0;
    const bool check = anyOutOfOrder(rows_);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (check && alreadyCached(rows_, it->key))
            continue;
        rows_.push_front(std::move(*it));
        ++added;
    }
    current_ += added;
    windowStart_ += added;
    origin_ -= added;
    if (frontRecNo_ > 0)
        frontRecNo_ = std::max<qint64>(1, frontRecNo_ - added);
    if (atStart_)
        frontRecNo_ = 1;
}

bool RecordWindow::fetchForward(int wanted, const Record* anchor) {
    if (atEnd_)
        return false;
    const int limit = std::max(wanted, PageSize());
    if (!anchor)
        anchor = anchorForward();
    const qsizetype before = qsizetype(rows_.size());
    if (anchor) {
        const Record copy = *anchor; // the fetch may move the cache
        appendFetched(fetch_(Data::Fetch::After, &copy, 0, limit), limit);
    } else {
        appendFetched(fetch_(Data::Fetch::First, nullptr, 0, limit), limit);
        atStart_ = true;
        frontRecNo_ = 1;
    }
    return qsizetype(rows_.size()) > before;
}

bool RecordWindow::fetchBackward(int wanted, const Record* anchor) {
    if (atStart_)
        return false;
    const int limit = std::max(wanted, PageSize());
    if (!anchor)
        anchor = anchorBackward();
    const qsizetype before = qsizetype(rows_.size());
    if (anchor) {
        const Record copy = *anchor;
        prependFetched(fetch_(Data::Fetch::Before, &copy, 0, limit), limit);
    } else {
        prependFetched(fetch_(Data::Fetch::Last, nullptr, 0, limit), limit);
        atEnd_ = true;
    }
    return qsizetype(rows_.size()) > before;
}

bool RecordWindow::replaceRows(Data::Fetch how, const Record* anchor, qint64 offset) {
    const int limit = PageSize();
    QList<Record> records = fetch_(how, anchor, offset, limit);
    rows_.clear();
    placeholder_ = false;
    for (Record& record : records)
        rows_.push_back(std::move(record));
    origin_ = 0;
    windowStart_ = 0;
    return records.size() >= limit;
}

void RecordWindow::Reload(Data::Fetch how, qint64 offset) {
    const bool full = replaceRows(how, nullptr, offset);
    switch (how) {
    case Data::Fetch::First:
    case Data::Fetch::Position:
        atStart_ = offset == 0;
        atEnd_ = !full;
        frontRecNo_ = offset + 1;
        current_ = 0;
        break;
    case Data::Fetch::Last:
    case Data::Fetch::PositionFromEnd:
        atEnd_ = offset == 0;
        atStart_ = !full;
        frontRecNo_ = atStart_            ? 1
                      : recordCount_ >= 0 ? recordCount_ - offset - qint64(rows_.size()) + 1
                                          : -1;
        current_ = qsizetype(rows_.size()) - 1;
        windowStart_ = std::max<qsizetype>(0, current_ - windowSize_ + 1);
        break;
    case Data::Fetch::After:
    case Data::Fetch::Before:
        break;
    }
    if (rows_.empty())
        current_ = -1;
    Normalize();
    Settle();
}

void RecordWindow::ReloadAfter(const Record& anchor, qint64 skip, qint64 number) {
    const bool full = replaceRows(Data::Fetch::After, &anchor, skip);
    atStart_ = false;
    atEnd_ = !full;
    frontRecNo_ = number;
    current_ = rows_.empty() ? -1 : 0;
    Normalize();
    Settle();
}

void RecordWindow::ReloadAt(qint64 number) {
    const qint64 mark =
        markSpacing_ > 0 ? std::min<qint64>((number - 1) / markSpacing_, qint64(marks_.size())) : 0;
    if (mark > 0) {
        Record anchor;
        anchor.key = marks_[size_t(mark - 1)];
        ReloadAfter(anchor, number - 1 - mark * markSpacing_, number);
        if (rows_.empty())
            Reload(Data::Fetch::Last, 0);
    } else if (recordCount_ >= 0 && recordCount_ - number < number - 1) {
        Reload(Data::Fetch::PositionFromEnd, recordCount_ - number);
    } else {
        Reload(Data::Fetch::Position, number - 1);
        if (rows_.empty())
            Reload(Data::Fetch::Last, 0);
    }
    windowStart_ = current_ < 0 ? 0 : current_;
    Normalize();
}

void RecordWindow::ReloadFromKey(qint64 key) {
    Record anchor;
    anchor.key = {QVariant(key - 1)};
    ReloadAfter(anchor, 0, -1);
    if (rows_.empty())
        Reload(Data::Fetch::Last, 0);
    windowStart_ = current_ < 0 ? 0 : current_;
    Normalize();
}

void RecordWindow::NumberCurrent(qint64 number) {
    if (placeholder_ || current_ < 0 || number <= current_)
        return;
    frontRecNo_ = number - current_;
    countChanged_ = true;
}

void RecordWindow::ToCachedFirst() {
    current_ = 0;
    windowStart_ = 0;
    Normalize();
}

void RecordWindow::ToCachedLast() {
    current_ = qsizetype(rows_.size()) - 1;
    Normalize();
}

void RecordWindow::Normalize() {
    if (rows_.empty()) {
        current_ = -1;
        windowStart_ = 0;
        return;
    }
    const qsizetype window = windowSize_;
    current_ = std::clamp<qsizetype>(current_, 0, qsizetype(rows_.size()) - 1);
    if (current_ < windowStart_)
        windowStart_ = current_;
    else if (current_ >= windowStart_ + window)
        windowStart_ = current_ - window + 1;
    if (qsizetype(rows_.size()) < windowStart_ + window)
        fetchForward(int(windowStart_ + window - qsizetype(rows_.size())));
    // At the end with room to spare: show more of what comes before.
    const qsizetype missing = windowStart_ + window - qsizetype(rows_.size());
    if (missing > 0) {
        if (windowStart_ < missing)
            fetchBackward(int(missing - windowStart_));
        windowStart_ = std::max<qsizetype>(0, windowStart_ - missing);
    }
    trim();
}

void RecordWindow::trim() {
    const qsizetype keep = PageSize();
    if (windowStart_ > keep) {
        const qsizetype drop = windowStart_ - keep;
        rows_.erase(rows_.begin(), rows_.begin() + drop);
        windowStart_ -= drop;
        current_ -= drop;
        origin_ += drop;
        if (frontRecNo_ > 0)
            frontRecNo_ += drop;
        atStart_ = false;
    }
    const qsizetype end = windowStart_ + windowSize_ + keep;
    if (qsizetype(rows_.size()) > end) {
        rows_.erase(rows_.begin() + end, rows_.end());
        atEnd_ = false;
    }
}

int RecordWindow::Step(qint64 remaining, bool& hitEnd) {
    hitEnd = false;
    const qsizetype window = windowSize_;
    int moved = 0;
    // Step through what is cached, fetching a page whenever the cursor is at
    // the edge, and trimming as it goes so that memory stays bounded.
    while (remaining > 0) {
        const qsizetype available = qsizetype(rows_.size()) - 1 - current_;
        if (available == 0) {
            if (!fetchForward(int(std::min<qint64>(remaining, 10 * PageSize())))) {
                hitEnd = true;
                break;
            }
            continue;
        }
        const qsizetype step = std::min<qint64>(available, remaining);
        current_ += step;
        moved += int(step);
        remaining -= step;
        if (current_ >= windowStart_ + window)
            windowStart_ = current_ - window + 1;
        trim();
    }
    while (remaining < 0) {
        if (current_ == 0) {
            if (!fetchBackward(int(std::min<qint64>(-remaining, 10 * PageSize())))) {
                hitEnd = true;
                break;
            }
            continue;
        }
        const qsizetype step = std::min<qint64>(current_, -remaining);
        current_ -= step;
        moved -= int(step);
        remaining += step;
        if (current_ < windowStart_)
            windowStart_ = current_;
        trim();
    }
    return moved;
}

bool RecordWindow::SetRecordCount(qint64 count) {
    if (count == recordCount_)
        return false;
    recordCount_ = count;
    countChanged_ = true;
    return true;
}

bool RecordWindow::AdjustCount(int delta) {
    if (recordCount_ < 0)
        return false;
    recordCount_ = std::max<qint64>(0, recordCount_ + delta);
    countChanged_ = true;
    return true;
}

bool RecordWindow::Settle() {
    bool changed = false;
    if (Complete())
        changed = SetRecordCount(postedCount());
    if (atStart_)
        frontRecNo_ = 1;
    if (frontRecNo_ < 1 && atEnd_ && recordCount_ >= 0) {
        frontRecNo_ = std::max<qint64>(1, recordCount_ - postedCount() + 1);
        changed = countChanged_ = true;
    }
    return changed;
}

void RecordWindow::AddPlaceholder(int fieldCount, bool append) {
    if (append && !atEnd_)
        Reload(Data::Fetch::Last, 0);
    Record placeholder;
    placeholder.values = QList<QVariant>(fieldCount);
    placeholder.inKeyOrder = false;
    if (append) {
        rows_.push_back(std::move(placeholder));
        current_ = qsizetype(rows_.size()) - 1;
    } else {
        const qsizetype at = rows_.empty() ? 0 : current_;
        rows_.insert(rows_.begin() + at, std::move(placeholder));
        current_ = at;
    }
    placeholder_ = true;
    appending_ = append;
    if (append)
        Normalize();
    else
        trim();
}

void RecordWindow::PlaceholderPosted(Record stored) {
    stored.inKeyOrder = false;
    rows_[current_] = std::move(stored);
    placeholder_ = false;
}

void RecordWindow::RemovePlaceholder() {
    if (!placeholder_)
        return;
    const qsizetype at = current_;
    rows_.erase(rows_.begin() + at);
    placeholder_ = false;
    current_ = appending_ ? at - 1 : at;
    if (rows_.empty())
        current_ = -1;
}

void RecordWindow::RemoveCurrent() {
    rows_.erase(rows_.begin() + current_);
}

void RecordWindow::ClampCurrent() {
    current_ = std::min<qsizetype>(current_, qsizetype(rows_.size()) - 1);
}

void RecordWindow::RefillAfterRemove(const Record& victim) {
    const auto clamp = [this] { ClampCurrent(); };
    try {
        if (current_ >= qsizetype(rows_.size()))
            fetchForward(1, rows_.empty() ? &victim : nullptr);
        if (rows_.empty())
            fetchBackward(1, &victim);
    } catch (...) {
        clamp();
        throw;
    }
    clamp();
}

void RecordWindow::ForEach(const std::function<void(Record&)>& visit) {
    for (Record& record : rows_)
        visit(record);
}

} // namespace Data
