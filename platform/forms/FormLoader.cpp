// SPDX-License-Identifier: MIT
#include "FormLoader.h"

#include "ClassRegistry.h"
#include "Exception.h"
#include "Form.h"
#include "Strings.h"

#include <QFile>
#include <QHash>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>

namespace {

using FormText::Identifier;
using FormText::Object;
using FormText::Property;
using FormText::Set;

// The handler signature each event type needs, and how to bind one.
struct EventKind {
    QMetaType type;
    const char* parameters;
    QVariant (*bind)(QObject* target, int methodIndex);
};

void invoke(const QPointer<QObject>& target, int methodIndex, void** args) {
    if (target)
        QMetaObject::metacall(target, QMetaObject::InvokeMetaMethod, methodIndex, args);
}

const EventKind* findEventKind(QMetaType type) {
    static const EventKind kinds[] = {
        {QMetaType::fromType<TNotifyEvent>(), "(TObject*)",
         [](QObject* target, int index) {
             return QVariant::fromValue(
                 TNotifyEvent([target = QPointer<QObject>(target), index](TObject* Sender) {
                     void* args[] = {nullptr, &Sender};
                     invoke(target, index, args);
                 }));
         }},
        {QMetaType::fromType<TCloseEvent>(), "(TObject*,TCloseAction&)",
         [](QObject* target, int index) {
             return QVariant::fromValue(TCloseEvent([target = QPointer<QObject>(target),
                                                     index](TObject* Sender, TCloseAction& Action) {
                 void* args[] = {nullptr, &Sender, &Action};
                 invoke(target, index, args);
             }));
         }},
    };
    for (const EventKind& kind : kinds)
        if (kind.type == type)
            return &kind;
    return nullptr;
}

QString describe(const FormText::Value& value) {
    if (const auto* i = std::get_if<qint64>(&value))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&value))
        return QString::number(*d);
    if (const auto* s = std::get_if<QString>(&value))
        return u'\'' + *s + u'\'';
    if (const auto* id = std::get_if<Identifier>(&value))
        return id->name;
    return u'[' + std::get<Set>(value).members.join(u", ") + u']';
}

class Loader {
  public:
    Loader(TForm* form, const QString& resource) : form_(form), resource_(resource) {}

    void load(const Object& node) {
        const QString formClass = QString::fromLatin1(form_->metaObject()->className());
        if (node.className != formClass)
            fail(node.line,
                 QStringLiteral("the resource describes class \"%1\", the form is a \"%2\"")
                     .arg(node.className, formClass));
        form_->SetName(node.name);
        for (TComponent* component : form_->Components())
            names_.insert(component->Name().toCaseFolded(), component);
        names_.insert(node.name.toCaseFolded(), form_);
        form_->SetLoading(true);
        applyProperties(form_, node);
        for (const Object& child : node.children)
            create(child, form_);
        for (const Fixup& fixup : fixups_)
            resolve(fixup);
        form_->SetLoading(false);
        for (TComponent* component : created_)
            component->SetLoading(false);
        for (TComponent* component : created_)
            guarded(component->Name(), 0, [component] { component->Loaded(); });
        form_->Loaded();
    }

  private:
    struct Fixup {
        QPointer<QObject> target;
        QString targetName;
        QMetaProperty property;
        QString reference;
        int line;
    };

    [[noreturn]] void fail(int line, const QString& problem) const {
        if (line > 0)
            throw EReadError(QStringLiteral("Error reading form resource %1 at line %2: %3")
                                 .arg(resource_)
                                 .arg(line)
                                 .arg(problem));
        throw EReadError(
            QStringLiteral("Error reading form resource %1: %2").arg(resource_, problem));
    }

    // Property setters and Loaded may raise; say where it happened.
    template <class F> void guarded(const QString& what, int line, F&& f) {
        try {
            f();
        } catch (const EReadError&) {
            throw;
        } catch (const ERangeError& e) {
            fail(line, QStringLiteral("value out of range: %1: %2").arg(what, e.Message()));
        } catch (const Exception& e) {
            fail(line, QStringLiteral("%1: %2").arg(what, e.Message()));
        }
    }

