// SPDX-License-Identifier: MIT
// The PostgreSQL count on the server the test run started: its total and
// the marks it passes (the key of every RecordMarks::Spacing-th record), by
// key and by row position, each compared with a witness session's ORDER BY
// ... OFFSET; and a jump of the dataset once the count is in, landing on the
// record the witness finds at that number.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "Field.h"
#include "PgCount.h"
#include "PgProvider.h"
#include "PgServer.h"
#include "PostgresProvider.h"
#include "TestDb.h"

#include <QSqlQuery>
#include <QTest>
#include <memory>
#include <optional>

namespace {

const QString database = QStringLiteral("tst_pg_count");
constexpr qint64 spacing = Data::RecordMarks::Spacing;

// Each table: its name, its rows' order, how the witness spells a record's
// key (as the marks hold it, parts joined by /), and the fields a jump
// reads with the witness's spelling of them.
struct Fixture {
    const char* name;
    const char* order;
    const char* key;
    const char* fields;
    const char* shown;
};

const Fixture fixtures[] = {
    // Negative and positive ids with gaps: a record's number is not its key.
    {"by_id", "id", "id::text", "id", "id::text"},
    // Two key columns, one of them text.
    {"by_pair", "a, b", "a::text || '/' || b", "a,b", "a::text || '/' || b"},
    // A text key in the collation's order.
    {"by_code", "code", "code", "code", "code"},
    // No key: paged by row position, with runs of empty pages left by a
    // delete, over more than one range of pages the count steps through.
    {"bare", "ctid", "ctid::text", "a,b", "a::text || '/' || b"},
};

const char* const setUp =
    "CREATE TABLE by_id (id bigint PRIMARY KEY, name text);"
    "INSERT INTO by_id SELECT i * 7, 'n' || i FROM generate_series(-600, 12000) i;"
    "CREATE TABLE by_pair (a int, b text, v int, PRIMARY KEY (a, b));"
    "INSERT INTO by_pair SELECT i / 10, 'x' || (i % 10), i FROM generate_series(1, 13001) i;"
    "CREATE TABLE by_code (code varchar(40) PRIMARY KEY, v int);"
    "INSERT INTO by_code SELECT md5(i::text), i FROM generate_series(1, 9000) i;"
    "CREATE TABLE bare (a int, b text) WITH (autovacuum_enabled = off);"
    "INSERT INTO bare SELECT i, 'r' || i FROM generate_series(1, 200000) i;"
    "DELETE FROM bare WHERE a BETWEEN 20001 AND 90000 OR a % 13 = 0;";

// A record's key as the witness spells it.
QString keyText(const QVariantList& key) {
    QStringList parts;
    for (const QVariant& value : key)
        parts << value.toString();
    return parts.join(u'/');
}

} // namespace

class TestPgCount : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> application_;
    std::optional<PgServer> server_;
    QSqlDatabase witness_;

    std::unique_ptr<Data::PostgresProvider> provider() const {
        return OpenProvider(*server_, database);
    }
    QString connectionString() const { return server_->ConnectionString(database); }
    // What the witness reads by `what` of record `number` (from 1) in the
    // table's order.
    QString witness(const Fixture& fixture, const char* what, qint64 number) {
        return PgServer::Value(witness_,
                               QStringLiteral("SELECT %1 AS witness FROM %2 ORDER BY %3 OFFSET ? "
                                              "LIMIT 1")
                                   .arg(QLatin1String(what), QLatin1String(fixture.name),
                                        QLatin1String(fixture.order)),
                               {number - 1})
            .toString();
    }
    qint64 witnessCount(const Fixture& fixture) {
        return PgServer::Value(
                   witness_,
                   QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(fixture.name)))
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
        // The keyless table spans several of the count's ranges of pages.
        QVERIFY(PgServer::Value(witness_, QStringLiteral("SELECT pg_relation_size('bare') / 8192"))
                    .toLongLong() > 3 * Postgres::Count::PagesPerStep);
    }
    void cleanupTestCase() {
        witness_.close();
        witness_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("witness"));
        application_.reset();
    }

    void fixture_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(fixtures)); ++i)
            QTest::newRow(fixtures[i].name) << i;
    }

    // The count is exact and hands over the key of every Spacing-th record,
    // which is what the witness finds at that number.
    void marks_data() { fixture_data(); }
    void marks() {
        QFETCH(int, index);
        const Fixture& fixture = fixtures[index];
        std::unique_ptr<Data::PostgresProvider> p;
        std::unique_ptr<Data::TableAccess> access;
        guarded([&] {
            p = provider();
            access = p->OpenTable(QString::fromLatin1(fixture.name));
        });
        QObject receiver;
        std::optional<qint64> count;
        Data::RecordMarks marks;
        access->StartCount(std::make_shared<std::atomic_bool>(false), &receiver,
                           [&](qint64 total, Data::RecordMarks passed) {
                               count = total;
                               marks = std::move(passed);
                           });
        QTRY_VERIFY_WITH_TIMEOUT(count.has_value(), 60000);
        const qint64 expected = witnessCount(fixture);
        QCOMPARE(*count, expected);
        QCOMPARE(qint64(marks.keys.size()), expected / spacing);
        for (size_t i = 0; i < marks.keys.size(); ++i)
            QCOMPARE(keyText(marks.keys[i]),
                     witness(fixture, fixture.key, qint64(i + 1) * spacing));
    }

    // A jump once the count is in lands on the record of that number, on
    // either side of a mark and at the ends.
    void jump_data() { fixture_data(); }
    void jump() {
        QFETCH(int, index);
        const Fixture& fixture = fixtures[index];
        TADOConnection connection(nullptr);
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(connectionString());
        TADOTable table(nullptr);
        table.SetConnection(&connection);
        table.SetTableName(WideString(fixture.name));
        guarded([&] { table.Open(); });
        QVERIFY(waitForRecordCount(&table));
        const qint64 total = witnessCount(fixture);
        QCOMPARE(qint64(table.RecordCount()), total);
        const QStringList fields = QString::fromLatin1(fixture.fields).split(u',');
        for (qint64 number : {spacing - 1, spacing, spacing + 1, 2 * spacing + 17, total / 2,
                              total - 1, total, qint64(1)}) {
            guarded([&] { table.SetRecNo(int(number)); });
            QCOMPARE(qint64(table.RecNo()), number);
            QStringList shown;
            for (const QString& field : fields)
                shown << table.FieldByName(field)->AsString();
            QCOMPARE(shown.join(u'/'), witness(fixture, fixture.shown, number));
        }
    }
};

QTEST_MAIN(TestPgCount)
#include "tst_pg_count.moc"
