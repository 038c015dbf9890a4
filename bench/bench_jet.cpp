// SPDX-License-Identifier: MIT
// Access files: opening a table and reading its first 50 records through the
// data-access components (a TADOTable on a Provider=Jet connection) and
// through the reader alone, against a bare libmdb loop reading the same 50
// rows from the same file; then Ctrl+End (the last records) and back to the
// first, against libmdb stepping over every row before the last ones with no
// column bound (the lean scan) and reading those whole; peak memory of each. Then a grid
// window: open to the first paint, and Ctrl+End pressed once the background
// count is in, against that first paint. Every figure comes from a child
// process of its own, so caches and peaks do not mix.
//
//   bench_jet [rows]     (default 2000000; the file is built once and kept in
//                         $TOLVANE_BENCH_DIR, default bench-data in the build tree)
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "BenchSupport.h"
#include "DBGrid.h"
#include "JetFixtures.h"
#include "MdbFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTest>

#include <mdbtools.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRecords = 50;
constexpr int kRepeats = 51;
constexpr int kGridRepeats = 5;

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::size_t sink = 0; // printed at the end, so that no read is skipped

double readerFirst50(const std::string& path) {
    const auto t = Clock::now();
    jet::MdbFile file(path);
    auto table = file.table("big");
    jet::Row row;
    for (int i = 0; i < kRecords; ++i) {
        if (!table->read(std::uint64_t(i), row))
            std::abort();
        sink += row[1].text.size() + std::size_t(row[2].integer);
    }
    return msSince(t);
}

// libmdb with every column bound as text, as its own tools use it, or
// (`bind` false, until Bind) none: a row fetched then is only stepped over,
// as the lean scan the reader's Ctrl+End is compared with steps over the
// rows it skips.
struct Bare {
    MdbHandle* mdb;
    MdbTableDef* table;
    std::vector<std::vector<char>> bound;
    explicit Bare(const std::string& path, bool bind = true) {
        mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
        mdb_read_catalog(mdb, MDB_TABLE);
        table = mdb_read_table_by_name(mdb, const_cast<char*>("big"), MDB_TABLE);
        mdb_read_columns(table);
        bound.resize(table->num_cols, std::vector<char>(MDB_BIND_SIZE));
        if (bind)
            Bind();
        mdb_rewind_table(table);
    }
    void Bind() {
        for (unsigned c = 0; c < table->num_cols; ++c)
            mdb_bind_column(table, int(c + 1), bound[c].data(), nullptr);
    }
    ~Bare() {
        mdb_free_tabledef(table);
        mdb_close(mdb);
    }
};

double bareFirst50(const std::string& path) {
    const auto t = Clock::now();
    Bare bare(path);
    for (int i = 0; i < kRecords; ++i) {
        if (!mdb_fetch_row(bare.table))
            std::abort();
        sink += std::strlen(bare.bound[1].data()) + std::strlen(bare.bound[2].data());
    }
    return msSince(t);
}

struct EndAndBack {
    double end, back;
    long peak;
};

EndAndBack readerEndAndBack(const std::string& path) {
    jet::MdbFile file(path);
    auto table = file.table("big");
    jet::Row row;
    for (int i = 0; i < kRecords; ++i)
        table->read(std::uint64_t(i), row);
    auto t = Clock::now();
    const std::uint64_t n = table->count();
    for (std::uint64_t i = n - kRecords; i < n; ++i)
        table->read(i, row);
    const double end = msSince(t);
    t = Clock::now();
    for (int i = 0; i < kRecords; ++i)
        table->read(std::uint64_t(i), row);
    sink += row[1].text.size();
    return {end, msSince(t), long(Bench::PeakKb())};
}

