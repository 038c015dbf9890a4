// SPDX-License-Identifier: MIT
// The SQLite provider's statements, on their text: from the schema it reads
// out of a real file, for tables whose keys and names differ in every way
// that changes a statement.
#include "SqliteProvider.h"
#include "TestDb.h"

#include <QRegularExpression>
#include <QTest>

using namespace Data;

namespace {

struct Expected {
    QString first, last, after, before, position, fromEnd;
    QString locate, insert, update, remove, count;
    QString nextChunk;
};

} // namespace

Q_DECLARE_METATYPE(Expected)

class SqlStatementsTest : public QObject {
    Q_OBJECT

  private slots:
    void statementsFollowTheSchema_data() {
        QTest::addColumn<QString>("create");
        QTest::addColumn<QString>("table");
        // The columns an insert writes and an update changes, by position.
        QTest::addColumn<QList<int>>("inserted");
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<Expected>("expected");

        const QString rowidSelect = "SELECT rowid, \"id\", \"name\" FROM \"items\"";
        const QString rowidBack = " RETURNING rowid, \"id\", \"name\"";
        QTest::newRow("rowid table with an INTEGER PRIMARY KEY")
            << "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)"
            << "items" << QList<int>{1} << QList<int>{1}
            << Expected{
                   rowidSelect + " ORDER BY rowid LIMIT ?",
                   rowidSelect + " ORDER BY rowid DESC LIMIT ?",
                   rowidSelect + " WHERE (rowid) > (?) ORDER BY rowid LIMIT ?",
                   rowidSelect + " WHERE (rowid) < (?) ORDER BY rowid DESC LIMIT ?",
                   rowidSelect + " ORDER BY rowid LIMIT ? OFFSET ?",
                   rowidSelect + " ORDER BY rowid DESC LIMIT ? OFFSET ?",
                   rowidSelect + " WHERE \"id\" IS ?",
                   "INSERT INTO \"items\" (\"name\") VALUES (?)" + rowidBack,
                   "UPDATE \"items\" SET \"name\" = ? WHERE \"id\" IS ? AND \"name\" IS ?" +
                       rowidBack,
                   "DELETE FROM \"items\" WHERE \"id\" IS ?" + rowidBack,
                   "SELECT count(*) FROM \"items\"",
                   "SELECT rowid FROM \"items\" WHERE (rowid) > (?) ORDER BY rowid LIMIT 1 "
                   "OFFSET ?",
               };

        const QString codeSelect = "SELECT rowid, \"code\", \"qty\" FROM \"stock\"";
        const QString codeBack = " RETURNING rowid, \"code\", \"qty\"";
        QTest::newRow("declared text key: paged by rowid, found by the key")
            << "CREATE TABLE stock(code TEXT PRIMARY KEY, qty INT)"
            << "stock" << QList<int>{0, 1} << QList<int>{0, 1}
            << Expected{
                   codeSelect + " ORDER BY rowid LIMIT ?",
                   codeSelect + " ORDER BY rowid DESC LIMIT ?",
                   codeSelect + " WHERE (rowid) > (?) ORDER BY rowid LIMIT ?",
                   codeSelect + " WHERE (rowid) < (?) ORDER BY rowid DESC LIMIT ?",
                   codeSelect + " ORDER BY rowid LIMIT ? OFFSET ?",
                   codeSelect + " ORDER BY rowid DESC LIMIT ? OFFSET ?",
                   codeSelect + " WHERE \"code\" IS ?",
                   "INSERT INTO \"stock\" (\"code\", \"qty\") VALUES (?, ?)" + codeBack,
                   "UPDATE \"stock\" SET \"code\" = ?, \"qty\" = ? WHERE \"code\" IS ? AND "
                   "\"qty\" IS ?" +
                       codeBack,
                   "DELETE FROM \"stock\" WHERE \"code\" IS ?" + codeBack,
                   "SELECT count(*) FROM \"stock\"",
                   "SELECT rowid FROM \"stock\" WHERE (rowid) > (?) ORDER BY rowid LIMIT 1 "
                   "OFFSET ?",
               };

        const QString pairSelect = "SELECT \"a\", \"b\", \"v\" FROM \"pairs\"";
        const QString pairBack = " RETURNING \"a\", \"b\", \"v\"";
        QTest::newRow("composite key, WITHOUT ROWID: paged and found by the key")
            << "CREATE TABLE pairs(a INT, b TEXT, v REAL, PRIMARY KEY(b, a)) WITHOUT ROWID"
            << "pairs" << QList<int>{0, 1, 2} << QList<int>{2}
            << Expected{
                   pairSelect + " ORDER BY \"b\", \"a\" LIMIT ?",
                   pairSelect + " ORDER BY \"b\" DESC, \"a\" DESC LIMIT ?",
                   pairSelect + " WHERE (\"b\", \"a\") > (?, ?) ORDER BY \"b\", \"a\" LIMIT ?",
                   pairSelect +
                       " WHERE (\"b\", \"a\") < (?, ?) ORDER BY \"b\" DESC, \"a\" DESC LIMIT ?",
                   pairSelect + " ORDER BY \"b\", \"a\" LIMIT ? OFFSET ?",
                   pairSelect + " ORDER BY \"b\" DESC, \"a\" DESC LIMIT ? OFFSET ?",
                   pairSelect + " WHERE \"b\" IS ? AND \"a\" IS ?",
                   "INSERT INTO \"pairs\" (\"a\", \"b\", \"v\") VALUES (?, ?, ?)" + pairBack,
                   "UPDATE \"pairs\" SET \"v\" = ? WHERE \"b\" IS ? AND \"a\" IS ? AND \"v\" IS ?" +
                       pairBack,
                   "DELETE FROM \"pairs\" WHERE \"b\" IS ? AND \"a\" IS ?" + pairBack,
                   "SELECT count(*) FROM \"pairs\"",
                   "SELECT \"b\", \"a\" FROM \"pairs\" WHERE (\"b\", \"a\") > (?, ?) ORDER BY "
                   "\"b\", \"a\" LIMIT 1 OFFSET ?",
               };

        const QString noteSelect = "SELECT rowid, \"text\", \"day\" FROM \"notes\"";
        const QString noteBack = " RETURNING rowid, \"text\", \"day\"";
        QTest::newRow("no key: paged and found by rowid")
            << "CREATE TABLE notes(text TEXT, day DATE)"
            << "notes" << QList<int>{} << QList<int>{0}
            << Expected{
                   noteSelect + " ORDER BY rowid LIMIT ?",
                   noteSelect + " ORDER BY rowid DESC LIMIT ?",
                   noteSelect + " WHERE (rowid) > (?) ORDER BY rowid LIMIT ?",
                   noteSelect + " WHERE (rowid) < (?) ORDER BY rowid DESC LIMIT ?",
                   noteSelect + " ORDER BY rowid LIMIT ? OFFSET ?",
                   noteSelect + " ORDER BY rowid DESC LIMIT ? OFFSET ?",
                   noteSelect + " WHERE rowid = ?",
                   "INSERT INTO \"notes\" DEFAULT VALUES" + noteBack,
                   "UPDATE \"notes\" SET \"text\" = ? WHERE rowid = ? AND \"text\" IS ?" + noteBack,
                   "DELETE FROM \"notes\" WHERE rowid = ?" + noteBack,
                   "SELECT count(*) FROM \"notes\"",
                   "SELECT rowid FROM \"notes\" WHERE (rowid) > (?) ORDER BY rowid LIMIT 1 "
                   "OFFSET ?",
               };

        const QString viewSelect = "SELECT \"text\", \"day\" FROM \"recent\" ORDER BY \"text\", "
                                   "\"day\" LIMIT ? OFFSET ?";
        const QString viewBack = " RETURNING \"text\", \"day\"";
        QTest::newRow("view: paged by position, found by every value")
            << "CREATE TABLE notes(text TEXT, day DATE); "
               "CREATE VIEW recent AS SELECT text, day FROM notes"
            << "recent" << QList<int>{0} << QList<int>{1}
            << Expected{
                   viewSelect,
                   viewSelect,
                   viewSelect,
                   viewSelect,
                   viewSelect,
                   viewSelect,
                   "SELECT \"text\", \"day\" FROM \"recent\" WHERE \"text\" IS ? AND \"day\" IS ?",
                   "INSERT INTO \"recent\" (\"text\") VALUES (?)" + viewBack,
                   "UPDATE \"recent\" SET \"day\" = ? WHERE \"text\" IS ? AND \"day\" IS ?" +
                       viewBack,
                   "DELETE FROM \"recent\" WHERE \"text\" IS ? AND \"day\" IS ?" + viewBack,
                   "SELECT count(*) FROM \"recent\"",
                   QString(),
               };

        // Columns take the rowid's first two names: it is reached by the third.
        const QString oddTable = "\"my \"\"odd\"\".table\"";
        const QString oddSelect = "SELECT _rowid_, \"rowid\", \"OID\", \"select\", \"a b\", "
                                  "\"x.y\", \"\"\"q\"\"\" FROM " +
                                  oddTable;
        const QString oddBack =
            " RETURNING _rowid_, \"rowid\", \"OID\", \"select\", \"a b\", \"x.y\", \"\"\"q\"\"\"";
        QTest::newRow("names with quotes, spaces, dots and SQL words")
            << "CREATE TABLE \"my \"\"odd\"\".table\"(rowid TEXT, OID INT, \"select\" TEXT, "
               "\"a b\" TEXT, \"x.y\" TEXT, \"\"\"q\"\"\" TEXT)"
            << "my \"odd\".table" << QList<int>{2, 5} << QList<int>{3, 4}
            << Expected{
                   oddSelect + " ORDER BY _rowid_ LIMIT ?",
                   oddSelect + " ORDER BY _rowid_ DESC LIMIT ?",
                   oddSelect + " WHERE (_rowid_) > (?) ORDER BY _rowid_ LIMIT ?",
                   oddSelect + " WHERE (_rowid_) < (?) ORDER BY _rowid_ DESC LIMIT ?",
                   oddSelect + " ORDER BY _rowid_ LIMIT ? OFFSET ?",
                   oddSelect + " ORDER BY _rowid_ DESC LIMIT ? OFFSET ?",
                   oddSelect + " WHERE _rowid_ = ?",
                   "INSERT INTO " + oddTable + " (\"select\", \"\"\"q\"\"\") VALUES (?, ?)" +
                       oddBack,
                   "UPDATE " + oddTable +
                       " SET \"a b\" = ?, \"x.y\" = ? WHERE _rowid_ = ? AND \"a b\" IS ? AND "
                       "\"x.y\" IS ?" +
                       oddBack,
                   "DELETE FROM " + oddTable + " WHERE _rowid_ = ?" + oddBack,
                   "SELECT count(*) FROM " + oddTable,
                   "SELECT _rowid_ FROM " + oddTable +
                       " WHERE (_rowid_) > (?) ORDER BY _rowid_ LIMIT 1 OFFSET ?",
               };
    }

