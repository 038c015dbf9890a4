// SPDX-License-Identifier: MIT
// Component ownership: an owner destroys what it owns, newest first; a
// component deleted by hand leaves its owner's list and dies once.
#include "Application.h"
#include "Component.h"
#include "Exception.h"

#include <QTest>

namespace {

QStringList destructionLog;

class TProbe : public TComponent {
  public:
    TProbe(TComponent* owner, const QString& name, TComponent** victim = nullptr)
        : TComponent(owner), victim_(victim) {
        SetName(name);
    }
    ~TProbe() override {
        destructionLog.append(Name());
        // A destructor that deletes a sibling, as a connection deletes nothing
        // but a form's handler might.
        if (victim_ && *victim_) {
            delete *victim_;
            *victim_ = nullptr;
        }
    }

  private:
    TComponent** victim_;
};

} // namespace

class ComponentTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { destructionLog.clear(); }

    void ownerDestroysWhatItOwnsNewestFirst() {
        auto* owner = new TProbe(nullptr, "Owner");
        auto* a = new TProbe(owner, "A");
        new TProbe(owner, "B");
        new TProbe(a, "A1");
        QCOMPARE(owner->ComponentCount(), 2);
        QCOMPARE(a->Owner(), owner);
        delete owner;
        // Each logs as its destructor starts; the owner's then destroys its own.
        QCOMPARE(destructionLog, (QStringList{"Owner", "B", "A", "A1"}));
    }

    void deletedComponentLeavesItsOwnerAndDiesOnce() {
        auto* owner = new TProbe(nullptr, "Owner");
        auto* a = new TProbe(owner, "A");
        new TProbe(owner, "B");
        delete a;
        QCOMPARE(owner->ComponentCount(), 1);
        QVERIFY(owner->FindComponent("A") == nullptr);
        delete owner;
        QCOMPARE(destructionLog, (QStringList{"A", "Owner", "B"}));
    }

    void destructorDeletingASiblingIsDestroyedOnce() {
        auto* owner = new TProbe(nullptr, "Owner");
        TComponent* victim = new TProbe(owner, "Victim");
        new TProbe(owner, "Killer", &victim);
        delete owner;
        QCOMPARE(destructionLog, (QStringList{"Owner", "Killer", "Victim"}));
        QVERIFY(victim == nullptr);
    }

    void namesAreUniqueWithinAnOwner() {
        TProbe owner(nullptr, "Owner");
        auto* a = new TProbe(&owner, "Button1");
        QCOMPARE(owner.FindComponent("BUTTON1"), a);
        auto* b = new TProbe(&owner, "Other");
        QVERIFY_THROWS_EXCEPTION(Exception, b->SetName("button1"));
        QCOMPARE(b->Name(), QString("Other"));
    }
};

QTEST_MAIN(ComponentTest)
#include "tst_component.moc"
