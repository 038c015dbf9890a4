// SPDX-License-Identifier: MIT
// TDataSource and TDataLink: the notifications a data-aware control hears,
// the window of records it shows, AutoEdit, and either end going first.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "DataSource.h"
#include "Form.h"
#include "FormLoader.h"
#include "FormParser.h"
#include "TestDb.h"

#include <QTest>
#include <memory>

namespace {

QList<int> shownIds(const TDataSet& t) {
    QList<int> ids;
    for (int row = 0; row < t.BufferRecordCount(); ++row)
        ids.append(t.BufferValue(row, 0).toInt());
    return ids;
}

// What a grid does with the notifications: keeps its own copy of the rows
// it shows and updates it from what it is told.
class MirrorLink : public TDataLink {
  public:
    QList<int> rows;
    void ActiveChanged() override { reload(); }
    void DataSetChanged() override { reload(); }
    void DataSetScrolled(int distance) override {
        TDataSet* t = DataSet();
        if (std::abs(distance) >= rows.size()) {
            reload();
            return;
        }
        if (distance > 0)
            rows.erase(rows.begin(), rows.begin() + distance);
        else if (distance < 0)
            rows.erase(rows.end() + distance, rows.end());
        const int keep = int(rows.size());
        for (int row = 0; row < t->BufferRecordCount(); ++row) {
            const int id = t->BufferValue(row, 0).toInt();
            if (distance > 0 && row >= keep)
                rows.append(id);
            else if (distance < 0 && row < -distance)
                rows.insert(row, id);
        }
    }
    void reload() { rows = DataSet() && DataSet()->Active() ? shownIds(*DataSet()) : QList<int>(); }
};

class TDataForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TADOTable* ADOTable1 MEMBER ADOTable1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)
  public:
    TADOTable* ADOTable1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    explicit TDataForm(TComponent* Owner) : TForm(Owner) {}
};

} // namespace

class DataSourceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;

  private slots:
    void initTestCase() {
        app = std::make_unique<TApplication>();
        app->Initialize();
    }
    void cleanupTestCase() { app.reset(); }

    void notifications_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("heard");
        QTest::newRow("open") << "closed"
                              << "open" << QStringList{"active", "changed", "count"};
        QTest::newRow("close") << ""
                               << "close" << QStringList{"active"};
        QTest::newRow("next inside the window") << ""
                                                << "next" << QStringList{"scrolled 0"};
        QTest::newRow("next past the window") << "at window end"
                                              << "next" << QStringList{"scrolled 1"};
        QTest::newRow("prior past the window") << "last, window top"
                                               << "prior" << QStringList{"scrolled -1"};
        QTest::newRow("next at the end") << "last"
                                         << "next" << QStringList{};
        QTest::newRow("first") << "middle"
                               << "first" << QStringList{"changed"};
        QTest::newRow("last") << ""
                              << "last" << QStringList{"changed"};
        QTest::newRow("edit") << ""
                              << "edit" << QStringList{"editing"};
        QTest::newRow("set a field") << "editing"
                                     << "set" << QStringList{"record name"};
        QTest::newRow("post") << "modified"
                              << "post" << QStringList{"update", "editing", "changed"};
        QTest::newRow("cancel") << "modified"
                                << "cancel" << QStringList{"editing", "changed"};
        QTest::newRow("insert") << ""
                                << "insert" << QStringList{"editing", "changed"};
        QTest::newRow("append") << ""
                                << "append" << QStringList{"editing", "changed"};
        QTest::newRow("post a new record")
            << "inserted"
            << "post" << QStringList{"update", "editing", "changed", "count"};
        QTest::newRow("delete") << ""
                                << "delete" << QStringList{"changed", "count"};
        QTest::newRow("move with an edit pending")
            << "modified"
            << "next" << QStringList{"update", "update", "editing", "changed", "scrolled 0"};
        QTest::newRow("close with an edit pending")
            << "modified"
            << "close" << QStringList{"update", "update", "editing", "changed", "active"};
        QTest::newRow("record number inside the window") << ""
                                                         << "recno 3" << QStringList{"scrolled 0"};
        QTest::newRow("record number in the cache") << ""
                                                    << "recno 15" << QStringList{"scrolled 10"};
        QTest::newRow("record number far away") << ""
                                                << "recno 1500" << QStringList{"changed"};
    }
    void notifications() {
        QFETCH(QString, before);
        QFETCH(QString, action);
        QFETCH(QStringList, heard);
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", action == "recno 1500" ? 2000 : 20);
            Open open(db, "t", {}, before != "closed");
            TADOTable& t = *open.table;
            Shown screen(t, 5);
            RecordingLink& link = screen.link;
            if (before == "at window end") {
                t.MoveBy(4);
            } else if (before == "last, window top") {
                t.Last();
                t.MoveBy(-4);
            } else if (before == "last") {
                t.Last();
            } else if (before == "middle") {
                t.MoveBy(12);
            } else if (before == "editing") {
                t.Edit();
            } else if (before == "modified") {
                t.Edit();
                t.FieldByName("name")->SetAsString("changed");
            } else if (before == "inserted") {
                t.Insert();
                t.FieldByName("name")->SetAsString("new");
            }
            link.take();
            if (action == "open")
                t.Open();
            else if (action == "close")
                t.Close();
            else if (action == "next")
                t.Next();
            else if (action == "prior")
                t.Prior();
            else if (action == "first")
                t.First();
            else if (action == "last")
                t.Last();
            else if (action == "edit")
                t.Edit();
            else if (action == "set")
                t.FieldByName("name")->SetAsString("x");
            else if (action == "post")
                t.Post();
            else if (action == "cancel")
                t.Cancel();
            else if (action == "insert")
                t.Insert();
            else if (action == "append")
                t.Append();
            else if (action == "delete")
                t.Delete();
            else if (action.startsWith("recno "))
                t.SetRecNo(action.mid(6).toInt());
            QCOMPARE(link.take(), heard);
        });
    }

    void windowFollowsTheCursor() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 20);
            Open open(db, "t");
            TADOTable& t = *open.table;
            Shown screen(t, 5);
            RecordingLink& link = screen.link;
            TDataSource& source = screen.source;
            QCOMPARE(shownIds(t), (QList<int>{1, 2, 3, 4, 5}));
            QCOMPARE(link.ActiveRecord(), 0);
            t.MoveBy(4);
            QCOMPARE(link.ActiveRecord(), 4);
            QCOMPARE(shownIds(t), (QList<int>{1, 2, 3, 4, 5}));
            t.Next();
            QCOMPARE(link.ActiveRecord(), 4);
            QCOMPARE(shownIds(t), (QList<int>{2, 3, 4, 5, 6}));
            t.Last();
            QCOMPARE(shownIds(t), (QList<int>{16, 17, 18, 19, 20}));
            QCOMPARE(link.ActiveRecord(), 4);
            t.MoveBy(-5);
            QCOMPARE(link.ActiveRecord(), 0);
            QCOMPARE(shownIds(t), (QList<int>{15, 16, 17, 18, 19}));
            // The edited values show in the window before they are posted.
            t.Edit();
            t.FieldByName("name")->SetAsString("typed");
            QCOMPARE(t.BufferValue(link.ActiveRecord(), 1).toString(), QString("typed"));
            t.Cancel();
            QCOMPARE(t.BufferValue(link.ActiveRecord(), 1).toString(), QString("name 15"));
            // A second, taller control widens the window for both.
            RecordingLink tall;
            tall.SetBufferCount(8);
            tall.SetDataSource(&source);
            QCOMPARE(t.BufferRecordCount(), 8);
            QCOMPARE(t.BufferValue(link.ActiveRecord(), 0).toInt(), 15);
            QCOMPARE(shownIds(t).last(), 20);
            QVERIFY(link.take().contains("changed"));
            tall.SetDataSource(nullptr);
            QCOMPARE(t.BufferRecordCount(), 5);
            QCOMPARE(t.BufferValue(link.ActiveRecord(), 0).toInt(), 15);
            // Fewer records than rows: the window holds them all.
            TestDb small;
            small.fillNumbers("s", 3);
            Open few(small, "s");
            source.SetDataSet(few.table.get());
            QCOMPARE(shownIds(*few.table), (QList<int>{1, 2, 3}));
            QVERIFY(!t.BufferValue(7, 0).isValid());
        });
    }

    void aMirrorKeepsUpAcrossPages() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 1000);
            Open open(db, "t");
            TADOTable& t = *open.table;
            TDataSource source(nullptr);
            MirrorLink grid;
            grid.SetBufferCount(12);
            grid.SetDataSource(&source);
            source.SetDataSet(&t);
            QCOMPARE(grid.rows, shownIds(t));
            for (int step : {1, 1, 15, 200, -3, -250, 400, 1000, -1, -7, -999, 37, -2, 600}) {
                t.MoveBy(step);
                QCOMPARE(grid.rows, shownIds(t));
                QCOMPARE(t.BufferValue(grid.ActiveRecord(), 0).toInt(),
                         t.FieldByName("id")->Value().toInt());
            }
            t.Last();
            t.Delete();
            t.SetRecNo(500);
            t.Append();
            t.FieldByName("name")->SetAsString("appended");
            t.Post();
            QCOMPARE(grid.rows, shownIds(t));
            QCOMPARE(grid.rows.last(), db.value("SELECT max(id) FROM t").toInt());
            QCOMPARE(t.FieldByName("name")->AsString(), QString("appended"));
        });
    }

    void autoEdit() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 3);
            db.exec("CREATE VIEW v AS SELECT * FROM t");
            Open open(db, "t");
            TDataSource source(nullptr);
            QVERIFY(source.AutoEdit());
            QVERIFY(!source.Edit());
            QCOMPARE(int(source.State()), int(dsInactive));
            source.SetDataSet(open.table.get());
            source.SetAutoEdit(false);
            QVERIFY(!source.Edit());
            QCOMPARE(int(source.State()), int(dsBrowse));
            source.SetAutoEdit(true);
            QVERIFY(source.Edit());
            QCOMPARE(int(source.State()), int(dsEdit));
            QVERIFY(source.Edit());
            open.table->Cancel();
            Open view(db, "v");
            source.SetDataSet(view.table.get());
            QVERIFY(kindOf([&] { source.Edit(); }) == EDatabaseError::Kind::ReadOnly);
        });
    }

    void eitherEndMayGoFirst_data() {
        QTest::addColumn<QString>("first");
        QTest::newRow("dataset") << "dataset";
        QTest::newRow("data source") << "source";
        QTest::newRow("link") << "link";
    }
    void eitherEndMayGoFirst() {
        QFETCH(QString, first);
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 300);
            Open open(db, "t");
            auto source = std::make_unique<TDataSource>(nullptr);
            source->SetDataSet(open.table.get());
            auto link = std::make_unique<RecordingLink>();
            link->SetBufferCount(150);
            link->SetDataSource(source.get());
            link->take();
            if (first == "dataset") {
                open.table.reset();
                QCOMPARE(source->DataSet(), nullptr);
                QCOMPARE(link->DataSet(), nullptr);
                QVERIFY(!link->Active());
                // Closed, then let go of.
                QCOMPARE(link->take(), (QStringList{"active", "active"}));
                link->SetBufferCount(3);
                QVERIFY(!source->Edit());
            } else if (first == "source") {
                source.reset();
                QCOMPARE(link->DataSource(), nullptr);
                QCOMPARE(link->take(), QStringList{"active"});
                // The dataset notifies nobody now, and its window is back to one row.
                open.table->Last();
                QCOMPARE(open.table->BufferRecordCount(), 1);
                QVERIFY(link->take().isEmpty());
            } else {
                link.reset();
                QVERIFY(source->Links().isEmpty());
                open.table->Last();
                QCOMPARE(open.table->BufferRecordCount(), 1);
            }
            // Whatever is left goes away cleanly, in any order.
            link.reset();
            source.reset();
        });
    }

    void editorTextIsTakenBeforePostAndClose() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 3);
            Open open(db, "t");
            TADOTable& t = *open.table;
            TDataSource source(nullptr);
            source.SetDataSet(&t);
            RecordingLink editor;
            editor.SetDataSource(&source);
            QString pending = "from the editor";
            editor.onUpdateData = [&] {
                if (!pending.isEmpty())
                    t.FieldByName("name")->SetAsString(std::exchange(pending, QString()));
            };
            source.Edit();
            t.Post();
            QCOMPARE(db.value("SELECT name FROM t WHERE id = 1").toString(),
                     QString("from the editor"));
            // Closing with an edit the editor has not handed over yet posts it.
            t.Next();
            source.Edit();
            pending = "on close";
            t.Close();
            QCOMPARE(db.value("SELECT name FROM t WHERE id = 2").toString(), QString("on close"));
            // An edit with nothing changed and nothing pending is just cancelled.
            t.Open();
            source.Edit();
            t.CheckBrowseMode();
            QCOMPARE(int(t.State()), int(dsBrowse));
        });
    }

    void wiredByAFormResource() {
        guarded([&] {
            const QString text = "object DataForm: TDataForm\n"
                                 "  Caption = 'Data'\n"
                                 "  object ADOTable1: TADOTable\n"
                                 "    Left = 176\n"
                                 "    Top = 80\n"
                                 "  end\n"
                                 "  object DataSource1: TDataSource\n"
                                 "    DataSet = ADOTable1\n"
                                 "    Left = 232\n"
                                 "    Top = 80\n"
                                 "  end\n"
                                 "end\n";
            TDataForm form(nullptr);
            LoadForm(&form, FormText::Parse(text, "TDATAFORM"), "TDATAFORM");
            QVERIFY(form.ADOTable1 && form.DataSource1);
            QCOMPARE(form.DataSource1->DataSet(), form.ADOTable1);
            QVERIFY(form.DataSource1->AutoEdit());
            QVERIFY(!form.ADOTable1->Active());
            QVERIFY(form.ADOTable1->TableName().IsEmpty());
            QCOMPARE(form.ADOTable1->Connection(), nullptr);
            TestDb db;
            db.fillNumbers("test1", 4);
            auto* connection = new TADOConnection(&form);
            connection->SetLoginPrompt(false);
            connection->SetConnectionString(db.connectionString());
            MirrorLink grid;
            grid.SetBufferCount(10);
            grid.SetDataSource(form.DataSource1);
            form.ADOTable1->SetTableName(WideString(L"test1"));
            form.ADOTable1->SetConnection(connection);
            form.ADOTable1->SetActive(true);
            QCOMPARE(grid.rows, (QList<int>{1, 2, 3, 4}));
            delete connection;
            QCOMPARE(form.ADOTable1->Connection(), nullptr);
            QVERIFY(grid.rows.isEmpty());
        });
    }

    // Stored Active waits for the references: the connection it names is
    // stored after the table.
    void storedActiveOpensOnceTheResourceIsRead() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("test1", 4);
            QString connectionString = db.connectionString();
            const QString text = "object DataForm: TDataForm\n"
                                 "  object ADOTable1: TADOTable\n"
                                 "    Active = True\n"
                                 "    Connection = Connection1\n"
                                 "    TableName = 'test1'\n"
                                 "  end\n"
                                 "  object DataSource1: TDataSource\n"
                                 "    DataSet = ADOTable1\n"
                                 "  end\n"
                                 "  object Connection1: TADOConnection\n"
                                 "    ConnectionString = '" +
                                 connectionString.replace(u'\'', "''") +
                                 "'\n"
                                 "    LoginPrompt = False\n"
                                 "  end\n"
                                 "end\n";
            TDataForm form(nullptr);
            LoadForm(&form, FormText::Parse(text, "TDATAFORM"), "TDATAFORM");
            QVERIFY(form.ADOTable1->Active());
            QCOMPARE(form.ADOTable1->Connection(), form.FindComponent("Connection1"));
            QCOMPARE(form.ADOTable1->FieldByName("id")->AsString(), QString("1"));
        });
    }
};

QTEST_MAIN(DataSourceTest)
#include "tst_datasource.moc"
