// SPDX-License-Identifier: MIT
// Tables without a key on the server the test run started, paged by row
// position: paging both ways through the whole table, jumps, the last
// record and Ctrl+End land on the rows a witness's ORDER BY ctid gives,
// across runs of empty pages too; and each read has the server read the
// rows of a few pages around where it lands, not every row after it.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "Field.h"
#include "GridRig.h"
#include "PgProvider.h"
#include "PgRowRanges.h"
#include "PgServer.h"
#include "PostgresProvider.h"
#include "SqlProvider.h"
#include "TestDb.h"

#include <QSqlQuery>
#include <QTest>
#include <memory>
#include <optional>

using Data::Fetch;
using Data::Record;

namespace {

const QString database = QStringLiteral("tst_pg_keyless");
constexpr int limit = 64;

const char* const setUp =
    // Runs of empty pages at the start, in the middle and at the end, and
    // gaps on every page: a delete without a vacuum.
    "CREATE TABLE bare (a int, b text) WITH (autovacuum_enabled = off);"
    "INSERT INTO bare SELECT i, 'r' || i FROM generate_series(1, 200000) i;"
    "DELETE FROM bare WHERE a <= 3000 OR a BETWEEN 20001 AND 90000 OR a % 13 = 0 "
    "OR a > 190000;"
    // Fewer pages than a read asks for first.
    "CREATE TABLE tiny (a int, b text);"
    "INSERT INTO tiny SELECT i, 't' || i FROM generate_series(1, 150) i;"
    // A few rows in the middle of many empty pages.
    "CREATE TABLE hollow (a int, b text) WITH (autovacuum_enabled = off);"
    "INSERT INTO hollow SELECT i, 'h' || i FROM generate_series(1, 60000) i;"
    "DELETE FROM hollow WHERE a NOT BETWEEN 30000 AND 30100;";

const char* const tables[] = {"bare", "tiny", "hollow"};

// A row as the witness and the tests spell it: its position, then a.
QString spelled(const Record& record) {
    return record.key.value(0).toString() + u'/' + record.values.value(0).toString();
}

QStringList spelled(const QList<Record>& records) {
    QStringList rows;
    for (const Record& record : records)
        rows << spelled(record);
    return rows;
}

Record at(const QString& row) {
    Record anchor;
    anchor.key = {row.section(u'/', 0, 0)};
    return anchor;
}

} // namespace

