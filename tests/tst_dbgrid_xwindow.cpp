// The grid with data as a real window on an X server: the screen shows the
// titles and the first rows as the widget renders them.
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

    // Colours in a part of an image; text leaves more than the background.
    static int colours(const QImage& image, const QRect& area) {
        QSet<QRgb> seen;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                seen.insert(image.pixel(x, y));
        return int(seen.size());
    }

  private slots:
    void gridIsDrawnOnTheScreen() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("shown.db");
        {
            Sql sql(path);
            sql.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT)");
            for (int i = 1; i <= 20; ++i)
                sql.exec(
                    "INSERT INTO t VALUES (?, ?, ?, ?)",
                    {i, QString("Name %1").arg(i), i * 7, i % 3 ? QVariant("note") : QVariant()});
        }
        GridRig rig(path, "t");
        TDBGrid* grid = rig.grid();
        QWidget* widget = grid->Widget();
        QVERIFY(QTest::qWaitForWindowExposed(rig.form()->Widget()));
        // Paint what is pending, hand it to the X server and wait until the
        // server has it, so the screen shows the grid as it is now.
        QCoreApplication::processEvents();
        QGuiApplication::sync();

        const QImage screen = widget->screen()->grabWindow(0).toImage();
        QVERIFY(!screen.isNull());
        const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QImage shot = screen.copy(onScreen);
        if (const QByteArray out = qgetenv("TOLVANE_SCREENSHOT"); !out.isEmpty())
            QVERIFY(screen.copy(rig.form()->Widget()->frameGeometry())
                        .save(QString::fromLocal8Bit(out)));
        const QImage rendered = widget->grab().toImage().convertToFormat(shot.format());
        if (const QByteArray out = qgetenv("TOLVANE_SCREENSHOT"); !out.isEmpty()) {
            shot.save(QString::fromLocal8Bit(out).replace(".png", "-grid.png"));
            rendered.save(QString::fromLocal8Bit(out).replace(".png", "-rendered.png"));
        }
        QCOMPARE(shot.size(), rendered.size());

        // What the screen shows is what the grid renders, pixel for pixel
        // within a small tolerance for the window system's colour handling.
        int differing = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor a = shot.pixelColor(x, y);
                const QColor b = rendered.pixelColor(x, y);
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                        std::abs(a.blue() - b.blue()) >
                    24)
                    ++differing;
            }
        QVERIFY2(differing < shot.width() * shot.height() / 100,
                 qPrintable(QString("%1 of %2 pixels differ")
                                .arg(differing)
                                .arg(shot.width() * shot.height())));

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
        QCOMPARE(rig.cell(0, 1), QString("Name 1"));
    }
};

QTEST_MAIN(DBGridXWindowTest)
#include "tst_dbgrid_xwindow.moc"
