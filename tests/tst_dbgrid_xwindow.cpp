// SPDX-License-Identifier: MIT
// The grid with data as a real window on an X server: the screen shows the
// titles and the rows as the widget renders them, also after scrolling
// (which moves pixels on the screen instead of drawing every row again).
#include "Application.h"
#include "GridRig.h"

#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

class DBGridXWindowTest : public QObject {
    Q_OBJECT

  public:
    DBGridXWindowTest() { app_.Initialize(); }

  private:
    TApplication app_;
    QTemporaryDir dir_;
    QString path_;

    // Colours in a part of an image; text leaves more than the background.
    static int colours(const QImage& image, const QRect& area) {
        QSet<QRgb> seen;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                seen.insert(image.pixel(x, y));
        return int(seen.size());
    }

    // The grid as the X server shows it now.
    static QImage onScreen(QWidget* widget) {
        // Paint what is pending, hand it to the X server and wait until the
        // server has it.
        QCoreApplication::processEvents();
        QGuiApplication::sync();
        const QImage screen = widget->screen()->grabWindow(0).toImage();
        return screen.copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    }

    // Pixels where two images differ by more than the window system's
    // colour handling could explain.
    static int differing(const QImage& a, const QImage& b) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y);
                const QColor q = b.pixelColor(x, y);
                if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                        std::abs(p.blue() - q.blue()) >
                    24)
                    ++count;
            }
        return count;
    }

    static void save(const QImage& image, const QString& suffix) {
        if (const QByteArray out = qgetenv("TOLVANE_SCREENSHOT"); !out.isEmpty())
            image.save(QString::fromLocal8Bit(out).replace(".png", suffix + ".png"));
    }

  private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath("shown.db");
        Sql sql(path_);
        sql.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT)");
        for (int i = 1; i <= 40; ++i)
            sql.exec("INSERT INTO t VALUES (?, ?, ?, ?)",
                     {i, QString("Name %1").arg(i), i * 7, i % 3 ? QVariant("note") : QVariant()});
    }

    void gridIsDrawnOnTheScreen() {
        GridRig rig(path_, "t");
        TDBGrid* grid = rig.grid();
        QWidget* widget = grid->Widget();
        QVERIFY(QTest::qWaitForWindowExposed(rig.form()->Widget()));
        const QImage shot = onScreen(widget);
        QVERIFY(!shot.isNull());
        if (const QByteArray out = qgetenv("TOLVANE_SCREENSHOT"); !out.isEmpty())
            QVERIFY(widget->screen()
                        ->grabWindow(0)
                        .toImage()
                        .copy(rig.form()->Widget()->frameGeometry())
                        .save(QString::fromLocal8Bit(out)));
        const QImage rendered = widget->grab().toImage().convertToFormat(shot.format());
        save(shot, "-grid");
        save(rendered, "-rendered");
        QCOMPARE(shot.size(), rendered.size());
        const int off = differing(shot, rendered);
        QVERIFY2(off < shot.width() * shot.height() / 100,
                 qPrintable(
                     QString("%1 of %2 pixels differ").arg(off).arg(shot.width() * shot.height())));

        // The titles and the first rows carry text, not just their backgrounds.
        QTableView* view = grid->View();
        const QPoint origin = view->mapTo(widget, QPoint(0, 0));
        const QRect titles(
            origin + view->horizontalHeader()->pos(),
            QSize(view->horizontalHeader()->length(), view->horizontalHeader()->height()));
        QVERIFY2(colours(shot, titles.intersected(shot.rect())) > 4,
                 qPrintable(QString::number(colours(shot, titles))));
        for (int row = 0; row < 2; ++row) {
            QRect cells = view->visualRect(view->model()->index(row, 1));
            cells.translate(view->viewport()->mapTo(widget, QPoint(0, 0)));
            QVERIFY2(colours(shot, cells.intersected(shot.rect())) > 3,
                     qPrintable(QString::number(row)));
        }
        // The indicator marks the current record and no other.
        QHeaderView* marks = view->verticalHeader();
        const auto mark = [&](int row) {
            return shot.copy(
                QRect(marks->mapTo(widget, QPoint(0, marks->sectionViewportPosition(row))),
                      QSize(marks->width(), marks->sectionSize(row))));
        };
        QVERIFY(differing(mark(0), mark(1)) > 3);
        QCOMPARE(differing(mark(1), mark(2)), 0);
        QCOMPARE(rig.cell(0, 1), QString("Name 1"));
    }

    // After the window of records moves, what is on the screen is still
    // exactly what the grid renders: moved rows, the rows that came in, the
    // current cell's highlight and the indicator.
    void scrolledGridMatchesItsRendering_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("current");
        QTest::newRow("down past the last row") << "Down Down Down Down Down Down"
                                                << "Name 7";
        QTest::newRow("down and back up") << "Down Down Down Down Down Down Up Up Up Up Up"
                                          << "Name 2";
        QTest::newRow("page down") << "PgDn PgDn Down"
                                   << "";
        QTest::newRow("to the end and up") << "CtrlEnd Up Up Up Up Up"
                                           << "Name 35";
        QTest::newRow("to the end, a page up, to the start") << "CtrlEnd PgUp CtrlHome"
                                                             << "Name 1";
        QTest::newRow("while editing") << "Down Down Down 'x' Down Down Down"
                                       << "Name 7";
    }

    void scrolledGridMatchesItsRendering() {
        QFETCH(QString, script);
        QFETCH(QString, current);
        GridRig rig(path_, "t");
        QWidget* widget = rig.grid()->Widget();
        QVERIFY(QTest::qWaitForWindowExposed(rig.form()->Widget()));
        rig.play("click:0,1");
        onScreen(widget);
        // Each key painted before the next, as a user sees them: what a
        // scroll moved stays on the screen until painted over.
        for (const QString& step : script.split(u' ')) {
            rig.play(step);
            onScreen(widget);
        }
        if (!current.isEmpty())
            QCOMPARE(rig.cell(rig.currentRow(), 1), current);
        const QImage shot = onScreen(widget);
        const QImage rendered = widget->grab().toImage().convertToFormat(shot.format());
        const int off = differing(shot, rendered);
        if (off != 0) {
            save(shot, "-scrolled");
            save(rendered, "-scrolled-rendered");
        }
        QVERIFY2(off < 10, qPrintable(QString("%1 pixels differ").arg(off)));
        // Typed text went in on the way.
        Sql sql(path_);
        if (script.contains("'x'")) {
            QCOMPARE(sql.rows("SELECT name FROM t WHERE id = 4"), QStringList{"x"});
            sql.exec("UPDATE t SET name = 'Name 4' WHERE id = 4");
        }
    }
};

QTEST_MAIN(DBGridXWindowTest)
#include "tst_dbgrid_xwindow.moc"
