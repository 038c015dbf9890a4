// SPDX-License-Identifier: MIT
// The whole application against a bare Qt program of the same layout that
// opens the same file in a QTableView on the same press: from launch to the
// window shown, to the press, to the table's rows painted (counted in the
// pixels on screen), and the peak memory of each process.
//
//   app_bench [rows...]          (default: 1000 1000000 10000000)
//
// Each run of the application is a fresh child process of this program;
// each run of the baseline a fresh process of app_bench_bare beside it, a
// program of its own on Qt alone (AppBare.cpp), so that nothing this one
// links is loaded into it. Launch costs and memory peaks do not mix; the
// figures are medians of several runs. Run it once offscreen and once on an
// X server (bench/run_app_bench.sh does both).
#include "Application.h"
#include "BenchSupport.h"
#include "Entry.h"
#include "Fixtures.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlTableModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Notes the first paint of a widget, after an optional earlier milestone.
class PaintWatch : public QObject {
  public:
    std::function<void(QObject*)> onPaint;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && onPaint)
            onPaint(watched);
        return false;
    }
};

struct Milestones {
    long long shown = 0;
    long long pressed = 0;
    long long rows = 0;
    int rowsShown = 0;
};

void report(const Milestones& m) {
    std::printf("shown=%lld pressed=%lld rows=%lld count=%d peak=%ld\n", m.shown, m.pressed, m.rows,
                m.rowsShown, long(Bench::PeakKb()));
    std::fflush(stdout);
}

// Text rows painted in `widget`, read from the pixels on screen: each run of
// scan lines holding text-dark pixels is one row. A paint event says that a
// paint began, not what it drew.
int paintedRows(QWidget* widget) {
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    const QImage image =
        window->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    int rows = 0;
    bool inRow = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qGray(line[x]) < 96;
        rows += ink && !inRow;
        inRow = ink;
    }
    return rows;
}

// The product: the real entry, form, connector and grid; the press is a
// mouse click on Button1 as soon as the window has painted.
int childApp(int argc, char** argv, const char* drive) {
    qputenv("TOLVANE_DRIVE_D", drive);
    QApplication qt(argc, argv);
    Milestones m;
    PaintWatch watch;
    watch.onPaint = [&](QObject* watched) {
        if (!Form1)
            return;
        if (!m.shown && watched == Form1->Widget()) {
            m.shown = nowNs();
            QTimer::singleShot(0, [&] {
                m.pressed = nowNs();
                QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
            });
        } else if (m.pressed && !m.rows && watched == Form1->DBGrid1->View()->viewport() &&
                   Form1->ADOTable1->Active()) {
            // Painted once this paint event is done.
            QTimer::singleShot(0, [&] {
                m.rows = nowNs();
                m.rowsShown = paintedRows(Form1->DBGrid1->View()->viewport());
                Form1->Close();
            });
        }
    };
    qt.installEventFilter(&watch);
    int result;
    {
        TApplication application;
        QByteArray commandLine;
        result = WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWDEFAULT);
    }
    report(m);
    return result;
}

struct Run {
    double shownMs = 0;
    double rowsMs = 0;
    double peakMb = 0;
    int rowsShown = 0;
};

// `program`: this one for the application, the bare one for the baseline.
bool runChild(const char* program, const char* mode, const QString& target, Run& run) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray targetBytes = target.toLocal8Bit();
    char* args[] = {const_cast<char*>(program), const_cast<char*>("--child"),
                    const_cast<char*>(mode), const_cast<char*>(targetBytes.constData()), nullptr};
    pid_t pid;
    const long long start = nowNs();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Milestones m;
    long peak = 0;
    if (std::sscanf(text.constData(), "shown=%lld pressed=%lld rows=%lld count=%d peak=%ld",
                    &m.shown, &m.pressed, &m.rows, &m.rowsShown, &peak) != 5 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !m.rows) {
        std::fprintf(stderr, "%s run failed (status %d): %s\n", mode, status, text.constData());
        return false;
    }
    run.shownMs = (m.shown - start) / 1e6;
    run.rowsMs = (m.rows - start) / 1e6;
    run.peakMb = peak / 1024.0;
    run.rowsShown = m.rowsShown;
    return true;
}

