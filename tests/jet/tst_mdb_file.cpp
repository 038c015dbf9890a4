// SPDX-License-Identifier: MIT
// The Access reader against generated files (whose contents are known) and
// the Jet 4 file Debian's mrtg-contrib ships, cross-checked with mdb-export.
#include "JetCrypto.h"
#include "JetFixtures.h"
#include "MdbExport.h"
#include "MdbFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(jet::Value)

namespace {

using namespace mdbexport;

QString dataDir() {
    return qEnvironmentVariable("TOLVANE_JET_DATA");
}
// The real files the original engine wrote, beside the project; a clone
// without the folder skips the tests that read them.
QString corpusDir() {
    return qEnvironmentVariable("TOLVANE_JET_CORPUS");
}
bool haveCorpus() {
    return !corpusDir().isEmpty() && QFileInfo(corpusDir()).isDir();
}
std::string fixture(const char* name) {
    return (dataDir() + "/" + name).toStdString();
}

std::u16string utf16(const QString& text) {
    return text.toStdU16String();
}

// The real files of ../shared/jet-corpus, where that folder is.
QString corpus(const QString& name) {
    return QStringLiteral(TOLVANE_SOURCE_DIR "/../shared/jet-corpus/") + name;
}

QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Compares exactly, doubles bit for bit.
bool same(const jet::Value& a, const jet::Value& b) {
    return a.kind == b.kind && a.integer == b.integer && std::memcmp(&a.real, &b.real, 8) == 0 &&
           a.text == b.text;
}

// The table's rows against `want`, in slot order and no more, then against
// mdb-export's of `file`. Empty when all agree; else the first difference.
QString rowsAsWanted(jet::MdbTable& table, const std::vector<jet::Row>& want, const QString& file,
                     const QString& name) {
    jet::Row row;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (!table.read(i, row))
            return QString("row %1 is missing").arg(i);
        for (std::size_t c = 0; c < want[i].size(); ++c)
            if (!same(row[c], want[i][c]))
                return QString("row %1 column %2: %3, expected %4")
                    .arg(i)
                    .arg(c)
                    .arg(describe(row[c]), describe(want[i][c]));
    }
    if (table.read(want.size(), row))
        return QString("a row more than the %1 wanted").arg(want.size());
    return sameRows(table, exportRows(file, name));
}

} // namespace

