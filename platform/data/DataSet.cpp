// SPDX-License-Identifier: MIT
#include "DataSet.h"

#include "DataSource.h"
#include "Dispatch.h"
#include "Provider.h"

#include <algorithm>
#include <limits>

namespace {

// NULL is an invalid QVariant. A valid but null QString (or QByteArray)
// would be bound as NULL by the driver, so it becomes the empty value here
// and NULL and the empty string stay apart.
QVariant normalized(const QVariant& value) {
    if (!value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>())
        return {};
    return Data::EmptyNotNull(value);
}

bool integerKey(const QVariant& value) {
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
}

bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // 1 and "1" are different values in a database that keeps both.
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    return a == b;
}

} // namespace

TDataSet::TDataSet(TComponent* Owner)
    : TComponent(Owner),
      window_([this](TFetch how, const TRecord* anchor, qint64 offset, int limit) {
          return InternalFetch(how, anchor, offset, limit);
      }) {}

TDataSet::~TDataSet() {
    // The concrete dataset has closed itself; what is left is to let go of
    // the data sources, which may outlive this dataset.
    const QList<TDataSource*> sources = dataSources_;
    dataSources_.clear();
    fields_.clear();
    window_.Clear();
    for (TDataSource* source : sources) {
        source->DataSetGone({});
    }
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (streamedActive_) {
        streamedActive_ = false;
        SetActive(true);
    }
}

void TDataSet::SetActive(bool value) {
    if (Loading()) {
        streamedActive_ = value;
        return;
    }
    if (value == Active()) {
        if (value && InternalColumnsChanged())
            reopen();
        return;
    }
    if (!value) {
        if (state_ == dsEdit || state_ == dsInsert) {
            UpdateRecord();
            if (modified_)
                Post();
            else
                Cancel();
        }
        finishClose();
        return;
    }
    try {
        InternalOpen();
        state_ = dsBrowse;
        window_.SetWindowSize(windowSize());
        reload(TFetch::First, 0);
    } catch (...) {
        InternalClose();
        resetCache();
        throw;
    }
    bof_ = true;
    eof_ = window_.Empty();
    notifyActiveChanged();
    notifyDataSetChanged();
    startCount();
    notifyCount();
}

void TDataSet::reopen() {
    if (state_ == dsEdit || state_ == dsInsert) {
        UpdateRecord();
        // The user was told why this edit cannot be posted into the old
        // columns, and that opening again shows the new ones.
        if (modified_ && !postStale_)
            Post();
    }
    CloseDiscarding();
    SetActive(true);
}

void TDataSet::ConnectionGone(Badge<TADOConnection>) {
    if (!Active())
        return;
    try {
        Close();
    } catch (...) {
        // What the user typed cannot be kept once its connection is gone; at
        // least they are told what failed.
        ReportException(this);
        CloseDiscarding();
    }
}

void TDataSet::CloseDiscarding() {
    if (!Active())
        return;
    window_.RemovePlaceholder();
    resetEditing();
    state_ = dsBrowse;
    finishClose();
}

void TDataSet::finishClose() {
    if (counting_)
        InternalCancelCount();
    counting_ = false;
    InternalClose();
    resetCache();
    notifyActiveChanged();
}

void TDataSet::resetCache() {
    resetEditing();
    window_.Clear();
    fields_.clear();
    counting_ = false;
    keyRange_.reset();
    keyRangeRead_ = false;
    state_ = dsInactive;
    bof_ = eof_ = true;
}

void TDataSet::ForEachCachedRecord(const std::function<void(TRecord&)>& visit) {
    window_.ForEach(visit);
}

TField* TDataSet::AddField(const QString& name, TFieldType type) {
    fields_.push_back(std::make_unique<TField>(this, FieldCount(), name, type));
    return fields_.back().get();
}

