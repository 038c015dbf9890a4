// SPDX-License-Identifier: MIT
// What the user types: conversion to the column's type, constraints the
// database enforces, NULL against the empty string, large and non-Latin text.
// A refused value or a failed post loses nothing.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "TestDb.h"

#include <QLocale>
#include <QTest>
#include <memory>
#include <sqlite3.h>

namespace {

const char* kTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL, code TEXT UNIQUE, "
                     "qty INTEGER CHECK (qty >= 0), price REAL, born DATE, stamp DATETIME, "
                     "flag BOOLEAN, note TEXT, tag TEXT NOT NULL DEFAULT 'd');"
                     "INSERT INTO t VALUES (1, 'one', 'A', 1, 1.5, '2000-01-01', "
                     "'2000-01-01 10:00:00', 0, 'memo', 'd');"
                     "INSERT INTO t VALUES (2, 'two', 'B', 2, 2.5, NULL, NULL, 1, NULL, 'd');";

QString longText() {
    QString text;
    const QString piece = QStringLiteral("Größe 日本語 Ελληνικά 🙂 ");
    while (text.size() < 1024 * 1024)
        text += piece;
    return text;
}

} // namespace

class InputTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;

  private slots:
    void initTestCase() {
        // Numbers are shown and read in the C notation here, whatever the
        // environment's locale; tst_dbgrid tries others.
        QLocale::setDefault(QLocale::c());
        app = std::make_unique<TApplication>();
        app->Initialize();
    }
    void cleanupTestCase() { app.reset(); }

    // Text typed into a cell of row 1, and what becomes of it.
    void typedText_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refused");     // SetAsString raises, naming value and field
        QTest::addColumn<QString>("postFails");   // Post raises with this
        QTest::addColumn<QVariantList>("stored"); // typeof(field), field
        QTest::newRow("integer") << "qty"
                                 << " 42 "
                                 << ""
                                 << "" << QVariantList{"integer", 42};
        QTest::newRow("integer, wrong type")
            << "qty"
            << "12abc"
            << "\"12abc\" is not a valid integer value for field \"qty\""
            << "" << QVariantList{"integer", 1};
        QTest::newRow("real") << "price"
                              << "2.75"
                              << ""
                              << "" << QVariantList{"real", 2.75};
        QTest::newRow("real, wrong type")
            << "price"
            << "1.2.3"
            << "\"1.2.3\" is not a valid floating-point value for field \"price\""
            << "" << QVariantList{"real", 1.5};
        QTest::newRow("date") << "born"
                              << "2024-02-29"
                              << ""
                              << "" << QVariantList{"text", "2024-02-29"};
        QTest::newRow("date, no such day")
            << "born"
            << "2023-02-29"
            << "\"2023-02-29\" is not a valid date value for field \"born\""
            << "" << QVariantList{"text", "2000-01-01"};
        QTest::newRow("date and time") << "stamp"
                                       << "2024-05-06T07:08:09"
                                       << ""
                                       << "" << QVariantList{"text", "2024-05-06T07:08:09"};
        QTest::newRow("boolean") << "flag"
                                 << "Yes"
                                 << ""
                                 << "" << QVariantList{"integer", 1};
        QTest::newRow("boolean, wrong type")
            << "flag"
            << "maybe"
            << "\"maybe\" is not a valid boolean value for field \"flag\""
            << "" << QVariantList{"integer", 0};
        QTest::newRow("NOT NULL, emptied")
            << "name"
            << ""
            << ""
            << "Field \"name\" must have a value" << QVariantList{"text", "one"};
        QTest::newRow("UNIQUE") << "code"
                                << "B"
                                << ""
                                << "UNIQUE constraint failed: t.code" << QVariantList{"text", "A"};
        QTest::newRow("CHECK") << "qty"
                               << "-5"
                               << ""
                               << "CHECK constraint failed" << QVariantList{"integer", 1};
        QTest::newRow("emptied cell becomes NULL") << "note"
                                                   << ""
                                                   << ""
                                                   << "" << QVariantList{"null", QVariant()};
        QTest::newRow("non-Latin")
            << "name"
            << "Ünïcödé 日本語 Ελληνικά 🙂 עברית"
            << ""
            << "" << QVariantList{"text", "Ünïcödé 日本語 Ελληνικά 🙂 עברית"};
        QTest::newRow("1 MB of text") << "note" << longText() << ""
                                      << "" << QVariantList{"text", longText()};
        QTest::newRow("text kept as typed") << "note"
                                            << "  spaced  "
                                            << ""
                                            << "" << QVariantList{"text", "  spaced  "};
    }
    void typedText() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, refused);
        QFETCH(QString, postFails);
        QFETCH(QVariantList, stored);
        guarded([&] {
            TestDb db;
            db.exec(kTable);
            {
                Open open(db, "t");
                TADOTable& t = *open.table;
                TField* f = t.FieldByName(field);
                const QVariant before = f->Value();
                t.Edit();
                t.FieldByName("price")->SetAsString("9.5"); // another change, kept throughout
                const QString refusal = messageOf([&] { f->SetAsString(typed); });
                QCOMPARE(refusal, refused);
                if (!refused.isEmpty()) {
                    QVERIFY(kindOf([&] { f->SetAsString(typed); }) ==
                            EDatabaseError::Kind::InvalidValue);
                    QCOMPARE(f->Value(), field == "price" ? QVariant(9.5) : before);
                    QCOMPARE(int(t.State()), int(dsEdit));
                    t.Cancel();
                } else {
                    const QString failure = messageOf([&] { t.Post(); });
                    QVERIFY2(postFails.isEmpty() ? failure.isEmpty() : failure.contains(postFails),
                             qPrintable(failure));
                    if (!postFails.isEmpty()) {
                        QCOMPARE(int(t.State()), int(dsEdit));
                        QCOMPARE(f->AsString(), typed);
                        QCOMPARE(t.FieldByName("price")->Value(), QVariant(9.5));
                        t.Cancel();
                        QCOMPARE(f->Value(), before);
                    }
                }
            }
            QCOMPARE(
                db.rows(QString("SELECT typeof(%1), %1 FROM t WHERE id = 1").arg(field)).value(0),
                stored);
            // What is stored reads back the same through a fresh table.
            Open again(db, "t");
            QCOMPARE(again.table->FieldByName(field)->Value(), stored.value(1));
        });
    }

    void nullAndEmptyStayApart() {
        guarded([&] {
            TestDb db;
            db.exec(kTable);
            {
                Open open(db, "t");
                TADOTable& t = *open.table;
                t.Edit();
                t.FieldByName("note")->SetValue(QString(""));
                QVERIFY(!t.FieldByName("note")->IsNull());
                t.Post();
                t.Next();
                QVERIFY(t.FieldByName("note")->IsNull());
                QCOMPARE(t.FieldByName("note")->AsString(), QString(""));
                t.Edit();
                t.FieldByName("note")->SetValue(QString()); // a null QString is still text
                t.Post();
            }
            QCOMPARE(db.rows("SELECT typeof(note), length(note) FROM t ORDER BY id"),
                     (QList<QVariantList>{{"text", 0}, {"text", 0}}));
            Open again(db, "t");
            QVERIFY(!again.table->FieldByName("note")->IsNull());
            QVERIFY(again.table->FieldByName("note")->Value().isValid());
        });
    }

    void failedInsertKeepsTheNewRecord() {
        guarded([&] {
            TestDb db;
            db.exec(kTable);
            Open open(db, "t");
            TADOTable& t = *open.table;
            t.Append();
            t.FieldByName("qty")->SetAsString("5");
            QCOMPARE(messageOf([&] { t.Post(); }), QString("Field \"name\" must have a value"));
            QCOMPARE(int(t.State()), int(dsInsert));
            QCOMPARE(t.FieldByName("qty")->Value().toInt(), 5);
            t.FieldByName("name")->SetAsString("three");
            t.FieldByName("code")->SetAsString("A");
            // The database's reason is what the user is shown.
            QVERIFY(messageOf([&] { t.Post(); }).contains("UNIQUE constraint failed"));
            QVERIFY(kindOf([&] { t.Post(); }) == EDatabaseError::Kind::Constraint);
            QCOMPARE(databaseErrorOf([&] { t.Post(); })->NativeCode(),
                     QString::number(SQLITE_CONSTRAINT_UNIQUE));
            QCOMPARE(int(t.State()), int(dsInsert));
            t.FieldByName("code")->SetAsString("C");
            t.Post();
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 3);
            QCOMPARE(t.FieldByName("tag")->AsString(), QString("d"));
            QCOMPARE(db.rows("SELECT name, code, qty, tag FROM t WHERE id = 3"),
                     (QList<QVariantList>{{"three", "C", 5, "d"}}));
            // A column with a default still refuses an explicit NULL.
            t.Edit();
            t.FieldByName("tag")->Clear();
            QVERIFY(messageOf([&] { t.Post(); }).contains("NOT NULL constraint failed: t.tag"));
            QVERIFY(kindOf([&] { t.Post(); }) == EDatabaseError::Kind::Constraint);
            QCOMPARE(databaseErrorOf([&] { t.Post(); })->NativeCode(),
                     QString::number(SQLITE_CONSTRAINT_NOTNULL));
            t.Cancel();
        });
    }

    void strictTableRefusesWrongTypes() {
        guarded([&] {
            TestDb db;
            db.exec("CREATE TABLE s(id INTEGER PRIMARY KEY, n INTEGER) STRICT;"
                    "INSERT INTO s VALUES (1, 10)");
            Open open(db, "s");
            TADOTable& t = *open.table;
            t.Edit();
            t.FieldByName("n")->SetValue(QString("abc"));
            const QString error = messageOf([&] { t.Post(); });
            QVERIFY2(error.contains("cannot store TEXT value in INTEGER column"),
                     qPrintable(error));
            QCOMPARE(t.FieldByName("n")->Value(), QVariant(QString("abc")));
            t.Cancel();
            QCOMPARE(db.value("SELECT n FROM s").toInt(), 10);
        });
    }

    void fieldsOutsideEditing() {
        guarded([&] {
            TestDb db;
            db.exec(kTable);
            Open open(db, "t");
            TADOTable& t = *open.table;
            QCOMPARE(messageOf([&] { t.FieldByName("name")->SetAsString("x"); }),
                     QString("Dataset not in edit or insert mode"));
            QCOMPARE(messageOf([&] { t.Post(); }), QString("Dataset not in edit or insert mode"));
            QCOMPARE(t.FieldByName("flag")->AsString(), QString("False"));
            QCOMPARE(t.FieldByName("price")->AsString(), QString("1.5"));
            t.Edit();
            QVERIFY(!t.Modified());
            QCOMPARE(t.FieldByName("name")->OldValue(), QVariant("one"));
            t.FieldByName("name")->SetAsString("uno");
            QVERIFY(t.Modified());
            QCOMPARE(t.FieldByName("name")->OldValue(), QVariant("one"));
            QCOMPARE(t.FieldByName("name")->Value(), QVariant("uno"));
            t.Cancel();
        });
    }
};

QTEST_MAIN(InputTest)
#include "tst_input.moc"
