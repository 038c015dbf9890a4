// SPDX-License-Identifier: MIT
// A password written into a connection string shows in no message, whole or
// in pieces, whether the connection reads the string or the connector reads
// it from its configuration file.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "Application.h"
#include "ConnectorConfig.h"
#include "ConnectorSupport.h"
#include "TestDb.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <memory>

namespace {

// The first of `pieces` that `message` shows, or an empty string.
QString Leaked(const QString& message, const QStringList& pieces) {
    for (const QString& piece : pieces)
        if (message.contains(piece))
            return piece;
    return {};
}

// Why TADOConnection::Open refused `text`, or an empty string when it opened.
QString OpenFailure(const QString& text) {
    TADOConnection connection(nullptr);
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(text);
    try {
        connection.Open();
    } catch (const Exception& e) {
        return e.Message();
    }
    connection.Close();
    return {};
}

void WriteFile(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(out.errorString()));
    QCOMPARE(out.write(text), text.size());
}

// A piece of a password: letters and digits around a sign no path, key or
// message holds, so that finding it in a message means it came from the
// password.
QString Piece(QRandomGenerator& random) {
    static const QString alnum =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    static const QString signs = QStringLiteral("#@!^~+");
    QString piece;
    for (int i = 0; i < 3; ++i)
        piece += alnum[random.bounded(int(alnum.size()))];
    piece += signs[random.bounded(int(signs.size()))];
    for (int i = 0, n = 1 + random.bounded(2); i < n; ++i)
        piece += alnum[random.bounded(int(alnum.size()))];
    return piece;
}

} // namespace