TField* TDataSet::FindField(const QString& name) const {
    for (const auto& field : fields_)
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const {
    if (TField* field = FindField(name))
        return field;
    throw EDatabaseError(QStringLiteral("Field \"%1\" not found").arg(name));
}

void TDataSet::AddDataSource(Badge<TDataSource>, TDataSource* source) {
    if (!dataSources_.contains(source))
        dataSources_.append(source);
    linksChanged();
}

void TDataSet::RemoveDataSource(Badge<TDataSource>, TDataSource* source) {
    dataSources_.removeAll(source);
    linksChanged();
}

void TDataSet::linksChanged() {
    window_.SetWindowSize(windowSize());
    if (!Active())
        return;
    const qint64 before = window_.WindowOrigin();
    const int shown = BufferRecordCount();
    try {
        window_.Normalize();
    } catch (...) {
        // A control resizing cannot take a failed read; it is reported and
        // the window stays as far as it could be filled.
        ReportException(this);
    }
    if (window_.WindowOrigin() != before || BufferRecordCount() != shown)
        notifyDataSetChanged();
    notifyCount();
}

void TDataSet::notifySources(const std::function<void(TDataLink*)>& event) {
    // A handler may detach a data source (or destroy this dataset's peers).
    const QList<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
        if (dataSources_.contains(source))
            source->DataEvent({}, event);
}

void TDataSet::notifyActiveChanged() {
    notify([](TDataLink* link) { link->ActiveChanged(); });
}

void TDataSet::notifyDataSetChanged() {
    notify([](TDataLink* link) { link->DataSetChanged(); });
}

void TDataSet::notifyEditingChanged() {
    notify([](TDataLink* link) { link->EditingChanged(); });
}

void TDataSet::notifyScrolled(int distance) {
    notify([distance](TDataLink* link) { link->DataSetScrolled(distance); });
}

void TDataSet::notifyRecordChanged(TField* field) {
    notify([field](TDataLink* link) { link->RecordChanged(field); });
}

void TDataSet::notifyUpdateData() {
    notify([](TDataLink* link) { link->UpdateData(); });
}

void TDataSet::notifyCount() {
    if (window_.TakeCountChanged())
        notify([](TDataLink* link) { link->RecordCountChanged(); });
}

void TDataSet::checkActive() const {
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"),
                             EDatabaseError::Kind::NotOpen);
}

void TDataSet::checkEditing() const {
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
}

QString TDataSet::ReadOnlyMessage(const QString& reason) {
    const QString message = QStringLiteral("Cannot modify a read-only dataset.");
    return reason.isEmpty() ? message : message + u' ' + reason;
}

void TDataSet::checkCanModify(bool rows) const {
    if (!CanModify() || (rows && !CanInsertDelete()))
        throw EDatabaseError(ReadOnlyMessage(ReadOnlyReason(rows)), EDatabaseError::Kind::ReadOnly);
}

int TDataSet::windowSize() const {
    int size = 1;
    for (const TDataSource* source : dataSources_)
        for (const TDataLink* link : source->Links())
            size = std::max(size, link->BufferCount());
    return size;
}

void TDataSet::reload(TFetch how, qint64 offset) {
    window_.Reload(how, offset);
    settleCount();
}

void TDataSet::settleCount() {
    if (window_.Complete() && counting_) {
        InternalCancelCount();
        counting_ = false;
    }
    window_.Settle();
}

void TDataSet::startCount() {
    if (!Active() || window_.Complete())
        return;
    if (counting_)
        InternalCancelCount();
    counting_ = true;
    InternalStartCount();
}

void TDataSet::RecordCountFound(qint64 count) {
    if (!counting_ || !Active())
        return;
    counting_ = false;
    if (count < 0)
        return; // the count is a hint for scroll bars: the records are unaffected
    window_.SetRecordCount(count);
    settleCount();
    numberFromMarks();
    notifyCount();
}