    void statementsFollowTheSchema() {
        QFETCH(QString, create);
        QFETCH(QString, table);
        QFETCH(QList<int>, inserted);
        QFETCH(QList<int>, changed);
        QFETCH(Expected, expected);
        guarded([&] {
            TestDb db;
            for (const QString& statement : create.split(u';', Qt::SkipEmptyParts))
                db.exec(statement);
            SqliteProvider provider;
            ConnectionSettings settings;
            settings.dataSource = db.path();
            provider.Open(settings);
            const std::unique_ptr<TableAccess> access = provider.OpenTable(table);
            const auto& sql = static_cast<SqlTable&>(*access).Statements();
            QCOMPARE(sql.Fetch(Fetch::First), expected.first);
            QCOMPARE(sql.Fetch(Fetch::Last), expected.last);
            QCOMPARE(sql.Fetch(Fetch::After), expected.after);
            // A page reads the start of each long text outside the key, as
            // bytes, and which values were texts; or leaves the texts out,
            // to be read apart by the rowid.
            if (table == u"items") {
                QCOMPARE(
                    sql.PageFetch(Fetch::First),
                    QString("SELECT rowid, \"id\", CASE WHEN typeof(\"name\") = 'text' THEN "
                            "substr(CAST(\"name\" AS BLOB), 1, 4100) ELSE \"name\" END, "
                            "typeof(\"name\") = 'text' FROM \"items\" ORDER BY rowid LIMIT ?"));
                QCOMPARE(sql.PageTextFlag(1, {}), 3);
                QCOMPARE(sql.PageFetch(Fetch::First, false, {false, true}),
                         QString("SELECT rowid, \"id\", CASE WHEN typeof(\"name\") = 'text' THEN "
                                 "NULL ELSE \"name\" END, typeof(\"name\") = 'text' FROM "
                                 "\"items\" ORDER BY rowid LIMIT ?"));
                QVERIFY(sql.PageReadsApart(1, {false, true}));
                QVERIFY(!sql.PageReadsApart(1, {}));
                QCOMPARE(sql.PageTextFlag(0, {}), -1);
            }
            // A jump from a mark: the page after its key, some records on (a
            // table paged by position reads from a position anyway).
            const bool byPosition = expected.after.endsWith(" LIMIT ? OFFSET ?");
            QCOMPARE(sql.FetchAfterSkipping(),
                     byPosition ? expected.after : expected.after + " OFFSET ?");
            QCOMPARE(sql.Fetch(Fetch::Before), expected.before);
            QCOMPARE(sql.Fetch(Fetch::Position), expected.position);
            QCOMPARE(sql.Fetch(Fetch::PositionFromEnd), expected.fromEnd);
            QCOMPARE(sql.Locate(), expected.locate);
            QCOMPARE(sql.Insert(inserted), expected.insert);
            QCOMPARE(sql.Update(changed), expected.update);
            QCOMPARE(sql.Delete(), expected.remove);
            QCOMPARE(sql.Count(), expected.count);
            QCOMPARE(sql.Counting().nextChunk, expected.nextChunk);
            QCOMPARE(sql.BeginWrite(), QString("BEGIN IMMEDIATE"));
        });
    }

