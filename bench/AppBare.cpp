// SPDX-License-Identifier: MIT
// The baseline of app_bench: a bare Qt program with the application's own
// layout (the window, Button1, a 320x120 table view with the grid's row
// height), the same press, and Qt's own table model and view on the same
// file once pressed. A program of its own on Qt Widgets and Qt SQL alone, so
// that nothing of the application's libraries, nor QtTest, is loaded here.
//
//   app_bench_bare --child bare FILE     (run by app_bench)
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlTableModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <time.h>

namespace {

long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// As app_bench's: the peak resident memory of this process, in kB, from
// /proc/self/status (a child's rusage carries its parent's peak over).
long peakKb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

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
                m.rowsShown, peakKb());
    std::fflush(stdout);
}

// As app_bench counts them: runs of scan lines holding text-dark pixels.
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

// A left click in the middle of the button, as QTest::mouseClick sends it
// (QtTest is not loaded here).
void click(QWidget* widget) {
    const QPointF local(widget->width() / 2, widget->height() / 2);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The baseline: a bare Qt program with the application's own layout (the
// window, Button1, a 320x120 table view with the grid's row height), the same
// press, and Qt's own table model and view on the same file once pressed.
int childBare(int argc, char** argv, const char* file) {
    QApplication qt(argc, argv);
    Milestones m;
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
    QWidget window;
    window.setWindowTitle("Form1");
    window.setGeometry(192, 107, 696, 480);
    auto* button = new QPushButton("Button1", &window);
    button->setGeometry(352, 72, 75, 25);
    auto* view = new QTableView(&window);
    view->setGeometry(128, 176, 320, 120);
    QHeaderView* rowHeader = view->verticalHeader();
    const int rowHeight = QFontMetrics(view->font()).height() + 4;
    rowHeader->setMinimumSectionSize(std::min(rowHeight, rowHeader->minimumSectionSize()));
    rowHeader->setDefaultSectionSize(rowHeight);
    QSqlTableModel* model = nullptr;
    QObject::connect(button, &QPushButton::clicked, [&] {
        db.setDatabaseName(QString::fromLocal8Bit(file));
        if (!db.open()) {
            qt.exit(2);
            return;
        }
        model = new QSqlTableModel(view, db);
        model->setTable("test1");
        model->setEditStrategy(QSqlTableModel::OnRowChange);
        model->select();
        view->setModel(model);
    });
    PaintWatch watch;
    watch.onPaint = [&](QObject* watched) {
        if (!m.shown && watched == &window) {
            m.shown = nowNs();
            QTimer::singleShot(0, [&] {
                m.pressed = nowNs();
                click(button);
            });
        } else if (m.pressed && !m.rows && model && watched == view->viewport()) {
            QTimer::singleShot(0, [&] {
                m.rows = nowNs();
                m.rowsShown = paintedRows(view->viewport());
                qt.quit();
            });
        }
    };
    qt.installEventFilter(&watch);
    window.show();
    const int result = qt.exec();
    report(m);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--child") != 0) {
        std::printf("usage: app_bench_bare --child bare FILE   (run by app_bench)\n");
        return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
                   ? 0
                   : 2;
    }
    int qtArgc = 1;
    return childBare(qtArgc, argv, argv[3]);
}