class TestPgKeyless : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> application_;
    std::optional<PgServer> server_;
    QSqlDatabase witness_;

    std::unique_ptr<Data::PostgresProvider> provider() const {
        return OpenProvider(*server_, database);
    }
    QString connectionString() const { return server_->ConnectionString(database); }
    // Every row of `table` in position order, as spelled().
    QStringList witness(const QString& table) {
        QSqlQuery query(witness_);
        if (!query.exec(
                QStringLiteral("SELECT ctid::text || '/' || a FROM %1 ORDER BY ctid").arg(table)))
            qFatal("%s", qPrintable(query.lastError().text()));
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString();
        // Its own scan goes into the statistics now, not in the middle of a
        // count of what the provider's reads scanned (a second later, once
        // the run is slow).
        if (!query.exec(QStringLiteral("SELECT pg_stat_force_next_flush()")))
            qFatal("%s", qPrintable(query.lastError().text()));
        return rows;
    }
    // The rows the server has read from `table` by scans, its own and by
    // ranges of positions alike, as its statistics hold them once the
    // provider's session has handed over its own.
    qint64 rowsRead(Data::PostgresProvider& provider, const QString& table) {
        const auto error = provider.Run(QStringLiteral("flush"),
                                        QStringLiteral("SELECT pg_stat_force_next_flush()"), {},
                                        [](const PGresult*, int) {});
        if (error)
            qFatal("%s", qPrintable(error->text()));
        return PgServer::Value(witness_,
                               QStringLiteral("SELECT seq_tup_read FROM pg_stat_user_tables "
                                              "WHERE relid = ?::regclass"),
                               {table})
            .toLongLong();
    }

  private slots:
    void initTestCase() {
        application_ = std::make_unique<TApplication>();
        application_->Initialize();
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            witness_ = server_->Connect(QStringLiteral("witness"), database);
            PgServer::Exec(witness_, QString::fromLatin1(setUp));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        const auto pages = [&](const char* table) {
            return PgServer::Value(witness_, QStringLiteral("SELECT pg_relation_size('%1') / 8192")
                                                 .arg(QLatin1String(table)))
                .toLongLong();
        };
        QVERIFY(pages("bare") > 32 * Postgres::RowRanges::FirstSpan);
        QVERIFY(pages("tiny") < Postgres::RowRanges::FirstSpan);
        QVERIFY(pages("hollow") > 16 * Postgres::RowRanges::FirstSpan);
    }
    void cleanupTestCase() {
        witness_.close();
        witness_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("witness"));
        application_.reset();
    }

    void table_data() {
        QTest::addColumn<QString>("table");
        for (const char* table : tables)
            QTest::newRow(table) << QString::fromLatin1(table);
    }

    // Page after page from the first, and from the last back to the first.
    void wholeTableBothWays_data() { table_data(); }
    void wholeTableBothWays() {
        QFETCH(QString, table);
        const QStringList all = witness(table);
        guarded([&] {
            const auto p = provider();
            const auto access = p->OpenTable(table);
            QStringList forward = spelled(access->Fetch(Fetch::First, nullptr, 0, limit));
            for (qsizetype read = forward.size(); read > 0;) {
                const Record anchor = at(forward.back());
                const QStringList page = spelled(access->Fetch(Fetch::After, &anchor, 0, limit));
                read = page.size();
                forward += page;
            }
            QCOMPARE(forward, all);
            QStringList backward = spelled(access->Fetch(Fetch::Last, nullptr, 0, limit));
            for (qsizetype read = backward.size(); read > 0;) {
                const Record anchor = at(backward.front());
                const QStringList page = spelled(access->Fetch(Fetch::Before, &anchor, 0, limit));
                read = page.size();
                backward = page + backward;
            }
            QCOMPARE(backward, all);
        });
    }

    // Reads by a number from either end, and from a record skipping some
    // first (a jump from the count's mark), here and there in each table.
    void positions_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("how");
        QTest::addColumn<double>("where"); // the share of the table the read starts at
        QTest::addColumn<int>("offset");
        for (const char* table : tables) {
            for (double where : {0.0, 0.1, 0.5, 0.97}) {
                const QByteArray at = QByteArray(table) + " at " + QByteArray::number(where);
                QTest::newRow(at + ", by number") << table << int(Fetch::Position) << where << 0;
                QTest::newRow(at + ", by number from the end")
                    << table << int(Fetch::PositionFromEnd) << where << 0;
                for (int offset : {1, 500, 4095})
                    QTest::newRow(at + ", skipping " + QByteArray::number(offset))
                        << table << int(Fetch::After) << where << offset;
            }
        }
    }
    void positions() {
        QFETCH(QString, table);
        QFETCH(int, how);
        QFETCH(double, where);
        QFETCH(int, offset);
        const QStringList all = witness(table);
        const qsizetype from = qsizetype(where * double(all.size() - 1));
        QStringList expected;
        QList<Record> read;
        guarded([&] {
            const auto p = provider();
            const auto access = p->OpenTable(table);
            switch (Fetch(how)) {
            case Fetch::Position:
                read = access->Fetch(Fetch::Position, nullptr, from, limit);
                expected = all.mid(from, limit);
                break;
            case Fetch::PositionFromEnd: {
                read = access->Fetch(Fetch::PositionFromEnd, nullptr, from, limit);
                const qsizetype end = all.size() - from;
                expected =
                    all.mid(std::max<qsizetype>(0, end - limit), std::min<qsizetype>(limit, end));
                break;
            }
            default: {
                const Record anchor = at(all.at(from));
                read = access->Fetch(Fetch::After, &anchor, offset, limit);
                expected = all.mid(from + 1 + offset, limit);
                break;
            }
            }
        });
        QCOMPARE(spelled(read), expected);
    }

    // Through the dataset, before the count is in and after: the last
    // record, and jumps that land on the record the witness numbers so.
    void datasetJumps_data() { table_data(); }
    void datasetJumps() {
        QFETCH(QString, table);
        const QStringList all = witness(table);
        const qint64 total = all.size();
        const auto a = [&](qint64 number) { return all.at(number - 1).section(u'/', 1); };
        TADOConnection connection(nullptr);
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(connectionString());
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName(WideString(table));
        guarded([&] {
            t.Open();
            QCOMPARE(t.FieldByName("a")->AsString(), a(1));
            t.Last();
        });
        QCOMPARE(t.FieldByName("a")->AsString(), a(total));
        QVERIFY(waitForRecordCount(&t));
        QCOMPARE(qint64(t.RecordCount()), total);
        for (qint64 number : {total / 2, qint64(4095), qint64(4097), total - 4100, total - 1, total,
                              qint64(2), qint64(1)}) {
            if (number < 1 || number > total)
                continue;
            guarded([&] { t.SetRecNo(int(number)); });
            QCOMPARE(qint64(t.RecNo()), number);
            QCOMPARE(t.FieldByName("a")->AsString(), a(number));
        }
    }

    // The keys in the grid: Ctrl+End to the last row, back to the first.
    void gridEnds_data() { table_data(); }
    void gridEnds() {
        QFETCH(QString, table);
        const QStringList all = witness(table);
        GridRig rig(GridRig::Through{connectionString()}, table);
        QVERIFY(rig.table()->Active());
        rig.play("CtrlEnd");
        QCOMPARE(rig.table()->FieldByName("a")->AsString(), all.back().section(u'/', 1));
        rig.play("PgUp CtrlHome");
        QCOMPARE(rig.table()->FieldByName("a")->AsString(), all.front().section(u'/', 1));
    }

    // What a read has the server read: the rows of a few pages where it
    // lands, not every row after it (or the whole table, to sort it).
    void readsStayInTheirRange_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<double>("where");
        QTest::addColumn<int>("offset");
        QTest::newRow("first") << int(Fetch::First) << 0.0 << 0;
        QTest::newRow("last") << int(Fetch::Last) << 0.0 << 0;
        QTest::newRow("page after") << int(Fetch::After) << 0.6 << 0;
        QTest::newRow("page before") << int(Fetch::Before) << 0.6 << 0;
        QTest::newRow("jump from a mark") << int(Fetch::After) << 0.6 << 4000;
        QTest::newRow("by number") << int(Fetch::Position) << 0.0 << 1000;
        QTest::newRow("by number from the end") << int(Fetch::PositionFromEnd) << 0.0 << 1000;
    }
    void readsStayInTheirRange() {
        QFETCH(int, how);
        QFETCH(double, where);
        QFETCH(int, offset);
        const QString table = QStringLiteral("bare");
        const QStringList all = witness(table);
        const Record anchor = at(all.at(qsizetype(where * double(all.size()))));
        guarded([&] {
            const auto p = provider();
            const auto access = p->OpenTable(table);
            const qint64 before = rowsRead(*p, table);
            const QList<Record> read = access->Fetch(Fetch(how), &anchor, offset, limit);
            const qint64 rows = rowsRead(*p, table) - before;
            QCOMPARE(read.size(), limit);
            QVERIFY2(rows < all.size() / 10,
                     qPrintable(QStringLiteral("%1 rows read of %2").arg(rows).arg(all.size())));
        });
    }

    // The plans of those reads, generic and for the values bound: the rows
    // found by a range of positions and only they sorted, never a scan.
    void plansScanOnlyTheRange_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("skipping");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("first") << int(Fetch::First) << false << QStringList{"'(16,0)'", "64"};
        QTest::newRow("by number")
            << int(Fetch::Position) << false << QStringList{"'(16,0)'", "64", "100"};
        QTest::newRow("after") << int(Fetch::After) << false
                               << QStringList{"'(700,3)'", "'(716,0)'", "64"};
        QTest::newRow("after, skipping")
            << int(Fetch::After) << true << QStringList{"'(700,3)'", "'(716,0)'", "64", "100"};
        QTest::newRow("before") << int(Fetch::Before) << false
                                << QStringList{"'(700,3)'", "'(685,0)'", "64"};
        QTest::newRow("last") << int(Fetch::Last) << false << QStringList{"'(1000,0)'", "64"};
        QTest::newRow("by number from the end")
            << int(Fetch::PositionFromEnd) << false << QStringList{"'(1000,0)'", "64", "100"};
    }
    void plansScanOnlyTheRange() {
        QFETCH(int, how);
        QFETCH(bool, skipping);
        QFETCH(QStringList, values);
        QString sql;
        guarded([&] {
            const auto p = provider();
            const auto access = p->OpenTable(QStringLiteral("bare"));
            sql = static_cast<Data::SqlTable&>(*access).Statements().PageFetchWithin(Fetch(how),
                                                                                     skipping);
        });
        QSqlQuery query(witness_);
        QVERIFY2(query.exec("DEALLOCATE ALL") &&
                     query.exec("PREPARE page AS " + Postgres::Session::Numbered(sql)),
                 qPrintable(query.lastError().text() + ": " + sql));
        for (const char* mode : {"force_generic_plan", "force_custom_plan"}) {
            QVERIFY(query.exec(QStringLiteral("SET plan_cache_mode = %1").arg(mode)));
            QVERIFY2(query.exec("EXPLAIN EXECUTE page(" + values.join(", ") + ")"),
                     qPrintable(query.lastError().text()));
            QStringList plan;
            while (query.next())
                plan << query.value(0).toString();
            const QString text = plan.join(u'\n');
            QVERIFY2(text.contains("Tid Range Scan on bare"), qPrintable(text));
            QVERIFY2(!text.contains("Seq Scan"), qPrintable(text));
        }
        QVERIFY(query.exec("RESET plan_cache_mode"));
    }
};

QTEST_MAIN(TestPgKeyless)
#include "tst_pg_keyless.moc"