    // The range of an integer key is read at the first paint of a table
    // whose count is not in: it must take a step down the key's index, not a
    // read of every row. The engine's own plan says which it takes.
    void keyRangeTakesNoScan_data() {
        QTest::addColumn<QString>("create");
        QTest::newRow("rowid") << "CREATE TABLE t(v TEXT)";
        QTest::newRow("integer primary key") << "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)";
        QTest::newRow("without rowid")
            << "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID";
    }
    void keyRangeTakesNoScan() {
        QFETCH(QString, create);
        guarded([&] {
            TestDb db;
            db.exec(create);
            SqliteProvider provider;
            ConnectionSettings settings;
            settings.dataSource = db.path();
            provider.Open(settings);
            const std::unique_ptr<TableAccess> access = provider.OpenTable("t");
            const QString range = static_cast<SqlTable&>(*access).Statements().KeyRange();
            QVERIFY(!range.isEmpty());
            const QList<QVariantList> plan = db.rows("EXPLAIN QUERY PLAN " + range);
            QStringList steps;
            for (const QVariantList& step : plan)
                steps.append(step.value(3).toString());
            QVERIFY2(steps.filter(QRegularExpression("^SCAN t\\b")).isEmpty(),
                     qPrintable(steps.join("; ")));
            QCOMPARE(steps.filter(QRegularExpression("^SEARCH t\\b")).size(), 2);
        });
    }