// To the last records the lean way: the rows before them stepped over
// with nothing bound, the last ones read whole, as the reader reads them.
EndAndBack bareEndAndBack(const std::string& path) {
    Bare bare(path, false);
    for (int i = 0; i < kRecords; ++i)
        mdb_fetch_row(bare.table);
    auto t = Clock::now();
    const unsigned rows = bare.table->num_rows;
    for (unsigned i = kRecords; i + kRecords < rows; ++i)
        if (!mdb_fetch_row(bare.table))
            std::abort();
    bare.Bind();
    while (mdb_fetch_row(bare.table))
        sink += bare.bound[1][0];
    const double end = msSince(t);
    t = Clock::now();
    mdb_rewind_table(bare.table);
    for (int i = 0; i < kRecords; ++i)
        mdb_fetch_row(bare.table);
    sink += bare.bound[1][0];
    return {end, msSince(t), long(Bench::PeakKb())};
}

struct TableFigures {
    double first50;
    double end, back;
    long peak;
};

// The toolkit and the class layer as the application starts them, in a
// child of its own (the parent never starts the toolkit, so it forks cleanly).
struct Started {
    static int* arguments() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        return &argc;
    }
    QString ConnectionTo(const std::string& path) const {
        return QStringLiteral("Provider=Jet;Data Source=\"%1\";Mode=Read")
            .arg(QString::fromStdString(path));
    }

    char name[10] = "bench_jet";
    char* argv[2] = {name, nullptr};
    QApplication qt{*arguments(), argv};
    TApplication application;
    Started() { application.Initialize(); }
};

// Through the components as the form code uses them.
TableFigures tableFigures(const std::string& path) {
    const Started started;
    const QString connection = started.ConnectionTo(path);
    auto open = [&](TADOConnection& c, TADOTable& t) {
        c.SetLoginPrompt(false);
        c.SetConnectionString(connection);
        t.SetConnection(&c);
        t.SetTableName(WideString("big"));
        t.Open();
    };
    std::vector<double> times;
    for (int r = 0; r < kRepeats; ++r) {
        const auto t0 = Clock::now();
        TADOConnection c(nullptr);
        TADOTable t(nullptr);
        open(c, t);
        for (int i = 0; i < kRecords && !t.Eof(); ++i) {
            sink += std::size_t(t.Fields(1)->Value().toString().size());
            t.Next();
        }
        times.push_back(msSince(t0));
    }
    std::sort(times.begin(), times.end());
    TADOConnection c(nullptr);
    TADOTable t(nullptr);
    open(c, t);
    auto t0 = Clock::now();
    t.Last();
    for (int i = 0; i < kRecords; ++i)
        t.Prior();
    const double end = msSince(t0);
    t0 = Clock::now();
    t.First();
    for (int i = 0; i < kRecords; ++i)
        t.Next();
    const double back = msSince(t0);
    sink += std::size_t(t.Fields(0)->Value().toLongLong());
    return {times[times.size() / 2], end, back, long(Bench::PeakKb())};
}

struct GridFigures {
    double firstPaint, countIn, end;
};

// The grid as the application shows it: open to the first paint; then, once
// the count is in, Ctrl+End to the last record painted.
GridFigures gridFigures(const std::string& path, std::uint64_t rows) {
    const Started started;
    const QString connection = started.ConnectionTo(path);
    auto window = Bench::ShowGridWindow(connection, QStringLiteral("big"));
    if (!QTest::qWaitForWindowExposed(window.form->Widget()))
        std::abort();
    Bench::Settle();
    QTableView* view = window.grid->View();
    view->setFocus();
    Bench::PaintWatch watch(view->viewport(), [view] { return view->model()->rowCount() > 0; });
    QElapsedTimer timer;
    timer.start();
    window.connection->Open();
    window.table->Open();
    Bench::UntilPainted(watch);
    const double firstPaint = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    while (window.table->RecordCount() < 0) {
        Bench::Pump();
        if (timer.elapsed() > 600000)
            std::abort();
    }
    const double countIn = double(timer.nsecsElapsed()) / 1e6;
    Bench::Settle();
    const QString lastId = QString::number(rows);
    watch.Rearm([view, lastId] {
        return view->currentIndex().isValid() &&
               view->model()->index(view->currentIndex().row(), 0).data().toString() == lastId;
    });
    timer.restart();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    Bench::UntilPainted(watch);
    const double end = double(timer.nsecsElapsed()) / 1e6;
    delete window.form;
    return {firstPaint, countIn, end};
}