void TDataSet::numberFromMarks() {
    // A jump made before the count left the records without numbers: the
    // marks the count passed give the current record's in one count of at
    // most a mark's spacing of records.
    if (window_.Empty() || window_.HasPlaceholder() || window_.CurrentRecNo() > 0 ||
        window_.RecordCount() < 0 || !window_.Current().inKeyOrder)
        return;
    const QVariantList key = window_.Current().key;
    if (key.size() != 1 || !integerKey(key.front()))
        return;
    const std::vector<QVariantList>& marks = window_.Marks();
    const qint64 spacing = window_.MarkSpacing();
    if (marks.empty() && window_.RecordCount() > Data::RecordMarks::Spacing)
        return; // counted without marks: the records before it are too many to count here
    const qint64 at = key.front().toLongLong();
    const auto after =
        std::partition_point(marks.begin(), marks.end(), [at](const QVariantList& mark) {
            return !mark.isEmpty() && mark.front().toLongLong() < at;
        });
    const qint64 passed = qint64(after - marks.begin());
    try {
        const qint64 between =
            InternalCountBetween(passed > 0 ? *(after - 1) : QVariantList(), key);
        if (between >= 0)
            window_.NumberCurrent(passed * spacing + between + 1);
    } catch (...) {
        // The records are as they were; only their numbers stay unknown.
        ReportException(this);
    }
}

void TDataSet::RecordMarksFound(qint64 spacing, std::vector<QVariantList> keys) {
    if (!counting_ || !Active())
        return;
    window_.SetMarks(spacing, std::move(keys));
}

const std::optional<std::pair<qint64, qint64>>& TDataSet::keyRange() const {
    if (!keyRangeRead_ && Active()) {
        // A hint for a scroll bar: a read that fails leaves it unknown, and
        // it is tried again when next asked for.
        try {
            keyRange_ = const_cast<TDataSet*>(this)->InternalKeyRange();
            keyRangeRead_ = true;
        } catch (const EDatabaseError&) {
            keyRange_.reset();
        }
    }
    return keyRange_;
}

int TDataSet::EstimatedRecordCount() const {
    if (!Active())
        return 0;
    if (window_.RecordCount() >= 0)
        return RecordCount();
    const auto& range = keyRange();
    if (!range)
        return -1;
    return int(
        std::clamp<qint64>(range->second - range->first + 1, 1, std::numeric_limits<int>::max()));
}

int TDataSet::EstimatedRecNo() const {
    if (const int number = RecNo(); number > 0 || !Active() || state_ == dsInsert)
        return number;
    if (window_.RecordCount() >= 0 || window_.Empty())
        return -1;
    const auto& range = keyRange();
    const QVariantList& key = window_.Current().key;
    if (!range || key.size() != 1 || !integerKey(key.front()))
        return -1;
    return int(
        std::clamp<qint64>(key.front().toLongLong() - range->first + 1, 1, EstimatedRecordCount()));
}

void TDataSet::SetEstimatedRecNo(int number) {
    checkActive();
    const int estimate = EstimatedRecordCount();
    const auto& range = keyRange();
    if (window_.RecordCount() >= 0 || !range) {
        SetRecNo(number);
        return;
    }
    if (number <= 1) {
        First();
        return;
    }
    if (number >= estimate) {
        Last();
        return;
    }
    CheckBrowseMode();
    if (window_.Empty())
        return;
    const qint64 key = std::min(range->first + number - 1, range->second);
    rebuilt([this, key] {
        window_.ReloadFromKey(key);
        settleCount();
        bof_ = eof_ = false;
    });
}

void TDataSet::countChangedHere(int delta) {
    keyRangeRead_ = false;
    if (counting_ && window_.RecordCount() < 0) {
        // The count under way may or may not see this change: start over.
        startCount();
        return;
    }
    window_.AdjustCount(delta);
    if (counting_ || window_.HasMarks()) {
        // The marks after the change have moved by one: find them again,
        // keeping the count adjusted here until the new one comes in.
        window_.ForgetMarks();
        startCount();
    }
}

void TDataSet::First() {
    checkActive();
    CheckBrowseMode();
    rebuilt([this] {
        if (window_.AtStart() && !window_.Empty())
            window_.ToCachedFirst();
        else
            reload(TFetch::First, 0);
        bof_ = true;
        eof_ = window_.Empty();
    });
}

