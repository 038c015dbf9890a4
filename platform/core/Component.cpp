// SPDX-License-Identifier: MIT
#include "Component.h"

#include "Exception.h"

TComponent::TComponent(TComponent* Owner) : TPersistent(Owner) {}

TComponent::~TComponent() {
    DestroyComponents();
}

void TComponent::SetName(const QString& name) {
    if (name == objectName())
        return;
    if (TComponent* owner = Owner()) {
        TComponent* other = owner->FindComponent(name);
        if (other && other != this)
            throw Exception(QStringLiteral("A component named %1 already exists").arg(name));
    }
    setObjectName(name);
}

TComponent* TComponent::Owner() const {
    return qobject_cast<TComponent*>(parent());
}

QList<TComponent*> TComponent::Components() const {
    QList<TComponent*> owned;
    for (QObject* child : children())
        if (auto* component = qobject_cast<TComponent*>(child))
            owned.append(component);
    return owned;
}

TComponent* TComponent::FindComponent(const QString& name) const {
    if (name.isEmpty())
        return nullptr;
    for (TComponent* component : Components())
        if (component->Name().compare(name, Qt::CaseInsensitive) == 0)
            return component;
    return nullptr;
}

void TComponent::DestroyComponents() {
    // One at a time from the end: a destructor may itself delete a sibling.
    for (QList<TComponent*> owned = Components(); !owned.isEmpty(); owned = Components())
        delete owned.last();
}
