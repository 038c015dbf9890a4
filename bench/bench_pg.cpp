// Against a PostgreSQL server: the provider's statements through Qt's driver
// (schema from the catalogue, the first 50 rows by key, single-row posts,
// each in its own transaction) against raw libpq doing the same on the same
// tables, as ratios measured in one run.
//
//   bench/run_pg_bench.sh BIN [rows ...]   (default: 1000 1000000 10000000)
//
// The script starts a server whose cluster is kept in bench-data/pg, so
// the tables are built once, and stops it afterwards.
#include "Exception.h"
#include "PgStatements.h"
#include "PgTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <vector>

namespace {

constexpr int kRecords = 50;
constexpr int kRepeats = 31;
constexpr int kPosts = 1000;
const char* const kDatabase = "tolvane_bench";

struct Server {
    QString host, user, password;
    int port = 0;
};

Server ReadServer() {
    const QString state = qEnvironmentVariable("TOLVANE_PG_STATE");
    QFile file(state + QStringLiteral("/server.env"));
    if (state.isEmpty() || !file.open(QIODevice::ReadOnly))
        qFatal("no server: run through bench/run_pg_bench.sh (TOLVANE_PG_STATE/server.env)");
    Server server;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString value = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
        if (line.startsWith("TOLVANE_PG_HOST="))
            server.host = value;
        else if (line.startsWith("TOLVANE_PG_PORT="))
            server.port = value.toInt();
        else if (line.startsWith("TOLVANE_PG_USER="))
            server.user = value;
        else if (line.startsWith("TOLVANE_PG_PASSWORD="))
            server.password = value;
    }
    return server;
}

double MedianMs(std::vector<qint64> nanos) {
    std::sort(nanos.begin(), nanos.end());
    return double(nanos[nanos.size() / 2]) / 1e6;
}

volatile double sink = 0;

PGconn* RawConnect(const Server& server, const char* database) {
    const QByteArray host = server.host.toUtf8(), port = QByteArray::number(server.port),
                     user = server.user.toUtf8(), password = server.password.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.constData(),     port.constData(), user.constData(),
                            password.constData(), database,         nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
        qFatal("libpq: %s", PQerrorMessage(conn));
    return conn;
}

void RawExec(PGconn* conn, const char* sql) {
    PGresult* result = PQexec(conn, sql);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        qFatal("%s: %s", sql, PQerrorMessage(conn));
    PQclear(result);
}

// Reads every value as a field would hold it: numbers as numbers, the rest
// as text.
void RawFirst(PGconn* conn, const QByteArray& table) {
    const QByteArray sql = "SELECT id, name, qty, price::text, note FROM " + table +
                           " ORDER BY id LIMIT " + QByteArray::number(kRecords);
    PGresult* result = PQexec(conn, sql.constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        qFatal("%s", PQerrorMessage(conn));
    double sum = 0;
    for (int row = 0; row < PQntuples(result); ++row) {
        sum += QByteArray(PQgetvalue(result, row, 0)).toLongLong();
        sum += QString::fromUtf8(PQgetvalue(result, row, 1)).size();
        sum += QByteArray(PQgetvalue(result, row, 2)).toLongLong();
        sum += QString::fromUtf8(PQgetvalue(result, row, 3)).size();
        sum += QString::fromUtf8(PQgetvalue(result, row, 4)).size();
    }
    PQclear(result);
    sink = sink + sum;
}

QSqlDatabase QtConnect(const Server& server, const QString& name) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.user);
    db.setPassword(server.password);
    db.setDatabaseName(QString::fromLatin1(kDatabase));
    if (!db.open())
        qFatal("%s", qPrintable(db.lastError().text()));
    return db;
}