void TDataSet::Last() {
    checkActive();
    CheckBrowseMode();
    rebuilt([this] {
        if (window_.AtEnd() && !window_.Empty()) {
            window_.ToCachedLast();
        } else {
            reload(TFetch::Last, 0);
            if (window_.RecordCount() < 0 && !counting_)
                startCount();
        }
        eof_ = true;
        bof_ = window_.Empty();
    });
}

void TDataSet::rebuilt(const std::function<void()>& change) {
    // A read that fails half way may already have replaced the cache: the
    // links are told either way.
    try {
        change();
    } catch (...) {
        notifyDataSetChanged();
        notifyCount();
        throw;
    }
    notifyDataSetChanged();
    notifyCount();
}

void TDataSet::refillAfterChange() {
    // The change (a delete, a cancelled insert) has happened; a read failing
    // now cannot undo it, so it is reported rather than raised as its failure.
    try {
        window_.Normalize();
        settleCount();
    } catch (...) {
        ReportException(this);
    }
}

int TDataSet::MoveBy(int distance) {
    checkActive();
    CheckBrowseMode();
    if (window_.Empty()) {
        bof_ = eof_ = true;
        return 0;
    }
    if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_))
        return 0;
    bof_ = eof_ = false;
    const qint64 windowBefore = window_.WindowOrigin();
    int moved = 0;
    const auto tell = [&] {
        const qint64 shift = window_.WindowOrigin() - windowBefore;
        if (moved != 0 || shift != 0)
            notifyScrolled(int(shift));
        notifyCount();
    };
    try {
        bool hitEnd = false;
        moved = window_.Step(distance, hitEnd);
        if (hitEnd)
            (distance > 0 ? eof_ : bof_) = true;
        window_.Normalize();
        settleCount();
    } catch (...) {
        // Where a failed read stopped it, the cursor stays; the links hear so.
        tell();
        throw;
    }
    tell();
    return moved;
}

bool TDataSet::IsEmpty() const {
    return window_.Empty();
}

int TDataSet::RecNo() const {
    if (!Active() || state_ == dsInsert)
        return -1;
    return int(window_.CurrentRecNo());
}

void TDataSet::SetRecNo(int number) {
    checkActive();
    CheckBrowseMode();
    if (window_.Empty())
        return;
    number = std::max(number, 1);
    if (window_.RecordCount() >= 0)
        number = int(std::min<qint64>(number, std::max<qint64>(window_.RecordCount(), 1)));
    qint64 distance = 0;
    if (window_.MoveToCached(number, distance)) {
        MoveBy(int(distance));
        return;
    }
    // Far away: read a page there, from the nearest mark the count left
    // before it, else counting from the nearer end.
    rebuilt([this, number] {
        window_.ReloadAt(number);
        settleCount();
        bof_ = eof_ = false;
    });
}

int TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    return int(window_.RecordCount());
}

void TDataSet::resetEditing() {
    editRecord_ = TRecord();
    assigned_.clear();
    modified_ = false;
    postFailed_ = false;
    postStale_ = false;
}

void TDataSet::Edit() {
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    checkCanModify(false);
    if (window_.Empty()) {
        Append();
        return;
    }
    editRecord_ = wholeCurrent();
    assigned_.fill(false, FieldCount());
    modified_ = false;
    state_ = dsEdit;
    notifyEditingChanged();
}

void TDataSet::Insert() {
    startInsert(false);
}

void TDataSet::Append() {
    startInsert(true);
}

void TDataSet::startInsert(bool append) {
    checkActive();
    CheckBrowseMode();
    checkCanModify(true);
    try {
        window_.AddPlaceholder(FieldCount(), append);
    } catch (...) {
        // Reading the last page failed: the window may be another already.
        notifyDataSetChanged();
        throw;
    }
    editRecord_ = window_.Current();
    assigned_.fill(false, FieldCount());
    modified_ = false;
    state_ = dsInsert;
    bof_ = eof_ = false;
    notifyEditingChanged();
    notifyDataSetChanged();
    notifyCount();
}

