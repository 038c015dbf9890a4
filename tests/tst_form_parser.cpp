// SPDX-License-Identifier: MIT
// The first stage of the form reader: text to a tree, with line numbers,
// and a clear error naming the resource and the line for damaged text.
#include "Exception.h"
#include "FormParser.h"

#include <QTest>

using namespace FormText;

namespace {

const char* goodText = R"(object Form1: TForm1
  Left = 192
  Top = -7
  Caption = 'It''s a form'
  Hint = 'one'#13#10'two' +
    ' three'
  Mask = $00FF
  Ratio = 1.5
  Color = clBtnFace
  Font.Height = -11
  Font.Style = []
  Anchors = [akLeft, akTop]
  object Panel1: TPanel
    OnClick = Panel1Click
    object Button1: TButton
      DataSource = DataSource1
    end
  end
  object DataSource1: TDataSource
  end
end
)";

const Property& prop(const Object& object, const QString& path) {
    for (const Property& p : object.properties)
        if (p.path == path)
            return p;
    qFatal("no property %s", qPrintable(path));
}

} // namespace

class FormParserTest : public QObject {
    Q_OBJECT

  private slots:
    void buildsTheTreeWithEveryValueKind() {
        const Object root = Parse(QString::fromUtf8(goodText), "TFORM1");
        QCOMPARE(root.name, QString("Form1"));
        QCOMPARE(root.className, QString("TForm1"));
        QCOMPARE(root.line, 1);
        QCOMPARE(root.properties.size(), 10);

        QCOMPARE(prop(root, "Left").value, Value(qint64(192)));
        QCOMPARE(prop(root, "Top").value, Value(qint64(-7)));
        QCOMPARE(prop(root, "Caption").value, Value(QString("It's a form")));
        QCOMPARE(prop(root, "Hint").value, Value(QString("one\r\ntwo three")));
        QCOMPARE(prop(root, "Hint").line, 5);
        QCOMPARE(prop(root, "Mask").value, Value(qint64(255)));
        QCOMPARE(prop(root, "Ratio").value, Value(1.5));
        QCOMPARE(prop(root, "Color").value, Value(Identifier{"clBtnFace"}));
        QCOMPARE(prop(root, "Font.Height").value, Value(qint64(-11)));
        QCOMPARE(prop(root, "Font.Style").value, Value(Set{}));
        QCOMPARE(prop(root, "Anchors").value, Value(Set{{"akLeft", "akTop"}}));
        QCOMPARE(prop(root, "Anchors").line, 12);

        QCOMPARE(root.children.size(), 2);
        const Object& panel = root.children[0];
        QCOMPARE(panel.className, QString("TPanel"));
        QCOMPARE(panel.line, 13);
        QCOMPARE(prop(panel, "OnClick").value, Value(Identifier{"Panel1Click"}));
        QCOMPARE(panel.children.size(), 1);
        QCOMPARE(panel.children[0].name, QString("Button1"));
        QCOMPARE(prop(panel.children[0], "DataSource").value, Value(Identifier{"DataSource1"}));
        QCOMPARE(root.children[1].name, QString("DataSource1"));
        QCOMPARE(root.children[1].line, 19);
    }

    void nonLatinTextSurvives() {
        const Object root =
            Parse(QString::fromUtf8("object F: TF\n  Caption = 'Привет 世界'#233\nend\n"), "X");
        QCOMPARE(root.properties[0].value, Value(QString::fromUtf8("Привет 世界é")));
    }

    void damagedTextNamesResourceLineAndProblem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "at line 1: the resource is empty";
        QTest::newRow("not an object") << "thing Form1: TForm1\nend"
                                       << "at line 1: expected \"object\", found \"thing\"";
        QTest::newRow("no colon") << "object Form1 TForm1\nend"
                                  << "at line 1: expected \":\" after the object name";
        QTest::newRow("missing end") << "object Form1: TForm1\n  Left = 1\n"
                                     << "missing \"end\" of object \"Form1\"";
        QTest::newRow("missing nested end")
            << "object Form1: TForm1\n  object B: TButton\n  Left = 1\nend\n"
            << "missing \"end\" of object \"Form1\"";
        QTest::newRow("no equals") << "object F: T\n  Left 1\nend"
                                   << "at line 2: expected \"=\" after property \"Left\"";
        QTest::newRow("missing value") << "object F: T\n  Left =\nend"
                                       << "at line 2: missing value";
        QTest::newRow("unterminated string") << "object F: T\n\n  Caption = 'abc\nend"
                                             << "at line 3: unterminated string";
        QTest::newRow("bad number") << "object F: T\n  Left = 12x\nend"
                                    << "at line 2: bad number \"12x\"";
        QTest::newRow("bad set") << "object F: T\n  Style = [fsBold fsItalic]\nend"
                                 << "at line 2: expected \",\" or \"]\" in a set";
        QTest::newRow("stray text") << "object F: T\nend\nend"
                                    << "at line 3: text after the final \"end\"";
        QTest::newRow("bad character") << "object F: T\n  Left = @\nend"
                                       << "at line 2: unexpected \"@\" in a value";
        QTest::newRow("two properties on a line")
            << "object F: T\n  Left = 1 Top = 2\nend"
            << "at line 2: unexpected \"T\" after the value of Left; one item per line";
        QTest::newRow("property after the class name")
            << "object F: T Left = 1\nend"
            << "at line 1: unexpected \"L\" after the class name; one item per line";
        QTest::newRow("nested deeper than the limit")
            << QString("object F: T\n").repeated(MaxDepth + 1) +
                   QString("end\n").repeated(MaxDepth + 1)
            << QString("at line %1: objects nested more than %2 deep")
                   .arg(MaxDepth + 1)
                   .arg(MaxDepth);
        QTest::newRow("a hundred thousand nested objects")
            << QString("object F: T\n").repeated(100000)
            << QString("at line %1: objects nested more than").arg(MaxDepth + 1);
        QTest::newRow("dangling plus") << "object F: T\n  Caption = 'a' +\n  Left = 1\nend"
                                       << "at line 3: expected a string after \"+\"";
    }
    void nestingUpToTheLimitReads() {
        const Object root =
            Parse(QString("object F: T\n").repeated(MaxDepth) + QString("end\n").repeated(MaxDepth),
                  "TFORM9");
        int depth = 1;
        for (const Object* o = &root; !o->children.isEmpty(); o = &o->children.first())
            ++depth;
        QCOMPARE(depth, MaxDepth);
    }

    void damagedTextNamesResourceLineAndProblem() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            Parse(text, "TFORM9");
            QFAIL("no error raised");
        } catch (const EReadError& e) {
            QVERIFY2(e.Message().startsWith("Error reading form resource TFORM9"),
                     qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
    }
};

QTEST_MAIN(FormParserTest)
#include "tst_form_parser.moc"
