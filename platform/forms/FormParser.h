// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

// The first stage of reading a form resource: text to a tree of objects and
// property values, each with the line it stands on. Knows nothing of
// components, so it can be tested on its own.
namespace FormText {

struct Identifier {
    QString name;
    friend bool operator==(const Identifier&, const Identifier&) = default;
};
struct Set {
    QStringList members;
    friend bool operator==(const Set&, const Set&) = default;
};
using Value = std::variant<qint64, double, QString, Identifier, Set>;

struct Property {
    QString path; // "Font.Height": names joined by dots
    Value value;
    int line = 0;
};

struct Object {
    QString name;
    QString className;
    int line = 0;
    QList<Property> properties;
    QList<Object> children;
};

// How deep objects may nest, the root counting as the first. Real forms
// nest a few levels; the limit keeps a damaged or hostile resource from
// exhausting the stack.
inline constexpr int MaxDepth = 64;

// Throws EReadError naming the resource, the line and the problem. Each
// property, object header and "end" stands on a line of its own.
Object Parse(const QString& text, const QString& resourceName);

} // namespace FormText
