// SPDX-License-Identifier: MIT
// What the grid stores and shows, driven by real keys on real SQLite files;
// a second connection is the witness of what the file holds.
#include "Application.h"
#include "GridRig.h"
#include "Ui.h"

#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

// The message of the Exception `action` raises, or "" when it raises none.
QString raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

QString texts(const QList<Ui::SeenDialog>& seen) {
    QStringList all;
    for (const Ui::SeenDialog& dialog : seen)
        all.append(dialog.text);
    return all.join(u" / ");
}

} // namespace

class StoredTest : public QObject {
    Q_OBJECT

  public:
    StoredTest() {
        // Numbers are shown and read in the C notation here, whatever the
        // environment's locale; tst_dbgrid tries others.
        QLocale::setDefault(QLocale::c());
        app_.Initialize();
    }

  private:
    TApplication app_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

    QStringList stored(const QString& query) {
        Sql sql(path_);
        return sql.rows(query);
    }
    void setUp(const QString& statements) {
        Sql sql(path_);
        for (const QString& statement : statements.split(u';', Qt::SkipEmptyParts))
            if (!statement.trimmed().isEmpty())
                sql.exec(statement);
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = dir_->filePath("stored.db");
        Ui::Failures().clear();
    }

    void cleanup() {
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        if (QFile::exists(path_))
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
        dir_.reset();
    }

