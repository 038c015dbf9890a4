/*
 * Presents a table as a cursor over a small cache of records, fetched in pages through the
 * Internal... methods of a concrete dataset. rows_ is the cached stretch, current_ the cursor and
 * windowStart_ the first row shown by the linked controls. Movement shifts the cursor, fetches at
 * the edges and trims what lies far from the window. Edits go to editRecord_, and Post hands them
 * to InternalPost before the cache takes them over. After a change the data links are told through
 * notify, and record count changes are saved up in countNotifyPending_ until notifyCount.
 */
#include "DataSet.h"

#include "DataAccess.h"
#include "DataSource.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace {

// Extra records kept on either side of the window, and the least a fetch
// asks for, so that stepping through a table costs one statement per page.
constexpr int kMinPage = 64;

// NULL is an invalid QVariant. A valid but null QString (or QByteArray)
// would be bound as NULL by the driver, so it becomes the empty value here
// and NULL and the empty string stay apart.
QVariant normalized(const QVariant& value) {
    if (!value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>())
        return {};
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QVariant(QStringLiteral(""));
    // One byte chopped off again leaves an array of length zero that is not null.
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull())
        return QVariant(QByteArray(1, '\0').chopped(1));
    return value;
}

// Decides in Post which columns an edit has changed. Two NULLs are equal, and NULL differs from an
// empty string.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // 1 and "1" are different values in a database that keeps both.
    if (a.typeId() != b.typeId())
        return false;
    // A plain comparison of the doubles, so even the smallest difference counts as a change.
    if (a.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    return a == b;
}

// Keeps messages short: a text of 75 characters shows its first 60, then the dots and "(75
// characters)".
QString quotedForMessage(const QString& text) {
    constexpr int kLongest = 60;
    if (text.size() <= kLongest)
        return u'"' + text + u'"';
    return u'"' + text.left(kLongest) + QStringLiteral("...\" (%1 characters)").arg(text.size());
}

EDatabaseError invalidValue(const QString& text, const QString& kind, const TField& field) {
    return EDatabaseError(QStringLiteral("%1 is not a valid %2 value for field \"%3\"")
                              .arg(quotedForMessage(text), kind, field.FieldName()));
}

// The C locale is tried first, so plain digits mean the same for every user, and the user's own
// notation is accepted only when that fails. The error message quotes the text as typed, not the
// trimmed one.
QVariant toInteger(const QString& text, const TField& field) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    qlonglong value = QLocale::c().toLongLong(trimmed, &ok);
    if (!ok)
        value = QLocale().toLongLong(trimmed, &ok);
    if (!ok)
        throw invalidValue(text, QStringLiteral("integer"), field);
    return QVariant(value);
}

QVariant toFloat(const QString& text, const TField& field) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    // In this order 1.5 is one and a half under any locale, while 1234,56 fails here and is left
    // to a locale with a decimal comma.
    double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale().toDouble(trimmed, &ok);
    // SQLite stores no infinities or NaN as numbers.
    if (!ok || !std::isfinite(value))
        throw invalidValue(text, QStringLiteral("floating-point"), field);
    return QVariant(value);
}

// Truth values are kept as the integers 1 and 0, which DisplayText turns into True and False.
// Those words are accepted here in any case, so a displayed value can be typed back.
QVariant toBoolean(const QString& text, const TField& field) {
    const QString word = text.trimmed().toLower();
    if (word == u"true" || word == u"yes" || word == u"1")
        return QVariant(qlonglong(1));
    if (word == u"false" || word == u"no" || word == u"0")
        return QVariant(qlonglong(0));
    throw invalidValue(text, QStringLiteral("boolean"), field);
}

// Dates are kept as ISO 8601 text, the form SQLite's date functions read.
QVariant toDate(const QString& text, const TField& field) {
    const QString trimmed = text.trimmed();
    // ISO is tried before the local short form, so the text stored by this function reads back the
    // same under every locale.
    QDate date = QDate::fromString(trimmed, Qt::ISODate);
    if (!date.isValid())
        date = QLocale().toDate(trimmed, QLocale::ShortFormat);
    if (!date.isValid())
        throw invalidValue(text, QStringLiteral("date"), field);
    return QVariant(date.toString(Qt::ISODate));
}

QVariant toDateTime(const QString& text, const TField& field) {
    const QString trimmed = text.trimmed();
    QDateTime value;
    // Each format has to match the whole text. A date alone is accepted and gives midnight.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm",
                               "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd"}) {
        value = QDateTime::fromString(trimmed, QLatin1String(format));
        if (value.isValid())
            break;
    }
    if (!value.isValid())
        value = QLocale().toDateTime(trimmed, QLocale::ShortFormat);
    if (!value.isValid())
        throw invalidValue(text, QStringLiteral("date and time"), field);
    // Milliseconds are written only when there are some: a time typed as 14:30 is stored as
    // 14:30:00, and 14:30:00.250 keeps its fraction.
    const bool withMilliseconds = value.time().msec() != 0;
    return QVariant(
        value.toString(withMilliseconds ? "yyyy-MM-dd HH:mm:ss.zzz" : "yyyy-MM-dd HH:mm:ss"));
}