class TestMdbFile : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY2(QFileInfo::exists(QString::fromStdString(fixture("types.mdb"))),
                 "run through CTest: the fixture step writes the files");
        QVERIFY2(!QStandardPaths::findExecutable("mdb-export").isEmpty(),
                 "mdbtools is not installed");
    }

    void eachTypeReadsExactly_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < jetfix::samples().size(); ++i)
            QTest::newRow(jetfix::samples()[i].tag.c_str()) << int(i);
    }
    void eachTypeReadsExactly() {
        QFETCH(int, index);
        const jetfix::Sample& s = jetfix::samples()[std::size_t(index)];
        jet::MdbFile file(fixture("types.mdb"));
        auto table = file.table("types");
        QCOMPARE(table->columns()[std::size_t(index)].name, s.column.name);
        QCOMPARE(int(table->columns()[std::size_t(index)].type), int(s.column.type));
        jet::Row row;
        QVERIFY(table->read(0, row));
        const jet::Value& got = row[std::size_t(index)];
        QVERIFY2(same(got, s.expected),
                 qPrintable("read " + describe(got) + ", expected " + describe(s.expected)));
    }

    void autoNumberAndColumnOrder() {
        jet::MdbFile file(fixture("testdb.mdb"));
        QCOMPARE(file.tables(), (std::vector<std::string>{"test1", "types"}));
        auto table = file.table("TEST1"); // names ignore case, as in Access
        QStringList names, types;
        for (const jet::ColumnInfo& c : table->columns()) {
            names << QString::fromStdString(c.name);
            types << QString::fromStdString(jet::typeName(c.type));
        }
        QCOMPARE(names, QStringList({"ID", "Name", "Price", "Added", "Active", "Notes"}));
        QCOMPARE(types,
                 QStringList({"Long Integer", "Text", "Currency", "Date/Time", "Yes/No", "Memo"}));
        QVERIFY(table->columns()[0].autoNumber);
        QVERIFY(!table->columns()[1].autoNumber);
    }

    void sameRowsInEveryVariant_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("password");
        QTest::newRow("Jet 3") << "jet3.mdb" << int(jet::Format::Jet3) << 3 << "";
        QTest::newRow("Jet 4") << "testdb.mdb" << int(jet::Format::Jet4) << 5 << "";
        QTest::newRow("ACE") << "ace.accdb" << int(jet::Format::Ace) << 5 << "";
        QTest::newRow("encoded pages") << "encoded.mdb" << int(jet::Format::Jet4) << 5 << "";
        QTest::newRow("Jet 3, password")
            << "password3.mdb" << int(jet::Format::Jet3) << 3 << "secret";
        QTest::newRow("Jet 4, password")
            << "password.mdb" << int(jet::Format::Jet4) << 5 << "secret";
        QTest::newRow("ACE, password")
            << "password.accdb" << int(jet::Format::Ace) << 5 << "secret";
        QTest::newRow("ACE, Agile encryption") << "agile.accdb" << int(jet::Format::Ace) << 5
                                               << QString::fromUtf8(jetfix::kAgilePassword);
    }
    void sameRowsInEveryVariant() {
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(int, rows);
        QFETCH(QString, password);
        jet::MdbFile db(fixture(file.toUtf8().constData()), utf16(password));
        QCOMPARE(int(db.header().format), format);
        QCOMPARE(db.header().encoded, file == "encoded.mdb" || file == "agile.accdb");
        QCOMPARE(db.header().password, !password.isEmpty() && file != "agile.accdb");
        QCOMPARE(db.header().encrypted, file == "agile.accdb");
        auto table = db.table("test1");
        jet::Row row;
        for (std::size_t i = 0; i < std::size_t(rows); ++i) {
            QVERIFY(table->read(i, row));
            const jet::Row want = jetfix::test1Row(i);
            for (std::size_t c = 0; c < want.size(); ++c)
                QVERIFY2(same(row[c], want[c]),
                         qPrintable(QString("row %1 column %2: %3, expected %4")
                                        .arg(i)
                                        .arg(c)
                                        .arg(describe(row[c]), describe(want[c]))));
        }
        QVERIFY(!table->read(std::size_t(rows), row));
        QCOMPARE(table->count(), std::uint64_t(rows));
    }

    void crossCheckedWithMdbExport_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::newRow("every type") << "types.mdb"
                                    << "types";
        QTest::newRow("test1") << "testdb.mdb"
                               << "test1";
        QTest::newRow("ACE") << "ace.accdb"
                             << "test1";
        QTest::newRow("encoded") << "encoded.mdb"
                                 << "test1";
        QTest::newRow("many rows") << "big.mdb"
                                   << "big";
        QTest::newRow("attachments") << "attach.accdb"
                                     << "gallery";
        QTest::newRow("mrtg-contrib") << "Monitor.mdb"
                                      << "Monitor_Authenticate";
    }
    void crossCheckedWithMdbExport() {
        QFETCH(QString, file);
        QFETCH(QString, table);
        const QString path = dataDir() + "/" + file;
        const QList<QStringList> theirs = exportRows(path, table);
        jet::MdbFile db(path.toStdString());
        auto t = db.table(table.toStdString());
        QCOMPARE(t->count(), std::uint64_t(theirs.size()));
        QVERIFY(!theirs.isEmpty());
        jet::Row row;
        for (qsizetype r = 0; r < theirs.size(); ++r) {
            QVERIFY(t->read(std::uint64_t(r), row));
            QCOMPARE(qsizetype(row.size()), theirs[r].size());
            for (std::size_t c = 0; c < row.size(); ++c) {
                const QString diff = crossCheck(t->columns()[c], row[c], theirs[r][qsizetype(c)]);
                QVERIFY2(diff.isEmpty(),
                         qPrintable(QString("row %1, %2: %3")
                                        .arg(r)
                                        .arg(QString::fromStdString(t->columns()[c].name), diff)));
            }
        }
    }

    // Rows the engine deleted, moved to an overflow page with a pointer left
    // in their slot, and catalog entries stored so: each live row read once,
    // in its slot's order, and the same rows as mdb-export's.
    void editedRowsReadOnceEach_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("Jet 3") << "edited3.mdb";
        QTest::newRow("Jet 4") << "edited.mdb";
        QTest::newRow("ACE") << "edited.accdb";
    }
    void editedRowsReadOnceEach() {
        QFETCH(QString, file);
        try {
            const QString path = dataDir() + "/" + file;
            jet::MdbFile db(path.toStdString());
            QStringList names;
            for (const std::string& name : db.tables())
                names << QString::fromStdString(name);
            QCOMPARE(names, QStringList{"edited"}); // the deleted table's entry is gone
            auto t = db.table("edited");
            const std::vector<jet::Row> want = jetfix::editedRows();
            QCOMPARE(t->count(), std::uint64_t(want.size()));
            const QString diff = rowsAsWanted(*t, want, path, "edited");
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        } catch (const jet::MdbError& e) {
            QFAIL(e.what());
        }
    }

    // Rows written before columns were added hold fewer than the table: the
    // others read as NULL, a Yes/No as No.
    void addedColumnsReadNull_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("Jet 3") << "added3.mdb";
        QTest::newRow("Jet 4") << "added.mdb";
        QTest::newRow("ACE") << "added.accdb";
    }
    void addedColumnsReadNull() {
        QFETCH(QString, file);
        try {
            const QString path = dataDir() + "/" + file;
            jet::MdbFile db(path.toStdString());
            auto t = db.table("added");
            const std::vector<jet::Row> want = jetfix::addedRows(file.endsWith(".accdb"));
            QCOMPARE(t->columns().size(), want.front().size());
            const QString diff = rowsAsWanted(*t, want, path, "added");
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        } catch (const jet::MdbError& e) {
            QFAIL(e.what());
        }
    }

    // Large Number, which mdb-export does not show: a 64-bit integer.
    void largeNumberReadsWhole() {
        try {
            jet::MdbFile db(fixture("added.accdb"));
            auto t = db.table("large");
            QCOMPARE(int(t->columns()[1].type), int(jet::ColumnType::LargeNumber));
            QCOMPARE(jet::typeName(t->columns()[1].type), std::string("Large Number"));
            jet::Row row;
            for (std::size_t i = 0; i < jetfix::largeValues().size(); ++i) {
                QVERIFY(t->read(i, row));
                QCOMPARE(int(row[1].kind), int(jet::Value::Kind::Integer));
                QCOMPARE(row[1].integer, jetfix::largeValues()[i]);
            }
        } catch (const jet::MdbError& e) {
            QFAIL(e.what());
        }
    }

    // Jet 3 had no Decimal type: no file shows its layout, so it is refused.
    void jet3DecimalIsRefused() {
        jet::MdbFile db(fixture("decimal3.mdb"));
        QString error;
        try {
            db.table("decimal");
        } catch (const jet::MdbError& e) {
            error = e.what();
            QCOMPARE(e.kind(), jet::MdbError::Kind::Unsupported);
        }
        QCOMPARE(error, QString("cannot be read: column \"Amount\" of table \"decimal\" is a "
                                "Decimal in a Jet 3 file, which this reader does not support"));
    }

    // Every table of every real file (system tables too, where the engine
    // moves rows most) against mdb-export, cell by cell. Files mdb-export
    // cannot read are refused by ours too; files with a password are opened
    // through the connection's login, not here.
    void corpusMatchesMdbExport_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table"); // empty: mdb-export reads no table of it
        if (!haveCorpus()) {
            QTest::newRow("no corpus") << QString() << QString();
            return;
        }
        const QStringList files = QDir(corpusDir()).entryList({"*.mdb", "*.accdb"}, QDir::Files);
        for (const QString& file : files) {
            const QStringList tables = exportTables(corpusDir() + "/" + file);
            if (tables.isEmpty())
                QTest::newRow(qPrintable(file)) << file << QString();
            for (const QString& table : tables)
                QTest::newRow(qPrintable(file + " " + table)) << file << table;
        }
    }
    void corpusMatchesMdbExport() {
        QFETCH(QString, file);
        QFETCH(QString, table);
        if (file.isEmpty())
            QSKIP("no corpus of real files: TOLVANE_JET_CORPUS (../shared/jet-corpus) is absent");
        const QString path = corpusDir() + "/" + file;
        std::unique_ptr<jet::MdbFile> db;
        QString error;
        std::optional<jet::MdbError::Kind> found;
        try {
            db = std::make_unique<jet::MdbFile>(path.toStdString());
        } catch (const jet::MdbError& e) {
            error = e.what();
            found = e.kind();
        }
        if (table.isEmpty()) {
            QVERIFY2(!db, "a file mdb-export cannot read opened");
            QVERIFY(!error.isEmpty());
            return;
        }
        if (!db && found == jet::MdbError::Kind::Password)
            QSKIP("a database password: opened through the login prompt");
        QVERIFY2(db, qPrintable(error));
        std::unique_ptr<jet::MdbTable> t;
        try {
            t = db->table(table.toStdString());
        } catch (const jet::MdbError& e) {
            QFAIL(e.what());
        }
        QString diff;
        try {
            diff = sameRows(*t, exportRows(path, table));
        } catch (const jet::MdbError& e) {
            diff = e.what();
        }
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // What mdb-export shows differently, or not at all, as the engine wrote it.
    void corpusValuesAsStored_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("row");
        QTest::newRow("Large Number") << "data_V2016_bigint.accdb"
                                      << "Table" << QStringList{"1", "42"};
        QTest::newRow("column inserted after the row") << "data_V2016_withinsertedcol.accdb"
                                                       << "Table1" << QStringList{"1", "1", "0"};
        QTest::newRow("currency") << "data_V2016_currency.accdb"
                                  << "Table" << QStringList{"1", "42.0000"};
    }
    void corpusValuesAsStored() {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(QStringList, row);
        if (!haveCorpus())
            QSKIP("no corpus of real files: TOLVANE_JET_CORPUS (../shared/jet-corpus) is absent");
        try {
            jet::MdbFile db((corpusDir() + "/" + file).toStdString());
            auto t = db.table(table.toStdString());
            jet::Row got;
            QVERIFY(t->read(0, got));
            QStringList shown;
            for (const jet::Value& v : got)
                shown << describe(v);
            QCOMPARE(shown, row);
            QVERIFY(!t->read(1, got));
        } catch (const jet::MdbError& e) {
            QFAIL(e.what());
        }
    }

    // A protected file: no password, a wrong one (one character off, or
    // right but for its case), too long a one are each refused saying so.
    void passwordsAreChecked_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString none = "is protected by a password, and none was given";
        const QString wrong = "is protected by a password, and the one given is wrong";
        const QString agileNone =
            "is encrypted with a password (Office Agile encryption), and none was given";
        const QString agileWrong =
            "is encrypted with a password (Office Agile encryption), and the one given is wrong";
        for (const QString file : {"password3.mdb", "password.mdb", "password.accdb"}) {
            QTest::addRow("%s, none", qPrintable(file)) << file << "" << none;
            QTest::addRow("%s, one off", qPrintable(file)) << file << "secreu" << wrong;
            QTest::addRow("%s, case", qPrintable(file)) << file << "Secret" << wrong;
            QTest::addRow("%s, longer", qPrintable(file)) << file << "secrets" << wrong;
            QTest::addRow("%s, shorter", qPrintable(file)) << file << "secre" << wrong;
        }
        const QString agile = QString::fromUtf8(jetfix::kAgilePassword);
        QTest::newRow("Agile, none") << "agile.accdb"
                                     << "" << agileNone;
        QTest::newRow("Agile, one off") << "agile.accdb" << agile.chopped(1) + "亰" << agileWrong;
        QTest::newRow("Agile, Latin-1 only") << "agile.accdb"
                                             << "Paßwort " << agileWrong;
    }
    void passwordsAreChecked() {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QString, message);
        try {
            jet::MdbFile db(fixture(file.toUtf8().constData()), utf16(password));
            QFAIL("it opened");
        } catch (const jet::MdbError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
            QCOMPARE(e.kind(), jet::MdbError::Kind::Password);
        }
    }

    // The pages decrypted are in an anonymous memory file, sealed, and nowhere
    // on a disk; a second handle (a worker's) reads them without the password.
    void decryptedPagesStayInMemory() {
        QTemporaryDir dir;
        const QString path = dir.filePath("agile.accdb");
        QVERIFY(QFile::copy(dataDir() + "/agile.accdb", path));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
        jet::MdbFile db(path.toStdString(), utf16(QString::fromUtf8(jetfix::kAgilePassword)));
        const jet::MdbFile::Source source = db.source();
        QVERIFY(source.image);
        const int fd = source.image->descriptor();
        const QString link = QFile::symLinkTarget("/proc/self/fd/" + QString::number(fd));
        QVERIFY2(link.startsWith("/memfd:"), qPrintable(link));
        const int seals = ::fcntl(fd, F_GET_SEALS);
        QVERIFY(seals & F_SEAL_WRITE);
        QVERIFY(seals & F_SEAL_SEAL);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
        jet::MdbFile again(source);
        QVERIFY(!again.header().encrypted && !again.header().password);
        auto table = again.table("test1");
        QCOMPARE(table->count(), std::uint64_t(5));
        jet::Row row;
        QVERIFY(table->read(4, row));
        QVERIFY(same(row[1], jetfix::test1Row(4)[1]));
    }

    // The real files with a password or encrypted pages read, with it, as
    // mdb-export reads the same files made without it.
    void realProtectedFilesReadAsTheirPlainTwins_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("twin");
        QTest::newRow("Jet 4 (2000), password") << "password_data_V2000_with-password.mdb"
                                                << "password_data_V2000_no-password.mdb";
        QTest::newRow("Jet 4 (2003), password") << "password_data_V2003_with-password.mdb"
                                                << "password_data_V2003_no-password.mdb";
        QTest::newRow("ACE (2010), password: Agile encryption")
            << "password_data_V2010_with-password.accdb"
            << "password_data_V2010_no-password.accdb";
        QTest::newRow("Agile encryption") << "encryption_data_office-agile-4.4.accdb"
                                          << "password_data_V2010_no-password.accdb";
        QTest::newRow("RC4 CryptoAPI encryption") << "encryption_data_office-agile-4.2.accdb"
                                                  << "password_data_V2010_no-password.accdb";
    }
    void realProtectedFilesReadAsTheirPlainTwins() {
        QFETCH(QString, file);
        QFETCH(QString, twin);
        if (!QFile::exists(corpus(file)))
            QSKIP(qPrintable(corpus(file) + " is absent (the corpus is not beside this clone)"));
        jet::MdbFile db(corpus(file).toStdString(), u"password");
        const std::vector<std::string> tables = db.tables();
        QCOMPARE(tables, jet::MdbFile(corpus(twin).toStdString()).tables());
        for (const std::string& name : tables) {
            const QList<QStringList> theirs =
                exportRows(corpus(twin), QString::fromStdString(name));
            auto t = db.table(name);
            QCOMPARE(t->count(), std::uint64_t(theirs.size()));
            jet::Row row;
            for (qsizetype r = 0; r < theirs.size(); ++r) {
                QVERIFY(t->read(std::uint64_t(r), row));
                for (std::size_t c = 0; c < row.size(); ++c) {
                    const QString diff =
                        crossCheck(t->columns()[c], row[c], theirs[r][qsizetype(c)]);
                    QVERIFY2(diff.isEmpty(), qPrintable(QString("%1 row %2: %3")
                                                            .arg(QString::fromStdString(name))
                                                            .arg(r)
                                                            .arg(diff)));
                }
            }
        }
    }

    void debianFileReadsAsAccessShowsIt() {
        jet::MdbFile db(fixture("Monitor.mdb"));
        QCOMPARE(int(db.header().format), int(jet::Format::Jet4));
        QCOMPARE(db.tables(), std::vector<std::string>{"Monitor_Authenticate"});
        auto t = db.table("Monitor_Authenticate");
        QStringList cols;
        for (const jet::ColumnInfo& c : t->columns())
            cols << QString::fromStdString(c.name) + ":" +
                        QString::fromStdString(jet::typeName(c.type));
        QCOMPARE(cols, QStringList({"ID:Long Integer", "LineNumber:Decimal", "LinePassword:Text",
                                    "LineSpeed:Decimal", "EMail_Address:Text", "Graph_Day:Yes/No",
                                    "Graph_Week:Yes/No", "Graph_Month:Yes/No", "Graph_Year:Yes/No",
                                    "Graph_EMail:Yes/No", "LastVisit:Date/Time", "Comment:Text"}));
        jet::Row row;
        QVERIFY(t->read(0, row));
        QStringList got;
        for (const jet::Value& v : row)
            got << describe(v);
        QCOMPARE(got, QStringList(
                          {"1", "1234567890", "12345678", "33600", "nobody@sunnyline.co.za", "1",
                           "1", "1", "1", "0", "2000-06-17 20:36:24",
                           "Example Circuit Added For Monitor Example To Potential New Clients"}));
        QVERIFY(!t->read(1, row));
    }

    // Found by fuzzing: with part of its property blob zeroed, libmdb's own
    // catalog reader allocates until the process aborts. The catalog is read
    // without the blobs, so the file opens and reads as before.
    void damagedPropertiesDoNotMatter() {
        QFile source(QString::fromStdString(fixture("Monitor.mdb")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        QCOMPARE(bytes.size(), 110592);
        bytes.replace(0x1aab7, 0x1acdd - 0x1aab7, QByteArray(0x1acdd - 0x1aab7, '\0'));
        QTemporaryDir dir;
        QFile out(dir.filePath("damaged.mdb"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        jet::MdbFile db(out.fileName().toStdString());
        QCOMPARE(db.tables(), std::vector<std::string>{"Monitor_Authenticate"});
        jet::Row row;
        QVERIFY(db.table("Monitor_Authenticate")->read(0, row));
        QCOMPARE(row[4].text, std::string("nobody@sunnyline.co.za"));
    }

    // Moving about a big table reads pages, never the table again: positions
    // are kept per data page as the reading goes forward.
    void movingBackReadsOnePage() {
        jet::MdbFile db(fixture("big.mdb"));
        auto t = db.table("big");
        const std::uint64_t n = t->declaredRows();
        QVERIFY(n >= 10000);
        jet::Row row;
        const std::uint64_t start = db.pageReads();
        QVERIFY(t->read(0, row));
        QVERIFY(same(row[1], jetfix::bigRow(0)[1]));
        QCOMPARE(t->count(), n); // Ctrl+End: every data page once
        const std::uint64_t scan = db.pageReads() - start;
        QVERIFY2(
            scan <= t->pagesKnown(),
            qPrintable(QString("%1 page reads for %2 data pages").arg(scan).arg(t->pagesKnown())));
        const std::uint64_t moves[] = {n - 1, n - 2, 0, n / 2, n / 2 - 40, 1, n - 1};
        for (std::uint64_t i : moves) {
            const std::uint64_t before = db.pageReads();
            QVERIFY(t->read(i, row));
            QVERIFY2(
                db.pageReads() - before <= 1,
                qPrintable(QString("row %1 read %2 pages").arg(i).arg(db.pageReads() - before)));
            const jet::Row want = jetfix::bigRow(i);
            for (std::size_t c = 0; c < want.size(); ++c)
                QVERIFY2(same(row[c], want[c]),
                         qPrintable(QString("row %1 column %2").arg(i).arg(c)));
        }
        QVERIFY(!t->read(n, row));
        const std::uint64_t before = db.pageReads();
        QCOMPARE(t->count(), n);
        QCOMPARE(db.pageReads(), before);
    }

    // The file is opened for reading only: no writable descriptor is ever
    // closed on it (inotify's IN_CLOSE_WRITE), nothing modifies it, and its
    // bytes stay the same.
    void neverOpenedForWriting_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("generated") << "testdb.mdb";
        QTest::newRow("mrtg-contrib") << "Monitor.mdb";
        QTest::newRow("encoded") << "encoded.mdb";
    }
    void neverOpenedForWriting() {
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        QVERIFY(QFile::copy(dataDir() + "/" + file, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = sha256(path);
        const int fd = inotify_init1(IN_NONBLOCK);
        QVERIFY(fd >= 0);
        QVERIFY(inotify_add_watch(fd, path.toLocal8Bit().constData(), IN_ALL_EVENTS) >= 0);
        {
            jet::MdbFile db(path.toStdString());
            for (const std::string& name : db.tables()) {
                auto t = db.table(name);
                jet::Row row;
                const std::uint64_t n = t->count();
                for (std::uint64_t i = 0; i < n; ++i)
                    QVERIFY(t->read(i, row));
            }
        }
        std::uint32_t seen = 0;
        alignas(inotify_event) char buf[8192];
        for (ssize_t len; (len = ::read(fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + len;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                seen |= e->mask;
                p += sizeof(inotify_event) + e->len;
            }
        ::close(fd);
        QVERIFY2(seen & IN_CLOSE_NOWRITE, "the file was not read at all");
        QVERIFY(!(seen & IN_CLOSE_WRITE));
        QVERIFY(!(seen & (IN_MODIFY | IN_ATTRIB)));
        QCOMPARE(sha256(path), before);
    }

    // A pipe where the file should be is refused at once, not waited on.
    void pipeIsRefused() {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("pipe.mdb"));
        QVERIFY(::mkfifo(path.constData(), 0644) == 0);
        QString error;
        try {
            jet::MdbFile db(path.toStdString());
        } catch (const jet::MdbError& e) {
            error = e.what();
            QCOMPARE(e.kind(), jet::MdbError::Kind::Unreadable);
        }
        QCOMPARE(error, QString("is not a regular file"));
    }

    void badFilesSayWhy_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("kind");
        using Kind = jet::MdbError::Kind;
        const auto kind = [](Kind k) { return int(k); };
        QTest::newRow("empty") << ""
                               << "" << kind(Kind::NotAccess);
        QTest::newRow("SQLite file") << ""
                                     << "sqlite" << kind(Kind::NotAccess);
        QTest::newRow("cut in the header") << "testdb.mdb"
                                           << "cut:100" << kind(Kind::Truncated);
        QTest::newRow("catalog cut off") << "big.mdb"
                                         << "cut:catalog" << kind(Kind::Truncated);
        QTest::newRow("cut after two pages") << "testdb.mdb"
                                             << "cut:8192" << kind(Kind::Damaged);
        QTest::newRow("cut inside a page") << "big.mdb"
                                           << "cut:half" << kind(Kind::Truncated);
        QTest::newRow("cut inside the table") << "big.mdb"
                                              << "cut:pages" << kind(Kind::Truncated);
        QTest::newRow("password") << "password.mdb"
                                  << "" << kind(Kind::Password);
        QTest::newRow("encrypted") << "agile.accdb"
                                   << "" << kind(Kind::Password);
        QTest::newRow("encrypted pages") << "testdb.mdb"
                                         << "scramble" << kind(Kind::Damaged);
        QTest::newRow("unknown version") << "testdb.mdb"
                                         << "version" << kind(Kind::Unsupported);
        QTest::newRow("damaged definition") << "testdb.mdb"
                                            << "tdef" << kind(Kind::Damaged);
    }
    void badFilesSayWhy() {
        QFETCH(QString, source);
        QFETCH(QString, damage);
        QFETCH(int, kind);
        QByteArray bytes;
        if (!source.isEmpty()) {
            QFile f(dataDir() + "/" + source);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        if (damage == "sqlite")
            bytes = QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0');
        else if (damage.startsWith("cut:"))
            bytes.truncate(damage == "cut:half"      ? bytes.size() / 2
                           : damage == "cut:pages"   ? bytes.size() / 2 / 4096 * 4096
                           : damage == "cut:catalog" ? 4 * 4096
                                                     : damage.mid(4).toInt());
        else if (damage == "scramble")
            for (qsizetype i = 4096; i < bytes.size(); ++i)
                bytes[i] = char(bytes[i] ^ char(0x5a + i * 7));
        else if (damage == "version")
            bytes[0x14] = 9;
        else if (damage == "catalog map") // the catalog's definition (page 2): row 0x81 of page 3
            bytes[2 * 4096 + 55] = char(0x81), bytes[2 * 4096 + 56] = 3;
        else if (damage == "table map") // test1's definition (page 4): row 0x81 of page 5
            bytes[4 * 4096 + 55] = char(0x81), bytes[4 * 4096 + 56] = 5;
        else if (damage == "tdef") // test1's definition: its column count
            bytes[4 * 4096 + 45] = char(0xff), bytes[4 * 4096 + 46] = char(0xff);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.mdb");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        QString error;
        std::optional<jet::MdbError::Kind> found;
        // libmdb's own warnings would add lines to the connector's one.
        std::fflush(stderr);
        FILE* captured = std::tmpfile();
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(captured), STDERR_FILENO);
        try {
            jet::MdbFile db(path.toStdString());
            for (const std::string& name : db.tables())
                db.table(name)->count();
            db.table("test1");
        } catch (const jet::MdbError& e) {
            error = e.what();
            found = e.kind();
        }
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        struct stat st {};
        ::fstat(::fileno(captured), &st);
        const long written = long(st.st_size);
        std::fclose(captured);
        QVERIFY2(found, "it opened");
        QVERIFY2(int(*found) == kind, qPrintable("said: " + error));
        QCOMPARE(written, 0L);
    }
};

QTEST_GUILESS_MAIN(TestMdbFile)
#include "tst_mdb_file.moc"
