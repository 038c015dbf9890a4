#include "Field.h"

#include "DataSet.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace {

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

} // namespace

TField::TField(TDataSet* dataSet, int index, QString name, TFieldType type)
    : dataSet_(dataSet), index_(index), name_(std::move(name)), type_(type) {}

QVariant TField::Value() const {
    return dataSet_->FieldValue({}, index_);
}

QVariant TField::OldValue() const {
    return dataSet_->OldFieldValue({}, index_);
}

QString TField::AsString() const {
    return DisplayText(Value());
}

QString TField::DisplayText(const QVariant& value) const {
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        // Bytes are binary data, whatever they would read as; a text comes
        // from its provider as a text.
        return QStringLiteral("(BLOB)");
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
    dataSet_->SetFieldValue({}, index_, value);
}

void TField::SetAsString(const QString& text) {
    dataSet_->CheckEditing({});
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
