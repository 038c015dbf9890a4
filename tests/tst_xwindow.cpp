// SPDX-License-Identifier: MIT
// The shell test form as a real window on an X server: shown through the
// entry, grabbed from the screen, and checked to be drawn.
#include "Application.h"
#include "Entry.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

class XWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void formIsDrawnOnTheScreen() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        TApplication application;
        QImage shot;
        QRect button;
        QRect window;
        Ui::When([] { return Form1 && Form1->Widget()->isVisible(); },
                 [&] {
                     QWidget* w = Form1->Widget();
                     QVERIFY(QTest::qWaitForWindowExposed(w));
                     shot = w->screen()->grabWindow(0).toImage();
                     window = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
                     button = QRect(Form1->Button1->Widget()->mapToGlobal(QPoint(0, 0)),
                                    Form1->Button1->Widget()->size());
                     Form1->Close();
                 });
        QByteArray line;
        QCOMPARE(WinMain(nullptr, nullptr, line.data(), SW_SHOWDEFAULT), 0);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        QVERIFY(!shot.isNull());
        if (const QByteArray path = qgetenv("TOLVANE_SCREENSHOT"); !path.isEmpty())
            shot.save(QString::fromLocal8Bit(path));

        // The form's client area sits where the form says, at the size it says.
        QCOMPARE(window.size(), QSize(400, 300));
        // The button is drawn: its caption leaves more than one colour inside it,
        // and its face differs from the desktop around the window.
        QSet<QRgb> colours;
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 3, qPrintable(QString::number(colours.size())));
        QVERIFY(shot.pixel(window.center()) !=
                shot.pixel(window.right() + 20, window.bottom() + 20));
    }
};

QTEST_MAIN(XWindowTest)
#include "tst_xwindow.moc"