// What the provider does to show a table: its schema, then the first page.
void ProviderFirst(const QSqlDatabase& db, const QString& table) {
    const Postgres::Statements s(db.driver(), Postgres::ReadTable(db, table));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(s.first(kRecords)))
        qFatal("%s", qPrintable(query.lastError().text()));
    double sum = 0;
    const auto& columns = s.table().columns;
    while (query.next())
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant value = Postgres::Statements::fromServer(columns[i], query.value(i));
            sum += value.typeId() == QMetaType::LongLong ? double(value.toLongLong())
                                                         : double(value.toString().size());
        }
    sink = sink + sum;
}

void EnsureTable(PGconn* conn, long long rows) {
    const QByteArray table = "items_" + QByteArray::number(rows);
    const QByteArray check = "SELECT count(*) FROM fixtures WHERE name = '" + table + "'";
    RawExec(conn, "CREATE TABLE IF NOT EXISTS fixtures (name text PRIMARY KEY)");
    PGresult* done = PQexec(conn, check.constData());
    const bool ready =
        PQresultStatus(done) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(done, 0, 0)) == "1";
    PQclear(done);
    if (ready)
        return;
    QElapsedTimer timer;
    timer.start();
    RawExec(conn, ("DROP TABLE IF EXISTS " + table).constData());
    RawExec(conn, ("CREATE TABLE " + table +
                   " (id bigint NOT NULL, name text NOT NULL, qty integer, price numeric(12,2), "
                   "note text)")
                      .constData());
    RawExec(conn, ("INSERT INTO " + table +
                   " SELECT i, 'name ' || i, i % 1000, (i % 100000) / 100.0, repeat('x', 40) "
                   "FROM generate_series(1, " +
                   QByteArray::number(rows) + ") AS i")
                      .constData());
    RawExec(conn, ("ALTER TABLE " + table + " ADD PRIMARY KEY (id)").constData());
    RawExec(conn, ("VACUUM ANALYZE " + table).constData());
    RawExec(conn, ("INSERT INTO fixtures VALUES ('" + table + "')").constData());
    std::printf("  built %s in %.1f s\n", table.constData(), double(timer.elapsed()) / 1000);
}

struct Figures {
    long long rows = 0;
    double rawOpen = 0, providerOpen = 0, rawFirst = 0, providerFirst = 0;
    double rawPosts = 0, providerPosts = 0;
};