// Runs `f` in a child and hands back what it wrote.
template <typename T, typename F> T inChild(F f) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const T value = f();
        if (write(fds[1], &value, sizeof value) != ssize_t(sizeof value))
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    T value{};
    if (read(fds[0], &value, sizeof value) != ssize_t(sizeof value))
        std::abort();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return value;
}

constexpr int kPosts = 41;

// One value posted through the components, each post durable (journalled and
// synced); the median post. Prices alternate so that every post writes.
double jetPosts(const std::string& dir) {
    const Started started;
    const std::string path = dir + "/jet-posts.mdb";
    std::remove(path.c_str());
    jetgen::write(path, {jetfix::test1Table()});
    TADOConnection c(nullptr);
    TADOTable t(nullptr);
    c.SetLoginPrompt(false);
    c.SetConnectionString(
        QStringLiteral("Provider=Jet;Data Source=\"%1\"").arg(QString::fromStdString(path)));
    t.SetConnection(&c);
    t.SetTableName(WideString("test1"));
    t.Open();
    std::vector<double> times;
    for (int i = 0; i < kPosts; ++i) {
        t.Edit();
        t.FieldByName("Price")->SetAsString(QString::number(i % 2 ? 1.5 : 2.5));
        const auto t0 = Clock::now();
        t.Post();
        times.push_back(msSince(t0));
    }
    return Bench::Median(times);
}

