// SPDX-License-Identifier: MIT
// Optimistic locking and concurrency: a second connection to the same file
// changes, deletes or locks rows while the table holds them.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "DataAccess.h"
#include "DataSource.h"
#include "TestDb.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <thread>

namespace {

// How a post is refused: the kind, and the engine's code where it is the
// engine's refusal (a conflict is the layer's own, with none).
struct Refusal {
    std::optional<EDatabaseError::Kind> kind;
    QString nativeCode;
};

const Refusal kConflict{EDatabaseError::Kind::Conflict, {}};

} // namespace

Q_DECLARE_METATYPE(Refusal)

class LockingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;

  private slots:
    void initTestCase() {
        app = std::make_unique<TApplication>();
        app->Initialize();
    }
    void cleanupTestCase() { app.reset(); }

    void conflicts_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("meanwhile"); // what the other connection does first
        QTest::addColumn<Refusal>("error");     // none: the post succeeds
        QTest::addColumn<QString>("check");     // what the file then holds
        QTest::addColumn<QString>("expected");
        // After a conflict, what Cancel shows: the row as the file now holds
        // it, or the record that takes its place when it is gone (a row
        // found by all its values cannot be found again: what was read).
        QTest::addColumn<QString>("afterCancel");

        const QString keyed = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                              "INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2);";
        QTest::newRow("row changed") << keyed << 1 << "name"
                                     << "mine"
                                     << "UPDATE t SET name = 'theirs' WHERE id = 1" << kConflict
                                     << "SELECT name FROM t WHERE id = 1"
                                     << "theirs"
                                     << "theirs";
        QTest::newRow("row deleted")
            << keyed << 1 << "name"
            << "mine"
            << "DELETE FROM t WHERE id = 1" << kConflict << "SELECT group_concat(id) FROM t"
            << "2"
            << "b";
        QTest::newRow("key changed") << keyed << 1 << "name"
                                     << "mine"
                                     << "UPDATE t SET id = 100 WHERE id = 1" << kConflict
                                     << "SELECT name FROM t WHERE id = 100"
                                     << "a"
                                     << "b";
        QTest::newRow("another column changed") << keyed << 1 << "name"
                                                << "mine"
                                                << "UPDATE t SET qty = 99 WHERE id = 1" << Refusal{}
                                                << "SELECT name || ',' || qty FROM t WHERE id = 1"
                                                << "mine,99"
                                                << "";
        QTest::newRow("same value written") << keyed << 2 << "name"
                                            << "mine"
                                            << "UPDATE t SET name = 'b' WHERE id = 2" << Refusal{}
                                            << "SELECT name FROM t WHERE id = 2"
                                            << "mine"
                                            << "";
        QTest::newRow("NULL original kept")
            << "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, NULL)"
            << 1 << "name"
            << "mine"
            << "" << Refusal{} << "SELECT name FROM t"
            << "mine"
            << "";
        QTest::newRow("NULL original changed")
            << "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, NULL)"
            << 1 << "name"
            << "mine"
            << "UPDATE t SET name = 'theirs'" << kConflict << "SELECT name FROM t"
            << "theirs"
            << "theirs";
        QTest::newRow("duplicates, told apart by rowid")
            << "CREATE TABLE t(name TEXT, qty INTEGER); INSERT INTO t VALUES ('same', 1), ('same', "
               "1)"
            << 2 << "name"
            << "mine"
            << "" << Refusal{}
            << "SELECT group_concat(name) FROM (SELECT name FROM t ORDER BY rowid)"
            << "same,mine"
            << "";
        QTest::newRow("duplicates without any key")
            << "CREATE TABLE t(rowid, oid, _rowid_, name TEXT);"
               "INSERT INTO t VALUES (1, 1, 1, 'same'), (1, 1, 1, 'same')"
            << 1 << "name"
            << "mine"
            << "" << kConflict << "SELECT group_concat(name) FROM t"
            << "same,same"
            << "";
        // A rowid table's primary key may hold NULL more than once.
        QTest::newRow("NULL key twice") << "CREATE TABLE t(k TEXT PRIMARY KEY, name TEXT);"
                                           "INSERT INTO t VALUES (NULL, 'same'), (NULL, 'same')"
                                        << 1 << "name"
                                        << "mine"
                                        << "" << kConflict << "SELECT group_concat(name) FROM t"
                                        << "same,same"
                                        << "";
        QTest::newRow("no key, row changed")
            << "CREATE TABLE t(rowid, oid, _rowid_, name TEXT);"
               "INSERT INTO t VALUES (1, 1, 1, 'a'), (2, 2, 2, 'b')"
            << 2 << "name"
            << "mine"
            << "UPDATE t SET name = 'theirs' WHERE rowid = 2" << kConflict
            << "SELECT group_concat(name) FROM t"
            << "a,theirs"
            << "b";
        // SQLite lets a text key of a rowid table hold NULL in several rows:
        // the key cannot tell them apart, yet the row is still there.
        QTest::newRow("NULL keys, refused then cancelled")
            << "CREATE TABLE t(k TEXT PRIMARY KEY, name TEXT UNIQUE);"
               "INSERT INTO t VALUES (NULL, 'a'), (NULL, 'b'), ('c', 'c')"
            << 2 << "name"
            << "c"
            << ""
            << Refusal{EDatabaseError::Kind::Constraint, QString::number(SQLITE_CONSTRAINT_UNIQUE)}
            << "SELECT group_concat(name) FROM (SELECT name FROM t ORDER BY rowid)"
            << "a,b,c"
            << "";
        const QString withoutRowid = "CREATE TABLE t(k TEXT PRIMARY KEY, name TEXT) WITHOUT ROWID;"
                                     "INSERT INTO t VALUES ('a', 'x'), ('b', 'y')";
        QTest::newRow("WITHOUT ROWID, row changed")
            << withoutRowid << 1 << "name"
            << "mine"
            << "UPDATE t SET name = 'theirs' WHERE k = 'a'" << kConflict
            << "SELECT name FROM t WHERE k = 'a'"
            << "theirs"
            << "theirs";
        QTest::newRow("WITHOUT ROWID, key changed")
            << withoutRowid << 2 << "name"
            << "mine"
            << "UPDATE t SET k = 'c' WHERE k = 'b'" << kConflict
            << "SELECT group_concat(k || '=' || name) FROM t"
            << "a=x,c=y"
            << "x";
        QTest::newRow("WITHOUT ROWID, posted")
            << withoutRowid << 2 << "name"
            << "mine"
            << "" << Refusal{} << "SELECT group_concat(k || '=' || name) FROM t"
            << "a=x,b=mine"
            << "";
    }
    void conflicts() {
        QFETCH(QString, setup);
        QFETCH(int, recNo);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, meanwhile);
        QFETCH(Refusal, error);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        QFETCH(QString, afterCancel);
        guarded([&] {
            TestDb db;
            db.exec(setup);
            Open open(db, "t");
            TADOTable& t = *open.table;
            t.SetRecNo(recNo);
            const QVariant original = t.FieldByName(field)->Value();
            t.Edit();
            t.FieldByName(field)->SetAsString(typed);
            if (!meanwhile.isEmpty())
                db.exec(meanwhile);
            const std::optional<EDatabaseError> raised = databaseErrorOf([&] { t.Post(); });
            if (!error.kind) {
                QVERIFY2(!raised, raised ? raised->what() : "");
                QCOMPARE(int(t.State()), int(dsBrowse));
                QCOMPARE(t.FieldByName(field)->AsString(), typed);
            } else {
                QVERIFY(raised);
                QCOMPARE(raised->ErrorKind(), *error.kind);
                QCOMPARE(raised->NativeCode(), error.nativeCode);
                // Nothing the user typed is lost, and Cancel shows what the file holds.
                QCOMPARE(int(t.State()), int(dsEdit));
                QCOMPARE(t.FieldByName(field)->AsString(), typed);
                QVERIFY(t.Modified());
                t.Cancel();
                QCOMPARE(t.FieldByName(field)->AsString(),
                         meanwhile.isEmpty() ? original.toString() : afterCancel);
            }
            QCOMPARE(db.value(check).toString(), expected);
        });
    }

    void keyChangedThenEditedAgain() {
        guarded([&] {
            TestDb db;
            db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
                    "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
            Open open(db, "t");
            TADOTable& t = *open.table;
            t.Edit();
            t.FieldByName("id")->SetAsString("500");
            t.Post();
            t.Edit();
            t.FieldByName("name")->SetAsString("after");
            t.Post();
            QCOMPARE(db.rows("SELECT id, name FROM t ORDER BY id"),
                     (QList<QVariantList>{{2, "b"}, {500, "after"}}));
            // The row keeps its place in the window, and is still found by its new key.
            QCOMPARE(t.RecNo(), 1);
            t.Next();
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 2);
            t.Prior();
            db.exec("UPDATE t SET name = 'theirs' WHERE id = 500");
            t.Edit();
            t.FieldByName("name")->SetAsString("again");
            QCOMPARE(kindOf([&] { t.Post(); }), EDatabaseError::Kind::Conflict);
            t.Cancel();
            QCOMPARE(db.value("SELECT name FROM t WHERE id = 500").toString(), QString("theirs"));
        });
    }

    void deleteOfARowAlreadyGone() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 3);
            Open open(db, "t");
            TADOTable& t = *open.table;
            t.Next();
            db.exec("DELETE FROM t WHERE id = 2");
            QCOMPARE(kindOf([&] { t.Delete(); }), EDatabaseError::Kind::Conflict);
            // Gone from view as from the file, and nothing else with it.
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 3);
            QCOMPARE(t.RecordCount(), 2);
            QCOMPARE(db.value("SELECT group_concat(id) FROM t").toString(), QString("1,3"));
        });
    }

    void anotherConnectionWritesWhileBrowsing() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 5000);
            Open open(db, "t");
            TADOTable& t = *open.table;
            QVERIFY(waitForRecordCount(&t));
            t.MoveBy(10);
            t.Edit();
            t.FieldByName("name")->SetAsString("pending");
            // Not even an exclusive lock is kept from the other connection
            // (which has no busy timeout: any lock held would fail it at once).
            QCOMPARE(db.tryExec("BEGIN EXCLUSIVE"), SQLITE_OK);
            QCOMPARE(db.tryExec("UPDATE t SET name = 'late' WHERE id = 4000"), SQLITE_OK);
            QCOMPARE(db.tryExec("INSERT INTO t VALUES (6000, 'new', 0)"), SQLITE_OK);
            QCOMPARE(db.tryExec("COMMIT"), SQLITE_OK);
            t.Post();
            // What was not fetched yet is read as it is now.
            t.MoveBy(4000 - 11);
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 4000);
            QCOMPARE(t.FieldByName("name")->AsString(), QString("late"));
            t.Last();
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 6000);
            QCOMPARE(db.value("SELECT name FROM t WHERE id = 11").toString(), QString("pending"));
        });
    }

    void lockedDatabaseThenRetry() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 10);
            Open open(db, "t", "Busy Timeout=200");
            TADOTable& t = *open.table;
            t.Edit();
            t.FieldByName("name")->SetAsString("mine");
            db.exec("BEGIN IMMEDIATE");
            db.exec("UPDATE t SET qty = 0 WHERE id = 5");
            // The message says how long it waited: that is what the user can change.
            const QString error = messageOf([&] { t.Post(); });
            QVERIFY2(error.contains("locked") && error.contains("200 ms"), qPrintable(error));
            QCOMPARE(int(t.State()), int(dsEdit));
            QCOMPARE(t.FieldByName("name")->AsString(), QString("mine"));
            db.exec("COMMIT");
            t.Post();
            QCOMPARE(int(t.State()), int(dsBrowse));
            QCOMPARE(db.rows("SELECT name, qty FROM t WHERE id IN (1, 5) ORDER BY id"),
                     (QList<QVariantList>{{"mine", 10}, {"name 5", 0}}));
        });
    }

    void lockedForReadingThenRetry() {
        guarded([&] {
            TestDb db;
            db.fillNumbers("t", 1000);
            Open open(db, "t", "Busy Timeout=100");
            TADOTable& t = *open.table;
            QVERIFY(waitForRecordCount(&t));
            t.MoveBy(5);
            db.exec("BEGIN EXCLUSIVE");
            db.exec("UPDATE t SET name = 'moved' WHERE id = 1000");
            QVERIFY(kindOf([&] { t.Last(); }) == EDatabaseError::Kind::Locked);
            QCOMPARE(t.RecNo(), 6);
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 6);
            // A long move stops where the cached records end, and says so.
            TDataSource source(nullptr);
            source.SetDataSet(&t);
            RecordingLink link;
            link.SetDataSource(&source);
            link.take();
            QVERIFY(kindOf([&] { t.MoveBy(500); }) == EDatabaseError::Kind::Locked);
            const int stopped = t.RecNo();
            QVERIFY2(stopped > 6 && stopped < 506, qPrintable(QString::number(stopped)));
            QCOMPARE(t.FieldByName("id")->Value().toInt(), stopped);
            QCOMPARE(link.take(), QStringList{QString("scrolled %1").arg(stopped - 6)});
            db.exec("COMMIT");
            t.MoveBy(506 - stopped);
            QCOMPARE(t.FieldByName("id")->Value().toInt(), 506);
            t.Last();
            QCOMPARE(t.FieldByName("name")->AsString(), QString("moved"));
        });
    }

    // A count step never runs during a write nor in the quiet time after
    // it, and still runs once that is over, though the write's end wakes
    // nobody.
    void countStepsWaitForWrites() {
        using Clock = std::chrono::steady_clock;
        std::optional<DataAccess::WriteGate> write(std::in_place);
        std::atomic_bool waiting{false};
        Clock::time_point stepped;
        std::thread counter([&] {
            waiting = true;
            const DataAccess::CountStep step;
            stepped = Clock::now();
        });
        while (!waiting)
            std::this_thread::yield();
        const Clock::time_point released = Clock::now();
        write.reset();
        counter.join();
        QVERIFY(stepped - released >= std::chrono::milliseconds(2));
        // A write waits for no step once that step is over.
        const DataAccess::WriteGate next;
    }
};

QTEST_MAIN(LockingTest)
#include "tst_locking.moc"