Figures Measure(const Server& server, long long rows) {
    Figures f;
    f.rows = rows;
    const QByteArray table = "items_" + QByteArray::number(rows);
    const QString tableName = QString::fromLatin1(table);
    QElapsedTimer timer;
    std::vector<qint64> rawOpen, providerOpen, rawFirst, providerFirst;
    for (int i = 0; i < kRepeats; ++i) {
        timer.start();
        PGconn* conn = RawConnect(server, kDatabase);
        RawFirst(conn, table);
        rawOpen.push_back(timer.nsecsElapsed());
        timer.start();
        RawFirst(conn, table);
        rawFirst.push_back(timer.nsecsElapsed());
        PQfinish(conn);

        timer.start();
        {
            QSqlDatabase db = QtConnect(server, QStringLiteral("open"));
            ProviderFirst(db, tableName);
            providerOpen.push_back(timer.nsecsElapsed());
            timer.start();
            ProviderFirst(db, tableName);
            providerFirst.push_back(timer.nsecsElapsed());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("open"));
    }
    f.rawOpen = MedianMs(rawOpen);
    f.providerOpen = MedianMs(providerOpen);
    f.rawFirst = MedianMs(rawFirst);
    f.providerFirst = MedianMs(providerFirst);

    // Rows spread over the table, each changed once per round.
    std::vector<long long> ids;
    for (int i = 0; i < kPosts; ++i)
        ids.push_back(1 + (long long)i * (rows / kPosts));
    {
        PGconn* conn = RawConnect(server, kDatabase);
        const QByteArray sql = "UPDATE " + table + " SET qty = $1 WHERE id = $2";
        timer.start();
        for (int i = 0; i < kPosts; ++i) {
            const QByteArray qty = QByteArray::number(i), id = QByteArray::number(ids[size_t(i)]);
            const char* values[] = {qty.constData(), id.constData()};
            PGresult* result =
                PQexecParams(conn, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
            if (PQresultStatus(result) != PGRES_COMMAND_OK)
                qFatal("%s", PQerrorMessage(conn));
            PQclear(result);
        }
        f.rawPosts = double(timer.nsecsElapsed()) / 1e6;
        PQfinish(conn);
    }
    {
        QSqlDatabase db = QtConnect(server, QStringLiteral("posts"));
        const Postgres::Statements s(db.driver(), Postgres::ReadTable(db, tableName));
        const QString update = s.update({2});
        QSqlQuery query(db);
        if (!query.prepare(update))
            qFatal("%s", qPrintable(query.lastError().text()));
        timer.start();
        for (int i = 0; i < kPosts; ++i) {
            // A post: the optimistic check on the original value and the
            // row read back, in one statement and so in one transaction.
            query.addBindValue(qlonglong(i + 1));
            query.addBindValue(ids[size_t(i)]);
            query.addBindValue(qlonglong(i));
            if (!query.exec() || !query.next())
                qFatal("post %d: %s", i, qPrintable(query.lastError().text()));
            query.finish();
        }
        f.providerPosts = double(timer.nsecsElapsed()) / 1e6;
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("posts"));
    return f;
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(QByteArray(argv[i]).toLongLong());
    if (sizes.empty())
        sizes = {1000, 1000000, 10000000};
    const Server server = ReadServer();
    {
        PGconn* admin = RawConnect(server, "postgres");
        PGresult* exists =
            PQexec(admin, "SELECT 1 FROM pg_database WHERE datname = 'tolvane_bench'");
        const bool there = PQntuples(exists) == 1;
        PQclear(exists);
        if (!there)
            RawExec(admin, "CREATE DATABASE tolvane_bench");
        PQfinish(admin);
        PGconn* conn = RawConnect(server, kDatabase);
        for (long long rows : sizes)
            EnsureTable(conn, rows);
        PQfinish(conn);
    }

    std::vector<Figures> all;
    for (long long rows : sizes)
        all.push_back(Measure(server, rows));

    std::printf("\nconnect + schema + first %d rows, median of %d (ms)\n", kRecords, kRepeats);
    std::printf("%10s %10s %10s %8s   %s\n", "rows", "raw libpq", "provider", "ratio",
                "on an open connection: raw, provider, ratio");
    for (const Figures& f : all)
        std::printf("%10lld %10.3f %10.3f %7.2fx   %8.3f %8.3f %7.2fx\n", f.rows, f.rawOpen,
                    f.providerOpen, f.providerOpen / f.rawOpen, f.rawFirst, f.providerFirst,
                    f.providerFirst / f.rawFirst);
    std::printf("\n%d single-row changes, each its own transaction (ms)\n", kPosts);
    std::printf("%10s %12s %12s %8s\n", "rows", "raw UPDATE", "provider", "ratio");
    for (const Figures& f : all)
        std::printf("%10lld %12.1f %12.1f %7.2fx\n", f.rows, f.rawPosts, f.providerPosts,
                    f.providerPosts / f.rawPosts);

    std::printf("\ntargets\n");
    for (const Figures& f : all) {
        const double open = f.providerOpen / f.rawOpen, post = f.providerPosts / f.rawPosts;
        std::printf("  %lld rows: open + first %d within 1.5x of libpq: %.2fx %s\n", f.rows,
                    kRecords, open, Verdict(open <= 1.5));
        std::printf("  %lld rows: posts within 1.5x of libpq UPDATEs: %.2fx %s\n", f.rows, post,
                    Verdict(post <= 1.5));
    }
    if (all.size() > 1) {
        const double growth = all.back().providerOpen / all.front().providerOpen;
        std::printf("  %lld rows open within 2x of %lld rows: %.2fx %s\n", all.back().rows,
                    all.front().rows, growth, Verdict(growth <= 2));
    }
    return 0;
}