    // The schema's foreign keys hold: a violating post or delete is refused
    // with the database's reason and the typed value kept; a cascade runs.
    void foreignKeys_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message"); // empty: it goes through
        QTest::addColumn<QString>("typed");   // what the editor still holds
        QTest::addColumn<QStringList>("parents");
        QTest::addColumn<QStringList>("children");
        const QStringList parents = {"1|one", "2|two"};
        const QStringList children = {"10|1|a", "11|1|b", "12|2|c"};
        QTest::newRow("child pointing at a missing parent") << "child"
                                                            << "click:0,1 '99' Enter"
                                                            << "FOREIGN KEY constraint failed"
                                                            << "99" << parents << children;
        QTest::newRow("new child of a missing parent") << "child"
                                                       << "click:2,1 Down '77' Enter"
                                                       << "FOREIGN KEY constraint failed"
                                                       << "77" << parents << children;
        QTest::newRow("child moved to an existing parent")
            << "child"
            << "click:0,1 '2' Enter"
            << ""
            << "" << parents << QStringList{"10|2|a", "11|1|b", "12|2|c"};
        QTest::newRow("deleting a parent rows still need") << "parent"
                                                           << "click:1,0 CtrlDelete"
                                                           << "FOREIGN KEY constraint failed"
                                                           << "" << parents << children;
        QTest::newRow("deleting a parent cascades")
            << "parent"
            << "click:0,0 CtrlDelete"
            << ""
            << "" << QStringList{"2|two"} << QStringList{"12|2|c"};
    }
    void foreignKeys() {
        QFETCH(QString, table);
        QFETCH(QString, script);
        QFETCH(QString, message);
        QFETCH(QString, typed);
        QFETCH(QStringList, parents);
        QFETCH(QStringList, children);
        setUp("CREATE TABLE parent(id INTEGER PRIMARY KEY, name TEXT);"
              "CREATE TABLE child(id INTEGER PRIMARY KEY, "
              "parent INTEGER REFERENCES parent(id) ON DELETE CASCADE, name TEXT);"
              // Parent 2 is also needed by a row that does not let it go.
              "CREATE TABLE pinned(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(id));"
              "INSERT INTO parent VALUES (1, 'one'), (2, 'two');"
              "INSERT INTO child VALUES (10, 1, 'a'), (11, 1, 'b'), (12, 2, 'c');"
              "INSERT INTO pinned VALUES (1, 2)");
        // Declared first: it answers what closing the grid may still say.
        Ui::MessageRecorder recorder("OK");
        GridRig rig(path_, table);
        rig.play(script);
        const QList<Ui::SeenDialog> errors = [&] {
            QList<Ui::SeenDialog> found;
            for (const Ui::SeenDialog& seen : recorder.Seen())
                if (seen.text != u"Delete record?")
                    found.append(seen);
            return found;
        }();
        if (message.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(texts(errors)));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().text.contains(message), qPrintable(errors.first().text));
        }
        if (!typed.isEmpty()) {
            QVERIFY(rig.table()->State() == dsEdit || rig.table()->State() == dsInsert);
            QVERIFY(rig.grid()->EditorMode());
            QCOMPARE(rig.grid()->Editor()->text(), typed);
        }
        QCOMPARE(stored("SELECT id, name FROM parent ORDER BY id"), parents);
        QCOMPARE(stored("SELECT id, parent, name FROM child ORDER BY id"), children);
    }

    // A REAL shows in positional notation with the digits it needs to read
    // back as itself; what the editor shows, typed into another cell, stores
    // the very same number.
    void numbersRoundTrip_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a billion") << 1e9 << "1000000000";
        QTest::newRow("two million") << 2e6 << "2000000";
        QTest::newRow("a tenth") << 0.1 << "0.1";
        QTest::newRow("17 significant digits") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("negative fraction") << -0.0025 << "-0.0025";
        QTest::newRow("a millionth") << 1e-6 << "0.000001";
        QTest::newRow("large, still positional")
            << 1.2345678901234568e20 << "123456789012345680000";
        QTest::newRow("tiny: exponent") << 1e-30 << "1e-30";
        QTest::newRow("huge: exponent") << 1e21 << "1e+21";
        QTest::newRow("largest double") << 1.7976931348623157e308 << "1.7976931348623157e+308";
    }
    void numbersRoundTrip() {
        QFETCH(double, value);
        QFETCH(QString, shown);
        setUp("CREATE TABLE t(id INTEGER PRIMARY KEY, x REAL, copy REAL)");
        {
            Sql sql(path_);
            sql.exec("INSERT INTO t(id, x) VALUES (1, ?)", {value});
        }
        GridRig rig(path_, "t");
        QCOMPARE(rig.cell(0, 1), shown);
        rig.play("click:0,1 F2");
        QVERIFY(rig.grid()->EditorMode());
        QCOMPARE(rig.grid()->Editor()->text(), shown);
        rig.play("Escape Escape click:0,2 '" + shown + "' Enter");
        QCOMPARE(rig.cell(0, 2), shown);
        QCOMPARE(stored("SELECT copy = x, typeof(copy) FROM t"), QStringList{"1|real"});
        {
            Sql sql(path_);
            QCOMPARE(sql.rows("SELECT x = ? FROM t", {value}), QStringList{"1"});
        }
        // After a reopen it shows the same.
        rig.table()->Close();
        rig.table()->Open();
        QCOMPARE(rig.cell(0, 1), shown);
        QCOMPARE(rig.cell(0, 2), shown);
    }

    // What a typed text becomes, by the column's declared type: a kind only
    // for type names users mean, else text that SQLite stores by its rules.
    void typedByDeclaredType_data() {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refused");   // part of the message, empty: stored
        QTest::addColumn<QString>("stored");    // typeof(v)|v
        QTest::addColumn<bool>("rightAligned"); // by the value stored: numbers right
        QTest::newRow("INTEGER, a number") << "INTEGER"
                                           << "42"
                                           << ""
                                           << "integer|42" << true;
        QTest::newRow("INTEGER, text") << "INTEGER"
                                       << "abc"
                                       << "is not a valid integer value"
                                       << "integer|1" << true;
        QTest::newRow("BIGINT UNSIGNED, text") << "BIGINT UNSIGNED"
                                               << "abc"
                                               << "is not a valid integer value"
                                               << "integer|1" << true;
        QTest::newRow("INTEGER_OR_TEXT, text") << "INTEGER_OR_TEXT"
                                               << "abc"
                                               << ""
                                               << "text|abc" << false;
        QTest::newRow("INTEGER_OR_TEXT, a number") << "INTEGER_OR_TEXT"
                                                   << "42"
                                                   << ""
                                                   << "integer|42" << true;
        QTest::newRow("FLOATING POINT, text") << "FLOATING POINT"
                                              << "abc"
                                              << ""
                                              << "text|abc" << false;
        QTest::newRow("no type, a number") << ""
                                           << "42"
                                           << ""
                                           << "text|42" << false;
        QTest::newRow("ANY, a number") << "ANY"
                                       << "42"
                                       << ""
                                       << "integer|42" << true;
        QTest::newRow("STRICT ANY, a whole number") << "ANY STRICT"
                                                    << "42"
                                                    << ""
                                                    << "integer|42" << true;
        QTest::newRow("STRICT ANY, a fraction") << "ANY STRICT"
                                                << "4.5"
                                                << ""
                                                << "real|4.5" << true;
        QTest::newRow("STRICT ANY, text") << "ANY STRICT"
                                          << "4kg"
                                          << ""
                                          << "text|4kg" << false;
        QTest::newRow("VARCHAR(10), a number") << "VARCHAR(10)"
                                               << "42"
                                               << ""
                                               << "text|42" << false;
        QTest::newRow("DECIMAL(10,2), a number") << "DECIMAL(10,2)"
                                                 << "1.25"
                                                 << ""
                                                 << "real|1.25" << true;
    }
    void typedByDeclaredType() {
        QFETCH(QString, declared);
        QFETCH(QString, typed);
        QFETCH(QString, refused);
        QFETCH(QString, stored);
        QFETCH(bool, rightAligned);
        const bool strict = declared.endsWith(" STRICT");
        const QString type = strict ? declared.chopped(7) : declared;
        setUp(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, v %1)%2;"
                             "INSERT INTO t VALUES (1, 1)")
                  .arg(type, strict ? QStringLiteral(" STRICT") : QString()));
        // Declared first: it answers what closing the grid may still say.
        Ui::MessageRecorder recorder("OK");
        GridRig rig(path_, "t");
        rig.play("click:0,1 '" + typed + "' Enter");
        if (refused.isEmpty()) {
            QVERIFY2(recorder.Seen().isEmpty(), qPrintable(texts(recorder.Seen())));
            QCOMPARE(rig.table()->State(), dsBrowse);
        } else {
            QCOMPARE(recorder.Seen().size(), 1);
            QVERIFY2(recorder.Seen().first().text.contains(refused),
                     qPrintable(recorder.Seen().first().text));
            QCOMPARE(rig.grid()->Editor()->text(), typed);
            rig.play("Escape Escape");
        }
        QCOMPARE(this->stored("SELECT typeof(v), v FROM t"), QStringList{stored});
        const QModelIndex cell = rig.grid()->View()->model()->index(0, 1);
        const int alignment = cell.data(Qt::TextAlignmentRole).toInt();
        QCOMPARE(bool(alignment & Qt::AlignRight), rightAligned);
    }

    // A cell aligns by the value it holds: a text that SQLite keeps in an
    // INTEGER column aligns as text, a number in a text column as a number.
    void cellsAlignByTheirValue() {
        setUp("CREATE TABLE t(id INTEGER PRIMARY KEY, qty INTEGER, note);"
              "INSERT INTO t VALUES (1, 5, 'x'), (2, 'many', 7), (3, NULL, NULL)");
        GridRig rig(path_, "t");
        const auto right = [&](int row, int column) {
            const QModelIndex cell = rig.grid()->View()->model()->index(row, column);
            return bool(cell.data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        };
        for (const char* script : {"CtrlHome", "CtrlEnd"}) {
            rig.play(script);
            QCOMPARE(QList<bool>({right(0, 1), right(1, 1), right(2, 1)}),
                     QList<bool>({true, false, true}));
            QCOMPARE(QList<bool>({right(0, 2), right(1, 2), right(2, 2)}),
                     QList<bool>({false, true, false}));
        }
    }

    // A field's kind by the declared type alone.
    void fieldKindByDeclaredType_data() {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<int>("kind");
        const QList<std::pair<const char*, TFieldType>> cases = {
            {"INTEGER", ftLargeint},
            {"INT", ftInteger},
            {"BIGINT", ftLargeint},
            {"INT8", ftLargeint},
            {"UNSIGNED BIG INT", ftLargeint},
            {"SMALLINT", ftInteger},
            {"TINYINT", ftInteger},
            {"MEDIUMINT", ftInteger},
            {"int unsigned", ftInteger},
            {"REAL", ftFloat},
            {"DOUBLE", ftFloat},
            {"DOUBLE PRECISION", ftFloat},
            {"FLOAT", ftFloat},
            {"NUMERIC", ftFloat},
            {"DECIMAL(10,5)", ftFloat},
            {"TEXT", ftString},
            {"VARCHAR(255)", ftString},
            {"NVARCHAR(100)", ftString},
            {"CHARACTER(20)", ftString},
            {"CLOB", ftMemo},
            {"BLOB", ftBlob},
            {"BOOLEAN", ftBoolean},
            {"DATE", ftDate},
            {"DATETIME", ftDateTime},
            {"TIMESTAMP", ftDateTime},
            {"", ftString},
            {"INTEGER_OR_TEXT", ftString},
            {"POINT", ftString},
            {"FLOATING POINT", ftString},
            {"BLOBBY", ftString},
            {"ANY", ftString},
        };
        for (const auto& [declared, kind] : cases)
            QTest::newRow(*declared ? declared : "(none)") << QString(declared) << int(kind);
    }
    void fieldKindByDeclaredType() {
        QFETCH(QString, declared);
        QFETCH(int, kind);
        setUp(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, v %1)").arg(declared));
        GridRig rig(path_, "t");
        QCOMPARE(int(rig.table()->FieldByName("v")->DataType()), kind);
    }

    // A write the database refuses says it could not save (or delete), with
    // the database's own reason.
    void failedWriteSaysWhatFailed_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("save") << "BEFORE UPDATE"
                              << "click:0,1 'x' Enter"
                              << "Cannot save the record: no such function: no_such_function.";
        QTest::newRow("new record")
            << "BEFORE INSERT"
            << "click:0,1 Down 'x' Enter"
            << "Cannot save the record: no such function: no_such_function.";
        QTest::newRow("delete") << "BEFORE DELETE"
                                << "click:0,1 CtrlDelete"
                                << "Cannot delete the record: no such function: no_such_function.";
    }
    void failedWriteSaysWhatFailed() {
        QFETCH(QString, trigger);
        QFETCH(QString, script);
        QFETCH(QString, message);
        setUp("CREATE TABLE test1(id INTEGER PRIMARY KEY, name TEXT);"
              "INSERT INTO test1 VALUES (1, 'a')");
        Sql(path_).exec(QStringLiteral("CREATE TRIGGER check_it %1 ON test1 BEGIN "
                                       "SELECT no_such_function(1); END")
                            .arg(trigger));
        // Declared first: it answers what closing the grid may still say.
        Ui::MessageRecorder recorder("OK");
        GridRig rig(path_, "test1");
        rig.play(script);
        QStringList errors;
        for (const Ui::SeenDialog& seen : recorder.Seen())
            if (seen.text != u"Delete record?")
                errors.append(seen.text);
        QCOMPARE(errors, QStringList{message});
        QCOMPARE(stored("SELECT id, name FROM test1"), QStringList{"1|a"});
    }

    // Read-only data refuses every write itself, whoever asks: a view, a
    // virtual table, a file opened for reading, a write-protected file (also
    // when root runs this, whom the system would let write it).
    void readOnlyData_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("view") << "v"
                              << ""
                              << "\"v\" is a view.";
        QTest::newRow("virtual table") << "fts"
                                       << ""
                                       << "\"fts\" is a virtual table.";
        QTest::newRow("write-protected file") << "t"
                                              << "chmod"
                                              << "The file is write-protected.";
    }
    void readOnlyData() {
        QFETCH(QString, table);
        QFETCH(QString, how);
        QFETCH(QString, reason);
        setUp("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
              "INSERT INTO t VALUES (1, 'a'), (2, 'b');"
              "CREATE VIEW v AS SELECT id, name FROM t;"
              "CREATE VIRTUAL TABLE fts USING fts5(name);"
              "INSERT INTO fts(name) VALUES ('a'), ('b')");
        if (how.contains("chmod")) {
            QVERIFY(QFile::setPermissions(path_,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            if (::geteuid() == 0)
                QVERIFY2(::access(path_.toLocal8Bit().constData(), W_OK) == 0,
                         "as root, the system lets the file be written");
        }
        const QByteArray before = [&] {
            QFile file(path_);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!before.isEmpty());
        {
            GridRig rig(path_, table);
            TADOTable* t = rig.table();
            QVERIFY(!t->CanModify());
            const QString refusal = "Cannot modify a read-only dataset. " + reason;
            QCOMPARE(raised([&] { t->Edit(); }), refusal);
            QCOMPARE(raised([&] { t->Insert(); }), refusal);
            QCOMPARE(raised([&] { t->Append(); }), refusal);
            QCOMPARE(raised([&] { t->Delete(); }), refusal);
            for (int i = 0; i < t->FieldCount(); ++i)
                QVERIFY(t->Fields(i)->ReadOnly());
            QCOMPARE(t->State(), dsBrowse);
            // Whatever the grid says about it, nothing reaches the file.
            Ui::MessageRecorder recorder("OK");
            rig.play("click:0,0 'x' Enter click:1,0 F2 'y' Enter Insert 'z' Enter CtrlDelete");
            QCOMPARE(t->State(), dsBrowse);
        }
        QFile file(path_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == before, "the file changed");
    }

    // A generated column is read-only: its field refuses a value; the other
    // columns still post, and it shows what the database computed.
    void generatedColumnIsReadOnly() {
        setUp("CREATE TABLE t(id INTEGER PRIMARY KEY, qty INTEGER, "
              "twice INTEGER GENERATED ALWAYS AS (qty * 2), "
              "stored_twice INTEGER GENERATED ALWAYS AS (qty * 2) STORED);"
              "INSERT INTO t(id, qty) VALUES (1, 3)");
        GridRig rig(path_, "t");
        TADOTable* t = rig.table();
        QVERIFY(t->CanModify());
        for (const char* name : {"twice", "stored_twice"}) {
            TField* field = t->FieldByName(name);
            QVERIFY(field->ReadOnly());
            QVERIFY(!field->Required());
            t->Edit();
            QCOMPARE(raised([&] { field->SetAsString("7"); }),
                     QStringLiteral("Cannot modify field \"%1\": it is read-only").arg(name));
            t->Cancel();
        }
        {
            Ui::MessageRecorder recorder("OK");
            rig.play("click:0,2 '9' Enter");
        }
        QCOMPARE(t->State(), dsBrowse);
        rig.play("click:0,1 '5' Enter");
        QCOMPARE(stored("SELECT qty, twice, stored_twice FROM t"), QStringList{"5|10|10"});
        QCOMPARE(rig.cell(0, 2), QString("10"));
        QCOMPARE(rig.cell(0, 3), QString("10"));
    }

    // After a conflict, cancelling shows what the other program stored (or,
    // when it deleted the row, the record that takes its place).
    void cancelAfterAConflictRereadsTheRow_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("shown"); // names, top down, after Escape
        QTest::newRow("changed") << "UPDATE t SET name = 'theirs' WHERE id = 2"
                                 << QStringList{"Ann", "theirs", "Cid"};
        QTest::newRow("deleted") << "DELETE FROM t WHERE id = 2" << QStringList{"Ann", "Cid"};
    }
    void cancelAfterAConflictRereadsTheRow() {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, shown);
        setUp("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
              "INSERT INTO t VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
        GridRig rig(path_, "t");
        rig.play("click:1,1 'mine'");
        setUp(meanwhile);
        Ui::SeenDialog seen;
        Ui::AnswerMessage("OK", &seen);
        rig.play("Enter");
        QVERIFY2(seen.text.startsWith("Row cannot be located for updating"), qPrintable(seen.text));
        QCOMPARE(rig.cell(1, 1), QString("mine"));
        rig.play("Escape Escape");
        QCOMPARE(rig.table()->State(), dsBrowse);
        QStringList names;
        for (int r = 0; r < rig.rowCount(); ++r)
            names.append(rig.cell(r, 1));
        QCOMPARE(names, shown);
        // And the row posts again from what the file holds.
        rig.play("click:0,1 'Amy' Enter");
        QStringList expected = shown;
        expected[0] = "Amy";
        QCOMPARE(stored("SELECT name FROM t ORDER BY id"), expected);
    }
};

QTEST_MAIN(StoredTest)
#include "tst_stored.moc"