// Typed into a column that keeps any kind of value: text that reads as a
// number is that number, as SQLite's numeric affinity would make it;
// anything else stays the text it is.
QVariant toAnyValue(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    const qlonglong integer = QLocale::c().toLongLong(trimmed, &ok);
    if (ok)
        return QVariant(integer);
    const double real = QLocale::c().toDouble(trimmed, &ok);
    if (ok && std::isfinite(real))
        return QVariant(real);
    return QVariant(text);
}

// Positional notation with the fewest digits that read back as the same
// double; an exponent only below 1e-6 or from 1e21 on, where positional
// form would be a long run of zeros.
QString numberText(double value) {
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    return QString::number(value, exponent ? 'g' : 'f', QLocale::FloatingPointShortest);
}

QString bytesAsText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The variable has to be a QString: the decoder returns a lazy result, and hasError means
    // something only once the conversion has taken place.
    QString text = decoder(bytes);
    return decoder.hasError() ? QStringLiteral("(BLOB)") : text;
}

} // namespace

// ---------------------------------------------------------------- TField

TField::TField(TDataSet* dataSet, int index, QString name, TFieldType type)
    : dataSet_(dataSet), index_(index), name_(std::move(name)), type_(type) {}

// A field stores no value of its own. It asks the dataset by column index, so the same TField
// follows the cursor and the edit record.
QVariant TField::Value() const {
    return dataSet_->fieldValue(index_);
}

QVariant TField::OldValue() const {
    return dataSet_->oldFieldValue(index_);
}

QString TField::AsString() const {
    return DisplayText(Value());
}

// Takes the value as an argument so that rows other than the current one can be shown in this
// field's format. NULL gives an empty string, as an empty text value does.
QString TField::DisplayText(const QVariant& value) const {
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return bytesAsText(value.toByteArray());
    case QMetaType::Double:
        return numberText(value.toDouble());
    case QMetaType::LongLong:
    case QMetaType::Int:
        // Only integers are shown as truth values; a text stored in a boolean column appears as it
        // is.
        if (type_ == ftBoolean)
            return value.toLongLong() != 0 ? QStringLiteral("True") : QStringLiteral("False");
        break;
    default:
        break;
    }
    return value.toString();
}

void TField::SetValue(const QVariant& value) {
    dataSet_->setFieldValue(index_, value);
}

// Converts typed text by field type and hands it to SetValue. A conversion that fails throws
// before anything is assigned, so the edit record keeps its former value.
void TField::SetAsString(const QString& text) {
    // Checked before parsing, so that a dataset not in edit mode is reported as such and not as a
    // bad value.
    dataSet_->checkEditing();
    // Empty text means NULL for every type, strings included. Storing an empty string takes
    // SetValue.
    if (text.isEmpty()) {
        SetValue(QVariant());
        return;
    }
    switch (type_) {
    case ftInteger:
    case ftLargeint:
        SetValue(toInteger(text, *this));
        break;
    case ftFloat:
        SetValue(toFloat(text, *this));
        break;
    case ftBoolean:
        SetValue(toBoolean(text, *this));
        break;
    case ftDate:
        SetValue(toDate(text, *this));
        break;
    case ftDateTime:
        SetValue(toDateTime(text, *this));
        break;
    case ftBlob:
        SetValue(text.toUtf8());
        break;
    case ftVariant:
        SetValue(toAnyValue(text));
        break;
    case ftUnknown:
    case ftString:
    case ftMemo:
        SetValue(text);
        break;
    }
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
    if (dataSource_)
        dataSource_->RemoveLink(this);
}

// Leaves the old source before joining the new one, so the link is listed with one source at a
// time. ActiveChanged is called even when the new source is null, so the control can clear itself.
void TDataLink::SetDataSource(TDataSource* source) {
    if (source == dataSource_)
        return;
    if (dataSource_)
        dataSource_->RemoveLink(this);
    dataSource_ = source;
    if (source)
        source->AddLink(this);
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return DataSet() && DataSet()->Active();
}

// A link shows at least one row. A new count may change the dataset's window, so the dataset
// refits it at once and may read records to do so.
void TDataLink::SetBufferCount(int count) {
    count = std::max(count, 1);
    if (count == bufferCount_)
        return;
    bufferCount_ = count;
    if (TDataSet* dataSet = DataSet())
        dataSet->LinksChanged();
}

// The cursor's row counted from the top of the window, 0 when there is no dataset.
int TDataLink::ActiveRecord() const {
    const TDataSet* dataSet = DataSet();
    return dataSet ? dataSet->ActiveBufferRecord() : 0;
}

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet(TComponent* Owner) : TComponent(Owner) {}

TDataSet::~TDataSet() {
    // The concrete dataset has closed itself; what is left is to let go of
    // the data sources, which may outlive this dataset.
    const QList<TDataSource*> sources = dataSources_;
    dataSources_.clear();
    fields_.clear();
    rows_.clear();
    for (TDataSource* source : sources) {
        // Cut before the event, so links asking for their dataset already get null and do not call
        // into a half-destroyed object.
        source->dataSet_ = nullptr;
        source->DataEvent([](TDataLink* link) { link->ActiveChanged(); });
    }
}

// Carries out an activation that SetActive put off while the component was being loaded.
void TDataSet::Loaded() {
    TComponent::Loaded();
    if (streamedActive_) {
        streamedActive_ = false;
        SetActive(true);
    }
}

