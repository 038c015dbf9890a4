// SPDX-License-Identifier: MIT
// The whole application in one process: the real entry, main form,
// connector and grid on real SQLite files, driven by real events, with
// every dialog answered by the test.
#include "ADOConnection.h"
#include "Application.h"
#include "Entry.h"
#include "SqliteFile.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char* test1Table = "CREATE TABLE test1(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                         "INSERT INTO test1 VALUES (1, 'alpha', 10), (2, 'beta', NULL),"
                         " (3, 'gamma', 30), (4, 'delta', 40), (5, 'Ωmega', 50);";

bool formOnScreen() {
    return Form1 && Form1->Widget()->isVisible() && !QApplication::activeModalWidget();
}

QString cell(int row, int column) {
    QAbstractItemModel* model = Form1->DBGrid1->View()->model();
    return model->data(model->index(row, column)).toString();
}

int gridRows() {
    return Form1->DBGrid1->View()->model()->rowCount();
}

int connectionsOwnedByForm() {
    int count = 0;
    for (TComponent* component : Form1->Components())
        count += qobject_cast<TADOConnection*>(component) != nullptr;
    return count;
}

void press() {
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
}

// Runs the application's entry; `script` runs once the window is up.
int runApplication(std::function<void()> script) {
    Ui::When(formOnScreen, std::move(script));
    QByteArray commandLine;
    return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWDEFAULT);
}

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

    QTemporaryDir drive;
    QString database;

  private slots:
    void initTestCase() {
        QVERIFY(drive.isValid());
        qputenv("TOLVANE_DRIVE_D", drive.path().toLocal8Bit());
        database = drive.filePath("testdb.mdb");
    }

    void init() {
        QFile::remove(database);
        Form1 = nullptr;
        Ui::Failures().clear();
    }

    void cleanup() { QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; "))); }

    void pressOpensTheTableAndASecondPressKeepsIt() {
        execSql(database, test1Table);
        TApplication application;
        bool checked = false;
        const int code = runApplication([&] {
            // Before any press: a closed table and a grid without data.
            QVERIFY(!Form1->ADOTable1->Active());
            QCOMPARE(gridRows(), 0);
            QCOMPARE(connectionsOwnedByForm(), 1);

            press();
            QVERIFY(Form1->ADOTable1->Active());
            QCOMPARE(Form1->ADOTable1->TableName().ToQString(), QString("test1"));
            TADOConnection* connection = Form1->ADOTable1->Connection();
            QVERIFY(connection && connection->Connected());
            QCOMPARE(gridRows(), 5);
            QCOMPARE(cell(0, 1), QString("alpha"));
            QCOMPARE(cell(1, 2), QString());
            QCOMPARE(cell(4, 1), QString::fromUtf8("Ωmega"));

            // A second press leaves the same open table on the same record.
            Form1->ADOTable1->MoveBy(2);
            press();
            QVERIFY(Form1->ADOTable1->Active());
            QCOMPARE(Form1->ADOTable1->Connection(), connection);
            QCOMPARE(Form1->ADOTable1->RecNo(), 3);
            QCOMPARE(Form1->ADOTable1->FieldByName("name")->AsString(), QString("gamma"));

            // Closing deletes the connection the table uses.
            Form1->Widget()->close();
            QVERIFY(Form1->ADOTable1->Connection() == nullptr);
            QVERIFY(!Form1->ADOTable1->Active());
            QCOMPARE(connectionsOwnedByForm(), 0);
            checked = true;
        });
        QCOMPARE(code, 0);
        QVERIFY(checked);
    }

    void textTypedIntoACellIsInTheFileWhenTheWindowClosesAtOnce() {
        execSql(database, test1Table);
        TApplication application;
        const int code = runApplication([&] {
            press();
            QTableView* view = Form1->DBGrid1->View();
            view->setFocus();
            Form1->DBGrid1->SetSelectedIndex(1);
            // Typed as a user types: the first key opens the cell editor,
            // the rest go into it.
            for (const char key : QByteArray("Zed"))
                QTest::keyClick(Form1->DBGrid1->EditorMode()
                                    ? static_cast<QWidget*>(Form1->DBGrid1->Editor())
                                    : view,
                                key);
            QVERIFY(Form1->DBGrid1->EditorMode());
            Form1->Widget()->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(queryText(database, "SELECT name FROM test1 WHERE id = 1"), QString("Zed"));
        QCOMPARE(queryText(database, "SELECT count(*) FROM test1"), QString("5"));
    }

    // A record that cannot be posted keeps the window open on it, with the
    // reason shown and the typed text kept; Escape, and the next close ends
    // the application with the file as it was. A correction posts instead.
    void closeWithARecordThatCannotBePostedIsCancelled_data() {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed"); // "" empties the cell
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("correction"); // "": Escape instead
        QTest::addColumn<QString>("stored");     // name and qty of the first row at the end
        const QString keyed = "CREATE TABLE test1(id INTEGER PRIMARY KEY, name TEXT NOT NULL "
                              "UNIQUE, qty INTEGER); INSERT INTO test1 VALUES (1, 'alpha', 10), "
                              "(2, 'beta', 20);";
        QTest::newRow("NOT NULL") << keyed << 1 << ""
                                  << "Field \"name\" must have a value"
                                  << ""
                                  << "alpha|10";
        QTest::newRow("UNIQUE") << keyed << 1 << "beta"
                                << "UNIQUE constraint failed: test1.name"
                                << ""
                                << "alpha|10";
        QTest::newRow("UNIQUE, corrected") << keyed << 1 << "beta"
                                           << "UNIQUE constraint failed: test1.name"
                                           << "gamma"
                                           << "gamma|10";
        QTest::newRow("invalid value in the editor")
            << keyed << 2 << "ten"
            << "\"ten\" is not a valid integer value for field \"qty\""
            << ""
            << "alpha|10";
        QTest::newRow("invalid value, corrected")
            << keyed << 2 << "ten"
            << "\"ten\" is not a valid integer value for field \"qty\""
            << "11"
            << "alpha|11";
        QTest::newRow("identical rows")
            << "CREATE TABLE test1(rowid, oid, _rowid_, name TEXT, qty INTEGER);"
               "INSERT INTO test1 VALUES (1, 1, 1, 'alpha', 10), (1, 1, 1, 'alpha', 10);"
            << 3 << "omega"
            << "it matches 2 rows"
            << ""
            << "alpha|10";
    }
    void closeWithARecordThatCannotBePostedIsCancelled() {
        QFETCH(QString, schema);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        QFETCH(QString, correction);
        QFETCH(QString, stored);
        execSql(database, schema.toUtf8().constData());
        const QString before = queryText(database, "SELECT group_concat(name || '|' || qty, ',') "
                                                   "FROM test1");
        TApplication application;
        QList<Ui::SeenDialog> seen;
        bool stayed = false;
        const auto focused = [] {
            return Form1->DBGrid1->EditorMode() ? static_cast<QWidget*>(Form1->DBGrid1->Editor())
                                                : static_cast<QWidget*>(Form1->DBGrid1->View());
        };
        const int code = runApplication([&] {
            press();
            Form1->DBGrid1->View()->setFocus();
            Form1->DBGrid1->SetSelectedIndex(column);
            QTest::keyClick(focused(), Qt::Key_F2);
            QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(focused(), Qt::Key_Backspace);
            QTest::keyClicks(focused(), typed);
            {
                Ui::MessageRecorder recorder;
                Form1->Widget()->close();
                seen = recorder.Seen();
            }
            // Still open, on that record, with what was typed.
            stayed = formOnScreen() && connectionsOwnedByForm() == 1 &&
                     Form1->ADOTable1->Active() && Form1->ADOTable1->State() == dsEdit &&
                     Form1->ADOTable1->RecNo() == 1 &&
                     (Form1->DBGrid1->EditorMode() ? Form1->DBGrid1->Editor()->text()
                                                   : cell(0, column)) == typed;
            if (correction.isEmpty()) {
                QTest::keyClick(focused(), Qt::Key_Escape);
                if (Form1->ADOTable1->State() != dsBrowse)
                    QTest::keyClick(focused(), Qt::Key_Escape);
            } else {
                if (!Form1->DBGrid1->EditorMode())
                    QTest::keyClick(focused(), Qt::Key_F2);
                QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(focused(), Qt::Key_Backspace);
                QTest::keyClicks(focused(), correction);
            }
            Form1->Widget()->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().text.contains(reason), qPrintable(seen.first().text));
        QVERIFY(stayed);
        QCOMPARE(queryText(database, "SELECT name || '|' || qty FROM test1 ORDER BY rowid"),
                 stored);
        if (correction.isEmpty())
            QCOMPARE(queryText(database, "SELECT group_concat(name || '|' || qty, ',') "
                                         "FROM test1"),
                     before);
    }

    // Another program renames a column while the grid shows the table: the
    // post says so and keeps the typed text; the next press of Button1 shows
    // the new columns, and edits post again.
    void pressAfterAnotherProgramChangedTheColumnsShowsTheNewOnes() {
        execSql(database, test1Table);
        TApplication application;
        QList<Ui::SeenDialog> seen;
        QString kept;
        QStringList columns;
        QList<Ui::SeenDialog> later;
        const auto focused = [] {
            return Form1->DBGrid1->EditorMode() ? static_cast<QWidget*>(Form1->DBGrid1->Editor())
                                                : static_cast<QWidget*>(Form1->DBGrid1->View());
        };
        const auto retype = [&](const QString& text) {
            QTest::keyClick(focused(), Qt::Key_F2);
            QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(focused(), Qt::Key_Backspace);
            QTest::keyClicks(focused(), text);
            QTest::keyClick(focused(), Qt::Key_Return);
        };
        const int code = runApplication([&] {
            // Answers whatever comes up, so that a failure here cannot leave a box waiting.
            Ui::MessageRecorder recorder;
            press();
            Form1->DBGrid1->View()->setFocus();
            Form1->DBGrid1->SetSelectedIndex(2);
            execSql(database, "ALTER TABLE test1 RENAME COLUMN name TO title");
            retype("77");
            seen = recorder.Seen();
            kept = Form1->DBGrid1->EditorMode() ? Form1->DBGrid1->Editor()->text() : QString();
            press();
            for (int i = 0; i < Form1->DBGrid1->ColumnCount(); ++i)
                columns << Form1->DBGrid1->Columns(i)->FieldName();
            Form1->DBGrid1->View()->setFocus();
            Form1->DBGrid1->SetSelectedIndex(1);
            retype("alpha 2");
            later = recorder.Seen().mid(seen.size());
            Form1->Widget()->close();
            if (formOnScreen()) {
                // Kept open on a record the old columns could not take.
                Form1->ADOTable1->Cancel();
                Form1->Widget()->close();
            }
        });
        QCOMPARE(code, 0);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().text,
                 QString("Cannot save the record: the columns of table \"test1\" were changed by "
                         "another program; open the table again to see them."));
        QCOMPARE(kept, QString("77"));
        QCOMPARE(columns, QStringList({"id", "title", "qty"}));
        QCOMPARE(later.size(), 0);
        QCOMPARE(queryText(database, "SELECT title || '|' || qty FROM test1 WHERE id = 1"),
                 QString("alpha 2|10"));
    }

    void missingDatabaseShowsConnectFailure() {
        TApplication application;
        Ui::SeenDialog seen;
        bool checked = false;
        const int code = runApplication([&] {
            Ui::MessageRecorder recorder;
            press();
            QCOMPARE(recorder.Seen().size(), 1);
            seen = recorder.Seen().first();
            QVERIFY(Form1->ADOTable1->TableName().IsEmpty());
            QVERIFY(Form1->ADOTable1->Connection() == nullptr);
            QVERIFY(!Form1->ADOTable1->Active());
            Form1->Widget()->close();
            checked = true;
        });
        QCOMPARE(code, 0);
        QVERIFY(checked);
        QCOMPARE(seen.text, QString("Connect Failure"));
        QCOMPARE(seen.title, QString("tolvane-demo"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QStringList{"OK"});
        QVERIFY2(!QFile::exists(database), "the connector created the missing database");
    }

    void missingTableShowsTheErrorAndALaterPressRetries() {
        execSql(database, "CREATE TABLE other(x INTEGER)");
        TApplication application;
        QList<Ui::SeenDialog> seen;
        bool opened = false;
        const int code = runApplication([&] {
            {
                Ui::MessageRecorder recorder;
                press();
                seen = recorder.Seen();
            }
            QVERIFY(!Form1->ADOTable1->Active());
            QCOMPARE(Form1->ADOTable1->TableName().ToQString(), QString("test1"));
            QVERIFY(Form1->ADOTable1->Connection() != nullptr);

            execSql(database, test1Table);
            press();
            opened = Form1->ADOTable1->Active() && gridRows() == 5;
            Form1->Widget()->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().icon, QMessageBox::Critical);
        QVERIFY2(seen.first().text.contains("test1"), qPrintable(seen.first().text));
        QVERIFY(opened);
    }

    void closingWithoutAPressDeletesTheConnectionAndLateInputDoesNothing() {
        execSql(database, test1Table);
        TApplication application;
        int dialogs = -1;
        const int code = runApplication([&] {
            QCOMPARE(connectionsOwnedByForm(), 1);
            Form1->Widget()->close();
            QCOMPARE(connectionsOwnedByForm(), 0);
            // Input queued before the loop ends reaches no handler.
            Ui::MessageRecorder recorder;
            press();
            Form1->Widget()->close();
            dialogs = int(recorder.Seen().size());
            QVERIFY(!Form1->ADOTable1->Active());
        });
        QCOMPARE(code, 0);
        QCOMPARE(dialogs, 0);
    }
};

QTEST_MAIN(ApplicationTest)
#include "tst_app.moc"
