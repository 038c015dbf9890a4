// SPDX-License-Identifier: MIT
// The whole application pointed at the PostgreSQL server through the
// connector's configuration file: the press, the "Database Login" dialog
// answered as a user would, the rows in the grid, an edit, closing, exit 0.
#include "ADOConnection.h"
#include "Application.h"
#include "Entry.h"
#include "LoginDialog.h"
#include "PgServer.h"
#include "Ui.h"
#include "Unit1.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

const QString database = QStringLiteral("tst_pg_app");

bool formOnScreen() {
    return Form1 && Form1->Widget()->isVisible() && !QApplication::activeModalWidget();
}

QString cell(int row, int column) {
    QAbstractItemModel* model = Form1->DBGrid1->View()->model();
    return model->data(model->index(row, column)).toString();
}

void press() {
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
}

int runApplication(std::function<void()> script) {
    Ui::When(formOnScreen, std::move(script));
    QByteArray commandLine;
    return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWDEFAULT);
}

// Answers the next "Database Login" dialog with `password`, or presses
// Cancel when `accept` is false; *userName gets the name it showed.
void answerLogin(const QString& password, QString* userName, bool accept = true) {
    Ui::When(
        [] { return qobject_cast<TLoginDialog*>(QApplication::activeModalWidget()) != nullptr; },
        [=] {
            auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
            *userName = dialog->findChild<QLineEdit*>(QStringLiteral("UserName"))->text();
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("Password")), password);
            dialog->findChild<QDialogButtonBox*>()
                ->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        });
}

} // namespace

class TestPgApp : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    std::optional<PgServer> server_;
    QSqlDatabase db_;

  private slots:
    void initTestCase() {
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            db_ = server_->Connect(QStringLiteral("check"), database);
            PgServer::Exec(
                db_, QStringLiteral("CREATE TABLE test1 (id bigint PRIMARY KEY, name text, "
                                    "price numeric(10,2)); INSERT INTO test1 VALUES "
                                    "(1, 'alpha', 1.10), (2, 'beta', NULL), (3, 'Ωmega', 3.00)"));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        // The drives lead nowhere: only the mapping can open the table.
        qputenv("TOLVANE_DRIVE_D", home_.filePath(QStringLiteral("no-drive")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home_.path().toLocal8Bit());
        QDir().mkpath(home_.filePath(QStringLiteral("tolvane")));
        QFile config(home_.filePath(QStringLiteral("tolvane/connector.ini")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[paths]\nD:\\testdb.mdb = Provider=PostgreSQL;Data Source=%1;"
                                    "Port=%2;Initial Catalog=%3;User ID=%4\n")
                         .arg(server_->host)
                         .arg(server_->port)
                         .arg(database, server_->user)
                         .toUtf8());
    }
    void cleanupTestCase() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    void pressLoginRowsEditClose() {
        TApplication application;
        QString userName;
        bool checked = false;
        const int code = runApplication([&] {
            answerLogin(server_->password, &userName);
            press();
            QCOMPARE(userName, server_->user);
            QVERIFY(Form1->ADOTable1->Active());
            TADOConnection* connection = Form1->ADOTable1->Connection();
            QVERIFY(connection && connection->Connected());
            QVERIFY(!connection->ConnectionString().contains(server_->password));
            QCOMPARE(Form1->DBGrid1->View()->model()->rowCount(), 3);
            QCOMPARE(cell(0, 1), "alpha");
            QCOMPARE(cell(0, 2), "1.10");
            QCOMPARE(cell(2, 1), "Ωmega");

            QTableView* view = Form1->DBGrid1->View();
            view->setFocus();
            Form1->DBGrid1->SetSelectedIndex(1);
            for (const char key : QByteArray("Zed"))
                QTest::keyClick(Form1->DBGrid1->EditorMode()
                                    ? static_cast<QWidget*>(Form1->DBGrid1->Editor())
                                    : view,
                                key);
            QTest::keyClick(Form1->DBGrid1->Editor(), Qt::Key_Return);
            QCOMPARE(PgServer::Value(db_, QStringLiteral("SELECT name FROM test1 WHERE id = 1"))
                         .toString(),
                     "Zed");
            // Shown and edited, the session holds no transaction.
            QCOMPARE(PgServer::Value(db_,
                                     QStringLiteral("SELECT string_agg(state, ',') FROM "
                                                    "pg_stat_activity WHERE application_name "
                                                    "= 'tolvane' AND datname = ?"),
                                     {database})
                         .toString(),
                     "idle");
            Form1->Widget()->close();
            checked = true;
        });
        QCOMPARE(code, 0);
        QVERIFY(checked);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
    }

    // A wrong password, then Cancel, each give "Connect Failure" and leave
    // the table closed; the next press with the right one opens it.
    void wrongPasswordCancelThenRight() {
        TApplication application;
        QString userName;
        bool checked = false;
        const int code = runApplication([&] {
            for (const bool accept : {true, false}) {
                Ui::MessageRecorder recorder;
                answerLogin(QStringLiteral("not-the-password"), &userName, accept);
                press();
                QCOMPARE(recorder.Seen().size(), 1);
                QCOMPARE(recorder.Seen().first().text, "Connect Failure");
                QVERIFY(!Form1->ADOTable1->Active());
            }
            answerLogin(server_->password, &userName);
            press();
            QVERIFY(Form1->ADOTable1->Active());
            QCOMPARE(Form1->DBGrid1->View()->model()->rowCount(), 3);
            Form1->Widget()->close();
            checked = true;
        });
        QCOMPARE(code, 0);
        QVERIFY(checked);
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
    }
};

QTEST_MAIN(TestPgApp)
#include "tst_pg_app.moc"
