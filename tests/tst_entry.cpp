// SPDX-License-Identifier: MIT
// The application entry run in-process against the shell test form: the
// real TApplication, real windows, real dialogs answered by the test.
#include "Application.h"
#include "Entry.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace {

bool formOnScreen() {
    return Form1 && Form1->Widget()->isVisible() && !QApplication::activeModalWidget();
}

int runEntry(const char* commandLine) {
    QByteArray line(commandLine);
    return WinMain(nullptr, nullptr, line.data(), SW_SHOWDEFAULT);
}

} // namespace

class EntryTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        Probe = ShellProbe();
        Form1 = nullptr;
        Ui::Failures().clear();
    }

    void runsTheLoopUntilTheMainFormCloses_data() {
        QTest::addColumn<QByteArray>("commandLine");
        QTest::newRow("no arguments") << QByteArray();
        QTest::newRow("arguments") << QByteArray("--help -style=bogus D:\\other.mdb");
    }
    void runsTheLoopUntilTheMainFormCloses() {
        QFETCH(QByteArray, commandLine);
        TApplication application;
        bool sawForm = false;
        Ui::When(formOnScreen, [&] {
            sawForm = Application->MainForm() == Form1 && Form1->Caption() == "Shell test";
            QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
            Form1->Widget()->close();
            // Late input while the application ends reaches no handler.
            QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
            Form1->Widget()->close();
        });
        QCOMPARE(runEntry(commandLine.constData()), 0);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        QVERIFY(sawForm);
        QCOMPARE(Probe.creates, 1);
        QCOMPARE(Probe.clicks, 1);
        QCOMPARE(Probe.closes, 1);
        QVERIFY(Application->Terminated());
    }

    void onCreateExceptionIsShownAndTheLoopStillRuns() {
        Probe.throwOnCreate = true;
        TApplication application;
        Ui::SeenDialog seen;
        bool sawForm = false;
        Ui::AnswerMessage("OK", &seen, [&] {
            Ui::When(formOnScreen, [&] {
                sawForm = true;
                Form1->Close();
            });
        });
        QCOMPARE(runEntry(""), 0);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        QCOMPARE(seen.text, QString("Create failed."));
        QCOMPARE(seen.title, QString("tst_entry"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QStringList{"OK"});
        QVERIFY(sawForm);
        QCOMPARE(Probe.closes, 1);
    }

    void buildFailureIsShownAndTheLoopIsNotEntered() {
        Probe.failBuild = true;
        TApplication application;
        Ui::SeenDialog seen;
        Ui::AnswerMessage("OK", &seen);
        QCOMPARE(runEntry(""), 0);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        QVERIFY2(seen.text.contains("TFragile cannot be built"), qPrintable(seen.text));
        QVERIFY2(seen.text.contains("TFORM1"), qPrintable(seen.text));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY(Form1 == nullptr);
        QVERIFY(Application->MainForm() == nullptr);
        QCOMPARE(Probe.creates, 0);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!window->isVisible() || qobject_cast<QMessageBox*>(window));
    }
};

QTEST_MAIN(EntryTest)
#include "tst_entry.moc"