// The baseline: an UPDATE of one row of an SQLite file in the same folder,
// in its default rollback journal, PRAGMA synchronous=FULL; the median.
double sqlitePosts(const std::string& dir) {
    const std::string path = dir + "/sqlite-posts.db";
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA synchronous=FULL; CREATE TABLE t(id INTEGER PRIMARY KEY, price REAL);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5)"
                     "INSERT INTO t SELECT i, 0 FROM n;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE t SET price = ? WHERE id = 2", -1, &update, nullptr) !=
        SQLITE_OK)
        std::abort();
    std::vector<double> times;
    for (int i = 0; i < kPosts; ++i) {
        const auto t0 = Clock::now();
        sqlite3_bind_double(update, 1, i % 2 ? 1.5 : 2.5);
        if (sqlite3_step(update) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(update);
        times.push_back(msSince(t0));
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
    return Bench::Median(times);
}

// Memory of the big file open in the grid's components, before and after
// kPosts posts of one value each (Amount of the records near the middle, each
// put back by the next post, so the fixture ends as it began).
struct EditMemory {
    long long before;
    long long first; // after the first post, which sets up the writer
    long long after;
    long long peak;
};
EditMemory editMemory(const std::string& path, std::uint64_t rows) {
    const Started started;
    TADOConnection c(nullptr);
    TADOTable t(nullptr);
    c.SetLoginPrompt(false);
    c.SetConnectionString(
        QStringLiteral("Provider=Jet;Data Source=\"%1\"").arg(QString::fromStdString(path)));
    t.SetConnection(&c);
    t.SetTableName(WideString("big"));
    t.Open();
    t.SetRecNo(int(rows / 2));
    const QString kept = t.FieldByName("Amount")->AsString();
    EditMemory m{Bench::StatusKb("VmRSS:"), 0, 0, 0};
    for (int i = 0; i < kPosts; ++i) {
        t.Edit();
        t.FieldByName("Amount")->SetAsString(i % 2 ? kept : QStringLiteral("1.5"));
        t.Post();
        if (i == 0)
            m.first = Bench::StatusKb("VmRSS:");
    }
    m.after = Bench::StatusKb("VmRSS:");
    m.peak = Bench::StatusKb("VmHWM:");
    return m;
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::HelpAsked(argc, argv, "bench_jet [rows]   (default: 2000000)"))
        return 0;
    const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const char* dirEnv = std::getenv("TOLVANE_BENCH_DIR");
    const std::string dir = dirEnv ? dirEnv : TOLVANE_BENCH_DEFAULT_DIR;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/jet-big-" + std::to_string(rows) + ".mdb";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const auto t = Clock::now();
        jetgen::write(path + ".tmp", {jetfix::bigTable(rows)});
        std::rename((path + ".tmp").c_str(), path.c_str());
        stat(path.c_str(), &st);
        std::printf("built %s (%.0f MB) in %.1f s\n", path.c_str(), st.st_size / 1e6,
                    msSince(t) / 1000);
    }
    std::printf("fixture: %llu rows, %.0f MB, page cache warm\n",
                static_cast<unsigned long long>(rows), st.st_size / 1e6);
    // Each way in a child of its own, repeated there; the median of the repeats.
    auto repeated = [](auto once) {
        std::vector<double> times;
        for (int i = 0; i < kRepeats; ++i)
            times.push_back(once());
        return Bench::Median(times);
    };
    const double o = inChild<double>([&] { return repeated([&] { return readerFirst50(path); }); });
    const double b = inChild<double>([&] { return repeated([&] { return bareFirst50(path); }); });
    const TableFigures table = inChild<TableFigures>([&] { return tableFigures(path); });
    std::printf("open file + table, first %d records (median of %d)\n", kRecords, kRepeats);
    std::printf("  TADOTable   %8.3f ms   ratio %5.2fx (target within 1.5x)\n", table.first50,
                table.first50 / b);
    std::printf("  reader      %8.3f ms   ratio %5.2fx\n", o, o / b);
    std::printf("  bare libmdb %8.3f ms\n", b);

    const EndAndBack r = inChild<EndAndBack>([&] { return readerEndAndBack(path); });
    const EndAndBack l = inChild<EndAndBack>([&] { return bareEndAndBack(path); });
    std::printf("Ctrl+End (last %d records) and back to the first %d\n", kRecords, kRecords);
    std::printf("  TADOTable   end %9.1f ms  back %7.3f ms  peak %7ld kB (with the toolkit)\n",
                table.end, table.back, table.peak);
    std::printf("  reader      end %9.1f ms  back %7.3f ms  peak %7ld kB\n", r.end, r.back, r.peak);
    std::printf("  bare libmdb end %9.1f ms  back %7.3f ms  peak %7ld kB\n", l.end, l.back, l.peak);
    std::printf("  ratio       end %9.2fx  back %7.2fx  peak %7.2fx\n", r.end / l.end,
                r.back / l.back, double(r.peak) / double(l.peak));

    std::vector<double> paints, counts, ends;
    for (int i = 0; i < kGridRepeats; ++i) {
        const GridFigures g = inChild<GridFigures>([&] { return gridFigures(path, rows); });
        paints.push_back(g.firstPaint);
        counts.push_back(g.countIn);
        ends.push_back(g.end);
    }
    const double paint = Bench::Median(paints), end = Bench::Median(ends);
    std::printf("grid: open to first paint, then Ctrl+End once the count is in (median of %d)\n",
                kGridRepeats);
    std::printf("  first paint %9.2f ms  count in %9.1f ms later\n", paint, Bench::Median(counts));
    std::printf("  Ctrl+End    %9.2f ms  ratio %5.2fx first paint (target within 2x)\n", end,
                end / paint);
    const double jetPost = inChild<double>([&] { return jetPosts(dir); });
    const double sqlitePost = inChild<double>([&] { return sqlitePosts(dir); });
    std::printf("a post of one value, synced (median of %d), in %s\n", kPosts, dir.c_str());
    std::printf("  TADOTable   %8.3f ms   ratio %5.2fx SQLite (target within 2x)\n", jetPost,
                jetPost / sqlitePost);
    std::printf("  SQLite      %8.3f ms   (UPDATE of one row, synchronous=FULL)\n", sqlitePost);
    const EditMemory m = inChild<EditMemory>([&] { return editMemory(path, rows); });
    std::printf("memory of the %.0f MB file open, before and after %d posts in it\n",
                st.st_size / 1e6, kPosts);
    std::printf("  resident    %7lld kB before  %7lld kB after the first  %7lld kB after all  "
                "ratio all/first %5.2fx (target unchanged)  peak %7lld kB\n",
                m.before, m.first, m.after, double(m.after) / double(m.first), m.peak);
    std::printf("(sink %zu)\n", sink); // so that no read is optimised away
    return 0;
}
