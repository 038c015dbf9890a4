// SPDX-License-Identifier: MIT
// Opening a table and reading its first 50 records, against the raw SQLite C
// API and Qt's QSqlTableModel on the same file; peak memory after the open;
// 1,000 single-row posts against 1,000 raw single-row UPDATEs. Every figure
// comes from a child process of its own, so peaks and caches do not mix.
//
//   bench_data [rows ...]        (default: 1000 1000000 10000000)
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "BenchSupport.h"
#include "DataSource.h"
#include "Fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace {

constexpr int kRecords = 50;
constexpr int kRepeats = 101;
constexpr int kPosts = 1000;

double medianMs(std::vector<qint64> nanos) {
    std::sort(nanos.begin(), nanos.end());
    return double(nanos[nanos.size() / 2]) / 1e6;
}

// Something derived from every value read, so that no read is skipped.
volatile double sink = 0;

void openRaw(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        qFatal("cannot open %s", qPrintable(path));
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, qty, price, note FROM items ORDER BY id", -1, &stmt,
                       nullptr);
    double sum = 0;
    for (int row = 0; row < kRecords && sqlite3_step(stmt) == SQLITE_ROW; ++row) {
        sum += double(sqlite3_column_int64(stmt, 0)) + sqlite3_column_double(stmt, 3);
        sum += double(sqlite3_column_int64(stmt, 2));
        sum +=
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))).size();
        sum +=
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4))).size();
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    sink = sink + sum;
}

// Qt's model reads its first 256 rows on select(), whatever is shown; the
// statement asks for the 50 the others read.
class FirstRecordsModel : public QSqlTableModel {
  public:
    using QSqlTableModel::QSqlTableModel;

  protected:
    QString selectStatement() const override {
        return QSqlTableModel::selectStatement() + QStringLiteral(" LIMIT %1").arg(kRecords);
    }
};

void openModel(const QString& path) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("m"));
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        FirstRecordsModel model(nullptr, db);
        model.setTable(QString::fromLatin1(Fixtures::TableName));
        model.setSort(0, Qt::AscendingOrder);
        if (!model.select() || model.rowCount() != kRecords)
            qFatal("select failed");
        double sum = 0;
        for (int row = 0; row < kRecords; ++row)
            for (int column = 0; column < model.columnCount(); ++column) {
                const QVariant value = model.data(model.index(row, column));
                sum +=
                    column == 1 || column == 4 ? double(value.toString().size()) : value.toDouble();
            }
        sink = sink + sum;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("m"));
}

void openTable(const QString& path) {
    Bench::FixtureTable fixture(path);
    TADOTable& table = fixture.table;
    table.Open();
    double sum = 0;
    for (int row = 0; row < kRecords && !table.Eof(); ++row) {
        for (int field = 0; field < table.FieldCount(); ++field) {
            const QVariant value = table.Fields(field)->Value();
            sum += field == 1 || field == 4 ? double(value.toString().size()) : value.toDouble();
        }
        table.Next();
    }
    sink = sink + sum;
}

// Runs the event loop until the table knows its record count.
class CountWaiter : public TDataLink {
  public:
    explicit CountWaiter(TDataSet* table) : source_(nullptr) {
        source_.SetDataSet(table);
        SetDataSource(&source_);
        if (table->RecordCount() < 0)
            loop_.exec();
    }
    ~CountWaiter() override { SetDataSource(nullptr); }
    void RecordCountChanged() override {
        if (DataSet()->RecordCount() >= 0)
            loop_.quit();
    }

  private:
    TDataSource source_;
    QEventLoop loop_;
};

// Both change rows 1..1000, each putting them back afterwards.
qint64 postRaw(const QString& path, bool sync) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (!sync)
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "UPDATE items SET qty = ? WHERE id = ?", -1, &stmt, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= kPosts; ++i) {
        sqlite3_bind_int64(stmt, 1, -i);
        sqlite3_bind_int64(stmt, 2, i);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            qFatal("update failed: %s", sqlite3_errmsg(db));
        sqlite3_reset(stmt);
    }
    const qint64 elapsed = timer.nsecsElapsed();
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    Fixtures::RestoreQuantities(path, kPosts);
    return elapsed;
}

