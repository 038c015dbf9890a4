// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QVariant>

namespace Data {

// One record as a dataset caches it: the field values, and the key its
// provider finds the row again by (opaque above the provider).
struct Record {
    QList<QVariant> values;
    QVariantList key;
    // False for a record placed out of the key order (inserted here, or its
    // key changed by a post): fetching next to it must not use its key.
    bool inKeyOrder = true;
    // The columns whose long text holds only its start, as a page read it;
    // the dataset reads them whole before their values are used.
    QList<int> starts;

    bool Complete() const { return starts.isEmpty(); }
};

// Qt's drivers bind a null text or byte array as NULL, so an empty one that
// is a value, not NULL, holds a buffer of its own.
inline QByteArray EmptyBytes() {
    return QByteArray(1, '\0').chopped(1);
}
// `value` with a null text or byte array made the empty value; NULL (an
// invalid QVariant) stays NULL.
inline QVariant EmptyNotNull(QVariant value) {
    if (value.typeId() == QMetaType::QString &&
        static_cast<const QString*>(value.constData())->isNull())
        return QVariant(QStringLiteral(""));
    if (value.typeId() == QMetaType::QByteArray &&
        static_cast<const QByteArray*>(value.constData())->isNull())
        return QVariant(EmptyBytes());
    return value;
}

// Which records a fetch asks for. Whatever the direction, the records come
// back in the dataset's order (ascending).
enum class Fetch {
    First,          // the first records
    Last,           // the last records
    After,          // the records after the anchor
    Before,         // the records before the anchor
    Position,       // from position `offset` (0 = the first record)
    PositionFromEnd // up to position `offset` from the end (0 = the last)
};

} // namespace Data