class TestPasswordMessages : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> application_;

  private slots:
    void initTestCase() {
        application_ = std::make_unique<TApplication>();
        application_->Initialize();
    }
    void cleanupTestCase() { application_.reset(); }

    // Strings that follow the database's Data Source, each a password that
    // went wrong in its own way, and the pieces it holds.
    void noPieceShows_data() {
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QStringList>("pieces");
        const QStringList both{"Qz8W", "v3Ut"};
        QTest::newRow("a piece without \"=\"") << "Password=Qz8W;v3Ut" << both;
        QTest::newRow("a piece read as the Provider") << "Password=Qz8W;Provider=v3Ut" << both;
        QTest::newRow("a piece read as the Mode") << "Password=Qz8W;Mode=v3Ut" << both;
        QTest::newRow("a piece read as a key") << "Password=Qz8W;v3Ut=1" << both;
        QTest::newRow("a piece without \"=\" after another pair")
            << "Password=Qz8W;Mode=Read;v3Ut" << both;
        QTest::newRow("a piece with a quote not closed") << "Password=Qz8W;v3Ut=\"x" << both;
        QTest::newRow("a password written as the Provider")
            << "Provider=Qz8W;Password=v3Ut" << both;
        QTest::newRow("a password written as the Mode") << "Mode=Qz8W" << QStringList{"Qz8W"};
        QTest::newRow("a quote not closed") << "Password=\"Qz8W;v3Ut" << both;
        QTest::newRow("text after the quotes") << "Password=\"Qz8W\"v3Ut" << both;
    }
    void noPieceShows() {
        QFETCH(QString, tail);
        QFETCH(QStringList, pieces);
        TestDb db;
        db.fillNumbers(QStringLiteral("t"), 1);
        const QString dataSource =
            QStringLiteral("Data Source=\"%1\";").arg(QString(db.path()).replace(u'"', "\"\""));

        const QString opened = OpenFailure(dataSource + tail);
        QVERIFY2(!opened.isEmpty(), "the connection opened");
        QVERIFY2(Leaked(opened, pieces).isEmpty(), qPrintable(opened));

        // The same string mapped in the connector's configuration file, as
        // the application reaches it.
        Environment env;
        const QString config = db.folder() + QStringLiteral("/config/tolvane/connector.ini");
        env.Set("XDG_CONFIG_HOME", db.folder() + QStringLiteral("/config"));
        env.Set("TOLVANE_DRIVE_D", db.folder());
        WriteFile(config, "[paths]\nD:\\testdb.mdb = Provider=SQLite;" +
                              (dataSource + tail).toUtf8() + "\n");
        TADOConnection connection(nullptr);
        StderrCapture capture;
        const int32_t code = ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection);
        const QString err = QString::fromUtf8(capture.Take());
        QVERIFY2(code != TOLVANE_OK, qPrintable(err));
        QVERIFY2(err.startsWith(u"ADOConnect: "), qPrintable(err));
        QVERIFY2(Leaked(err, pieces).isEmpty(), qPrintable(err));
    }

    // Thousands of passwords made of pieces, separators and key names, with
    // and without quotes, read by the configuration's reader and by the
    // connection: a message that shows a piece fails, naming the string.
    void noPieceShowsInRandomStrings() {
        TestDb db;
        db.fillNumbers(QStringLiteral("t"), 1);
        const QString dataSource =
            QStringLiteral("Data Source=\"%1\"").arg(QString(db.path()).replace(u'"', "\"\""));
        // What joins the pieces: separators, quotes and keys the reader knows.
        const QStringList joints = QStringLiteral(";|=| |\"|;Provider=|;Mode=|; |;Busy Timeout=|"
                                                  ";Persist Security Info=|=\"|;\"|;User ID=")
                                       .split(u'|');
        Environment env;
        const QString configFile = db.folder() + QStringLiteral("/config/tolvane/connector.ini");
        env.Set("XDG_CONFIG_HOME", db.folder() + QStringLiteral("/config"));
        env.Set("TOLVANE_DRIVE_D", db.folder());
        QRandomGenerator random(20240522);
        int refusedByConfig = 0;
        int refusedByConnection = 0;
        int refusedByConnector = 0;
        for (int round = 0; round < 3000; ++round) {
            QStringList pieces;
            QString password = Piece(random);
            pieces << password;
            for (int i = 0, n = random.bounded(4); i < n; ++i) {
                pieces << Piece(random);
                password += joints[random.bounded(int(joints.size()))] + pieces.last();
            }
            QString pair;
            switch (random.bounded(3)) {
            case 0:
                pair = QStringLiteral("Password=") + password;
                break;
            case 1:
                pair =
                    QStringLiteral("Password=\"") + QString(password).replace(u'"', "\"\"") + u'"';
                break;
            default: // the closing quote forgotten
                pair = QStringLiteral("Password=\"") + password;
                break;
            }
            const QString text = random.bounded(2)
                                     ? dataSource + u';' + pair
                                     : pair + u';' + dataSource + QStringLiteral(";Mode=Read");

            const QByteArray file = "[paths]\nD:\\testdb.mdb = Provider=SQLite;" + text.toUtf8();
            const tolvane::Config config = tolvane::ParseConfig(file);
            if (!config.reason.isEmpty()) {
                ++refusedByConfig;
                QVERIFY2(Leaked(config.reason, pieces).isEmpty(),
                         qPrintable(text + QStringLiteral(" gave: ") + config.reason));
            }
            const QString opened = OpenFailure(text);
            if (!opened.isEmpty()) {
                ++refusedByConnection;
                QVERIFY2(Leaked(opened, pieces).isEmpty(),
                         qPrintable(text + QStringLiteral(" gave: ") + opened));
            }
            WriteFile(configFile, file + '\n');
            TADOConnection connection(nullptr);
            StderrCapture capture;
            if (ADOConnect(TOLVANE_KIND_FILE, "D:\\testdb.mdb", &connection) != TOLVANE_OK) {
                ++refusedByConnector;
                const QString err = QString::fromUtf8(capture.Take());
                QVERIFY2(Leaked(err, pieces).isEmpty(),
                         qPrintable(text + QStringLiteral(" gave: ") + err));
            }
        }
        // Most strings are broken somewhere, so the messages were looked at.
        QVERIFY2(refusedByConnector > 1000, qPrintable(QString::number(refusedByConnector)));
        QVERIFY2(refusedByConfig > 1000, qPrintable(QString::number(refusedByConfig)));
        QVERIFY2(refusedByConnection > 1000, qPrintable(QString::number(refusedByConnection)));
    }
};

QTEST_MAIN(TestPasswordMessages)
#include "tst_password_messages.moc"