    // The values bound with a statement, in the order its placeholders stand.
    void locatingBindsTheKeyThenWhatChanges_data() {
        QTest::addColumn<int>("location");
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<QVariantList>("bound");

        QTest::newRow("by key") << int(RowLocation::PrimaryKey) << QList<int>{2}
                                << QVariantList{10, 20, 30};
        QTest::newRow("by key, the key changed")
            << int(RowLocation::PrimaryKey) << QList<int>{0, 2} << QVariantList{10, 20, 30};
        QTest::newRow("by row key")
            << int(RowLocation::RowKey) << QList<int>{1} << QVariantList{7, 10};
        QTest::newRow("by every value")
            << int(RowLocation::AllValues) << QList<int>{1} << QVariantList{20, 10, 30};
    }

    void locatingBindsTheKeyThenWhatChanges() {
        QFETCH(int, location);
        QFETCH(QList<int>, changed);
        QFETCH(QVariantList, bound);
        // Built by hand, without a database: the statements need the schema alone.
        TableSchema schema;
        schema.name = "t";
        for (const char* name : {"k2", "k1", "v"}) {
            ColumnSchema column;
            column.name = QString::fromLatin1(name);
            schema.columns.append(column);
        }
        schema.primaryKey = {1, 0};
        schema.rowKey = "rowid";
        schema.paging = Paging::RowKey;
        schema.location = RowLocation(location);
        const SqlStatements sql(schema, SqliteProvider::DialectFor(nullptr));
        Record original;
        original.values = {20, 10, 30};
        original.key = {7};
        QCOMPARE(sql.LocateValues(original, changed), bound);
        // As many values as the statement has placeholders.
        const QString update = sql.Update(changed);
        QCOMPARE(update.count(u'?'), changed.size() + bound.size());
    }
};

QTEST_GUILESS_MAIN(SqlStatementsTest)
#include "tst_sql_statements.moc"
