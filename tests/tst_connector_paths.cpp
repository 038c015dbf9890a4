// SPDX-License-Identifier: MIT
// The connector's pure parts: taking a path apart, the folder behind a
// drive, and telling a file's format from its first bytes.
#include "ADOConnect.h"
#include "ConnectorSupport.h"
#include "DrivePath.h"
#include "FileCheck.h"
#include "ReportLine.h"

#include <QDir>
#include <QTest>
#include <optional>

namespace {

QByteArray Bytes(const char* data, qsizetype size) {
    return QByteArray(data, size);
}

} // namespace

class TestConnectorPaths : public QObject {
    Q_OBJECT

  private slots:
    void parsePath_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("parts");

        const int ok = TOLVANE_OK;
        QTest::newRow("backslash") << "D:\\testdb.mdb" << ok << "D"
                                   << "testdb.mdb";
        QTest::newRow("slash, lower-case letter") << "d:/testdb.mdb" << ok << "D"
                                                  << "testdb.mdb";
        QTest::newRow("mixed slashes, empty and dot names") << "E:/a\\\\b/./c//d.db" << ok << "E"
                                                            << "a/b/c/d.db";
        QTest::newRow("dot-dot inside the drive") << "D:\\a\\..\\b.db" << ok << "D"
                                                  << "b.db";
        QTest::newRow("dot-dot back to the drive folder") << "D:\\a\\..\\" << ok << "D"
                                                          << "";
        QTest::newRow("drive folder") << "D:\\" << ok << "D"
                                      << "";
        QTest::newRow("more dots are a name") << "D:\\...\\a..b" << ok << "D"
                                              << ".../a..b";
        QTest::newRow("non-Latin names") << "D:\\Данные\\база.db" << ok << "D"
                                         << "Данные/база.db";
        QTest::newRow("dot-dot above the drive")
            << "D:\\..\\b.db" << int(TOLVANE_OUTSIDE_DRIVE) << ""
            << "";
        QTest::newRow("dot-dot above, through a folder")
            << "D:/a/../../d/b.db" << int(TOLVANE_OUTSIDE_DRIVE) << ""
            << "";
        QTest::newRow("dot-dot above, then back in")
            << "D:\\..\\d\\testdb.mdb" << int(TOLVANE_OUTSIDE_DRIVE) << ""
            << "";
        QTest::newRow("drive-relative") << "D:testdb.mdb" << int(TOLVANE_BAD_PATH) << ""
                                        << "";
        QTest::newRow("drive alone") << "D:" << int(TOLVANE_BAD_PATH) << ""
                                     << "";
        QTest::newRow("relative") << "testdb.mdb" << int(TOLVANE_BAD_PATH) << ""
                                  << "";
        QTest::newRow("rooted without drive") << "\\testdb.mdb" << int(TOLVANE_BAD_PATH) << ""
                                              << "";
        QTest::newRow("network") << "\\\\server\\share\\x.mdb" << int(TOLVANE_BAD_PATH) << ""
                                 << "";
        QTest::newRow("digit as drive") << "1:\\x.mdb" << int(TOLVANE_BAD_PATH) << ""
                                        << "";
        QTest::newRow("non-ASCII letter as drive") << "É:\\x.mdb" << int(TOLVANE_BAD_PATH) << ""
                                                   << "";
        QTest::newRow("empty") << "" << int(TOLVANE_BAD_PATH) << ""
                               << "";
    }

    void parsePath() {
        QFETCH(QString, given);
        QFETCH(int, code);
        QFETCH(QString, drive);
        QFETCH(QString, parts);

        const tolvane::ParsedPath parsed = tolvane::ParsePath(given);
        if (code != TOLVANE_OK) {
            QCOMPARE(parsed.kind, tolvane::ParsedPath::Invalid);
            QCOMPARE(parsed.code, code);
            QVERIFY2(!parsed.reason.isEmpty(), "a refusal says why");
            return;
        }
        QVERIFY2(parsed.kind == tolvane::ParsedPath::Drive, qPrintable(parsed.reason));
        QCOMPARE(QString(parsed.drive), drive);
        QCOMPARE(parsed.parts.join(u'/'), parts);
    }

    void posixPathIsTakenAsItIs() {
        const tolvane::ParsedPath parsed = tolvane::ParsePath("/srv/../data/x.db");
        QCOMPARE(parsed.kind, tolvane::ParsedPath::Posix);
        const tolvane::Finding found = tolvane::Locate("/srv/../data/x.db");
        QCOMPARE(found.code, TOLVANE_OK);
        QCOMPARE(found.file, "/srv/../data/x.db");
    }

    void driveFolder_data() {
        // Values are relative to a folder of the test; "-" is unset.
        QTest::addColumn<QString>("driveD");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<QString>("folder");

        QTest::newRow("drive variable") << "/mnt/d"
                                        << "/xdg" << QChar('D') << "/mnt/d";
        QTest::newRow("drive variable, lower-case letter") << "/mnt/d"
                                                           << "/xdg" << QChar('d') << "/mnt/d";
        QTest::newRow("drive variable is cleaned") << "/mnt//d/./"
                                                   << "-" << QChar('D') << "/mnt/d";
        QTest::newRow("empty drive variable counts as unset")
            << ""
            << "/xdg" << QChar('D') << "/xdg/tolvane/drives/d";
        QTest::newRow("XDG_DATA_HOME") << "-"
                                       << "/xdg" << QChar('D') << "/xdg/tolvane/drives/d";
        QTest::newRow("other letter ignores drive D's variable")
            << "/mnt/d"
            << "/xdg" << QChar('e') << "/xdg/tolvane/drives/e";
        QTest::newRow("XDG_DATA_HOME unset")
            << "-"
            << "-" << QChar('D') << "/home/.local/share/tolvane/drives/d";
        QTest::newRow("XDG_DATA_HOME empty")
            << "-"
            << "" << QChar('D') << "/home/.local/share/tolvane/drives/d";
        QTest::newRow("relative XDG_DATA_HOME is ignored")
            << "-"
            << "rel/xdg" << QChar('D') << "/home/.local/share/tolvane/drives/d";
    }

    void driveFolder() {
        QFETCH(QString, driveD);
        QFETCH(QString, dataHome);
        QFETCH(QChar, letter);
        QFETCH(QString, folder);

        const QString base = QStringLiteral("/nonexistent/tolvane-test");
        const auto value = [&](const QString& v) -> std::optional<QString> {
            if (v == u"-")
                return std::nullopt;
            return v.startsWith(u'/') ? base + v : v;
        };
        Environment env;
        env.Set("TOLVANE_DRIVE_D", value(driveD));
        env.Set("TOLVANE_DRIVE_E", std::nullopt);
        env.Set("XDG_DATA_HOME", value(dataHome));
        env.Set("HOME", base + QStringLiteral("/home"));

        QCOMPARE(tolvane::DriveFolder(letter), base + folder);
    }

    void relativeDriveVariableIsTakenFromTheWorkingFolder() {
        Environment env;
        env.Set("TOLVANE_DRIVE_D", QStringLiteral("drives/d"));
        QCOMPARE(tolvane::DriveFolder('D'), QDir::current().absoluteFilePath("drives/d"));
    }

    void formatOf_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("format");

        const QByteArray sqlite = Bytes("SQLite format 3\0", 16);
        QTest::newRow("empty") << QByteArray() << int(tolvane::Format::Empty);
        QTest::newRow("SQLite") << sqlite + QByteArray(84, '\x10') << int(tolvane::Format::SQLite);
        QTest::newRow("SQLite magic alone") << sqlite << int(tolvane::Format::SQLite);
        QTest::newRow("SQLite magic without its zero")
            << QByteArray("SQLite format 3") << int(tolvane::Format::Unknown);
        QTest::newRow("SQLite magic, other terminator")
            << QByteArray("SQLite format 3.") + QByteArray(84, 0) << int(tolvane::Format::Unknown);
        QTest::newRow("other SQLite version")
            << Bytes("SQLite format 2\0", 16) + QByteArray(84, 0) << int(tolvane::Format::Unknown);
        QTest::newRow("Jet") << Bytes("\0\1\0\0Standard Jet DB\0", 20) + QByteArray(80, 0)
                             << int(tolvane::Format::Access);
        QTest::newRow("ACE") << Bytes("\0\1\0\0Standard ACE DB\0", 20) + QByteArray(80, 0)
                             << int(tolvane::Format::Access);
        QTest::newRow("Jet text at the start")
            << QByteArray("Standard Jet DB") + QByteArray(85, 0) << int(tolvane::Format::Unknown);
        QTest::newRow("three bytes") << QByteArray("SQL") << int(tolvane::Format::Unknown);
        QTest::newRow("text") << QByteArray("id,name\n1,Alice\n") << int(tolvane::Format::Unknown);
    }

    void formatOf() {
        QFETCH(QByteArray, header);
        QFETCH(int, format);
        QCOMPARE(int(tolvane::FormatOf(header)), format);
    }

    // The failure line on standard error: one line of valid UTF-8, whatever
    // the path, the file and the reason hold. `path` "<null>" passes none.
    void reportLine_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << QByteArray("D:\\testdb.mdb") << "/d/testdb.mdb"
                               << "no such file"
                               << QByteArray("ADOConnect: \"D:\\testdb.mdb\" -> \"/d/testdb.mdb\": "
                                             "no such file\n");
        QTest::newRow("no path, no file")
            << QByteArray("<null>") << ""
            << "no path given" << QByteArray("ADOConnect: (null) -> (no file): no path given\n");
        QTest::newRow("bytes that are no UTF-8")
            << QByteArray("D:\\\xff.mdb") << ""
            << "the path is not valid UTF-8"
            << QByteArray("ADOConnect: \"D:\\\\xff.mdb\" -> (no file): the path is not valid "
                          "UTF-8\n");
        QTest::newRow("line breaks and a tab")
            << QByteArray("D:\\a\nb.mdb") << "/d/a\nb.mdb"
            << "no such\tfile\r\n"
            << QByteArray("ADOConnect: \"D:\\a\\x0ab.mdb\" -> \"/d/a\\x0ab.mdb\": "
                          "no such\\x09file\\x0d\\x0a\n");
        QTest::newRow("quotes") << QByteArray("D:\\\"q\".mdb") << "/d/\"q\".mdb"
                                << "a \"quoted\" reason"
                                << QByteArray("ADOConnect: \"D:\\\\\"q\\\".mdb\" -> "
                                              "\"/d/\\\"q\\\".mdb\": a \"quoted\" reason\n");
        QTest::newRow("non-ASCII UTF-8 stays") << QByteArray("D:\\Ärger.mdb") << "/d/Ärger.mdb"
                                               << "kein Zugriff: Ärger"
                                               << QByteArray("ADOConnect: \"D:\\Ärger.mdb\" -> "
                                                             "\"/d/Ärger.mdb\": kein Zugriff: "
                                                             "Ärger\n");
    }
    void reportLine() {
        QFETCH(QByteArray, path);
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QFETCH(QByteArray, line);
        tolvane::Finding found;
        found.file = file;
        found.reason = reason;
        QCOMPARE(tolvane::ReportLine(path == "<null>" ? nullptr : path.constData(), found), line);
    }
};

QTEST_GUILESS_MAIN(TestConnectorPaths)
#include "tst_connector_paths.moc"