    void create(const Object& node, TComponent* enclosing) {
        const ClassRegistry::Entry* entry = ClassRegistry::Find(node.className);
        if (!entry)
            fail(node.line, QStringLiteral("unknown class \"%1\" of object \"%2\"")
                                .arg(node.className, node.name));
        const QMetaObject* meta = entry->metaObject;
        if (!meta->inherits(&TComponent::staticMetaObject))
            fail(node.line, QStringLiteral("class \"%1\" is not a component").arg(node.className));
        auto* parent = qobject_cast<TControl*>(enclosing);
        if (!parent)
            fail(node.line, QStringLiteral("\"%1\" cannot hold object \"%2\": it is not a control")
                                .arg(enclosing->Name(), node.name));
        const QString key = node.name.toCaseFolded();
        if (names_.contains(key))
            fail(node.line, QStringLiteral("duplicate object name \"%1\"").arg(node.name));

        TComponent* component = nullptr;
        guarded(QStringLiteral("object \"%1\"").arg(node.name), node.line,
                [&] { component = entry->create(form_); });
        created_.append(component);
        component->SetLoading(true);
        // Unique by the check above; SetName would look through every
        // component the form owns once more, which makes reading quadratic.
        component->setObjectName(node.name);
        names_.insert(key, component);
        if (auto* control = qobject_cast<TControl*>(component))
            control->SetParent(parent);
        bindField(component, node);
        applyProperties(component, node);
        for (const Object& child : node.children)
            create(child, component);
    }

    // Published fields are the object-pointer properties the form's own
    // class declares, beyond those of TForm.
    void bindField(TComponent* component, const Object& node) {
        const QMetaObject* meta = form_->metaObject();
        const int index = meta->indexOfProperty(node.name.toLatin1().constData());
        if (index < TForm::staticMetaObject.propertyCount())
            return;
        const QMetaProperty field = meta->property(index);
        const QMetaObject* fieldClass = field.metaType().metaObject();
        if (!(field.metaType().flags() & QMetaType::PointerToQObject) || !fieldClass ||
            !component->metaObject()->inherits(fieldClass))
            fail(node.line, QStringLiteral("field \"%1\" of %2 is a \"%3\", not a \"%4\"")
                                .arg(node.name, QString::fromLatin1(meta->className()),
                                     QString::fromLatin1(field.typeName()), node.className));
        write(form_, field, QVariant(field.metaType(), &component), node.line, node.name);
    }

    void write(QObject* target, const QMetaProperty& property, const QVariant& value, int line,
               const QString& what) {
        guarded(what, line, [&] {
            if (!property.write(target, value))
                fail(line, QStringLiteral("cannot set %1").arg(what));
        });
    }

    void applyProperties(QObject* object, const Object& node) {
        for (const Property& property : node.properties)
            apply(object, node.name, property);
    }

    void apply(QObject* object, const QString& objectName, const Property& property) {
        const QStringList path = property.path.split(u'.');
        QObject* target = object;
        QString where = objectName;
        for (qsizetype i = 0; i < path.size(); ++i) {
            const QMetaObject* meta = target->metaObject();
            const int index = meta->indexOfProperty(path[i].toLatin1().constData());
            if (index < 0)
                fail(property.line,
                     QStringLiteral("unknown property \"%1\" of %2 (%3)")
                         .arg(path[i], where, QString::fromLatin1(meta->className())));
            const QMetaProperty meta_property = meta->property(index);
            where += u'.' + path[i];
            if (i + 1 < path.size()) {
                const bool isObject =
                    meta_property.metaType().flags() & QMetaType::PointerToQObject;
                QObject* inner = isObject ? meta_property.read(target).value<QObject*>() : nullptr;
                if (!isObject)
                    fail(property.line,
                         QStringLiteral("\"%1\" has no properties of its own").arg(where));
                if (!inner)
                    fail(property.line,
                         QStringLiteral("\"%1\" is empty here: no object fills it yet").arg(where));
                target = inner;
                continue;
            }
            set(target, meta_property, property, where);
        }
    }

