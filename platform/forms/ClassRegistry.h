// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>

class TComponent;

// The classes a form resource may name. Each entry knows its meta-object, so
// the reader can check what a class derives from before it casts anything.
namespace ClassRegistry {

struct Entry {
    const QMetaObject* metaObject;
    std::function<TComponent*(TComponent* owner)> create;
};

void Register(const QMetaObject* metaObject, std::function<TComponent*(TComponent*)> create);
template <class T> void Register() {
    Register(&T::staticMetaObject, [](TComponent* owner) { return new T(owner); });
}

// Null when the class is unknown.
const Entry* Find(const QString& className);

} // namespace ClassRegistry
