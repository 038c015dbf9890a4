// SPDX-License-Identifier: MIT
// Against a PostgreSQL server: a TADOTable through the PostgreSQL provider
// (connect, schema from the catalogue, the first 50 records; single-row
// posts, each its own transaction; the last record, as Ctrl+End asks for it)
// against raw libpq doing the same on the same tables, as ratios measured in
// one run, with the peak memory after the last record of the largest table.
// The open is graded with trust authentication and shown under SCRAM beside
// it. In a grid: scroll-bar jumps once the count is in against a Page Down,
// and the count of the table and of a copy without a key, with the longest
// the event loop waited meanwhile.
//
//   bench/run_pg_bench.sh BIN [rows ...]   (default: 1000 1000000 10000000)
//
// The script starts a server whose cluster is kept in bench-data/pg, so
// the tables are built once, and stops it afterwards.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "BenchSupport.h"
#include "DBGrid.h"
#include "DataSource.h"
#include "Field.h"
#include "Form.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <vector>

using namespace Bench;

namespace {

// Page size shared by both sides: the LIMIT of the raw query and the count given to ReadRecords.
// The two must stay equal, or the ratios compare different amounts of work.
constexpr int kRecords = 50;
// Odd, as kPostRounds is, so that the middle of the sorted times is a true median: 31 samples give
// index 15, 9 rounds give index 4.
constexpr int kRepeats = 31;
// A table needs at least this many rows for each post to have a record of its own; the smallest
// default size, 1000, just has them.
constexpr int kPosts = 1000;
constexpr int kPostRounds = 9;
// The same name is written out in main's lookup and CREATE DATABASE statements; a change here has
// to be made there too.
const char* const kDatabase = "tolvane_bench";

struct Server {
    QString host, user, password;
    int port = 0;
};

// A role the server lets in without a password (run_pg_bench.sh), for
// figures the login's own cost would blur.
const char* const kTrustUser = "bench_trust";

Server Trusted(Server server) {
    server.user = QString::fromLatin1(kTrustUser);
    server.password.clear();
    return server;
}

// Reads KEY=value lines, cutting at the first '=' so that a value may hold more of them. Values
// are taken as they stand, neither trimmed nor unquoted. A line without '=' matches no key and is
// passed over.
Server ReadServer() {
    const QString state = qEnvironmentVariable("TOLVANE_PG_STATE");
    QFile file(state + QStringLiteral("/server.env"));
    // An unset variable would turn the path into /server.env at the root, so the empty state is
    // tested before the file is opened.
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

// Takes the vector by value and sorts the copy: Measure pairs the rounds by index afterwards, so
// the caller's order has to survive. The vector must not be empty. Nanoseconds go in, milliseconds
// come out.
double MedianMs(std::vector<qint64> nanos) {
    std::sort(nanos.begin(), nanos.end());
    return double(nanos[nanos.size() / 2]) / 1e6;
}

// Volatile, so the compiler has to carry out each store and cannot drop the conversions whose
// results feed it. The readers add up in a local and store once per call, which keeps the volatile
// access out of their loops.
volatile double sink = 0;

PGconn* RawConnect(const Server& server, const char* database) {
    const QByteArray host = server.host.toUtf8(), port = QByteArray::number(server.port),
                     user = server.user.toUtf8(), password = server.password.toUtf8();
    const char* keys[] = {"host", "port", "user", "dbname", "password", nullptr};
    const char* values[] = {host.constData(), port.constData(),     user.constData(),
                            database,         password.constData(), nullptr};
    if (server.password.isEmpty())
        keys[4] = values[4] = nullptr; // trust: no password at all
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
        qFatal("libpq: %s", PQerrorMessage(conn));
    return conn;
}

// For statements whose rows nobody needs. Without a BEGIN each call is a transaction of its own,
// which VACUUM and CREATE DATABASE depend on: PostgreSQL refuses both inside a transaction block.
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
    // The primary key on id lets the server take the first 50 rows from the index, without sorting
    // the whole table.
    const QByteArray sql = "SELECT id, name, qty, price::text, note FROM " + table +
                           " ORDER BY id LIMIT " + QByteArray::number(kRecords);
    PGresult* result = PQexec(conn, sql.constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        qFatal("%s", PQerrorMessage(conn));
    double sum = 0;
    for (int row = 0; row < PQntuples(result); ++row) {
        // libpq hands over text, so turning it into numbers and QStrings is part of the raw time,
        // as it is part of what a field costs. The pointers belong to the result and end with
        // PQclear.
        sum += QByteArray(PQgetvalue(result, row, 0)).toLongLong();
        sum += QString::fromUtf8(PQgetvalue(result, row, 1)).size();
        sum += QByteArray(PQgetvalue(result, row, 2)).toLongLong();
        sum += QString::fromUtf8(PQgetvalue(result, row, 3)).size();
        sum += QString::fromUtf8(PQgetvalue(result, row, 4)).size();
    }
    PQclear(result);
    sink = sink + sum;
}

// The key includes its colon. A line such as "VmHWM:   20480 kB" is cut after the key, trimmed and
// split at the blank, giving 20480. Without such a line the result is -1.
long StatusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The password is quoted so that a semicolon in it does not end the entry. Database, user and
// password go in through one arg call, which fills its places in a single pass: a "%1" inside the
// password stays as it is.
QString ConnectionString(const Server& server) {
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;"
                          "User ID=%4;Password=\"%5\"")
        .arg(server.host)
        .arg(server.port)
        .arg(QLatin1String(kDatabase), server.user, server.password);
}

// Reads the current record's values as the grid would show them.
void ReadRecords(TADOTable& table, int count) {
    double sum = 0;
    for (int row = 0; row < count && !table.Eof(); ++row) {
        // Every field is turned into text, to set against the conversions RawFirst makes for its
        // five columns.
        for (int field = 0; field < table.FieldCount(); ++field)
            sum += double(table.Fields(field)->AsString().size());
        table.Next();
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
    // The same rows without a key, paged by their position.
    const QByteArray bare = "nokey_" + QByteArray::number(rows);
    RawExec(conn, ("DROP TABLE IF EXISTS " + bare).constData());
    RawExec(conn,
            ("CREATE TABLE " + bare + " AS SELECT * FROM " + table + " ORDER BY id").constData());
    RawExec(conn, ("VACUUM ANALYZE " + bare).constData());
    RawExec(conn, ("INSERT INTO fixtures VALUES ('" + table + "')").constData());
    std::printf("  built %s in %.1f s\n", table.constData(), double(timer.elapsed()) / 1000);
}

struct GridFigures {
    double firstPaint = 0, end = 0;
    long peakKb = 0;
};

// The grid in a shown window: from the press (connect, open) to the first
// painted rows, then Ctrl+End to the last row painted (the greatest id, in
// both tables the last row written).
GridFigures GridBrowse(const Server& server, const QString& tableName, long long rows) {
    auto [form, connection, table, grid] = ShowGridWindow(ConnectionString(server), tableName);
    if (!QTest::qWaitForWindowExposed(form->Widget()))
        qFatal("window not exposed");
    for (int i = 0; i < 3; ++i)
        Pump();
    QTableView* view = grid->View();
    view->setFocus();
    PaintWatch watch(view->viewport(), [view] { return view->model()->rowCount() > 0; });
    GridFigures f;
    QElapsedTimer timer;
    timer.start();
    connection->Open();
    table->Open();
    UntilPainted(watch);
    f.firstPaint = double(timer.nsecsElapsed()) / 1e6;
    const QString lastId = QString::number(rows);
    watch.Rearm([view, lastId] {
        return view->currentIndex().isValid() &&
               view->model()->index(view->currentIndex().row(), 0).data().toString() == lastId;
    });
    timer.restart();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view, Qt::Key_End,
                    Qt::ControlModifier);
    UntilPainted(watch);
    f.end = double(timer.nsecsElapsed()) / 1e6;
    f.peakKb = StatusKb("VmHWM:");
    delete form;
    return f;
}

struct JumpFigures {
    double countMs = 0, stallMs = 0, jumpMs = 0, pageMs = 0;
};

// The grid in a shown window once its first screen is painted: how long the
// count takes to come in, and the longest the event loop waited meanwhile
// (what a key press may wait); then the slider moved to a tenth, three
// tenths, ... of the table, each time until the record there is painted,
// against a Page Down that brings a whole new screen at the same place.
JumpFigures GridJumps(const Server& server, const QString& tableName, long long rows) {
    auto [form, connection, table, grid] = ShowGridWindow(ConnectionString(server), tableName);
    if (!QTest::qWaitForWindowExposed(form->Widget()))
        qFatal("window not exposed");
    QTableView* view = grid->View();
    view->setFocus();
    PaintWatch watch(view->viewport(), [view] { return view->model()->rowCount() > 0; });
    table->Open();
    UntilPainted(watch);
    JumpFigures f;
    QElapsedTimer timer, turn;
    timer.start();
    turn.start();
    qint64 stall = 0;
    while (table->RecordCount() < 0) {
        Pump();
        stall = std::max(stall, turn.nsecsElapsed());
        turn.restart();
        if (timer.elapsed() > 600000)
            qFatal("the count of %s did not come in", qPrintable(tableName));
    }
    f.countMs = double(timer.nsecsElapsed()) / 1e6;
    f.stallMs = double(stall) / 1e6;
    Settle();
    QScrollBar* bar = grid->VerticalScrollBar();
    const int page = grid->VisibleRowCount();
    std::vector<double> jumps, pages;
    for (int tenth = 1; tenth <= 9; tenth += 2) {
        const long long target = rows * tenth / 10;
        watch.Rearm([table = table, target] { return table->RecNo() == target; });
        timer.restart();
        bar->setSliderPosition(int(target));
        UntilPainted(watch);
        jumps.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The jump left the record at the top: the first press takes the
        // cursor to the bottom, the second brings a new screen.
        for (int press = 1; press <= 2; ++press) {
            const long long below = target + press * page;
            watch.Rearm([table = table, below] { return table->RecNo() == below; });
            timer.restart();
            QTest::keyClick(view, Qt::Key_PageDown);
            UntilPainted(watch);
            if (press == 2)
                pages.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    f.jumpMs = Median(jumps);
    f.pageMs = Median(pages);
    delete form;
    return f;
}

struct LockWaitFigures {
    double waitMs = 0, gapMs = 0;
    int paints = 0;
};

// A post that waits the whole Busy Timeout (5 s) for a row another session
// holds locked, while a timer asks the grid for a paint every 10 ms: the
// longest the grid went without one.
LockWaitFigures GridLockWait(const Server& server, const QString& tableName) {
    auto [form, connection, table, grid] = ShowGridWindow(ConnectionString(server), tableName);
    if (!QTest::qWaitForWindowExposed(form->Widget()))
        qFatal("window not exposed");
    table->Open();
    Settle();
    PGconn* other = RawConnect(server, kDatabase);
    RawExec(other, "BEGIN");
    RawExec(other,
            ("SELECT 1 FROM " + tableName.toUtf8() + " WHERE id = 1 FOR UPDATE").constData());
    table->First();
    const PaintsDuringPost f = PostWhilePainting(grid->View()->viewport(), table);
    RawExec(other, "ROLLBACK");
    PQfinish(other);
    if (!f.locked)
        qFatal("the post did not wait for the locked row");
    delete form;
    return {double(f.waitNs) / 1e6, double(f.gapNs) / 1e6, f.paints};
}

// The statements a post of one changed qty sends, as bare libpq sends them
// on a connection of its own: the transaction's id asked first and flushed
// before the write runs, the write checked against the value read and its
// row read back, one implicit transaction ended by the sync. libpq's own
// wait (a blocking connection) takes each answer.
qint64 PipelinePosts(PGconn* conn, const QByteArray& table, int round) {
    const QByteArray write =
        "UPDATE " + table +
        " SET qty = $1 WHERE id = $2 AND qty IS NOT DISTINCT FROM $3 RETURNING "
        "id, name::text, qty, price::text, note::text";
    for (const auto& [name, sql] : {std::pair("pipeline_txid", QByteArray("SELECT "
                                                                          "pg_catalog.txid_"
                                                                          "current()")),
                                    std::pair("pipeline_write", write)}) {
        PGresult* prepared = PQprepare(conn, name, sql.constData(), 0, nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
            qFatal("%s", PQerrorMessage(conn));
        PQclear(prepared);
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= kPosts; ++i) {
        // The raw side left -i - round.
        const QByteArray qty = QByteArray::number(-i - round - kPosts), id = QByteArray::number(i),
                         old = QByteArray::number(-i - round);
        const char* values[] = {qty.constData(), id.constData(), old.constData()};
        if (!PQenterPipelineMode(conn) ||
            !PQsendQueryPrepared(conn, "pipeline_txid", 0, nullptr, nullptr, nullptr, 0) ||
            !PQsendFlushRequest(conn) ||
            !PQsendQueryPrepared(conn, "pipeline_write", 3, values, nullptr, nullptr, 0) ||
            !PQpipelineSync(conn))
            qFatal("%s", PQerrorMessage(conn));
        for (int command = 0; command < 2; ++command) {
            while (PGresult* result = PQgetResult(conn)) {
                if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1)
                    qFatal("the pipeline's statement %d: %s", command, PQerrorMessage(conn));
                PQclear(result);
            }
        }
        PGresult* sync = PQgetResult(conn);
        if (PQresultStatus(sync) != PGRES_PIPELINE_SYNC)
            qFatal("the pipeline's sync: %s", PQerrorMessage(conn));
        PQclear(sync);
        PQexitPipelineMode(conn);
    }
    return timer.nsecsElapsed();
}

struct Figures {
    long long rows = 0;
    double rawOpen = 0, providerOpen = 0, rawFirst = 0, providerFirst = 0;
    double rawPosts = 0, providerPosts = 0, providerMoves = 0, postRatio = 0;
    // The post's own pipeline in bare libpq, for the protocol's share.
    double pipelinePosts = 0, pipelineRatio = 0;
    double providerLast = 0;
    // The first connection of the process, the driver's loading included
    // unless the application loaded it already; the raw side's library is
    // loaded by then (it built the tables).
    double rawOpenFirst = 0, providerOpenFirst = 0;
    double scramRawOpen = 0, scramProviderOpen = 0;
    long peakKb = 0;
    GridFigures grid, bareGrid;
    JumpFigures keyed, bare;
    LockWaitFigures lockWait;
};

Figures Measure(const Server& server, long long rows) {
    Figures f;
    f.rows = rows;
    const QByteArray table = "items_" + QByteArray::number(rows);
    const WideString tableName(table.constData());
    QElapsedTimer timer;
    std::vector<qint64> rawOpen, providerOpen, rawFirst, providerFirst, providerLast;
    std::vector<qint64> scramRawOpen, scramProviderOpen;
    const Server trusted = Trusted(server);
    // One open of each side; the two authentications take turns, so that
    // they meet the same load.
    const auto open = [&](const Server& by, std::vector<qint64>& raw,
                          std::vector<qint64>& provider) {
        timer.start();
        PGconn* conn = RawConnect(by, kDatabase);
        RawFirst(conn, table);
        raw.push_back(timer.nsecsElapsed());
        PQfinish(conn);
        TADOConnection connection(nullptr);
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(ConnectionString(by));
        timer.start();
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName(tableName);
        t.Open();
        ReadRecords(t, kRecords);
        provider.push_back(timer.nsecsElapsed());
    };
    for (int i = 0; i < kRepeats; ++i) {
        open(trusted, rawOpen, providerOpen);
        open(server, scramRawOpen, scramProviderOpen);

        PGconn* conn = RawConnect(trusted, kDatabase);
        timer.start();
        RawFirst(conn, table);
        rawFirst.push_back(timer.nsecsElapsed());
        PQfinish(conn);
        TADOConnection connection(nullptr);
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(ConnectionString(trusted));
        connection.Open();
        // A table on the open connection: the schema and the page.
        timer.start();
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName(tableName);
        t.Open();
        ReadRecords(t, kRecords);
        providerFirst.push_back(timer.nsecsElapsed());
        timer.start();
        t.Last();
        ReadRecords(t, 1);
        providerLast.push_back(timer.nsecsElapsed());
    }
    f.scramRawOpen = MedianMs(scramRawOpen);
    f.scramProviderOpen = MedianMs(scramProviderOpen);
    f.rawOpenFirst = double(rawOpen.front()) / 1e6;
    f.providerOpenFirst = double(providerOpen.front()) / 1e6;
    f.rawOpen = MedianMs(rawOpen);
    f.providerOpen = MedianMs(providerOpen);
    f.rawFirst = MedianMs(rawFirst);
    f.providerFirst = MedianMs(providerFirst);
    f.providerLast = MedianMs(providerLast);
    f.peakKb = StatusKb("VmHWM:");
    f.grid = GridBrowse(trusted, QStringLiteral("items_%1").arg(rows), rows);
    f.bareGrid = GridBrowse(trusted, QStringLiteral("nokey_%1").arg(rows), rows);
    f.keyed = GridJumps(trusted, QStringLiteral("items_%1").arg(rows), rows);
    f.bare = GridJumps(trusted, QStringLiteral("nokey_%1").arg(rows), rows);
    f.lockWait = GridLockWait(trusted, QStringLiteral("items_%1").arg(rows));

    // The first rows in key order, each changed once, as the table posts
    // them going down; the raw side with a statement prepared once. Rounds
    // alternate between the two: the machine's load changes from one
    // second to the next.
    std::vector<qint64> rawPosts, pipelinePosts, providerPosts, providerMoves;
    for (int round = 0; round < kPostRounds; ++round) {
        PGconn* conn = RawConnect(trusted, kDatabase);
        const QByteArray sql = "UPDATE " + table + " SET qty = $1 WHERE id = $2";
        PGresult* prepared = PQprepare(conn, "post", sql.constData(), 2, nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
            qFatal("%s", PQerrorMessage(conn));
        PQclear(prepared);
        timer.start();
        for (int i = 1; i <= kPosts; ++i) {
            const QByteArray qty = QByteArray::number(-i - round), id = QByteArray::number(i);
            const char* values[] = {qty.constData(), id.constData()};
            PGresult* result = PQexecPrepared(conn, "post", 2, values, nullptr, nullptr, 0);
            if (PQresultStatus(result) != PGRES_COMMAND_OK)
                qFatal("%s", PQerrorMessage(conn));
            PQclear(result);
        }
        rawPosts.push_back(timer.nsecsElapsed());
        pipelinePosts.push_back(PipelinePosts(conn, table, round));

        TADOConnection connection(nullptr);
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(ConnectionString(trusted));
        TADOTable t(nullptr);
        t.SetConnection(&connection);
        t.SetTableName(tableName);
        t.Open();
        TField* qty = t.FieldByName(QStringLiteral("qty"));
        // The moves to the next record between the posts are timed apart:
        // the raw side reads nothing, and every 64th move reads a page.
        qint64 posts = 0, moves = 0;
        for (int i = 1; i <= kPosts; ++i) {
            timer.start();
            t.Edit();
            qty->SetValue(qlonglong(i + round));
            t.Post();
            posts += timer.nsecsElapsed();
            timer.start();
            t.Next();
            moves += timer.nsecsElapsed();
        }
        providerPosts.push_back(posts);
        providerMoves.push_back(moves);
        t.Close();
        RawExec(conn, ("UPDATE " + table +
                       " SET qty = id % 1000 WHERE id <= " + QByteArray::number(kPosts))
                          .constData());
        PQfinish(conn);
    }
    f.rawPosts = MedianMs(rawPosts);
    f.providerPosts = MedianMs(providerPosts);
    // Each round's two sides ran back to back, under the same load: the
    // ratio is the median of the rounds' own.
    std::vector<double> ratios;
    for (int round = 0; round < kPostRounds; ++round)
        ratios.push_back(double(providerPosts[round]) / double(rawPosts[round]));
    std::sort(ratios.begin(), ratios.end());
    f.postRatio = ratios[ratios.size() / 2];
    f.pipelinePosts = MedianMs(pipelinePosts);
    ratios.clear();
    for (int round = 0; round < kPostRounds; ++round)
        ratios.push_back(double(pipelinePosts[round]) / double(rawPosts[round]));
    std::sort(ratios.begin(), ratios.end());
    f.pipelineRatio = ratios[ratios.size() / 2];
    f.providerMoves = MedianMs(providerMoves);
    return f;
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char** argv) {
    if (HelpAsked(argc, argv,
                  "bench/run_pg_bench.sh BIN [rows ...]   (default: 1000 1000000 10000000), "
                  "which starts the server and runs bench_pg [rows ...]"))
        return 0;
    QApplication qt(argc, argv);
    TApplication application;
    application.Initialize();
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
        // The role run_pg_bench.sh lets in without a password, with the
        // rights of the SCRAM user, and the server told to read its
        // authentication file again.
        PGresult* role = PQexec(admin, "SELECT 1 FROM pg_roles WHERE rolname = 'bench_trust'");
        const bool roleThere = PQntuples(role) == 1;
        PQclear(role);
        if (!roleThere)
            RawExec(admin, "CREATE ROLE bench_trust LOGIN SUPERUSER");
        RawExec(admin, "SELECT pg_reload_conf()");
        // The server reads the file after the call returns.
        for (int attempt = 0;; ++attempt) {
            const Server trusted = Trusted(server);
            const QByteArray host = trusted.host.toUtf8(), port = QByteArray::number(trusted.port);
            const char* keys[] = {"host", "port", "user", "dbname", nullptr};
            const char* values[] = {host.constData(), port.constData(), kTrustUser, "postgres",
                                    nullptr};
            PGconn* probe = PQconnectdbParams(keys, values, 0);
            const bool in = PQstatus(probe) == CONNECTION_OK;
            PQfinish(probe);
            if (in)
                break;
            if (attempt == 100)
                qFatal("the server does not let %s in without a password: run through "
                       "bench/run_pg_bench.sh",
                       kTrustUser);
            QThread::msleep(50);
        }
        PQfinish(admin);
        PGconn* conn = RawConnect(server, kDatabase);
        for (long long rows : sizes)
            EnsureTable(conn, rows);
        PQfinish(conn);
    }

    std::vector<Figures> all;
    for (long long rows : sizes)
        all.push_back(Measure(server, rows));

    std::printf("\nconnect + open + first %d records, median of %d (ms); graded with trust "
                "authentication, SCRAM beside it\n",
                kRecords, kRepeats);
    std::printf("%10s %10s %10s %8s   %-28s %s\n", "rows", "raw libpq", "TADOTable", "ratio",
                "SCRAM: raw, provider, ratio", "on an open connection: raw, provider, ratio");
    for (const Figures& f : all)
        std::printf("%10lld %10.3f %10.3f %7.2fx   %8.3f %8.3f %7.2fx   %8.3f %8.3f %7.2fx\n",
                    f.rows, f.rawOpen, f.providerOpen, f.providerOpen / f.rawOpen, f.scramRawOpen,
                    f.scramProviderOpen, f.scramProviderOpen / f.scramRawOpen, f.rawFirst,
                    f.providerFirst, f.providerFirst / f.rawFirst);
    std::printf("the first connection of the process (%lld rows): raw %.3f, provider %.3f ms\n",
                all.front().rows, all.front().rawOpenFirst, all.front().providerOpenFirst);
    std::printf("\nthe last record (Last, as Ctrl+End asks for it) against the first page, on "
                "the open connection (ms); peak RSS after it\n");
    std::printf("%10s %10s %10s %8s %10s\n", "rows", "first 50", "last", "ratio", "peak MB");
    for (const Figures& f : all)
        std::printf("%10lld %10.3f %10.3f %7.2fx %10.1f\n", f.rows, f.providerFirst, f.providerLast,
                    f.providerLast / f.providerFirst, double(f.peakKb) / 1024);
    std::printf("\nthe grid in a window: first paint after connect and open, Ctrl+End to the "
                "last row painted (ms); peak RSS after it\n");
    std::printf("%10s %-8s %12s %10s %8s %10s\n", "rows", "table", "first paint", "Ctrl+End",
                "ratio", "peak MB");
    for (const Figures& f : all)
        for (const auto& [name, g] : {std::pair("key", f.grid), std::pair("no key", f.bareGrid)})
            std::printf("%10lld %-8s %12.3f %10.3f %7.2fx %10.1f\n", f.rows, name, g.firstPaint,
                        g.end, g.end / g.firstPaint, double(g.peakKb) / 1024);
    std::printf("\nthe grid once its first screen is painted: the count coming in and the "
                "longest turn of the event loop meanwhile; scroll-bar jumps to 1/10, 3/10, ... "
                "9/10 against a Page Down there (medians, ms)\n");
    std::printf("%10s %-8s %10s %10s %10s %10s %8s\n", "rows", "table", "count", "longest", "jump",
                "Page Down", "ratio");
    for (const Figures& f : all)
        for (const auto& [name, j] : {std::pair("key", f.keyed), std::pair("no key", f.bare)})
            std::printf("%10lld %-8s %10.1f %10.1f %10.2f %10.2f %7.2fx\n", f.rows, name, j.countMs,
                        j.stallMs, j.jumpMs, j.pageMs, j.jumpMs / j.pageMs);
    std::printf("\n%d single-row changes, each its own transaction, medians of %d rounds (ms); "
                "the ratio is the median of each round's\n",
                kPosts, kPostRounds);
    std::printf("%10s %12s %12s %8s   %s\n", "rows", "raw UPDATE", "Post", "ratio",
                "moves to the next record between them, apart");
    for (const Figures& f : all)
        std::printf("%10lld %12.1f %12.1f %7.2fx   %8.1f\n", f.rows, f.rawPosts, f.providerPosts,
                    f.postRatio, f.providerMoves);
    std::printf("the post's own pipeline in bare libpq (its transaction's id, a flush, the "
                "write checked and read back, the sync):\n");
    for (const Figures& f : all)
        std::printf("%10lld %12.1f %12.1f %7.2fx\n", f.rows, f.rawPosts, f.pipelinePosts,
                    f.pipelineRatio);

    std::printf("\na post waiting 5 s for a row another session locked, a paint asked for "
                "every 10 ms: the longest gap between two paints (ms)\n");
    std::printf("%10s %10s %10s %8s\n", "rows", "wait", "longest", "paints");
    for (const Figures& f : all)
        std::printf("%10lld %10.1f %10.1f %8d\n", f.rows, f.lockWait.waitMs, f.lockWait.gapMs,
                    f.lockWait.paints);

    std::printf("\ntargets\n");
    for (const Figures& f : all) {
        const double open = f.providerOpen / f.rawOpen, post = f.postRatio;
        std::printf("  %lld rows: open + first %d within 1.2x of libpq (trust): %.2fx %s\n", f.rows,
                    kRecords, open, Verdict(open <= 1.2));
        std::printf("  %lld rows: posts within 1.2x of libpq UPDATEs: %.2fx %s\n", f.rows, post,
                    Verdict(post <= 1.2));
        std::printf("  %lld rows: paints during a 5 s lock wait at most 100 ms apart: %.1f ms %s\n",
                    f.rows, f.lockWait.gapMs, Verdict(f.lockWait.gapMs < 100));
    }
    for (const Figures& f : all) {
        const double last = f.providerLast / f.providerFirst;
        std::printf("  %lld rows: last record within 2x of the first page: %.2fx %s\n", f.rows,
                    last, Verdict(last <= 2));
    }
    for (const Figures& f : all) {
        const double jump = f.keyed.jumpMs / f.keyed.pageMs;
        std::printf("  %lld rows: a jump within 2x of a Page Down: %.2fx %s\n", f.rows, jump,
                    Verdict(jump <= 2));
    }
    for (const Figures& f : all) {
        const double end = f.grid.end / f.grid.firstPaint;
        std::printf("  %lld rows: grid Ctrl+End within 2x of its first paint: %.2fx %s\n", f.rows,
                    end, Verdict(end <= 2));
    }
    std::printf("  %lld rows: peak RSS after Ctrl+End in the grid under 64 MB: %.1f MB %s\n",
                all.back().rows, double(all.back().grid.peakKb) / 1024,
                Verdict(all.back().grid.peakKb < 64 * 1024));
    if (all.size() > 1) {
        const double growth = all.back().providerOpen / all.front().providerOpen;
        std::printf("  %lld rows open within 2x of %lld rows: %.2fx %s\n", all.back().rows,
                    all.front().rows, growth, Verdict(growth <= 2));
    }
    return 0;
}