// The moves to the next record between the posts are timed apart
// (`moves`): the raw side reads nothing, so they are no part of a post.
qint64 postTable(const QString& path, bool sync, qint64& moves) {
    qint64 elapsed = 0;
    moves = 0;
    {
        Bench::FixtureTable fixture(path);
        TADOTable& table = fixture.table;
        table.Open();
        if (!sync)
            fixture.WithoutSync();
        TField* qty = table.FieldByName(QStringLiteral("qty"));
        QElapsedTimer timer;
        for (int i = 1; i <= kPosts; ++i) {
            timer.start();
            table.Edit();
            qty->SetValue(qlonglong(-i));
            table.Post();
            elapsed += timer.nsecsElapsed();
            timer.start();
            table.Next();
            moves += timer.nsecsElapsed();
        }
    }
    Fixtures::RestoreQuantities(path, kPosts);
    return elapsed;
}

int child(const QString& what, long long rows) {
    const QString path = Fixtures::Ensure(rows);
    std::unique_ptr<TApplication> application;
    if (what == u"table" || what.startsWith(u"post-table")) {
        application = std::make_unique<TApplication>();
        application->Initialize();
    }
    if (what.startsWith(u"post-")) {
        const bool sync = !what.endsWith(u"-nosync");
        qint64 moves = 0;
        const qint64 nanos =
            what.startsWith(u"post-raw") ? postRaw(path, sync) : postTable(path, sync, moves);
        std::printf("post_ms=%.3f moves_ms=%.3f\n", double(nanos) / 1e6, double(moves) / 1e6);
        return 0;
    }
    const auto open = what == u"raw" ? openRaw : what == u"model" ? openModel : openTable;
    const long before = long(Bench::StatusKb("VmRSS:"));
    QElapsedTimer timer;
    timer.start();
    open(path);
    const qint64 first = timer.nsecsElapsed();
    const long peak = long(Bench::StatusKb("VmHWM:"));
    std::vector<qint64> nanos;
    for (int i = 0; i < kRepeats; ++i) {
        timer.restart();
        open(path);
        nanos.push_back(timer.nsecsElapsed());
    }
    std::printf("open_ms=%.3f first_ms=%.3f rss_before_kb=%ld hwm_kb=%ld", medianMs(nanos),
                double(first) / 1e6, before, peak);
    if (what == u"table") {
        // The exact count, made on a worker thread once the event loop runs.
        Bench::FixtureTable fixture(path);
        TADOTable& table = fixture.table;
        timer.restart();
        table.Open();
        CountWaiter waiter(&table);
        std::printf(" count_ms=%.3f counted=%d hwm_count_kb=%ld",
                    double(timer.nsecsElapsed()) / 1e6, table.RecordCount(),
                    long(Bench::StatusKb("VmHWM:")));
    }
    std::printf("\n");
    return 0;
}