// Closing saves a pending edit first. If that Post throws, the dataset stays open and in edit
// mode, so the input is not lost. Opening reads the first page before the links hear of it.
void TDataSet::SetActive(bool value) {
    if (Loading()) {
        streamedActive_ = value;
        return;
    }
    if (value == Active())
        return;
    if (!value) {
        if (state_ == dsEdit || state_ == dsInsert) {
            // Controls may still hold text they have not handed over, and modified_ can be trusted
            // only after they have done so.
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
        // Set before the read, because Active() and the notifications depend on the state; the
        // handler below takes it back if the read fails.
        state_ = dsBrowse;
        reload(TFetch::First, 0);
    } catch (...) {
        InternalClose();
        resetCache();
        throw;
    }
    bof_ = true;
    eof_ = rows_.empty();
    notify([](TDataLink* link) { link->ActiveChanged(); });
    notify([](TDataLink* link) { link->DataSetChanged(); });
    // Started after the links have been told, so the first page does not wait for the count.
    startCount();
    notifyCount();
}

// Closes without posting. The placeholder of an insert is erased while current_ still points to
// it, and the later steps then see an ordinary browsing dataset.
void TDataSet::CloseDiscarding() {
    if (!Active())
        return;
    if (state_ == dsInsert)
        rows_.erase(rows_.begin() + current_);
    resetEditing();
    state_ = dsBrowse;
    finishClose();
}

void TDataSet::finishClose() {
    // The count is stopped before InternalClose takes away what it may depend on.
    if (counting_)
        InternalCancelCount();
    counting_ = false;
    InternalClose();
    resetCache();
    notify([](TDataLink* link) { link->ActiveChanged(); });
}

// Returns every cache field to its closed state. -1 in frontRecNo_ and recordCount_ means unknown,
// not empty.
void TDataSet::resetCache() {
    resetEditing();
    rows_.clear();
    fields_.clear();
    current_ = -1;
    windowStart_ = 0;
    origin_ = 0;
    atStart_ = atEnd_ = false;
    frontRecNo_ = -1;
    recordCount_ = -1;
    counting_ = false;
    countNotifyPending_ = false;
    state_ = dsInactive;
    bof_ = eof_ = true;
}

void TDataSet::ForEachCachedRecord(const std::function<void(TRecord&)>& visit) {
    for (TRecord& record : rows_)
        visit(record);
}

TField* TDataSet::AddField(const QString& name, TFieldType type) {
    // The index is the number of fields so far, and record values are addressed by it. Fields must
    // therefore be added in the order of the columns fetched.
    fields_.push_back(std::make_unique<TField>(this, FieldCount(), name, type));
    return fields_.back().get();
}

// Ignores case, and with duplicate names the first one added wins.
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

// ------------------------------------------------------------ notifications

void TDataSet::AddDataSource(TDataSource* source) {
    if (!dataSources_.contains(source))
        dataSources_.append(source);
    LinksChanged();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    dataSources_.removeAll(source);
    LinksChanged();
}

void TDataSet::LinksChanged() {
    if (!Active())
        return;
    // origin_ plus windowStart_ names the window's place independently of the cache. Putting 64
    // rows in front adds 64 to windowStart_ and takes 64 from origin_, so the sum moves only when
    // the window does.
    const qint64 before = origin_ + windowStart_;
    const int shown = BufferRecordCount();
    try {
        normalizeWindow();
    } catch (...) {
        // A control resizing cannot take a failed read; it is reported and
        // the window stays as far as it could be filled.
        DataAccess::ReportCurrentException(this);
    }
    if (origin_ + windowStart_ != before || BufferRecordCount() != shown)
        notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

// Works on a copy of the list and checks each source against the live one, so a source detached by
// an earlier handler is passed over.
void TDataSet::notify(const std::function<void(TDataLink*)>& event) {
    // A handler may detach a data source (or destroy this dataset's peers).
    const QList<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
        if (dataSources_.contains(source))
            source->DataEvent(event);
}

void TDataSet::notifyCount() {
    if (!countNotifyPending_)
        return;
    // Cleared before the links are told, so a handler that comes back here does not repeat the
    // event.
    countNotifyPending_ = false;
    notify([](TDataLink* link) { link->RecordCountChanged(); });
}

void TDataSet::checkActive() const {
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::checkEditing() const {
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
}

void TDataSet::checkCanModify() const {
    if (!CanModify())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset."));
}

// ------------------------------------------------------------ the window

int TDataSet::windowSize() const {
    int size = 1;
    for (const TDataSource* source : dataSources_)
        for (const TDataLink* link : source->Links())
            size = std::max(size, link->BufferCount());
    return size;
}

int TDataSet::pageSize() const {
    return std::max(windowSize(), kMinPage);
}

// Index of the empty row that stands for a record being inserted, or -1. It sits in rows_ like the
// others but is not in the database yet.
qsizetype TDataSet::placeholderIndex() const {
    return state_ == dsInsert ? current_ : -1;
}

qsizetype TDataSet::postedCount() const {
    return qsizetype(rows_.size()) - (placeholderIndex() >= 0 ? 1 : 0);
}

// Counts from the number of the first cached record and leaves out a placeholder before `index`.
// With frontRecNo_ 101 and the placeholder at index 3, index 5 is record 105. Returns -1 while the
// front number is unknown.
qint64 TDataSet::recNoOf(qsizetype index) const {
    if (frontRecNo_ < 1)
        return -1;
    const qsizetype placeholder = placeholderIndex();
    return frontRecNo_ + index - (placeholder >= 0 && placeholder < index ? 1 : 0);
}

bool TDataSet::isActiveEditRow(qsizetype index) const {
    return (state_ == dsEdit || state_ == dsInsert) && index == current_;
}

// Picks the record after which the next page is read. A row the user inserted may sit far from its
// key's place, and reading on from its key could skip or repeat records, so such rows serve only
// when nothing better is cached. Null means that no cached row has a key.
const TDataSet::TRecord* TDataSet::anchorForward() const {
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        if (it->inKeyOrder && !it->key.isEmpty())
            return &*it;
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        if (!it->key.isEmpty())
            return &*it;
    return nullptr;
}

const TDataSet::TRecord* TDataSet::anchorBackward() const {
    for (const TRecord& record : rows_)
        if (record.inKeyOrder && !record.key.isEmpty())
            return &record;
    for (const TRecord& record : rows_)
        if (!record.key.isEmpty())
            return &record;
    return nullptr;
}

namespace {
// Records placed out of key order sit where the user put them; a fetch by
// key may meet them again and must not show them twice.
template <class Rows> bool alreadyCached(const Rows& rows, const QVariantList& key) {
    if (key.isEmpty())
        return false;
    for (const auto& record : rows)
        if (!record.inKeyOrder && record.key == key)
            return true;
    return false;
}
} // namespace

// `limit` must be the number asked for. 40 records for a limit of 64 prove the end is reached,
// whereas exactly 64 leave it open until the next fetch.
void TDataSet::appendFetched(QList<TRecord> records, int limit) {
    if (records.size() < limit)
        atEnd_ = true;
    // Worked out once, so the search per record is skipped in the usual case where every row is in
    // key order.
    const bool check = std::any_of(rows_.begin(), rows_.end(),
                                   [](const TRecord& record) { return !record.inKeyOrder; });
    for (TRecord& record : records)
        if (!check || !alreadyCached(rows_, record.key))
            rows_.push_back(std::move(record));
}

void TDataSet::prependFetched(QList<TRecord> records, int limit) {
    if (records.size() < limit)
        atStart_ = true;
    qsizetype added = 0;
    const bool check = std::any_of(rows_.begin(), rows_.end(),
                                   [](const TRecord& record) { return !record.inKeyOrder; });
    // The records come in display order, so they are pushed to the front from last to first to
    // keep it.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (check && alreadyCached(rows_, it->key))
            continue;
        rows_.push_front(std::move(*it));
        ++added;
    }
    // Every index into rows_ moves by the rows really added, not by those fetched, as duplicates
    // were skipped. origin_ goes the other way to keep the window's absolute place.
    current_ += added;
    windowStart_ += added;
    origin_ -= added;
    if (frontRecNo_ > 0)
        frontRecNo_ = std::max<qint64>(1, frontRecNo_ - added);
    // With the first record cached its number is certain, which also corrects a number derived
    // from an outdated count.
    if (atStart_)
        frontRecNo_ = 1;
}

// Reads at least a page, more if `wanted` is larger, and tells whether the cache has grown.
// Callers use false as the sign to stop. Delete passes its own anchor when no cached row is left
// to supply one.
bool TDataSet::fetchForward(int wanted, const TRecord* anchor) {
    if (atEnd_)
        return false;
    const int limit = std::max(wanted, pageSize());
    if (!anchor)
        anchor = anchorForward();
    const qsizetype before = qsizetype(rows_.size());
    if (anchor) {
        const TRecord copy = *anchor; // the fetch may move the cache
        appendFetched(InternalFetch(TFetch::After, &copy, 0, limit), limit);
    } else {
        // Without an anchor the table is read from its beginning, so the start is known as well.
        appendFetched(InternalFetch(TFetch::First, nullptr, 0, limit), limit);
        atStart_ = true;
        frontRecNo_ = 1;
    }
    return qsizetype(rows_.size()) > before;
}

// The mirror of fetchForward. As the rows go in front, current_ and windowStart_ have changed on
// return, and a caller must not keep older copies of them.
bool TDataSet::fetchBackward(int wanted, const TRecord* anchor) {
    if (atStart_)
        return false;
    const int limit = std::max(wanted, pageSize());
    if (!anchor)
        anchor = anchorBackward();
    const qsizetype before = qsizetype(rows_.size());
    if (anchor) {
        const TRecord copy = *anchor;
        prependFetched(InternalFetch(TFetch::Before, &copy, 0, limit), limit);
    } else {
        prependFetched(InternalFetch(TFetch::Last, nullptr, 0, limit), limit);
        atEnd_ = true;
    }
    return qsizetype(rows_.size()) > before;
}

// Replaces the whole cache with one page. For First and Position `offset` counts records skipped
// from the start, for the other two from the end. Since origin_ restarts at 0, callers announce
// DataSetChanged and not a scroll distance.
void TDataSet::reload(TFetch how, qint64 offset) {
    const int limit = pageSize();
    // Fetched before the old rows are cleared, so a failure here leaves the cache untouched.
    QList<TRecord> records = InternalFetch(how, nullptr, offset, limit);
    const bool full = records.size() >= limit;
    rows_.clear();
    for (TRecord& record : records)
        rows_.push_back(std::move(record));
    origin_ = 0;
    windowStart_ = 0;
    switch (how) {
    case TFetch::First:
    case TFetch::Position:
        atStart_ = offset == 0;
        atEnd_ = !full;
        frontRecNo_ = offset + 1;
        current_ = 0;
        break;
    case TFetch::Last:
    case TFetch::PositionFromEnd:
        atEnd_ = offset == 0;
        atStart_ = !full;
        // Counted back from the end when the total is known: with 1000 records, offset 100 and 64
        // rows, the first is 1000 - 100 - 64 + 1 = 837 and the last 900.
        frontRecNo_ = atStart_            ? 1
                      : recordCount_ >= 0 ? recordCount_ - offset - qint64(rows_.size()) + 1
                                          : -1;
        current_ = qsizetype(rows_.size()) - 1;
        // Puts the last row at the bottom of the window: 64 rows and a window of 20 give current_
        // 63 and windowStart_ 44.
        windowStart_ = std::max<qsizetype>(0, current_ - windowSize() + 1);
        break;
    case TFetch::After:
    case TFetch::Before:
        break;
    }
    if (rows_.empty())
        current_ = -1;
    normalizeWindow();
    settleCount();
}

// Restores the rules the other methods rely on: the cursor is inside rows_ and inside the window,
// and the window is as full as the table allows. It may read in both directions and therefore
// throw. Trimming comes last, since the fetches may have added more than is kept.
void TDataSet::normalizeWindow() {
    if (rows_.empty()) {
        current_ = -1;
        windowStart_ = 0;
        return;
    }
    const qsizetype window = windowSize();
    current_ = std::clamp<qsizetype>(current_, 0, qsizetype(rows_.size()) - 1);
    // The window slides just far enough to contain the cursor, so controls scroll no further than
    // needed.
    if (current_ < windowStart_)
        windowStart_ = current_;
    else if (current_ >= windowStart_ + window)
        windowStart_ = current_ - window + 1;
    if (qsizetype(rows_.size()) < windowStart_ + window)
        fetchForward(int(windowStart_ + window - qsizetype(rows_.size())));
    // At the end with room to spare: show more of what comes before.
    const qsizetype missing = windowStart_ + window - qsizetype(rows_.size());
    // With 25 rows, a window of 20 and windowStart_ 10, five rows are missing and the window moves
    // up to 5. Earlier records are read only if fewer than that many are cached before it.
    if (missing > 0) {
        if (windowStart_ < missing)
            fetchBackward(int(missing - windowStart_));
        windowStart_ = std::max<qsizetype>(0, windowStart_ - missing);
    }
    trimCache();
}

// Keeps one page on each side of the window. With a page of 64, a window of 20 and windowStart_
// 200, 136 rows go from the front, windowStart_ becomes 64, and rows from index 148 on are
// dropped.
void TDataSet::trimCache() {
    const qsizetype keep = pageSize();
    if (windowStart_ > keep) {
        const qsizetype drop = windowStart_ - keep;
        rows_.erase(rows_.begin(), rows_.begin() + drop);
        windowStart_ -= drop;
        current_ -= drop;
        origin_ += drop;
        if (frontRecNo_ > 0)
            frontRecNo_ += drop;
        // The first record is no longer cached, so a later move back has to fetch again; the same
        // holds for atEnd_ below.
        atStart_ = false;
    }
    const qsizetype end = windowStart_ + windowSize() + keep;
    if (qsizetype(rows_.size()) > end) {
        rows_.erase(rows_.begin() + end, rows_.end());
        atEnd_ = false;
    }
}

// ------------------------------------------------------------ counting

void TDataSet::settleCount() {
    if (atStart_ && atEnd_) {
        const qint64 exact = postedCount();
        if (counting_) {
            InternalCancelCount();
            counting_ = false;
        }
        if (exact != recordCount_) {
            recordCount_ = exact;
            countNotifyPending_ = true;
        }
    }
    if (atStart_)
        frontRecNo_ = 1;
    // With the end cached and the total known, the front number follows: 1000 records and 64
    // cached rows make the first one 937.
    if (frontRecNo_ < 1 && atEnd_ && recordCount_ >= 0) {
        frontRecNo_ = std::max<qint64>(1, recordCount_ - postedCount() + 1);
        countNotifyPending_ = true;
    }
}

// Does nothing when the whole table is cached. A count still running is cancelled first, so one at
// most is under way.
void TDataSet::startCount() {
    if (!Active() || (atStart_ && atEnd_))
        return;
    if (counting_)
        InternalCancelCount();
    // Set before the call, because RecordCountFound drops any result that arrives while this is
    // false.
    counting_ = true;
    InternalStartCount();
}

// Takes the result of InternalStartCount. One arriving after the count was cancelled or the
// dataset closed is ignored, and a negative one leaves the present total alone.
void TDataSet::RecordCountFound(qint64 count) {
    if (!counting_ || !Active())
        return;
    counting_ = false;
    if (count < 0)
        return; // the count is a hint for scroll bars: the records are unaffected
    if (count != recordCount_) {
        recordCount_ = count;
        countNotifyPending_ = true;
    }
    settleCount();
    notifyCount();
}

void TDataSet::countChangedHere(int delta) {
    if (counting_) {
        // The count under way may or may not see this change: start over.
        startCount();
        return;
    }
    // An unknown total stays unknown, since a change of one tells nothing about it.
    if (recordCount_ >= 0) {
        recordCount_ = std::max<qint64>(0, recordCount_ + delta);
        countNotifyPending_ = true;
    }
}

// ------------------------------------------------------------ moving

void TDataSet::First() {
    checkActive();
    CheckBrowseMode();
    rebuilt([this] {
        if (atStart_ && !rows_.empty()) {
            current_ = 0;
            windowStart_ = 0;
            normalizeWindow();
        } else {
            reload(TFetch::First, 0);
        }
        bof_ = true;
        eof_ = rows_.empty();
    });
}

void TDataSet::Last() {
    checkActive();
    CheckBrowseMode();
    rebuilt([this] {
        if (atEnd_ && !rows_.empty()) {
            current_ = qsizetype(rows_.size()) - 1;
            normalizeWindow();
        } else {
            reload(TFetch::Last, 0);
            // A page read from the end has no record numbers until the total is known, so a count
            // is started if none is running.
            if (recordCount_ < 0 && !counting_)
                startCount();
        }
        eof_ = true;
        bof_ = rows_.empty();
    });
}

void TDataSet::rebuilt(const std::function<void()>& change) {
    // A read that fails half way may already have replaced the cache: the
    // links are told either way.
    try {
        change();
    } catch (...) {
        notify([](TDataLink* link) { link->DataSetChanged(); });
        notifyCount();
        throw;
    }
    notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

void TDataSet::refillAfterChange() {
    // The change (a delete, a cancelled insert) has happened; a read failing
    // now cannot undo it, so it is reported rather than raised as its failure.
    try {
        normalizeWindow();
        settleCount();
    } catch (...) {
        DataAccess::ReportCurrentException(this);
    }
}

// Returns how far the cursor really went, which may be less than asked at either end. Landing on
// the last record leaves eof_ false; only an attempt to go beyond it sets the flag, and further
// moves that way then return 0 at once.
int TDataSet::MoveBy(int distance) {
    checkActive();
    CheckBrowseMode();
    if (rows_.empty()) {
        bof_ = eof_ = true;
        return 0;
    }
    if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_))
        return 0;
    bof_ = eof_ = false;
    const qint64 windowBefore = origin_ + windowStart_;
    int moved = 0;
    const auto tell = [&] {
        // Rows the window has moved: from absolute place 100 to 103 the links scroll by 3. A
        // cursor moving inside the window gives 0.
        const qint64 shift = origin_ + windowStart_ - windowBefore;
        if (moved != 0 || shift != 0)
            notify([shift](TDataLink* link) { link->DataSetScrolled(int(shift)); });
        notifyCount();
    };
    try {
        moved = step(distance);
        normalizeWindow();
        settleCount();
    } catch (...) {
        // Where a failed read stopped it, the cursor stays; the links hear so.
        tell();
        throw;
    }
    tell();
    return moved;
}

int TDataSet::step(qint64 remaining) {
    const qsizetype window = windowSize();
    int moved = 0;
    // Step through what is cached, fetching a page whenever the cursor is at
    // the edge, and trimming as it goes so that memory stays bounded.
    while (remaining > 0) {
        const qsizetype available = qsizetype(rows_.size()) - 1 - current_;
        if (available == 0) {
            // One statement asks for ten pages at most, so a long jump is read in portions, with
            // trimming in between.
            if (!fetchForward(int(std::min<qint64>(remaining, 10 * pageSize())))) {
                eof_ = true;
                break;
            }
            // The fetch has changed the number of rows ahead, so it is computed anew.
            continue;
        }
        const qsizetype step = std::min<qint64>(available, remaining);
        current_ += step;
        moved += int(step);
        remaining -= step;
        // The window follows before the trim, or trimCache would measure from the old place and
        // drop the rows being approached.
        if (current_ >= windowStart_ + window)
            windowStart_ = current_ - window + 1;
        trimCache();
    }
    while (remaining < 0) {
        if (current_ == 0) {
            // Rows added in front raise current_, which gives the next round something to step
            // back over.
            if (!fetchBackward(int(std::min<qint64>(-remaining, 10 * pageSize())))) {
                bof_ = true;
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
        trimCache();
    }
    return moved;
}

bool TDataSet::IsEmpty() const {
    return rows_.empty();
}

// -1 means no number can be given: the dataset is closed, a record is being inserted, there is no
// current record, or the count is still needed.
int TDataSet::RecNo() const {
    if (!Active() || state_ == dsInsert || current_ < 0)
        return -1;
    return int(recNoOf(current_));
}

void TDataSet::SetRecNo(int number) {
    checkActive();
    CheckBrowseMode();
    if (rows_.empty())
        return;
    number = std::max(number, 1);
    // A number past a known total becomes the last record. While the total is unknown it is tried
    // as given.
    if (recordCount_ >= 0)
        number = int(std::min<qint64>(number, std::max<qint64>(recordCount_, 1)));
    // A target already cached is reached by an ordinary move, so the links get a scroll instead of
    // a full redraw.
    if (frontRecNo_ > 0) {
        const qint64 index = number - frontRecNo_;
        if (index >= 0 && index < qint64(rows_.size())) {
            MoveBy(int(index - current_));
            return;
        }
    }
    // Far away: read a page there, counting from the nearer end.
    rebuilt([this, number] {
        // For record 900 of 1000, 100 from the end is less than 899 from the start. Reading with
        // offset 100 from the end makes record 900 the last row of the page, which is where reload
        // puts the cursor.
        if (recordCount_ >= 0 && recordCount_ - number < number - 1) {
            reload(TFetch::PositionFromEnd, recordCount_ - number);
        } else {
            reload(TFetch::Position, number - 1);
            // The number lay beyond the end of the table, so the last page is shown instead.
            if (rows_.empty())
                reload(TFetch::Last, 0);
        }
        // Asks for the target at the top of the window; normalizeWindow fills the rows below it
        // and moves up only near the end.
        windowStart_ = current_ < 0 ? 0 : current_;
        normalizeWindow();
        bof_ = eof_ = false;
    });
}

// -1 while the number is unknown, 0 when closed.
int TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    return int(recordCount_);
}

// ------------------------------------------------------------ editing

void TDataSet::resetEditing() {
    editRecord_ = TRecord();
    assigned_.clear();
    modified_ = false;
    appending_ = false;
    postFailed_ = false;
}

// Copies the current record into editRecord_ and leaves the row itself alone. That row supplies
// the old values, and Post compares against it. On an empty dataset it turns into an append.
void TDataSet::Edit() {
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    checkCanModify();
    if (rows_.empty()) {
        Append();
        return;
    }
    editRecord_ = rows_[current_];
    assigned_ = QList<bool>(FieldCount(), false);
    modified_ = false;
    state_ = dsEdit;
    notify([](TDataLink* link) { link->EditingChanged(); });
}

// Puts an empty placeholder before the current record and makes it current. Being without a key
// and marked as out of key order, it does not serve as an anchor for fetches. What the user enters
// goes to editRecord_, not to this row.
void TDataSet::Insert() {
    checkActive();
    CheckBrowseMode();
    checkCanModify();
    TRecord placeholder;
    placeholder.values = QList<QVariant>(FieldCount());
    placeholder.inKeyOrder = false;
    const qsizetype at = rows_.empty() ? 0 : current_;
    rows_.insert(rows_.begin() + at, placeholder);
    current_ = at;
    editRecord_ = placeholder;
    assigned_ = QList<bool>(FieldCount(), false);
    modified_ = false;
    appending_ = false;
    state_ = dsInsert;
    trimCache();
    bof_ = eof_ = false;
    notify([](TDataLink* link) { link->EditingChanged(); });
    notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

void TDataSet::Append() {
    checkActive();
    CheckBrowseMode();
    checkCanModify();
    // The placeholder has to follow the table's last record, so the end must be cached first.
    if (!atEnd_) {
        try {
            reload(TFetch::Last, 0);
        } catch (...) {
            // The read may have replaced the cache before it failed, so the links must not go on
            // showing the old rows.
            notify([](TDataLink* link) { link->DataSetChanged(); });
            throw;
        }
    }
    TRecord placeholder;
    placeholder.values = QList<QVariant>(FieldCount());
    placeholder.inKeyOrder = false;
    rows_.push_back(placeholder);
    current_ = qsizetype(rows_.size()) - 1;
    editRecord_ = placeholder;
    assigned_ = QList<bool>(FieldCount(), false);
    modified_ = false;
    // Tells Cancel to go back to the record before the placeholder, and not to the one after it.
    appending_ = true;
    state_ = dsInsert;
    normalizeWindow();
    bof_ = eof_ = false;
    notify([](TDataLink* link) { link->EditingChanged(); });
    notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

// Collects input from the controls, checks required fields and writes. Anything that throws before
// the state changes leaves the dataset in edit or insert mode with the input kept, so the user can
// correct it and post again.
void TDataSet::Post() {
    checkActive();
    checkEditing();
    UpdateRecord();
    // Said here, before the database says it less clearly.
    for (const auto& field : fields_)
        if (field->Required() && !field->ReadOnly() &&
            !editRecord_.values[field->Index()].isValid())
            throw EDatabaseError(
                QStringLiteral("Field \"%1\" must have a value").arg(field->FieldName()));
    if (state_ == dsEdit) {
        const TRecord& original = rows_[current_];
        QList<int> changed;
        for (int i = 0; i < FieldCount(); ++i)
            if (!sameValue(editRecord_.values[i], original.values[i]))
                changed.append(i);
        // An edit that ends with the values it began with writes nothing.
        if (!changed.isEmpty()) {
            // InternalPost works on a copy, so a failed attempt leaves editRecord_ as it was.
            TRecord record = editRecord_;
            try {
                InternalPost(record, &original, changed);
            } catch (...) {
                // Remembered so that Cancel reads the row again instead of relying on the cached
                // one.
                postFailed_ = true;
                throw;
            }
            rows_[current_] = std::move(record);
        }
    } else {
        QList<int> changed;
        for (int i = 0; i < FieldCount(); ++i)
            if (assigned_[i])
                changed.append(i);
        TRecord record = editRecord_;
        InternalPost(record, nullptr, changed);
        // The new record stays where the user put it, whatever its key, and fetches must know that
        // its position says nothing about key order.
        record.inKeyOrder = false;
        rows_[current_] = std::move(record);
        state_ = dsBrowse; // the record now counts as posted
        countChangedHere(+1);
    }
    state_ = dsBrowse;
    resetEditing();
    notify([](TDataLink* link) { link->EditingChanged(); });
    notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

// An edit just drops editRecord_, as the row was not altered. An insert removes the placeholder,
// after which the record it was put before has its index again.
void TDataSet::Cancel() {
    if (state_ == dsEdit) {
        const bool reread = postFailed_;
        state_ = dsBrowse;
        resetEditing();
        if (reread)
            rereadCurrent();
    } else if (state_ == dsInsert) {
        const qsizetype at = current_;
        const bool appending = appending_;
        rows_.erase(rows_.begin() + at);
        // Changed right after the erase: in insert mode current_ would be taken for a placeholder
        // and a real record left out of the count.
        state_ = dsBrowse;
        resetEditing();
        current_ = appending ? at - 1 : at;
        if (rows_.empty())
            current_ = -1;
        refillAfterChange();
        bof_ = eof_ = rows_.empty();
    } else {
        return;
    }
    notify([](TDataLink* link) { link->EditingChanged(); });
    notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

void TDataSet::rereadCurrent() {
    // The cancel itself has happened; a failed read is reported, not raised.
    bool found = true;
    // `found` stays true when the read throws, so an unreadable record is kept; only one reported
    // as gone is removed.
    try {
        found = InternalReread(rows_[current_]);
    } catch (...) {
        DataAccess::ReportCurrentException(this);
    }
    if (found)
        return;
    rows_.erase(rows_.begin() + current_);
    countChangedHere(-1);
    current_ = std::min<qsizetype>(current_, qsizetype(rows_.size()) - 1);
    refillAfterChange();
    bof_ = eof_ = rows_.empty();
}

// During an insert this only drops the placeholder. Otherwise the database comes first: if
// InternalDelete throws, cache, state and pending edit are unchanged.
void TDataSet::Delete() {
    checkActive();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    checkCanModify();
    if (rows_.empty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // A copy, because it still serves as an anchor after the row has been erased.
    const TRecord victim = rows_[current_];
    InternalDelete(victim);
    const bool wasEditing = state_ == dsEdit;
    state_ = dsBrowse;
    resetEditing();
    rows_.erase(rows_.begin() + current_);
    countChangedHere(-1);
    // The record after it takes its place; at the end, the one before.
    try {
        // If the last cached row was deleted, its successor may not be cached yet. With no rows
        // left, the victim's key still marks the place to read on from.
        if (current_ >= qsizetype(rows_.size()))
            fetchForward(1, rows_.empty() ? &victim : nullptr);
        // Nothing follows, so records before it are read. Adding 64 moves current_ from 0 to 64,
        // and the limit below makes it 63, the nearest predecessor.
        if (rows_.empty())
            fetchBackward(1, &victim);
    } catch (...) {
        DataAccess::ReportCurrentException(this);
    }
    current_ = std::min<qsizetype>(current_, qsizetype(rows_.size()) - 1);
    refillAfterChange();
    bof_ = eof_ = rows_.empty();
    if (wasEditing)
        notify([](TDataLink* link) { link->EditingChanged(); });
    notify([](TDataLink* link) { link->DataSetChanged(); });
    notifyCount();
}

// Called before moves and inserts: a changed record is posted and an unchanged one cancelled. A
// failed Post throws, and so keeps the cursor on the record with the problem.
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

// Asks the links to hand over what was typed. They may assign fields and so set modified_, which
// is why callers look at that flag afterwards.
void TDataSet::UpdateRecord() {
    checkEditing();
    notify([](TDataLink* link) { link->UpdateData(); });
}

bool TDataSet::Modified() const {
    return (state_ == dsEdit || state_ == dsInsert) && modified_;
}

// Smaller than the window when the table has too few records to fill it.
int TDataSet::BufferRecordCount() const {
    if (!Active() || rows_.empty())
        return 0;
    return int(std::min<qsizetype>(windowSize(), qsizetype(rows_.size()) - windowStart_));
}

int TDataSet::ActiveBufferRecord() const {
    if (!Active() || current_ < 0)
        return 0;
    return int(current_ - windowStart_);
}

// `row` counts from the top of the window. The row being edited shows the pending values, so every
// control sees the input before it is posted. A row or field out of range gives NULL.
QVariant TDataSet::BufferValue(int row, int field) const {
    if (row < 0 || row >= BufferRecordCount() || field < 0 || field >= FieldCount())
        return {};
    const qsizetype index = windowStart_ + row;
    if (isActiveEditRow(index))
        return editRecord_.values[field];
    return rows_[index].values[field];
}

// Reads the pending values while editing and the cached row otherwise.
QVariant TDataSet::fieldValue(int field) const {
    if (state_ == dsEdit || state_ == dsInsert)
        return editRecord_.values.value(field);
    if (current_ < 0 || current_ >= qsizetype(rows_.size()))
        return {};
    return rows_[current_].values.value(field);
}

// Reads the cached row even during an edit, because that row keeps its values until Post succeeds.
// A record being inserted has no old values.
QVariant TDataSet::oldFieldValue(int field) const {
    if (state_ == dsInsert || current_ < 0 || current_ >= qsizetype(rows_.size()))
        return {};
    return rows_[current_].values.value(field);
}

// The single place where a pending value changes. modified_ is set even if the value is the same;
// for an edit, Post finds out by comparison whether there is anything to write.
void TDataSet::setFieldValue(int field, const QVariant& value) {
    checkEditing();
    TField* target = Fields(field);
    if (target->ReadOnly())
        throw EDatabaseError(
            QStringLiteral("Cannot modify field \"%1\": it is read-only").arg(target->FieldName()));
    editRecord_.values[field] = normalized(value);
    assigned_[field] = true;
    modified_ = true;
    // Told last, so that links reading the field in their handler get the new value.
    notify([target](TDataLink* link) { link->RecordChanged(target); });
}
