// SPDX-License-Identifier: MIT
#include "ClassRegistry.h"

#include "ADOConnection.h"
#include "ADOTable.h"
#include "Button.h"
#include "DBGrid.h"
#include "DataSource.h"

#include <QHash>

namespace ClassRegistry {
namespace {

QHash<QString, Entry> registerPlatformClasses() {
    // One explicit list: the linker cannot drop a class a resource names.
    QHash<QString, Entry> classes;
    const auto add = [&classes]<class T>() {
        classes.insert(QString::fromLatin1(T::staticMetaObject.className()),
                       Entry{&T::staticMetaObject, [](TComponent* owner) { return new T(owner); }});
    };
    add.operator()<TButton>();
    add.operator()<TADOConnection>();
    add.operator()<TADOTable>();
    add.operator()<TDataSource>();
    add.operator()<TDBGrid>();
    return classes;
}

QHash<QString, Entry>& classes() {
    static QHash<QString, Entry> registry = registerPlatformClasses();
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
