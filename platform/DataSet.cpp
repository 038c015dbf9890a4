#include "DataSet.h"

#include "Application.h"
#include "DataSource.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace {

// NULL is an invalid QVariant. A valid but null QString (or QByteArray)
// would be bound as NULL by the driver, so it becomes the empty value here
// and NULL and the empty string stay apart.
QVariant normalized(const QVariant& value) {
    if (!value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>())
        return {};
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QVariant(QStringLiteral(""));
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull())
        return QVariant(QByteArray(1, '\0').chopped(1));
    return value;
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

QString quotedForMessage(const QString& text) {
    constexpr int kLongest = 60;
    if (text.size() <= kLongest)
        return u'"' + text + u'"';
    return u'"' + text.left(kLongest) + QStringLiteral("...\" (%1 characters)").arg(text.size());
}

EDatabaseError invalidValue(const QString& text, const QString& kind, const TField& field) {
    return EDatabaseError(QStringLiteral("%1 is not a valid %2 value for field \"%3\"")
                              .arg(quotedForMessage(text), kind, field.FieldName()),
                          EDatabaseError::Kind::InvalidValue);
}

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
    double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale().toDouble(trimmed, &ok);
    // SQLite stores no infinities or NaN as numbers.
    if (!ok || !std::isfinite(value))
        throw invalidValue(text, QStringLiteral("floating-point"), field);
    return QVariant(value);
}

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
    QString text = decoder(bytes);
    return decoder.hasError() ? QStringLiteral("(BLOB)") : text;
}

} // namespace

// ---------------------------------------------------------------- TField

TField::TField(TDataSet* dataSet, int index, QString name, TFieldType type)
    : dataSet_(dataSet), index_(index), name_(std::move(name)), type_(type) {}

QVariant TField::Value() const {
    return dataSet_->fieldValue(index_);
}

QVariant TField::OldValue() const {
    return dataSet_->oldFieldValue(index_);
}

QString TField::AsString() const {
    return DisplayText(Value());
}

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

void TField::SetAsString(const QString& text) {
    dataSet_->checkEditing();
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

void TDataLink::SetBufferCount(int count) {
    count = std::max(count, 1);
    if (count == bufferCount_)
        return;
    bufferCount_ = count;
    if (TDataSet* dataSet = DataSet())
        dataSet->LinksChanged();
}

int TDataLink::ActiveRecord() const {
    const TDataSet* dataSet = DataSet();
    return dataSet ? dataSet->ActiveBufferRecord() : 0;
}

// ---------------------------------------------------------------- TDataSet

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
        source->dataSet_ = nullptr;
        source->DataEvent([](TDataLink* link) { link->ActiveChanged(); });
    }
}

void TDataSet::SetActive(bool value) {
    if (value == Active())
        return;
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

void TDataSet::notify(const std::function<void(TDataLink*)>& event) {
    // A handler may detach a data source (or destroy this dataset's peers).
    const QList<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
        if (dataSources_.contains(source))
            source->DataEvent(event);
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

void TDataSet::checkCanModify() const {
    if (!CanModify())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset."),
                             EDatabaseError::Kind::ReadOnly);
}

// ------------------------------------------------------------ the window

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

// ------------------------------------------------------------ counting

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
    notifyCount();
}

void TDataSet::countChangedHere(int delta) {
    if (counting_) {
        // The count under way may or may not see this change: start over.
        startCount();
        return;
    }
    window_.AdjustCount(delta);
}

// ------------------------------------------------------------ moving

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
    // Far away: read a page there, counting from the nearer end.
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

// ------------------------------------------------------------ editing

void TDataSet::resetEditing() {
    editRecord_ = TRecord();
    assigned_.clear();
    modified_ = false;
    postFailed_ = false;
}

void TDataSet::Edit() {
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    checkCanModify();
    if (window_.Empty()) {
        Append();
        return;
    }
    editRecord_ = window_.Current();
    assigned_ = QList<bool>(FieldCount(), false);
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
    checkCanModify();
    try {
        window_.AddPlaceholder(FieldCount(), append);
    } catch (...) {
        // Reading the last page failed: the window may be another already.
        notifyDataSetChanged();
        throw;
    }
    editRecord_ = window_.Current();
    assigned_ = QList<bool>(FieldCount(), false);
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
            } catch (...) {
                postFailed_ = true;
                throw;
            }
            window_.SetCurrent(std::move(record));
        }
    } else {
        QList<int> changed;
        for (int i = 0; i < FieldCount(); ++i)
            if (assigned_[i])
                changed.append(i);
        TRecord record = editRecord_;
        InternalPost(record, nullptr, changed);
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
    checkCanModify();
    if (window_.Empty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const TRecord victim = window_.Current();
    InternalDelete(victim);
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
    notify([](TDataLink* link) { link->UpdateData(); });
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

QVariant TDataSet::fieldValue(int field) const {
    if (state_ == dsEdit || state_ == dsInsert)
        return editRecord_.values.value(field);
    if (!Active() || window_.Empty())
        return {};
    return window_.Current().values.value(field);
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
        throw EDatabaseError(
            QStringLiteral("Cannot modify field \"%1\": it is read-only").arg(target->FieldName()),
            EDatabaseError::Kind::ReadOnly);
    editRecord_.values[field] = normalized(value);
    assigned_[field] = true;
    modified_ = true;
    notify([target](TDataLink* link) { link->RecordChanged(target); });
}