QMap<QString, double> runChild(const QString& what, long long rows) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), what, QString::number(rows)});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("child %s %lld failed", qPrintable(what), rows);
    QMap<QString, double> figures;
    for (const QByteArray& pair : process.readAllStandardOutput().trimmed().split(' ')) {
        const QList<QByteArray> parts = pair.split('=');
        if (parts.size() == 2)
            figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return figures;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::HelpAsked(argc, argv, "bench_data [rows ...]   (default: 1000 1000000 10000000)"))
        return 0;
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        QApplication qt(argc, argv);
        return child(QString::fromLatin1(argv[2]), QByteArray(argv[3]).toLongLong());
    }
    QCoreApplication qt(argc, argv);
    QList<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toLongLong());
    if (sizes.isEmpty())
        sizes = {1000, 1000000, 10000000};

    std::printf("fixtures in %s\n", qPrintable(Fixtures::Directory()));
    for (long long rows : sizes) {
        QElapsedTimer timer;
        timer.start();
        Fixtures::Ensure(rows);
        std::printf("  %lld rows ready (%.1f s)\n", rows, double(timer.elapsed()) / 1000);
    }

    struct Row {
        long long rows = 0;
        QMap<QString, double> raw, model, table, postRaw, postTable, postRawNoSync, postTableNoSync;
    };
    QList<Row> results;
    for (long long rows : sizes) {
        Row row;
        row.rows = rows;
        row.raw = runChild("raw", rows);
        row.model = runChild("model", rows);
        row.table = runChild("table", rows);
        // Each kind of post three times, taking turns, so that the writeback
        // of the fsyncs before falls on each alike; the medians are kept.
        const QStringList posts{"post-raw", "post-table", "post-raw-nosync", "post-table-nosync"};
        QList<QList<QMap<QString, double>>> runs(posts.size());
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < posts.size(); ++i)
                runs[i].append(runChild(posts[i], rows));
        QList<QMap<QString, double>> medians;
        for (const auto& ofOne : runs) {
            QMap<QString, double> median;
            for (const QString& key : {QStringLiteral("post_ms"), QStringLiteral("moves_ms")}) {
                std::vector<double> values;
                for (const auto& run : ofOne)
                    values.push_back(run.value(key));
                median[key] = Bench::Median(values);
            }
            medians.append(median);
        }
        row.postRaw = medians[0];
        row.postTable = medians[1];
        row.postRawNoSync = medians[2];
        row.postTableNoSync = medians[3];
        results.append(row);
    }

    std::printf("\nopen + first %d records, median of %d (ms); peak RSS after the open (MB)\n",
                kRecords, kRepeats);
    std::printf("%10s %9s %9s %9s %11s %11s %8s %8s %8s\n", "rows", "raw C", "QtModel", "TADOTable",
                "tbl/model", "tbl/raw", "MB raw", "MB model", "MB table");
    for (const Row& r : results)
        std::printf("%10lld %9.3f %9.3f %9.3f %10.2fx %10.2fx %8.1f %8.1f %8.1f\n", r.rows,
                    r.raw["open_ms"], r.model["open_ms"], r.table["open_ms"],
                    r.table["open_ms"] / r.model["open_ms"], r.table["open_ms"] / r.raw["open_ms"],
                    r.raw["hwm_kb"] / 1024, r.model["hwm_kb"] / 1024, r.table["hwm_kb"] / 1024);

    std::printf(
        "\nexact record count on its worker thread, from the open (ms); peak RSS then (MB)\n");
    for (const Row& r : results)
        std::printf("%10lld %12.1f %8.1f  (counted %.0f)\n", r.rows, r.table["count_ms"],
                    r.table["hwm_count_kb"] / 1024, r.table["counted"]);

    std::printf("\n%d single-row changes, each its own transaction (ms)\n", kPosts);
    std::printf("%10s %12s %12s %9s   %s\n", "rows", "raw UPDATE", "Post", "ratio",
                "without fsync: raw, Post, ratio");
    for (const Row& r : results)
        std::printf("%10lld %12.1f %12.1f %8.2fx   %9.1f %9.1f %8.2fx\n", r.rows,
                    r.postRaw["post_ms"], r.postTable["post_ms"],
                    r.postTable["post_ms"] / r.postRaw["post_ms"], r.postRawNoSync["post_ms"],
                    r.postTableNoSync["post_ms"],
                    r.postTableNoSync["post_ms"] / r.postRawNoSync["post_ms"]);
    std::printf("  (posts are medians of 3; the moves to the next record between them, not "
                "counted above: %s)\n",
                [&] {
                    QStringList moves;
                    for (const Row& r : results)
                        moves << QStringLiteral("%1 rows %2 / %3 ms")
                                     .arg(r.rows)
                                     .arg(r.postTable["moves_ms"], 0, 'f', 1)
                                     .arg(r.postTableNoSync["moves_ms"], 0, 'f', 1);
                    return moves.join(QStringLiteral(", ")).toUtf8();
                }()
                    .constData());

    std::printf("\ntargets\n");
    for (const Row& r : results) {
        const double ratio = r.table["open_ms"] / r.model["open_ms"];
        std::printf("  %lld rows: open within 1.5x of QSqlTableModel: %.2fx %s\n", r.rows, ratio,
                    verdict(ratio <= 1.5));
        const double raw = r.table["open_ms"] / r.raw["open_ms"];
        std::printf("  %lld rows: open against the SQLite C API (no target): %.2fx\n", r.rows, raw);
        const double post = r.postTable["post_ms"] / r.postRaw["post_ms"];
        std::printf("  %lld rows: post within 1.1x of raw UPDATE: %.2fx %s\n", r.rows, post,
                    verdict(post <= 1.1));
        const double bare = r.postTableNoSync["post_ms"] / r.postRawNoSync["post_ms"];
        std::printf("  %lld rows: post without fsync within 1.3x of raw UPDATE: %.2fx %s\n", r.rows,
                    bare, verdict(bare <= 1.3));
    }
    const Row& smallest = results.front();
    const Row& largest = results.back();
    if (results.size() > 1) {
        const double growth = largest.table["open_ms"] / smallest.table["open_ms"];
        std::printf("  %lld rows open within 2x of %lld rows: %.2fx %s\n", largest.rows,
                    smallest.rows, growth, verdict(growth <= 2.0));
    }
    const double megabytes = largest.table["hwm_kb"] / 1024;
    std::printf("  %lld rows: peak RSS after open under 64 MB: %.1f MB %s\n", largest.rows,
                megabytes, verdict(megabytes < 64));
    return 0;
}