    void set(QObject* target, const QMetaProperty& property, const Property& stored,
             const QString& where) {
        const FormText::Value& value = stored.value;
        const QMetaType type = property.metaType();
        const int line = stored.line;
        const auto wrongValue = [&] {
            fail(line, QStringLiteral("invalid value %1 for %2").arg(describe(value), where));
        };
        const auto* ident = std::get_if<Identifier>(&value);

        if (const EventKind* kind = findEventKind(type)) {
            if (!ident)
                wrongValue();
            write(target, property, bindHandler(*kind, ident->name, where, line), line, where);
            return;
        }
        if (type.flags() & QMetaType::PointerToQObject) {
            if (!property.isWritable())
                fail(line,
                     QStringLiteral("%1 is an object: set its properties by name").arg(where));
            if (!ident)
                wrongValue();
            fixups_.append(Fixup{target, where, property, ident->name, line});
            return;
        }
        if (property.isEnumType()) {
            const QMetaEnum enumeration = property.enumerator();
            bool ok = false;
            int number = 0;
            if (enumeration.isFlag()) {
                const auto* set = std::get_if<Set>(&value);
                if (!set)
                    wrongValue();
                ok = true;
                for (const QString& member : set->members) {
                    bool known = false;
                    number |= enumeration.keyToValue(member.toLatin1().constData(), &known);
                    if (!known)
                        fail(line,
                             QStringLiteral("unknown value \"%1\" for %2").arg(member, where));
                }
            } else if (ident) {
                number = enumeration.keyToValue(ident->name.toLatin1().constData(), &ok);
            }
            if (!ok)
                wrongValue();
            write(target, property, QVariant(type, &number), line, where);
            return;
        }
        if (type == QMetaType::fromType<TColor>()) {
            std::optional<TColor> color;
            if (ident)
                color = IdentToColor(ident->name);
            else if (const auto* number = std::get_if<qint64>(&value))
                color = TColor(int(*number));
            if (!color)
                wrongValue();
            write(target, property, QVariant::fromValue(*color), line, where);
            return;
        }
        QVariant converted;
        switch (type.id()) {
        case QMetaType::Bool:
            if (ident && ident->name.compare(u"True", Qt::CaseInsensitive) == 0)
                converted = true;
            else if (ident && ident->name.compare(u"False", Qt::CaseInsensitive) == 0)
                converted = false;
            break;
        case QMetaType::Int:
            if (const auto* number = std::get_if<qint64>(&value)) {
                if (*number < INT_MIN || *number > INT_MAX)
                    fail(line, QStringLiteral("value out of range: %1 for %2")
                                   .arg(describe(value), where));
                converted = int(*number);
            }
            break;
        case QMetaType::Double:
            if (const auto* number = std::get_if<qint64>(&value))
                converted = double(*number);
            else if (const auto* real = std::get_if<double>(&value))
                converted = *real;
            break;
        case QMetaType::QString:
            if (const auto* text = std::get_if<QString>(&value))
                converted = *text;
            break;
        default:
            if (const auto* text = std::get_if<QString>(&value)) {
                if (type == QMetaType::fromType<AnsiString>())
                    converted = QVariant::fromValue(AnsiString(*text));
                else if (type == QMetaType::fromType<WideString>())
                    converted = QVariant::fromValue(WideString(*text));
            }
            break;
        }
        if (!converted.isValid())
            wrongValue();
        write(target, property, converted, line, where);
    }

    QVariant bindHandler(const EventKind& kind, const QString& handler, const QString& where,
                         int line) {
        const QMetaObject* meta = form_->metaObject();
        const QByteArray wanted =
            QMetaObject::normalizedSignature((handler.toLatin1() + kind.parameters).constData());
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (QString::fromLatin1(method.name()) != handler)
                continue;
            if (method.methodSignature() != wanted)
                fail(line, QStringLiteral("handler \"%1\" for %2 takes (%3), it needs %4")
                               .arg(handler, where,
                                    QString::fromLatin1(method.parameterTypes().join(',')),
                                    QString::fromLatin1(kind.parameters)));
            return kind.bind(form_, i);
        }
        fail(line, QStringLiteral("unknown handler \"%1\" for %2: %3 has no such method")
                       .arg(handler, where, QString::fromLatin1(meta->className())));
    }

    void resolve(const Fixup& fixup) {
        TComponent* component = names_.value(fixup.reference.toCaseFolded());
        if (!component)
            fail(fixup.line, QStringLiteral("unresolved reference \"%1\" in %2")
                                 .arg(fixup.reference, fixup.targetName));
        const QMetaType type = fixup.property.metaType();
        if (!component->metaObject()->inherits(type.metaObject()))
            fail(fixup.line,
                 QStringLiteral("%1 needs a \"%2\", \"%3\" is a \"%4\"")
                     .arg(fixup.targetName, QString::fromLatin1(type.metaObject()->className()),
                          fixup.reference, component->ClassName()));
        if (fixup.target)
            write(fixup.target, fixup.property, QVariant(type, &component), fixup.line,
                  fixup.targetName);
    }

    TForm* form_;
    const QString& resource_;
    QList<TComponent*> created_;
    QList<Fixup> fixups_;
    // Every name the form knows, case-folded: lookups stay constant-time.
    QHash<QString, TComponent*> names_;
};

} // namespace

void LoadForm(TForm* form, const FormText::Object& root, const QString& resourceName) {
    Loader(form, resourceName).load(root);
}

void LoadFormResource(TForm* form, const QString& resourceName) {
    QFile file(QStringLiteral(":/forms/") + resourceName);
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError(QStringLiteral("Form resource %1 not found").arg(resourceName));
    LoadForm(form, FormText::Parse(QString::fromUtf8(file.readAll()), resourceName), resourceName);
}