void TDataSet::Post() {
    checkActive();
    checkEditing();
    UpdateRecord();
    // Said here, before the database says it less clearly.
    for (const auto& field : fields_)
        if (field->Required() && !field->ReadOnly() &&
            !editRecord_.values[field->Index()].isValid())
            throw EDatabaseError(
                QStringLiteral("Field \"%1\" must have a value").arg(field->FieldName()),
                EDatabaseError::Kind::Constraint);
    if (state_ == dsEdit) {
        const TRecord& original = window_.Current();
        QList<int> changed;
        for (int i = 0; i < FieldCount(); ++i)
            if (!sameValue(editRecord_.values[i], original.values[i]))
                changed.append(i);
        if (!changed.isEmpty()) {
            TRecord record = editRecord_;
            try {
                InternalPost(record, &original, changed);
            } catch (const EDatabaseError& error) {
                postFailed_ = true;
                postStale_ = error.ErrorKind() == EDatabaseError::Kind::SchemaChanged;
                throw;
            } catch (...) {
                postFailed_ = true;
                throw;
            }
            if (window_.HasMarks() && record.key != original.key) {
                // The record moved in the order: the marks between may have too.
                window_.ForgetMarks();
                startCount();
            }
            window_.SetCurrent(std::move(record));
        }
    } else {
        QList<int> changed;
        for (int i = 0; i < FieldCount(); ++i)
            if (assigned_[i])
                changed.append(i);
        TRecord record = editRecord_;
        try {
            InternalPost(record, nullptr, changed);
        } catch (const EDatabaseError& error) {
            postStale_ = error.ErrorKind() == EDatabaseError::Kind::SchemaChanged;
            throw;
        }
        window_.PlaceholderPosted(std::move(record));
        state_ = dsBrowse; // the record now counts as posted
        countChangedHere(+1);
    }
    state_ = dsBrowse;
    resetEditing();
    notifyEditingChanged();
    notifyDataSetChanged();
    notifyCount();
}

void TDataSet::Cancel() {
    if (state_ == dsEdit) {
        const bool reread = postFailed_;
        state_ = dsBrowse;
        resetEditing();
        if (reread)
            rereadCurrent();
    } else if (state_ == dsInsert) {
        window_.RemovePlaceholder();
        state_ = dsBrowse;
        resetEditing();
        refillAfterChange();
        bof_ = eof_ = window_.Empty();
    } else {
        return;
    }
    notifyEditingChanged();
    notifyDataSetChanged();
    notifyCount();
}

void TDataSet::rereadCurrent() {
    // The cancel itself has happened; a failed read is reported, not raised.
    bool found = true;
    TRecord record = window_.Current();
    try {
        found = InternalReread(record);
    } catch (...) {
        ReportException(this);
        return;
    }
    if (found) {
        window_.SetCurrent(std::move(record));
        return;
    }
    window_.RemoveCurrent();
    countChangedHere(-1);
    window_.ClampCurrent();
    refillAfterChange();
    bof_ = eof_ = window_.Empty();
}

