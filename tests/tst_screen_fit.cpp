// SPDX-License-Identifier: MIT
// The main form on a screen smaller than its stored bounds: an X server of
// 1280 x 1024 pixels at a scale factor of 2, so 640 x 512 to the form.
#include "Application.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

class ScreenFitTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 640, 512));
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    }

    // The stored bounds are kept while they fit; otherwise the window moves
    // onto the screen, and shrinks to it where it is larger.
    void windowOpensOnTheScreen_data() {
        QTest::addColumn<QRect>("stored"); // empty: the form resource's own
        QTest::addColumn<QRect>("shown");
        QTest::newRow("the form resource's") << QRect() << QRect(0, 32, 640, 480);
        QTest::newRow("fits") << QRect(10, 20, 300, 200) << QRect(10, 20, 300, 200);
        QTest::newRow("fits exactly") << QRect(0, 0, 640, 512) << QRect(0, 0, 640, 512);
        QTest::newRow("past the right and bottom")
            << QRect(500, 400, 300, 200) << QRect(340, 312, 300, 200);
        QTest::newRow("before the left and top")
            << QRect(-50, -20, 300, 200) << QRect(0, 0, 300, 200);
        QTest::newRow("off the screen") << QRect(3000, 2000, 300, 200) << QRect(340, 312, 300, 200);
        QTest::newRow("larger") << QRect(100, 100, 2000, 1500) << QRect(0, 0, 640, 512);
    }
    void windowOpensOnTheScreen() {
        QFETCH(QRect, stored);
        QFETCH(QRect, shown);
        TApplication application;
        application.Initialize();
        TForm1* form = nullptr;
        application.CreateForm(classid<TForm1>, &form);
        if (stored.isValid())
            form->SetBounds(stored.x(), stored.y(), stored.width(), stored.height());
        form->Show();
        QWidget* window = form->Widget();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->frameGeometry(), shown);
        QCOMPARE(QRect(form->Left(), form->Top(), form->Width(), form->Height()), shown);
        // In the screen's own pixels too.
        const QRect pixels(window->mapToGlobal(QPoint(0, 0)) * 2, window->size() * 2);
        QVERIFY2(QRect(0, 0, 1280, 1024).contains(pixels), qPrintable(QString("%1,%2 %3x%4")
                                                                          .arg(pixels.x())
                                                                          .arg(pixels.y())
                                                                          .arg(pixels.width())
                                                                          .arg(pixels.height())));
    }
};

QTEST_MAIN(ScreenFitTest)
#include "tst_screen_fit.moc"
