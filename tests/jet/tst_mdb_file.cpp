// SPDX-License-Identifier: MIT
// The Access reader against generated files (whose contents are known) and
// the Jet 4 file Debian's mrtg-contrib ships, cross-checked with mdb-export.
#include "JetFixtures.h"
#include "MdbFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(jet::Value)

namespace {

QString dataDir() {
    return qEnvironmentVariable("TOLVANE_JET_DATA");
}
std::string fixture(const char* name) {
    return (dataDir() + "/" + name).toStdString();
}

QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QString describe(const jet::Value& v) {
    switch (v.kind) {
    case jet::Value::Kind::Null:
        return "NULL";
    case jet::Value::Kind::Integer:
        return QString::number(v.integer);
    case jet::Value::Kind::Real:
        return QString::number(v.real, 'g', 17);
    case jet::Value::Kind::Bytes:
        return "bytes " + QByteArray::fromStdString(v.text).left(16).toHex() + "… (" +
               QString::number(v.text.size()) + ")";
    default:
        return QString::fromStdString(v.text).left(80);
    }
}

// Compares exactly, doubles bit for bit.
bool same(const jet::Value& a, const jet::Value& b) {
    return a.kind == b.kind && a.integer == b.integer && std::memcmp(&a.real, &b.real, 8) == 0 &&
           a.text == b.text;
}

// mdb-export's rows: tab-separated, C escapes (-e), quoted text doubled.
QList<QStringList> exportRows(const QString& file, const QString& table) {
    QProcess p;
    p.start("mdb-export", {"-H", "-e", "-d", "\t", "-0", "<NULL>", "-b", "hex", "-T",
                           "%Y-%m-%d %H:%M:%S", file, table});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("mdb-export failed: %s", p.readAllStandardError().constData());
    QList<QStringList> rows;
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QStringList fields;
        for (QString f : QString::fromUtf8(line).split('\t')) {
            if (f.size() >= 2 && f.startsWith('"') && f.endsWith('"'))
                f = f.mid(1, f.size() - 2).replace("\"\"", "\"");
            QString out;
            for (qsizetype i = 0; i < f.size(); ++i) {
                if (f[i] == '\\' && i + 1 < f.size()) {
                    const QChar c = f[++i];
                    out += c == 'n'   ? QChar('\n')
                           : c == 'r' ? QChar('\r')
                           : c == 't' ? QChar('\t')
                                      : c;
                } else {
                    out += f[i];
                }
            }
            fields << out;
        }
        rows << fields;
    }
    return rows;
}

// Where mdb-export itself falls short, the comparison allows for it: it prints
// characters beyond U+FFFF as "??", formats no dates before 1900 or in the
// year 9999, and shows an empty text or memo as NULL (the exact tests above
// tell the two apart).
QString crossCheck(const jet::ColumnInfo& col, const jet::Value& ours, const QString& theirs) {
    using K = jet::Value::Kind;
    if (ours.kind == K::Null)
        return theirs == "<NULL>" ? QString() : "NULL, mdb-export says " + theirs;
    if (ours.kind == K::Text && ours.text.empty() && theirs == "<NULL>")
        return {};
    switch (ours.kind) {
    case K::Integer:
    case K::Currency:
        if (theirs == (ours.kind == K::Integer ? QString::number(ours.integer)
                                               : QString::fromStdString(ours.text)))
            return {};
        break;
    case K::Real: {
        const double t = theirs.toDouble();
        if (QString::number(t, 'g', 15) == QString::number(ours.real, 'g', 15) ||
            (col.type == jet::ColumnType::Single &&
             QString::number(t, 'g', 6) == QString::number(ours.real, 'g', 6)))
            return {};
        break;
    }
    case K::DateTime:
        if (ours.real < 2 || ours.real >= 2958101 ||
            theirs == QString::fromStdString(ours.text).left(19))
            return {};
        break;
    case K::Bytes:
        if (theirs.compare(QByteArray::fromStdString(ours.text).toHex(), Qt::CaseInsensitive) == 0)
            return {};
        break;
    case K::Text: {
        QString mine = QString::fromStdString(ours.text);
        QString said = theirs;
        if (col.type == jet::ColumnType::ReplicationId) {
            // mdb-export treats it as binary (so -b hex applies) and leaves out the fourth dash.
            said = QString::fromLatin1(QByteArray::fromHex(theirs.toLatin1()));
            mine.remove(24, 1);
        }
        QString wide;
        for (char32_t c : mine.toUcs4())
            wide += c > 0xffff ? QString("??") : QString::fromUcs4(&c, 1); // one per UTF-16 unit
        if (said == mine || said == wide)
            return {};
        break;
    }
    case K::Null:
        break;
    }
    return "we read " + describe(ours) + ", mdb-export says " + theirs.left(80);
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
        QTest::newRow("Jet 3") << "jet3.mdb" << int(jet::Format::Jet3) << 3;
        QTest::newRow("Jet 4") << "testdb.mdb" << int(jet::Format::Jet4) << 5;
        QTest::newRow("ACE") << "ace.accdb" << int(jet::Format::Ace) << 5;
        QTest::newRow("encoded pages") << "encoded.mdb" << int(jet::Format::Jet4) << 5;
    }
    void sameRowsInEveryVariant() {
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(int, rows);
        jet::MdbFile db(fixture(file.toUtf8().constData()));
        QCOMPARE(int(db.header().format), format);
        QCOMPARE(db.header().encoded, file == "encoded.mdb");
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
        }
        QCOMPARE(error, QString("is not a regular file"));
    }

    void badFilesSayWhy_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << ""
                               << "is not an Access database";
        QTest::newRow("SQLite file") << ""
                                     << "sqlite"
                                     << "is not an Access database";
        QTest::newRow("cut in the header") << "testdb.mdb"
                                           << "cut:100"
                                           << "is truncated: it ends inside its first page";
        QTest::newRow("catalog cut off") << "big.mdb"
                                         << "cut:catalog"
                                         << "is truncated: the page map of table \"MSysObjects\" "
                                            "points past the end of the file";
        QTest::newRow("cut after two pages") << "testdb.mdb"
                                             << "cut:8192"
                                             << "table catalog is missing or unreadable";
        QTest::newRow("cut inside a page") << "big.mdb"
                                           << "cut:half"
                                           << "is truncated: it ends inside page";
        QTest::newRow("cut inside the table")
            << "big.mdb"
            << "cut:pages"
            << "is truncated: the page map of table \"big\" points past the end of the file";
        QTest::newRow("password") << "password.mdb"
                                  << ""
                                  << "is protected by a password";
        QTest::newRow("encrypted pages") << "testdb.mdb"
                                         << "scramble"
                                         << "damaged or encrypted";
        QTest::newRow("unknown version") << "testdb.mdb"
                                         << "version"
                                         << "version this reader does not know";
        QTest::newRow("damaged definition") << "testdb.mdb"
                                            << "tdef"
                                            << "the definition of table \"test1\" is damaged";
    }
    void badFilesSayWhy() {
        QFETCH(QString, source);
        QFETCH(QString, damage);
        QFETCH(QString, message);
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
        }
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        struct stat st {};
        ::fstat(::fileno(captured), &st);
        const long written = long(st.st_size);
        std::fclose(captured);
        QVERIFY2(error.contains(message), qPrintable("said: " + error));
        QCOMPARE(written, 0L);
    }
};

QTEST_GUILESS_MAIN(TestMdbFile)
#include "tst_mdb_file.moc"
