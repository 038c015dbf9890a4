// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QString>

// The root class of the layer. It is a QObject so that the form reader can
// reach published properties and handlers through Qt's meta-object system.
class TObject : public QObject {
    Q_OBJECT
  public:
    explicit TObject(QObject* parent = nullptr) : QObject(parent) {}
    QString ClassName() const { return QString::fromLatin1(metaObject()->className()); }
};

// An object with properties but no owner or name (fonts and the like).
class TPersistent : public TObject {
    Q_OBJECT
  public:
    using TObject::TObject;
};

// A named object with an owner. Ownership is Qt's parent-child relation: the
// owner destroys what it owns, and deleting an owned component takes it out
// of its owner's list, so it is destroyed exactly once.
class TComponent : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    // Where the designer placed a non-visual component; no effect at run time.
    Q_PROPERTY(int Left MEMBER designLeft_)
    Q_PROPERTY(int Top MEMBER designTop_)

  public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    QString Name() const { return objectName(); }
    void SetName(const QString& name);

    TComponent* Owner() const;
    // Owned components, in the order they were created.
    QList<TComponent*> Components() const;
    int ComponentCount() const { return int(Components().size()); }
    TComponent* FindComponent(const QString& name) const;

    // Called once every component of a form resource is built and every
    // reference between them resolved.
    virtual void Loaded() {}
    // Set by the form reader while it reads the component's stored
    // properties: one that needs others (a dataset's Active needs its
    // Connection) waits for Loaded.
    bool Loading() const { return loading_; }
    void SetLoading(bool value) { loading_ = value; }

  protected:
    // Destroys owned components, the most recently created first. Classes
    // that hold resources their components use call it before freeing them.
    void DestroyComponents();

  private:
    int designLeft_ = 0;
    int designTop_ = 0;
    bool loading_ = false;
};
