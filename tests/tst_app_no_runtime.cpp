// SPDX-License-Identifier: MIT
// The whole application when the data-access runtime cannot start: the
// database driver is not where plugins are looked for.
#include "Application.h"
#include "Entry.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

class NoRuntimeTest : public QObject {
    Q_OBJECT

    QTemporaryDir noPlugins;
    QTemporaryDir drive;

  private slots:
    void initTestCase() {
        QCoreApplication::setLibraryPaths({noPlugins.path()});
        qputenv("TOLVANE_DRIVE_D", drive.path().toLocal8Bit());
        QFile db(drive.filePath("testdb.mdb"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.write(QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\0'));
    }

    void windowStillOpensAndEveryPressFails() {
        TApplication application;
        Ui::SeenDialog startup;
        QList<Ui::SeenDialog> presses;
        bool onScreen = false;
        Ui::AnswerMessage("OK", &startup, [&] {
            Ui::When(
                [] {
                    return Form1 && Form1->Widget()->isVisible() &&
                           !QApplication::activeModalWidget();
                },
                [&] {
                    onScreen = true;
                    Ui::MessageRecorder recorder;
                    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
                    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
                    presses = recorder.Seen();
                    QVERIFY(Form1->ADOTable1->Connection() == nullptr);
                    Form1->Widget()->close();
                });
        });
        QByteArray commandLine;
        QCOMPARE(WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWDEFAULT), 0);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        QCOMPARE(startup.icon, QMessageBox::Critical);
        QVERIFY2(startup.text.contains("SQLite"), qPrintable(startup.text));
        QVERIFY(onScreen);
        QCOMPARE(presses.size(), 2);
        for (const Ui::SeenDialog& seen : presses)
            QCOMPARE(seen.text, QString("Connect Failure"));
    }
};

QTEST_MAIN(NoRuntimeTest)
#include "tst_app_no_runtime.moc"
