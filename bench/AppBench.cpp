// The whole application against a bare Qt program that opens the same file
// in a QTableView: from launch to the window shown, to the press, to the
// table's rows painted, and the peak memory of each process.
//
//   app_bench [rows...]          (default: 1000 1000000 10000000)
//
// Each run is a fresh child process of this program, so launch costs and
// memory peaks do not mix; the figures are medians of several runs. Run it
// once offscreen and once on an X server (bench/run_app_bench.sh does both).
#include "Application.h"
#include "Entry.h"
#include "Fixtures.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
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

// Peak resident memory of this process image in kB. Not the parent's rusage:
// Linux carries the spawning process's peak over into a child's maxrss.
long peakKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void report(const Milestones& m) {
    std::printf("shown=%lld pressed=%lld rows=%lld count=%d peak=%ld\n", m.shown, m.pressed, m.rows,
                m.rowsShown, peakKb());
    std::fflush(stdout);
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
                m.rowsShown = Form1->DBGrid1->View()->model()->rowCount();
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

// The baseline: Qt's own table model and view on the same file.
int childBare(int argc, char** argv, const char* file) {
    QApplication qt(argc, argv);
    Milestones m;
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
    db.setDatabaseName(QString::fromLocal8Bit(file));
    if (!db.open())
        return 2;
    QTableView view;
    auto* model = new QSqlTableModel(&view, db);
    model->setTable("test1");
    model->setEditStrategy(QSqlTableModel::OnRowChange);
    model->select();
    view.setModel(model);
    view.setGeometry(192, 107, 696, 480);
    PaintWatch watch;
    watch.onPaint = [&](QObject* watched) {
        if (!m.rows && watched == view.viewport()) {
            m.shown = m.pressed = nowNs();
            QTimer::singleShot(0, [&] {
                m.rows = nowNs();
                m.rowsShown = model->rowCount();
                qt.quit();
            });
        }
    };
    qt.installEventFilter(&watch);
    view.show();
    const int result = qt.exec();
    report(m);
    return result;
}

struct Run {
    double shownMs = 0;
    double rowsMs = 0;
    double peakMb = 0;
    int rowsShown = 0;
};

bool runChild(const char* self, const char* mode, const QString& target, Run& run) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray targetBytes = target.toLocal8Bit();
    char* args[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(mode),
                    const_cast<char*>(targetBytes.constData()), nullptr};
    pid_t pid;
    const long long start = nowNs();
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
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
    m.rowsShown = runs.first().rowsShown;
    return m;
}

int parent(const char* self, QList<long long> sizes) {
    const int repeats = qEnvironmentVariableIntValue("TOLVANE_BENCH_REPEATS") > 0
                            ? qEnvironmentVariableIntValue("TOLVANE_BENCH_REPEATS")
                            : 5;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    std::printf("whole application vs bare QTableView+QSqlTableModel, platform %s, median of %d "
                "runs\n",
                platform.isEmpty() ? "(default)" : platform.constData(), repeats);
    std::printf("%10s  %-5s %12s %14s %10s | %10s %10s\n", "rows", "who", "shown ms", "rows ms",
                "peak MB", "rows x", "peak x");
    bool ok = true;
    for (long long rows : sizes) {
        const QString file = Fixtures::Ensure(rows, "test1");
        // The connector finds the file behind D:\testdb.mdb in this folder.
        const QString drive = Fixtures::Directory() + QStringLiteral("/drive-d-%1").arg(rows);
        QDir().mkpath(drive);
        const QString link = drive + "/testdb.mdb";
        // A hard link, not a symbolic one: the connector refuses a link that
        // leads out of the drive's folder.
        QFile::remove(link);
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()) != 0)
            QFile::copy(file, link);
        QList<Run> app, bare;
        for (int i = 0; i < repeats; ++i) {
            Run a, b;
            ok = runChild(self, "bare", file, b) && runChild(self, "app", drive, a) && ok;
            app.append(a);
            bare.append(b);
        }
        const Run a = median(app), b = median(bare);
        std::printf("%10lld  %-5s %12.1f %14.1f %10.1f |\n", rows, "bare", b.shownMs, b.rowsMs,
                    b.peakMb);
        std::printf("%10lld  %-5s %12.1f %14.1f %10.1f | %10.2f %10.2f\n", rows, "app", a.shownMs,
                    a.rowsMs, a.peakMb, a.rowsMs / b.rowsMs, a.peakMb / b.peakMb);
        std::fflush(stdout);
    }
    std::printf("targets: rows x <= 1.30 and peak x <= 1.20 at every size\n");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        int qtArgc = 1;
        if (std::string(argv[2]) == "app")
            return childApp(qtArgc, argv, argv[3]);
        return childBare(qtArgc, argv, argv[3]);
    }
    QList<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(std::atoll(argv[i]));
    if (sizes.isEmpty())
        sizes = {1000, 1000000, 10000000};
    return parent(argv[0], sizes);
}
