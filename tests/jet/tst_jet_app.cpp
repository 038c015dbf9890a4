// SPDX-License-Identifier: MIT
// The whole application on an Access file at D:\testdb.mdb: the real entry,
// main form, connector and grid, driven by real events. Button1 shows table
// test1 (after asking for the password of a file that has one); a value typed
// reaches the file, a deleted row gives the read-only message with its
// reason; closing ends the application with 0.
#include "ADOConnection.h"
#include "Application.h"
#include "Entry.h"
#include "JetFixtures.h"
#include "LoginDialog.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray sha256(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

bool formOnScreen() {
    return Form1 && Form1->Widget()->isVisible() && !QApplication::activeModalWidget();
}

QString cell(int row, int column) {
    QAbstractItemModel* model = Form1->DBGrid1->View()->model();
    return model->data(model->index(row, column)).toString();
}

int runApplication(std::function<void()> script) {
    Ui::When(formOnScreen, std::move(script));
    QByteArray commandLine;
    return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWDEFAULT);
}

} // namespace

class TestJetApplication : public QObject {
    Q_OBJECT
    QTemporaryDir drive_;
    QString database_;

  private slots:
    void initTestCase() {
        qputenv("TOLVANE_DRIVE_D", drive_.path().toLocal8Bit());
        database_ = drive_.filePath("testdb.mdb");
    }
    void init() {
        QFile::remove(database_);
        Form1 = nullptr;
        Ui::Failures().clear();
    }
    void cleanup() { QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; "))); }

    void accessFileShowsTest1AndTakesAnEdit_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("Jet 3") << "jet3.mdb";
        QTest::newRow("Jet 4") << "testdb.mdb";
        QTest::newRow("ACE") << "ace.accdb";
    }
    void accessFileShowsTest1AndTakesAnEdit() {
        QFETCH(QString, source);
        QVERIFY(QFile::copy(qEnvironmentVariable("TOLVANE_JET_DATA") + "/" + source, database_));
        QFile::setPermissions(database_, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = sha256(database_);
        TApplication application;
        bool checked = false;
        const int code = runApplication([&] {
            QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
            QVERIFY(Form1->ADOTable1->Active());
            QCOMPARE(Form1->ADOTable1->Connection()->ConnectionString(),
                     QStringLiteral("Provider=Jet;Data Source=%1;Mode=ReadWrite").arg(database_));
            QVERIFY(Form1->ADOTable1->CanModify());
            QCOMPARE(Form1->DBGrid1->View()->model()->headerData(1, Qt::Horizontal).toString(),
                     QString("Name"));
            QCOMPARE(cell(0, 1), QString("Anna Svensson"));
            QCOMPARE(cell(2, 1), QString("Ólafur Þórsson"));
            QCOMPARE(cell(0, 2), QString("199.5000"));

            Ui::MessageRecorder recorder("Cancel");
            QTableView* view = Form1->DBGrid1->View();
            view->setFocus();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(view->model()->index(0, 2)).center());
            QTest::keyClick(view, '5');
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view,
                            Qt::Key_Return);
            QCOMPARE(cell(0, 2), QString("5.0000"));
            QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
            QCOMPARE(recorder.Seen().size(), 1);
            QVERIFY2(recorder.Seen().first().text.startsWith(
                         "Cannot modify a read-only dataset. Rows of an Access table are only "
                         "changed here, never added or deleted"),
                     qPrintable(recorder.Seen().first().text));
            QVERIFY(!Form1->DBGrid1->EditorMode());
            Form1->Widget()->close();
            checked = true;
        });
        QCOMPARE(code, 0);
        QVERIFY(checked);
        QVERIFY(sha256(database_) != before);
        jet::MdbFile file(QFile::encodeName(database_).toStdString());
        jet::Row row;
        QVERIFY(file.table("test1")->read(0, row));
        QCOMPARE(row[2].text, std::string("5.0000"));
    }

    // A file with a password: Button1 asks for it in "Database Login"; a
    // wrong one and Cancel show "Connect Failure" and the next press asks
    // again; the right one shows test1.
    void protectedFileAsksForItsPassword_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("password");
        QTest::newRow("database password") << "password.mdb"
                                           << "secret";
        QTest::newRow("Agile encryption")
            << "agile.accdb" << QString::fromUtf8(jetfix::kAgilePassword);
    }
    void protectedFileAsksForItsPassword() {
        QFETCH(QString, source);
        QFETCH(QString, password);
        QVERIFY(QFile::copy(qEnvironmentVariable("TOLVANE_JET_DATA") + "/" + source, database_));
        TApplication application;
        QStringList asked;
        QList<Ui::SeenDialog> seen;
        bool checked = false;
        const int code = runApplication([&] {
            Ui::MessageRecorder recorder;
            for (const QString answer : {"wrong", "cancel", "right"}) {
                Ui::When(
                    [] {
                        return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) !=
                               nullptr;
                    },
                    [&, answer] {
                        auto* dialog =
                            qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
                        asked << dialog->windowTitle();
                        for (const QChar c : answer == u"right" ? password : QStringLiteral("no"))
                            QTest::sendKeyEvent(QTest::Click,
                                                dialog->findChild<QLineEdit*>("Password"),
                                                Qt::Key_unknown, QString(c), Qt::NoModifier);
                        dialog->findChild<QDialogButtonBox*>()
                            ->button(answer == u"cancel" ? QDialogButtonBox::Cancel
                                                         : QDialogButtonBox::Ok)
                            ->click();
                    });
                QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
                QCOMPARE(Form1->ADOTable1->Active(), answer == u"right");
            }
            seen = recorder.Seen();
            QCOMPARE(cell(0, 1), QString("Anna Svensson"));
            // A database password keeps the pages plain; encrypted pages stay read-only.
            QCOMPARE(Form1->ADOTable1->CanModify(), source == u"password.mdb");
            Form1->Widget()->close();
            checked = true;
        });
        QCOMPARE(code, 0);
        QVERIFY(checked);
        QCOMPARE(asked, QStringList({"Database Login", "Database Login", "Database Login"}));
        QCOMPARE(seen.size(), 2);
        for (const Ui::SeenDialog& box : seen)
            QCOMPARE(box.text, QString("Connect Failure"));
    }
};

QTEST_MAIN(TestJetApplication)
#include "tst_jet_app.moc"
