// SPDX-License-Identifier: MIT
// The application object: its default title, the error box, the handling
// of exceptions from event handlers, and start-up procedures.
#include "Application.h"
#include "Dialogs.h"
#include "Ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QTest>

class ApplicationTest : public QObject {
    Q_OBJECT

  private slots:
    void defaultTitleComesFromTheExecutableName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("product") << "/opt/bin/tolvane-demo"
                                 << "tolvane-demo";
        QTest::newRow("first letter kept in lower case") << "/opt/bin/tolVANE.e2e"
                                                         << "tolvane";
        QTest::newRow("dots") << "My.App.bin"
                              << "My";
        QTest::newRow("upper case") << "UPPER"
                                    << "Upper";
        QTest::newRow("mixed case in folders") << "/Some.Dir/sub/mIxEd.exe"
                                               << "mixed";
        QTest::newRow("leading dot") << "/usr/bin/.hidden"
                                     << "";
        QTest::newRow("non-Latin") << "/x/éCOLE.bin"
                                   << "école";
        QTest::newRow("non-Latin first letter kept") << "/x/ÉCOLE.bin"
                                                     << "École";
    }
    void defaultTitleComesFromTheExecutableName() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(TApplication::DefaultTitle(path), title);
    }

    void errorMessagesGetAFinalPeriod_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Table not found"
                               << "Table not found.";
        QTest::newRow("already a period") << "Done."
                                          << "Done.";
        QTest::newRow("exclamation sorts below") << "Stop!"
                                                 << "Stop!";
        QTest::newRow("parenthesis sorts below") << "Failed (code 5)"
                                                 << "Failed (code 5)";
        QTest::newRow("digit sorts above") << "Error 42"
                                           << "Error 42.";
        QTest::newRow("slash sorts above") << "path a/"
                                           << "path a/.";
        QTest::newRow("comma sorts below") << "one,"
                                           << "one,";
        QTest::newRow("empty stays empty") << ""
                                           << "";
        QTest::newRow("non-Latin") << "Ошибка"
                                   << "Ошибка.";
    }
    void errorMessagesGetAFinalPeriod() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TApplication::WithFinalPeriod(message), shown);
    }

    void showExceptionIsAnErrorBoxCaptionedWithTheTitle() {
        TApplication app;
        app.SetTitle("tolvane-demo");
        Ui::MessageRecorder recorder;
        const Exception error("Disk on fire");
        app.ShowException(&error);
        QCOMPARE(recorder.Seen().size(), 1);
        const Ui::SeenDialog& seen = recorder.Seen().first();
        QCOMPARE(seen.title, QString("tolvane-demo"));
        QCOMPARE(seen.text, QString("Disk on fire."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QStringList{"OK"});
    }

    void showMessageHasNoIconAndOneOkButton() {
        TApplication app;
        Ui::MessageRecorder recorder;
        ShowMessage("Connect Failure");
        QCOMPARE(recorder.Seen().size(), 1);
        const Ui::SeenDialog& seen = recorder.Seen().first();
        QCOMPARE(seen.title, QString("tst_application"));
        QCOMPARE(seen.text, QString("Connect Failure"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QStringList{"OK"});
    }

    // Under a window manager a box narrower than its caption shows the
    // caption cut short; each kind of box is at least as wide, with room
    // for the title bar's buttons.
    void messageBoxesAreAsWideAsTheirCaption_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("message") << "message";
        QTest::newRow("question") << "question";
        QTest::newRow("error") << "error";
    }
    void messageBoxesAreAsWideAsTheirCaption() {
        QFETCH(QString, kind);
        TApplication app;
        const QString caption = "Tolvane demo, a caption far longer than the text below it";
        app.SetTitle(caption);
        int width = 0;
        QString title;
        Ui::When([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                 [&] {
                     auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                     width = box->width();
                     title = box->windowTitle();
                     box->buttons().first()->click();
                 });
        if (kind == "message") {
            ShowMessage("OK?");
        } else if (kind == "question") {
            ConfirmMessage("OK?");
        } else {
            const Exception error("Oh");
            app.ShowException(&error);
        }
        QVERIFY(Ui::Failures().isEmpty());
        QCOMPARE(title, caption);
        const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
        QVERIFY2(width >= metrics.horizontalAdvance(caption) + 3 * metrics.height(),
                 qPrintable(QString("%1 px for a caption of %2 px")
                                .arg(width)
                                .arg(metrics.horizontalAdvance(caption))));
    }

    void handlerExceptionsAreShownExceptAbort_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("Exception") << 0 << QStringList{"Bad value."};
        QTest::newRow("EAbort is silent") << 1 << QStringList{};
        QTest::newRow("a standard exception") << 2 << QStringList{"vector too long."};
        QTest::newRow("nothing thrown") << 3 << QStringList{};
    }
    void handlerExceptionsAreShownExceptAbort() {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        TApplication app;
        Ui::MessageRecorder recorder;
        bool after = false;
        app.Dispatch(nullptr, [kind] {
            switch (kind) {
            case 0:
                throw EDatabaseError("Bad value");
            case 1:
                throw EAbort();
            case 2:
                throw std::length_error("vector too long");
            }
        });
        app.Dispatch(nullptr, [&] { after = true; });
        QStringList texts;
        for (const Ui::SeenDialog& seen : recorder.Seen())
            texts.append(seen.text);
        QCOMPARE(texts, shown);
        QVERIFY(after);
    }

    void lateInputAfterTerminateReachesNoHandler() {
        TApplication app;
        int calls = 0;
        app.Dispatch(nullptr, [&] { ++calls; });
        app.Terminate();
        app.Dispatch(nullptr, [&] { ++calls; });
        QCOMPARE(calls, 1);
        QVERIFY(app.Terminated());
    }

    void startupProceduresRunInOrderAndShutDownInReverse() {
        // Static: the procedures stay registered for the rest of the process.
        static QStringList log;
        TApplication::RegisterInitProc(
            {"first", [] { log << "start first"; }, [] { log << "stop first"; }});
        TApplication::RegisterInitProc(
            {"second", [] { log << "start second"; }, [] { log << "stop second"; }});
        {
            TApplication app;
            QVERIFY(log.isEmpty());
            app.Initialize();
            QCOMPARE(log, (QStringList{"start first", "start second"}));
        }
        QCOMPARE(log, (QStringList{"start first", "start second", "stop second", "stop first"}));
    }
};

QTEST_MAIN(ApplicationTest)
#include "tst_application.moc"