Run median(QList<Run> runs) {
    const auto mid = [&](auto key) {
        std::sort(runs.begin(), runs.end(),
                  [&](const Run& a, const Run& b) { return key(a) < key(b); });
        return key(runs[runs.size() / 2]);
    };
    Run m;
    m.shownMs = mid([](const Run& r) { return r.shownMs; });
    m.rowsMs = mid([](const Run& r) { return r.rowsMs; });
    m.peakMb = mid([](const Run& r) { return r.peakMb; });
    m.rowsShown = std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
                      return a.rowsShown < b.rowsShown;
                  })->rowsShown;
    return m;
}

int parent(const char* self, QList<long long> sizes) {
    const QByteArray bareProgram = QFile::encodeName(
        QFileInfo(QFile::decodeName(self)).absolutePath() + QStringLiteral("/app_bench_bare"));
    const int repeats = qEnvironmentVariableIntValue("TOLVANE_BENCH_REPEATS") > 0
                            ? qEnvironmentVariableIntValue("TOLVANE_BENCH_REPEATS")
                            : 5;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    std::printf("whole application vs a bare Qt program of its layout (QTableView+QSqlTableModel "
                "on the same press), platform %s, median of %d runs\n",
                platform.isEmpty() ? "(default)" : platform.constData(), repeats);
    std::printf("%10s  %-5s %12s %14s %10s %8s | %10s %10s %10s\n", "rows", "who", "shown ms",
                "rows ms", "peak MB", "painted", "shown x", "rows x", "peak x");
    bool ok = true;
    for (long long rows : sizes) {
        const QString file = Fixtures::Ensure(rows, "test1");
        // The connector finds the file behind D:\testdb.mdb in this folder.
        const QString drive = Fixtures::Directory() + QStringLiteral("/drive-d-%1").arg(rows);
        QDir().mkpath(drive);
        // A hard link: the connector follows no link out of the drive's folder.
        const QString link = drive + "/testdb.mdb";
        QFile::remove(link);
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()) != 0 &&
            !QFile::copy(file, link)) {
            std::fprintf(stderr, "cannot put %s at %s\n", qPrintable(file), qPrintable(link));
            return 1;
        }
        QList<Run> app, bare;
        for (int i = 0; i < repeats; ++i) {
            Run a, b;
            ok = runChild(bareProgram.constData(), "bare", file, b) &&
                 runChild(self, "app", drive, a) && ok;
            app.append(a);
            bare.append(b);
        }
        const Run a = median(app), b = median(bare);
        std::printf("%10lld  %-5s %12.1f %14.1f %10.1f %8d |\n", rows, "bare", b.shownMs, b.rowsMs,
                    b.peakMb, b.rowsShown);
        std::printf("%10lld  %-5s %12.1f %14.1f %10.1f %8d | %10.2f %10.2f %10.2f\n", rows, "app",
                    a.shownMs, a.rowsMs, a.peakMb, a.rowsShown, a.shownMs / b.shownMs,
                    a.rowsMs / b.rowsMs, a.peakMb / b.peakMb);
        if (a.rowsShown <= 0 || a.rowsShown != b.rowsShown) {
            std::printf("  the two did not paint the same rows\n");
            ok = false;
        }
        std::fflush(stdout);
    }
    std::printf("targets: shown x <= 1.20, rows x <= 1.30 and peak x <= 1.20 at every size\n");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::HelpAsked(argc, argv,
                         "app_bench [rows ...]   (default: 1000 1000000 10000000); "
                         "bench/run_app_bench.sh BIN runs it offscreen and on X"))
        return 0;
    if (argc == 4 && std::string(argv[1]) == "--child") {
        int qtArgc = 1;
        return childApp(qtArgc, argv, argv[3]);
    }
    QList<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(std::atoll(argv[i]));
    if (sizes.isEmpty())
        sizes = {1000, 1000000, 10000000};
    return parent(argv[0], sizes);
}
