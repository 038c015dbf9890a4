// SPDX-License-Identifier: MIT
// The second stage of the form reader: a tree to components, fields, events
// and references, and a clear error for every kind of damaged resource.
#include "Application.h"
#include "Button.h"
#include "ClassRegistry.h"
#include "Form.h"
#include "FormLoader.h"

#include <QFontDatabase>
#include <QFrame>
#include <QTest>

class TTestPanel : public TControl {
    Q_OBJECT
  public:
    explicit TTestPanel(TComponent* Owner) : TControl(Owner, new QFrame) {}
};

class TTestLink : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TButton* Target READ Target WRITE SetTarget)
  public:
    explicit TTestLink(TComponent* Owner) : TComponent(Owner) {}
    TButton* Target() const { return target_; }
    void SetTarget(TButton* target) { target_ = target; }

  private:
    TButton* target_ = nullptr;
};

class TLoaderForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TTestLink* Link1 MEMBER Link1)
    Q_PROPERTY(TButton* Button2 MEMBER Button2)

  public:
    TButton* Button1 = nullptr;
    TTestLink* Link1 = nullptr;
    TButton* Button2 = nullptr;

    QList<TObject*> clickSenders;
    int creates = 0;
    bool builtBeforeCreate = false;
    TCloseAction presetAction = caNone;
    TCloseAction closeWith = caHide;

    Q_INVOKABLE void Button1Click(TObject* Sender) { clickSenders.append(Sender); }
    Q_INVOKABLE void FormCreate(TObject*) {
        ++creates;
        builtBeforeCreate = Button1 && Link1 && Link1->Target() == Button2 && Button2;
    }
    Q_INVOKABLE void FormClose(TObject*, TCloseAction& Action) {
        presetAction = Action;
        Action = closeWith;
    }

    explicit TLoaderForm(TComponent* Owner) : TForm(Owner) {}
};

// A form class without a resource of its own.
class TOrphanForm : public TForm {
    Q_OBJECT
  public:
    explicit TOrphanForm(TComponent* Owner) : TForm(Owner) {}
};

class FormLoaderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;

  private slots:
    void initTestCase() {
        ClassRegistry::Register<TTestPanel>();
        ClassRegistry::Register<TTestLink>();
        app = std::make_unique<TApplication>();
    }
    void cleanupTestCase() { app.reset(); }

    void buildsTheFormFromItsResource() {
        TLoaderForm* form = nullptr;
        Application->CreateForm(classid<TLoaderForm>, &form);
        QVERIFY(form);
        QCOMPARE(form->Name(), QString("LoaderForm"));
        QCOMPARE(form->Caption(), QString::fromUtf8("Loader – test"));
        QCOMPARE(form->Left(), 30);
        QCOMPARE(form->Top(), 40);
        QCOMPARE(form->Width(), 500);
        QCOMPARE(form->Height(), 320);
        QCOMPARE(form->Widget()->palette().color(QPalette::Window), QColor(Qt::white));

        // Font: pixel height, style, colour; a face the machine lacks falls back.
        const QFont font = form->Widget()->font();
        QCOMPARE(font.pixelSize(), 11);
        QVERIFY(font.bold());
        QCOMPARE(form->Widget()->palette().color(QPalette::WindowText), QColor(Qt::red));
        if (!QFontDatabase::hasFamily("MS Sans Serif"))
            QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());

        // Fields filled by name; controls placed in their parent's client area.
        QVERIFY(form->Button1 && form->Button2 && form->Link1);
        QCOMPARE(form->Button1->Parent(), form);
        QCOMPARE(form->Button1->Widget()->parentWidget(), form->Widget());
        QCOMPARE(form->Button1->Widget()->geometry(), QRect(10, 20, 80, 30));
        QCOMPARE(form->Button1->Caption(), QString("One"));
        auto* panel = qobject_cast<TTestPanel*>(form->FindComponent("Panel1"));
        QVERIFY(panel);
        QCOMPARE(form->Button2->Parent(), panel);
        QCOMPARE(form->Button2->Widget()->mapTo(form->Widget(), QPoint(0, 0)), QPoint(105, 106));
        QVERIFY(!form->Button2->Enabled());
        // Everything is owned by the form.
        QCOMPARE(form->ComponentCount(), 4);
        QCOMPARE(form->Button2->Owner(), form);

        // A forward reference resolved; OnCreate after everything was built.
        QCOMPARE(form->Link1->Target(), form->Button2);
        QCOMPARE(form->creates, 1);
        QVERIFY(form->builtBeforeCreate);
        delete form;
    }

    void eventsCallTheBoundHandlers() {
        TLoaderForm* form = nullptr;
        Application->CreateForm(classid<TLoaderForm>, &form);
        form->Show();
        QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
        form->Button2->Click();
        QCOMPARE(form->clickSenders, (QList<TObject*>{form->Button1, form->Button2}));

        // OnClose sees caHide preset; caNone keeps the window open.
        form->closeWith = caNone;
        form->Widget()->close();
        QCOMPARE(form->presetAction, caHide);
        QVERIFY(form->Widget()->isVisible());
        delete form;
    }

    void missingResourceLeavesNothingBehind() {
        const int before = Application->ComponentCount();
        TOrphanForm* form = nullptr;
        try {
            Application->CreateForm(classid<TOrphanForm>, &form);
            QFAIL("no error raised");
        } catch (const EReadError& e) {
            QCOMPARE(e.Message(), QString("Form resource TORPHANFORM not found"));
        }
        QVERIFY(form == nullptr);
        QCOMPARE(Application->ComponentCount(), before);
    }

    void damagedResourceNamesLineAndThing_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        // Each body goes inside "object LoaderForm: TLoaderForm" (line 1).
        QTest::newRow("wrong root class")
            << "@root TForm1"
            << "line 1: the resource describes class \"TForm1\", the form is a \"TLoaderForm\"";
        QTest::newRow("unknown class") << "  object X1: TNoSuchThing\n  end"
                                       << "line 2: unknown class \"TNoSuchThing\" of object \"X1\"";
        QTest::newRow("unknown class two levels deep")
            << "  object P1: TTestPanel\n    object P2: TTestPanel\n      object X: TBogus\n      "
               "end\n    end\n  end"
            << "line 4: unknown class \"TBogus\" of object \"X\"";
        QTest::newRow("unknown property")
            << "  Wibble = 3"
            << "line 2: unknown property \"Wibble\" of LoaderForm (TLoaderForm)";
        QTest::newRow("unknown nested property")
            << "  object Button1: TButton\n    Font.Wibble = 3\n  end"
            << "line 3: unknown property \"Wibble\" of Button1.Font (TFont)";
        QTest::newRow("path through a plain value")
            << "  Caption.Size = 3"
            << "line 2: \"LoaderForm.Caption\" has no properties of its own";
        QTest::newRow("object set as a value")
            << "  Font = 3"
            << "line 2: LoaderForm.Font is an object: set its properties by name";
        QTest::newRow("unknown handler") << "  OnCreate = FormCreated"
                                         << "line 2: unknown handler \"FormCreated\" for "
                                            "LoaderForm.OnCreate: TLoaderForm has no such method";
        QTest::newRow("handler with the wrong parameters")
            << "  OnCreate = FormClose"
            << "line 2: handler \"FormClose\" for LoaderForm.OnCreate takes "
               "(TObject*,TCloseAction&), it needs (TObject*)";
        QTest::newRow("unresolved reference")
            << "  object Link1: TTestLink\n    Target = Button9\n  end"
            << "line 3: unresolved reference \"Button9\" in Link1.Target";
        QTest::newRow("reference of the wrong kind")
            << "  object Link1: TTestLink\n    Target = Link2\n  end\n  object Link2: TTestLink\n  "
               "end"
            << "line 3: Link1.Target needs a \"TButton\", \"Link2\" is a \"TTestLink\"";
        QTest::newRow("field of the wrong class")
            << "  object Button1: TTestLink\n  end"
            << "line 2: field \"Button1\" of TLoaderForm is a \"TButton*\", not a \"TTestLink\"";
        QTest::newRow("control inside a non-visual component")
            << "  object Link1: TTestLink\n    object B: TButton\n    end\n  end"
            << "line 3: \"Link1\" cannot hold object \"B\": it is not a control";
        QTest::newRow("duplicate name") << "  object B: TButton\n  end\n  object b: TButton\n  end"
                                        << "line 4: duplicate object name \"b\"";
        QTest::newRow("string for a number") << "  Left = 'ten'"
                                             << "line 2: invalid value 'ten' for LoaderForm.Left";
        QTest::newRow("number for a boolean")
            << "  OldCreateOrder = 1"
            << "line 2: invalid value 1 for LoaderForm.OldCreateOrder";
        QTest::newRow("unknown enumeration value")
            << "  Font.Charset = KLINGON_CHARSET"
            << "line 2: invalid value KLINGON_CHARSET for LoaderForm.Font.Charset";
        QTest::newRow("unknown set member")
            << "  Font.Style = [fsBold, fsWavy]"
            << "line 2: unknown value \"fsWavy\" for LoaderForm.Font.Style";
        QTest::newRow("identifier for a set")
            << "  Font.Style = fsBold"
            << "line 2: invalid value fsBold for LoaderForm.Font.Style";
        QTest::newRow("unknown colour") << "  Color = clPlaid"
                                        << "line 2: invalid value clPlaid for LoaderForm.Color";
        QTest::newRow("path through a field not filled yet")
            << "  Button1.Caption = 'x'\n  object Button1: TButton\n  end"
            << "line 2: \"LoaderForm.Button1\" is empty here: no object fills it yet";
        QTest::newRow("font size beyond what a font can be")
            << "  Font.Size = 30000000"
            << "line 2: value out of range: LoaderForm.Font.Size: a font size lies between";
        QTest::newRow("font height of the lowest int")
            << "  Font.Height = -2147483648"
            << "line 2: value out of range: LoaderForm.Font.Height: a font height lies between";
        QTest::newRow("number beyond an int")
            << "  Left = 3000000000"
            << "line 2: value out of range: 3000000000 for LoaderForm.Left";
        QTest::newRow("syntax error inside") << "  Left = 1\n  Top 2"
                                             << "line 3: expected \"=\" after property \"Top\"";
    }
    void damagedResourceNamesLineAndThing() {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QString text = "object LoaderForm: TLoaderForm\n" + body + "\nend\n";
        if (body.startsWith("@root "))
            text = "object LoaderForm: " + body.mid(6) + "\nend\n";
        auto form = std::make_unique<TLoaderForm>(nullptr);
        try {
            LoadForm(form.get(), FormText::Parse(text, "TLOADERFORM"), "TLOADERFORM");
            QFAIL("no error raised");
        } catch (const EReadError& e) {
            QVERIFY2(e.Message().startsWith("Error reading form resource TLOADERFORM at "),
                     qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
        // The partly built form is still sound: deleting it frees what was made.
    }
};

QTEST_MAIN(FormLoaderTest)
#include "tst_form_loader.moc"
