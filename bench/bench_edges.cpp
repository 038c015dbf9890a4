// SPDX-License-Identifier: MIT
// The places where a big table or a big value used to cost more than the
// screen it fills, each against a baseline of the same run:
//
//   - scroll-bar jumps (the slider dragged in 20 steps) against a Page Down
//     at the same place, both until the row is painted;
//   - a table of 1 MB text cells against the same table with short texts:
//     first paint, Page Down, peak memory;
//   - posts while the background count runs against raw single-row UPDATEs
//     through the SQLite C API, with and without fsync;
//   - a post waiting the whole Busy Timeout (5 s) for another connection's
//     write lock: the longest the grid went without a paint while a timer
//     asked for one every 10 ms.
//
// Every case runs in a child process of its own, so that peaks do not mix.
//
//   bench_edges [--rows 1000,1000000,10000000] [--repeat 3]
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "BenchSupport.h"
#include "DBGrid.h"
#include "DataSource.h"
#include "Fixtures.h"
#include "Form.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

using namespace Bench;

namespace {

constexpr int DragSteps = 20;
constexpr int HugePages = 5;
constexpr int Posts = 1000;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// The window shown and exposed, its grid focused, its table still closed.
GridWindow showGridWindow(const QString& path, const QString& tableName) {
    const GridWindow window = ShowGridWindow(FileConnection(path), tableName);
    if (!QTest::qWaitForWindowExposed(window.form->Widget()))
        throw std::runtime_error("window not exposed");
    Settle();
    window.grid->View()->setFocus();
    return window;
}

// The id shown in the current row of the grid, as painted text.
QString currentId(QTableView* view) {
    const QModelIndex current = view->currentIndex();
    return current.isValid() ? view->model()->index(current.row(), 0).data().toString() : QString();
}

void waitForCount(TADOTable* table) {
    QElapsedTimer limit;
    limit.start();
    while (table->RecordCount() < 0) {
        Pump();
        if (limit.elapsed() > 600000)
            throw std::runtime_error("the row count did not come in");
    }
}

// --- the cases -----------------------------------------------------------

// The slider dragged from the top to the bottom in 20 steps, each step timed
// until the grid has painted the record it stands for; at each stop but the
// last, Page Down timed the same way. The fixture's ids are the record
// numbers, so the painted id says where the grid is.
void jumps(long long rows) {
    const QString path = Fixtures::Ensure(rows);
    TApplication app;
    app.Initialize();
    auto [form, connection, table, grid] =
        showGridWindow(path, QString::fromLatin1(Fixtures::TableName));
    QTableView* view = grid->View();
    PaintWatch watch(view->viewport());
    table->Open();
    waitForCount(table);
    Settle();
    QScrollBar* bar = grid->VerticalScrollBar();
    if (bar->minimum() != 1 || bar->maximum() != rows)
        throw std::runtime_error("the scroll bar does not stand for the records");
    const int page = grid->VisibleRowCount();
    std::vector<double> jumpMs, firstPageMs, pageMs;
    double dragMs = 0;
    for (int i = 1; i <= DragSteps; ++i) {
        const long long target = std::max<long long>(1, rows * i / DragSteps);
        const QString id = QString::number(target);
        watch.Rearm([view, id] { return currentId(view) == id; });
        QElapsedTimer timer;
        timer.start();
        bar->setSliderPosition(int(target));
        UntilPainted(watch);
        const double ms = timer.nsecsElapsed() / 1e6;
        jumpMs.push_back(ms);
        dragMs += ms;
        if (i == DragSteps)
            break;
        // Page Down twice here, then back, so the next step starts from the
        // stop. The jump left the record at the top: the first press takes
        // the cursor to the bottom and scrolls a row; the second brings a
        // whole new screen, as the jump did, and is the one compared.
        for (int press = 1; press <= 2; ++press) {
            const QString below = QString::number(std::min<long long>(rows, target + press * page));
            watch.Rearm([view, below] { return currentId(view) == below; });
            timer.restart();
            QTest::keyClick(view, Qt::Key_PageDown);
            UntilPainted(watch);
            (press == 1 ? firstPageMs : pageMs).push_back(timer.nsecsElapsed() / 1e6);
        }
        table->SetRecNo(int(target));
        Settle();
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < pageMs.size(); ++i)
        ratios.push_back(jumpMs[i] / pageMs[i]);
    out() << "jump_ms=" << Median(jumpMs)
          << " jump_max_ms=" << *std::max_element(jumpMs.begin(), jumpMs.end())
          << " page_ms=" << Median(pageMs) << " first_page_ms=" << Median(firstPageMs)
          << " drag_ms=" << dragMs << " ratio_median_ms=" << Median(ratios)
          << " ratio_max_ms=" << *std::max_element(ratios.begin(), ratios.end())
          << " jump_kb=" << PeakKb() << "\n";
    delete form;
}

// From the open to the first painted screen, then Page Down five times, on a
// table whose cells hold 1 MB texts or short ones.
void hugeCells(bool huge) {
    const long long rows = Fixtures::CellRows;
    const QString path = Fixtures::EnsureCells(huge ? Fixtures::HugeCellChars : 40);
    TApplication app;
    app.Initialize();
    auto [form, connection, table, grid] =
        showGridWindow(path, QString::fromLatin1(Fixtures::CellTable));
    QTableView* view = grid->View();
    PaintWatch watch(view->viewport());
    watch.Rearm([view] { return currentId(view) == u"1"; });
    const long long before = PeakKb();
    QElapsedTimer timer;
    timer.start();
    table->Open();
    UntilPainted(watch);
    const double first = timer.nsecsElapsed() / 1e6;
    const int page = grid->VisibleRowCount();
    std::vector<double> pages;
    for (int i = 1; i <= HugePages; ++i) {
        const QString id = QString::number(std::min<long long>(rows, 1 + i * page));
        watch.Rearm([view, id] { return currentId(view) == id; });
        timer.restart();
        QTest::keyClick(view, Qt::Key_PageDown);
        UntilPainted(watch);
        pages.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The current record keeps the whole value, whatever the grid shows.
    const QString body = table->FieldByName(QStringLiteral("body"))->AsString();
    if (body != Fixtures::CellText(table->RecNo(), huge ? Fixtures::HugeCellChars : 40))
        throw std::runtime_error("the current record does not hold its whole value");
    out() << "first_paint_ms=" << first << " page_ms=" << Median(pages)
          << " grown_kb=" << PeakKb() - before << " peak_kb=" << PeakKb() << "\n";
    delete form;
}

// Single-row UPDATEs through the C API, each its own transaction.
void rawPosts(long long rows, bool sync) {
    const QString path = Fixtures::Ensure(rows);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error("cannot open the fixture");
    if (!sync)
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "UPDATE items SET qty = ? WHERE id = ?", -1, &stmt, nullptr);
    std::vector<double> each;
    for (int i = 1; i <= Posts; ++i) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_bind_int64(stmt, 1, -i);
        sqlite3_bind_int64(stmt, 2, i);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(stmt);
        each.push_back(timer.nsecsElapsed() / 1e6);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    Fixtures::RestoreQuantities(path, Posts);
    out() << "post_ms=" << Median(each) << "\n";
}

// Posts of one field through the table while its count runs in the
// background; only the posts made before the count came in are kept.
void countPosts(long long rows, bool sync) {
    const QString path = Fixtures::Ensure(rows);
    int during = 0;
    bool countIn = false;
    std::vector<double> each, after;
    {
        TApplication app;
        app.Initialize();
        FixtureTable fixture(path);
        TADOTable& table = fixture.table;
        table.Open();
        if (!sync)
            fixture.WithoutSync();
        // The count starts once the event loop runs.
        Settle();
        if (table.RecordCount() >= 0)
            throw std::runtime_error("the count was in before any post");
        TField* qty = table.FieldByName(QStringLiteral("qty"));
        for (int i = 1; i <= Posts; ++i) {
            const bool counting = table.RecordCount() < 0;
            QElapsedTimer timer;
            timer.start();
            table.Edit();
            qty->SetValue(qlonglong(-i));
            table.Post();
            (counting ? each : after).push_back(timer.nsecsElapsed() / 1e6);
            during += counting;
            table.Next();
            Pump();
        }
        // A count that fails (the writes kept it from the file) never
        // comes in: then the posts above did not run beside a count at all.
        QElapsedTimer limit;
        limit.start();
        while (table.RecordCount() < 0 && limit.elapsed() < 20000)
            Pump();
        countIn = table.RecordCount() >= 0;
    }
    Fixtures::RestoreQuantities(path, Posts);
    if (each.empty())
        throw std::runtime_error("the count was in before any post");
    out() << "post_ms=" << Median(each)
          << " post_max_ms=" << *std::max_element(each.begin(), each.end())
          << " after_count_ms=" << Median(after) << " posts_during_count=" << during
          << " count_came_in=" << int(countIn) << "\n";
}

void lockWait() {
    const QString path = Fixtures::Ensure(1000);
    TApplication app;
    app.Initialize();
    auto [form, connection, table, grid] =
        showGridWindow(path, QString::fromLatin1(Fixtures::TableName));
    table->Open();
    Settle();
    sqlite3* other = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot lock the fixture");
    const PaintsDuringPost f = PostWhilePainting(grid->View()->viewport(), table);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    if (!f.locked)
        throw std::runtime_error("the post did not wait for the lock");
    out() << "wait_ms=" << f.waitNs / 1e6 << " paint_gap_ms=" << f.gapNs / 1e6
          << " paints=" << f.paints << "\n";
    delete form;
}

int child(const QStringList& args) {
    const QString what = args.value(0);
    const long long rows = args.value(1).toLongLong();
    if (what == u"jumps")
        jumps(rows);
    else if (what == u"huge")
        hugeCells(true);
    else if (what == u"short")
        hugeCells(false);
    else if (what == u"raw-posts")
        rawPosts(rows, args.value(2) == u"sync");
    else if (what == u"count-posts")
        countPosts(rows, args.value(2) == u"sync");
    else if (what == u"lock-wait")
        lockWait();
    else
        throw std::invalid_argument("unknown case " + what.toStdString());
    out().flush();
    return 0;
}

// --- the parent ------------------------------------------------------------

using Figures = std::map<QString, std::vector<double>>;

void runChild(Figures& figures, const QString& prefix, const QStringList& args, int repeat) {
    for (int i = 0; i < repeat; ++i) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
        if (!process.waitForFinished(1200000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            throw std::runtime_error("case " + args.join(' ').toStdString() + " failed");
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        for (const QString& pair : text.simplified().split(u' ', Qt::SkipEmptyParts))
            if (pair.contains(u'='))
                figures[prefix + pair.section(u'=', 0, 0)].push_back(
                    pair.section(u'=', 1).toDouble());
    }
}

double at(const Figures& figures, const QString& key) {
    const auto it = figures.find(key);
    return it == figures.end() ? -1 : Median(it->second);
}

QString fixed(double value, int decimals = 2) {
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

int parent(const QStringList& args) {
    QList<long long> sizes = {1000, 1000000, 10000000};
    int repeat = 3;
    for (int i = 0; i < args.size(); ++i) {
        if (!Bench::SizeOption(args, i, sizes, repeat))
            throw std::invalid_argument("unknown argument " + args[i].toStdString());
    }
    out() << "bench_edges: grid " << GridSize.width() << "x" << GridSize.height()
          << " px, median of " << repeat << " runs; fixtures in " << Fixtures::Directory() << "\n";
    out().flush();
    Figures f;
    for (long long rows : sizes)
        runChild(f, QStringLiteral("jumps%1.").arg(rows), {"jumps", QString::number(rows)}, repeat);
    runChild(f, "huge.", {"huge"}, repeat);
    runChild(f, "short.", {"short"}, repeat);
    const long long postRows = sizes.back();
    for (const char* sync : {"nosync", "sync"}) {
        const QString n = QString::number(postRows);
        runChild(f, QStringLiteral("raw.%1.").arg(sync), {"raw-posts", n, sync}, repeat);
        runChild(f, QStringLiteral("count.%1.").arg(sync), {"count-posts", n, sync}, repeat);
    }
    runChild(f, "wait.", {"lock-wait"}, repeat);

    out() << "\nscroll-bar drag, " << DragSteps
          << " steps top to bottom, each until painted (ms); Page Down: the press that\n"
             "brings a whole new screen (1st PgDn: the one before, which scrolls a row)\n";
    out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                 .arg("rows", 10)
                 .arg("jump", 9)
                 .arg("worst", 9)
                 .arg("1st PgDn", 9)
                 .arg("PageDown", 9)
                 .arg("jump/PgDn", 10)
                 .arg("worst x", 9)
                 .arg("drag", 9)
                 .arg("peak MB", 8);
    for (long long rows : sizes) {
        const QString p = QStringLiteral("jumps%1.").arg(rows);
        out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                     .arg(rows, 10)
                     .arg(fixed(at(f, p + "jump_ms")), 9)
                     .arg(fixed(at(f, p + "jump_max_ms")), 9)
                     .arg(fixed(at(f, p + "first_page_ms")), 9)
                     .arg(fixed(at(f, p + "page_ms")), 9)
                     .arg(fixed(at(f, p + "ratio_median_ms")) + u'x', 10)
                     .arg(fixed(at(f, p + "ratio_max_ms")) + u'x', 9)
                     .arg(fixed(at(f, p + "drag_ms"), 1), 9)
                     .arg(fixed(at(f, p + "jump_kb") / 1024, 1), 8);
    }

    out() << "\n" << Fixtures::CellRows << " rows of 1 MB text cells against short ones (ms, MB)\n";
    out() << QString("%1 %2 %3 %4 %5\n")
                 .arg("cells", 10)
                 .arg("first", 9)
                 .arg("PageDown", 9)
                 .arg("grown MB", 9)
                 .arg("peak MB", 9);
    for (const char* kind : {"short", "huge"}) {
        const QString p = QString::fromLatin1(kind) + u'.';
        out() << QString("%1 %2 %3 %4 %5\n")
                     .arg(kind, 10)
                     .arg(fixed(at(f, p + "first_paint_ms")), 9)
                     .arg(fixed(at(f, p + "page_ms")), 9)
                     .arg(fixed(at(f, p + "grown_kb") / 1024, 1), 9)
                     .arg(fixed(at(f, p + "peak_kb") / 1024, 1), 9);
    }

    out() << "\nposts while the count of " << postRows
          << " rows runs, against raw C API UPDATEs (median ms per post)\n";
    for (const char* sync : {"nosync", "sync"}) {
        const QString s = QString::fromLatin1(sync);
        out() << QString("%1 raw %2  Post %3  worst %4  after the count %5  (%6 posts during it)\n")
                     .arg(s, 7)
                     .arg(fixed(at(f, "raw." + s + ".post_ms"), 3))
                     .arg(fixed(at(f, "count." + s + ".post_ms"), 3))
                     .arg(fixed(at(f, "count." + s + ".post_max_ms"), 3))
                     .arg(fixed(at(f, "count." + s + ".after_count_ms"), 3))
                     .arg(at(f, "count." + s + ".posts_during_count"))
              << QString("        the count came in after them in %1 of the runs\n")
                     .arg(f["count." + s + ".count_came_in"].empty()
                              ? 0
                              : std::count(f["count." + s + ".count_came_in"].begin(),
                                           f["count." + s + ".count_came_in"].end(), 1.0));
    }

    out() << "\na post waiting 5 s (Busy Timeout) for another connection's lock: "
          << fixed(at(f, "wait.wait_ms"), 0) << " ms, " << fixed(at(f, "wait.paints"), 0)
          << " paints, the longest gap between two " << fixed(at(f, "wait.paint_gap_ms"), 1)
          << " ms\n";

    out() << "\ntargets\n";
    for (long long rows : sizes) {
        const QString p = QStringLiteral("jumps%1.").arg(rows);
        const double worst = at(f, p + "ratio_max_ms");
        const double drag = at(f, p + "drag_ms");
        out() << "  " << rows
              << " rows: every jump within 2x of a Page Down there: " << fixed(worst) << "x "
              << verdict(worst <= 2.0) << "; 20-step drag under 100 ms: " << fixed(drag, 1)
              << " ms " << verdict(drag < 100) << "\n";
    }
    const double firstRatio = at(f, "huge.first_paint_ms") / at(f, "short.first_paint_ms");
    const double pageRatio = at(f, "huge.page_ms") / at(f, "short.page_ms");
    out() << "  1 MB cells: first paint within 1.5x of short texts: " << fixed(firstRatio) << "x "
          << verdict(firstRatio <= 1.5) << "; Page Down within 1.5x: " << fixed(pageRatio) << "x "
          << verdict(pageRatio <= 1.5) << "\n";
    for (const char* sync : {"nosync", "sync"}) {
        const QString s = QString::fromLatin1(sync);
        const double ratio = at(f, "count." + s + ".post_ms") / at(f, "raw." + s + ".post_ms");
        const double limit = s == u"sync" ? 1.1 : 1.3;
        out() << "  posts during the count, " << s << ", within " << limit
              << "x of a raw UPDATE: " << fixed(ratio) << "x " << verdict(ratio <= limit) << "\n";
    }
    const double gap = at(f, "wait.paint_gap_ms");
    out() << "  paint latency during a 5 s lock wait under 100 ms: " << fixed(gap, 1) << " ms "
          << verdict(gap >= 0 && gap < 100) << "\n";
    out().flush();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (HelpAsked(argc, argv, "bench_edges [--rows 1000,1000000,10000000] [--repeat 3]"))
        return 0;
    QApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    try {
        if (args.value(0) == u"--child")
            return child(args.mid(1));
        return parent(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_edges: %s\n", e.what());
        return 1;
    }
}
