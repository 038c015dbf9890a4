// SPDX-License-Identifier: MIT
#include "Field.h"

#include "DataSet.h"
#include "SqliteProvider.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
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

// A number as one locale reads a text: an integer when the text is one.
struct NumberReading {
    bool ok = false;
    bool integral = false;
    qlonglong integer = 0;
    double real = 0;

    bool operator==(const NumberReading& other) const {
        return integral && other.integral ? integer == other.integer : real == other.real;
    }
    QVariant value() const { return integral ? QVariant(integer) : QVariant(real); }
};

NumberReading readingIn(const QLocale& locale, const QString& text) {
    NumberReading reading;
    reading.integer = locale.toLongLong(text, &reading.integral);
    if (reading.integral) {
        reading.ok = true;
        reading.real = double(reading.integer);
    } else {
        reading.real = locale.toDouble(text, &reading.ok);
        // SQLite stores no infinities or NaN as numbers.
        reading.ok = reading.ok && std::isfinite(reading.real);
    }
    return reading;
}

// Typed numbers are read in the user's locale (the default QLocale, which
// follows LC_NUMERIC unless the application sets one) and in C, the notation
// other programs write, which has no group separators. Where both read the
// text as different numbers ("1.500" under a German locale: 1500 there, 1.5
// in C), neither is taken.
NumberReading typedNumber(const QString& text, const QString& kind, const TField& field) {
    const QString trimmed = text.trimmed();
    const NumberReading local = readingIn(QLocale(), trimmed);
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    const NumberReading c = readingIn(plain, trimmed);
    if (local.ok && c.ok && !(local == c))
        throw EDatabaseError(
            QStringLiteral("%1 is ambiguous for field \"%2\": it reads as %3 or as %4")
                .arg(quotedForMessage(text), field.FieldName(), field.DisplayText(local.value()),
                     field.DisplayText(c.value())),
            EDatabaseError::Kind::InvalidValue);
    const NumberReading& reading = local.ok ? local : c;
    if (!reading.ok)
        throw invalidValue(text, kind, field);
    return reading;
}

QVariant toInteger(const QString& text, const TField& field) {
    const NumberReading reading = typedNumber(text, QStringLiteral("integer"), field);
    if (!reading.integral)
        throw invalidValue(text, QStringLiteral("integer"), field);
    return QVariant(reading.integer);
}

QVariant toFloat(const QString& text, const TField& field) {
    return QVariant(typedNumber(text, QStringLiteral("floating-point"), field).real);
}

QVariant toBoolean(const QString& text, const TField& field) {
    const QString word = text.trimmed().toLower();
    if (word == u"true" || word == u"yes" || word == u"1")
        return QVariant(qlonglong(1));
    if (word == u"false" || word == u"no" || word == u"0")
        return QVariant(qlonglong(0));
    throw invalidValue(text, QStringLiteral("boolean"), field);
}

// SQLite's date functions take a day past the month's end for a day of the
// next month ("2023-02-29" for March 1st); such a date is a typing error.
// Years as SQLite counts them, 0 and below before the first (so 0 is leap).
bool dayExists(const QString& text) {
    static const QRegularExpression date(QStringLiteral("^(-?\\d{4})-(\\d{2})-(\\d{2})"));
    const QRegularExpressionMatch match = date.match(text);
    if (!match.hasMatch())
        return true;
    const int year = match.captured(1).toInt();
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return QDate(leap ? 2000 : 2001, match.captured(2).toInt(), match.captured(3).toInt())
        .isValid();
}

// A date or time is kept as typed, in any form SQLite's date and time
// functions read, so that values other programs wrote (with a "T", an offset,
// fractions of a second, as a Julian day or Unix time) stay theirs. A number
// stays a number, as the column's numeric affinity would keep it. Else the
// user's short format, kept as ISO 8601 text.
QVariant toTime(const QString& text, bool withTime, const TField& field) {
    const QString kind = withTime ? QStringLiteral("date and time") : QStringLiteral("date");
    const QString trimmed = text.trimmed();
    // 'now' is read as the moment of each reading: no value to keep.
    if (trimmed.compare(u"now", Qt::CaseInsensitive) != 0 &&
        Data::SqliteProvider::ReadsAsTime(trimmed)) {
        if (!dayExists(trimmed))
            throw invalidValue(text, kind, field);
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        bool number = false;
        if (const qlonglong integer = c.toLongLong(trimmed, &number); number)
            return QVariant(integer);
        if (const double real = c.toDouble(trimmed, &number); number)
            return QVariant(real);
        return QVariant(trimmed);
    }
    if (withTime) {
        const QDateTime local = QLocale().toDateTime(trimmed, QLocale::ShortFormat);
        if (local.isValid())
            return QVariant(local.toString(u"yyyy-MM-dd HH:mm:ss"));
    } else {
        const QDate local = QLocale().toDate(trimmed, QLocale::ShortFormat);
        if (local.isValid())
            return QVariant(local.toString(Qt::ISODate));
    }
    throw invalidValue(text, kind, field);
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
QString numberText(double value, QLocale locale = QLocale::c()) {
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, exponent ? 'g' : 'f', QLocale::FloatingPointShortest);
}

// A numeric field's number as the user's locale writes it, since that is how
// typing reads it first; where Qt writes that locale in a form it does not
// read back (some exponents and minus signs), in C, which typing also reads.
QString localNumberText(double value) {
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return numberText(value);
    const QString text = numberText(value, locale);
    bool ok = false;
    return locale.toDouble(text, &ok) == value && ok ? text : numberText(value);
}

} // namespace

TField::TField(TDataSet* dataSet, int index, QString name, TFieldType type)
    : dataSet_(dataSet), index_(index), name_(std::move(name)), type_(type) {}

QVariant TField::Value() const {
    return dataSet_->FieldValue({}, index_);
}

bool TField::Required() const {
    dataSet_->DescribeFields();
    return required_;
}

bool TField::AutoGenerated() const {
    dataSet_->DescribeFields();
    return autoGenerated_;
}

bool TField::ReadOnly() const {
    dataSet_->DescribeFields();
    return readOnly_ || !(dataSet_->State() == dsInsert ? insertRefusal_ : editRefusal_).isEmpty();
}

QString TField::ReadOnlyMessage() const {
    dataSet_->DescribeFields();
    const QString& reason = readOnly_                       ? QString()
                            : dataSet_->State() == dsInsert ? insertRefusal_
                                                            : editRefusal_;
    if (reason.isEmpty())
        return QStringLiteral("Cannot modify field \"%1\": it is read-only").arg(name_);
    return QStringLiteral("Cannot modify field \"%1\": %2.").arg(name_, reason);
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
        if (type_ == ftFloat || type_ == ftInteger || type_ == ftLargeint)
            return localNumberText(value.toDouble());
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
    case ftBCD:
        // Checked as a number, kept as typed: a double would not be exact.
        typedNumber(text, QStringLiteral("decimal"), *this);
        SetValue(text.trimmed());
        break;
    case ftBoolean:
        SetValue(toBoolean(text, *this));
        break;
    case ftDate:
        SetValue(toTime(text, false, *this));
        break;
    case ftDateTime:
        SetValue(toTime(text, true, *this));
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
