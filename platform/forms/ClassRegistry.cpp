// SPDX-License-Identifier: MIT
#include "ClassRegistry.h"

#include <QHash>

namespace ClassRegistry {
namespace {

// Filled by the layers above, which own the classes (PlatformClasses.cpp).
QHash<QString, Entry>& classes() {
    static QHash<QString, Entry> registry;
    return registry;
}

} // namespace

void Register(const QMetaObject* metaObject, std::function<TComponent*(TComponent*)> create) {
    classes().insert(QString::fromLatin1(metaObject->className()),
                     Entry{metaObject, std::move(create)});
}

const Entry* Find(const QString& className) {
    const auto it = classes().constFind(className);
    return it == classes().constEnd() ? nullptr : &*it;
}

} // namespace ClassRegistry