void TDataSet::Delete() {
    checkActive();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    checkCanModify(true);
    if (window_.Empty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const TRecord victim = window_.Current();
    const bool deletedHere = InternalDelete(victim);
    const bool wasEditing = state_ == dsEdit;
    state_ = dsBrowse;
    resetEditing();
    window_.RemoveCurrent();
    countChangedHere(-1);
    // The record after it takes its place; at the end, the one before.
    try {
        window_.RefillAfterRemove(victim);
    } catch (...) {
        ReportException(this);
    }
    refillAfterChange();
    bof_ = eof_ = window_.Empty();
    if (wasEditing)
        notifyEditingChanged();
    notifyDataSetChanged();
    notifyCount();
    if (!deletedHere)
        throw EDatabaseError(
            QStringLiteral(
                "The record was already deleted by someone else; it is no longer shown."),
            EDatabaseError::Kind::Conflict);
}

void TDataSet::CheckBrowseMode() {
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    UpdateRecord();
    if (modified_)
        Post();
    else
        Cancel();
}

void TDataSet::UpdateRecord() {
    checkEditing();
    notifyUpdateData();
}

bool TDataSet::Modified() const {
    return (state_ == dsEdit || state_ == dsInsert) && modified_;
}

int TDataSet::BufferRecordCount() const {
    return Active() ? window_.BufferCount() : 0;
}

int TDataSet::ActiveBufferRecord() const {
    return Active() ? window_.ActiveBuffer() : 0;
}

QVariant TDataSet::BufferValue(int row, int field) const {
    if (row < 0 || row >= BufferRecordCount() || field < 0 || field >= FieldCount())
        return {};
    if ((state_ == dsEdit || state_ == dsInsert) && row == ActiveBufferRecord())
        return editRecord_.values[field];
    return window_.Buffer(row).values[field];
}

int TDataSet::BufferRecNo(int row) const {
    if (!Active() || row < 0 || row >= BufferRecordCount())
        return -1;
    return int(window_.BufferRecNo(row));
}

QList<QList<QVariant>> TDataSet::ReadRecords(int number, int count) {
    checkActive();
    QList<QList<QVariant>> records;
    if (number < 1 || count < 1)
        return records;
    for (qint64 n = number; records.size() < count; ++n) {
        const TRecord* cached = window_.Cached(n);
        if (!cached)
            break;
        records.append(cached->values);
    }
    if (!records.isEmpty())
        return records;
    // As a jump reads: after the nearest mark the count left, else from the
    // nearer end when the count is known, else from the start.
    QList<TRecord> page;
    qint64 first = number;
    const qint64 spacing = window_.MarkSpacing();
    const qint64 mark =
        spacing > 0 ? std::min<qint64>((number - 1) / spacing, qint64(window_.Marks().size())) : 0;
    const qint64 total = window_.RecordCount();
    if (mark > 0) {
        TRecord anchor;
        anchor.key = window_.Marks()[size_t(mark - 1)];
        page = InternalFetch(TFetch::After, &anchor, number - 1 - mark * spacing, count);
    } else if (total >= 0 && total - number < number - 1) {
        const qint64 last = std::min<qint64>(total, qint64(number) + count - 1);
        page = InternalFetch(TFetch::PositionFromEnd, nullptr, total - last, count);
        first = last - page.size() + 1;
    } else {
        page = InternalFetch(TFetch::Position, nullptr, number - 1, count);
    }
    for (qsizetype i = std::max<qint64>(0, number - first); i < page.size(); ++i)
        records.append(page[i].values);
    return records;
}

QVariant TDataSet::fieldValue(int field) const {
    if (state_ == dsEdit || state_ == dsInsert)
        return editRecord_.values.value(field);
    if (!Active() || window_.Empty())
        return {};
    return wholeCurrent().values.value(field);
}

const TDataSet::TRecord& TDataSet::wholeCurrent() const {
    if (!window_.Current().Complete()) {
        // Reading the value completes the record; the dataset stays as it was.
        // Only the starts take the values read now: every other value stays
        // as the page read it, since a post finds its row by those, and
        // what another writer changed since must still fail it.
        auto* self = const_cast<TDataSet*>(this);
        TRecord record = window_.Current();
        TRecord now = record;
        if (self->InternalReread(now))
            for (int i : record.starts)
                record.values[i] = now.values.value(i);
        record.starts.clear();
        self->window_.SetCurrent(std::move(record));
    }
    return window_.Current();
}

QVariant TDataSet::oldFieldValue(int field) const {
    if (state_ == dsInsert || !Active() || window_.Empty())
        return {};
    return window_.Current().values.value(field);
}

void TDataSet::setFieldValue(int field, const QVariant& value) {
    checkEditing();
    TField* target = Fields(field);
    if (target->ReadOnly())
        throw EDatabaseError(target->ReadOnlyMessage(), EDatabaseError::Kind::ReadOnly);
    editRecord_.values[field] = normalized(value);
    assigned_[field] = true;
    modified_ = true;
    notifyRecordChanged(target);
}
