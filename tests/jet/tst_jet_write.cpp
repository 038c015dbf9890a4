// SPDX-License-Identifier: MIT
// Changing values of Access files: through the data-access components and
// the grid, on generated files and on files the original engine wrote. After
// every write the file is read back whole, every table with the system
// tables, by our reader and by mdb-export, and must equal the file before
// except in the cells changed. What the writer does not do is refused up
// front with its reason, leaving the bytes as they were. Posts killed at each
// stage in a child process leave the file as before or after, never between.
//
// Every written file stays in the test's folder under the name lastWritten()
// reports (printed with qInfo), for other checkers to read.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "GridRig.h"
#include "JetCheck.h"
#include "JetFixtures.h"
#include "JetProvider.h"
#include "MdbPages.h"
#include "MdbWriter.h"
#include "ThreeReaders.h"
#include "Ui.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString dataDir() {
    return qEnvironmentVariable("TOLVANE_JET_DATA");
}
QString corpusDir() {
    return qEnvironmentVariable("TOLVANE_JET_CORPUS");
}

QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QString valueText(const jet::Value& v) {
    using K = jet::Value::Kind;
    switch (v.kind) {
    case K::Null:
        return QStringLiteral("~");
    case K::Integer:
        return QString::number(v.integer);
    case K::Real:
        return QString::number(v.real, 'g', 17);
    case K::Bytes:
        return QString::fromLatin1(QByteArray::fromStdString(v.text).toHex());
    default:
        return QString::fromStdString(v.text);
    }
}

using Dump = QMap<QString, QList<QStringList>>; // table -> rows -> cells

// Every table of the file, system tables included, as our reader reads it.
Dump ours(const QString& path) {
    Dump dump;
    jet::MdbFile file(QFile::encodeName(path).toStdString());
    for (const std::string& name : file.allTables()) {
        std::unique_ptr<jet::MdbTable> table = file.table(name);
        QList<QStringList>& rows = dump[QString::fromStdString(name)];
        jet::Row row;
        for (std::uint64_t i = 0; table->read(i, row); ++i) {
            QStringList cells;
            for (const jet::Value& v : row)
                cells << valueText(v);
            rows << cells;
        }
    }
    return dump;
}

// The same through mdb-export: tab-separated, C escapes, NULL as <NULL>.
Dump theirs(const QString& path) {
    Dump dump;
    QProcess list;
    list.start("mdb-tables", {"-S", "-1", path});
    if (!list.waitForFinished(60000) || list.exitCode() != 0)
        qFatal("mdb-tables failed");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_NUMERIC", "C");
    for (const QByteArray& name : list.readAllStandardOutput().split('\n')) {
        if (name.isEmpty())
            continue;
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("mdb-export", {"-H", "-e", "-d", "\t", "-0", "<NULL>", "-b", "hex", "-T",
                               "%Y-%m-%d %H:%M:%S", path, QString::fromUtf8(name)});
        if (!p.waitForFinished(60000))
            qFatal("mdb-export hung");
        QList<QStringList>& rows = dump[QString::fromUtf8(name)];
        if (p.exitCode() != 0) {
            rows << QStringList{
                "(mdb-export failed: " + QString::fromUtf8(p.readAllStandardError()) + ")"};
            continue;
        }
        for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                rows << QString::fromUtf8(line).split('\t');
    }
    return dump;
}

// mdb-export lists a moved row where it now is, not in its old place: its
// rows ordered by their first cell (stably, numbers as numbers) to compare.
Dump byFirstCell(Dump dump) {
    for (QList<QStringList>& rows : dump)
        std::stable_sort(rows.begin(), rows.end(), [](const QStringList& a, const QStringList& b) {
            bool na = false, nb = false;
            const double x = a.value(0).toDouble(&na), y = b.value(0).toDouble(&nb);
            return na && nb ? x < y : a.value(0) < b.value(0);
        });
    return dump;
}

struct Edit {
    QString table;
    int row;
    int column;
};

// `after` equals `before` except in the cells edited, whose texts it returns.
QStringList differences(const Dump& before, const Dump& after, const QList<Edit>& edits) {
    QStringList problems, edited;
    if (before.keys() != after.keys())
        problems << "tables " + before.keys().join(',') + " became " + after.keys().join(',');
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QList<QStringList>& was = it.value();
        const QList<QStringList> now = after.value(it.key());
        if (was.size() != now.size()) {
            problems << QStringLiteral("%1: %2 rows became %3")
                            .arg(it.key())
                            .arg(was.size())
                            .arg(now.size());
            continue;
        }
        for (int r = 0; r < was.size(); ++r)
            for (int c = 0; c < std::max(was[r].size(), now[r].size()); ++c) {
                const bool isEdited = std::any_of(edits.begin(), edits.end(), [&](const Edit& e) {
                    return e.table == it.key() && e.row == r && e.column == c;
                });
                if (isEdited)
                    edited << now[r].value(c);
                else if (was[r].value(c) != now[r].value(c))
                    problems << QStringLiteral("%1 row %2 column %3: %4 became %5")
                                    .arg(it.key())
                                    .arg(r)
                                    .arg(c)
                                    .arg(was[r].value(c), now[r].value(c));
            }
    }
    if (!problems.isEmpty())
        return QStringList{"PROBLEMS: " + problems.join("; ")};
    return edited;
}

// What the structural checker and the three readers find wrong with the
// file: nothing, for a sound one.
QStringList soundness(const QString& path) {
    QStringList problems;
    for (const jetcheck::Finding& f :
         jetcheck::checkFile(QFile::encodeName(path).toStdString()).errors)
        problems << QString::fromStdString(jetcheck::describe(f));
    if (threereaders::thirdReaderProblem().isEmpty())
        problems << threereaders::compare(path).differences;
    return problems;
}

// Where row `ordinal` of `table` is: "home" on the page it was on, else the
// kind of page it moved to (one of `tablePages`, a page of `freePages`, or
// one at or past `pageCount`, the file's pages at the start).
QString whereIs(const QString& path, const std::string& table, std::uint64_t ordinal,
                const QSet<std::uint32_t>& tablePages, const QSet<std::uint32_t>& freePages,
                std::uint32_t pageCount) {
    jet::MdbFile file(QFile::encodeName(path).toStdString());
    const jet::MdbTable::Place place = file.table(table)->place(ordinal);
    if (place.pointerPage == 0)
        return "home";
    if (place.page >= pageCount)
        return "new page";
    if (freePages.contains(place.page))
        return "free page";
    if (tablePages.contains(place.page))
        return "table page";
    return "page " + QString::number(place.page);
}

// How the long value in column `column` of row `ordinal` is stored, as the
// structural checker found it: "inline", "one row", "chain of N", or "none"
// (NULL, or no header at all). A row of several long values: the one of
// `length` bytes.
QString storage(const QString& path, const jetcheck::Report& report, const std::string& table,
                std::uint64_t ordinal, int column, std::int64_t length = -1) {
    jet::MdbFile file(QFile::encodeName(path).toStdString());
    std::unique_ptr<jet::MdbTable> t = file.table(table);
    jet::Row row;
    if (!t->read(ordinal, row) || row.at(std::size_t(column)).kind == jet::Value::Kind::Null)
        return "none";
    const jet::MdbTable::Place place = t->place(ordinal);
    const int pageSize = file.pageSize();
    const int rco = file.header().format == jet::Format::Jet3 ? 8 : 12;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(place.page) * pageSize))
        return "unreadable";
    const QByteArray bytes = f.read(pageSize);
    const jet::Page page(bytes.begin(), bytes.end());
    const auto [start, end] = jet::slotExtent(page, rco, place.slot);
    QStringList found;
    for (const jetcheck::LongValue& lv : report.longValues)
        if (lv.rowPage == place.page && lv.headerOffset >= start && lv.headerOffset < end &&
            (length < 0 || lv.length == std::uint64_t(length)))
            found << (lv.pieces == 0   ? QStringLiteral("inline")
                      : lv.pieces == 1 ? QStringLiteral("one row")
                                       : QStringLiteral("chain of %1").arg(lv.pieces));
    return found.size() == 1 ? found.front() : "found " + found.join(',');
}

QString connectionString(const QString& file) {
    return QStringLiteral("Provider=Jet;Data Source=\"%1\"").arg(file);
}

// A post into row `row` of `table`, through the data-access components as
// the form code posts, of what `set` sets; what it raised, or empty.
QString postSetting(const QString& path, const QString& table, int row,
                    const std::function<void(TADOTable&)>& set) {
    TADOConnection connection(nullptr);
    TADOTable t(nullptr);
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(connectionString(path));
    t.SetConnection(&connection);
    t.SetTableName(WideString(table));
    t.Open();
    t.First();
    t.MoveBy(row);
    t.Edit();
    try {
        set(t);
        t.Post();
    } catch (const Exception& e) {
        t.Cancel();
        return e.Message();
    }
    return {};
}

// A post of `values` (column -> text).
QString post(const QString& path, const QString& table, int row,
             const QList<std::pair<QString, QString>>& values) {
    return postSetting(path, table, row, [&](TADOTable& t) {
        for (const auto& [column, text] : values)
            t.FieldByName(column)->SetAsString(text);
    });
}

// The same for one value of any kind (bytes for an OLE Object, NULL).
QString postValue(const QString& path, const QString& table, int row, const QString& column,
                  const QVariant& value) {
    return postSetting(path, table, row,
                       [&](TADOTable& t) { t.FieldByName(column)->SetValue(value); });
}

QString raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(nothing raised)");
}

} // namespace

class TestJetWrite : public QObject {
    Q_OBJECT
    TApplication app_;
    QTemporaryDir dir_;
    int copies_ = 0;

    // A fresh copy of a fixture (a generated file by name, or a corpus file
    // by its path), writable.
    QString copy(const QString& source) {
        const QString from = source.contains(u'/') ? source : dataDir() + u'/' + source;
        const QString to =
            dir_.filePath(QStringLiteral("%1-%2").arg(++copies_).arg(QFileInfo(from).fileName()));
        if (!QFile::copy(from, to))
            return {};
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        qInfo("written file: %s", qPrintable(to));
        return to;
    }

  public:
    TestJetWrite() {
        QLocale::setDefault(QLocale::c());
        app_.Initialize();
    }

  private slots:
    void init() { Ui::Failures().clear(); }
    void cleanup() { QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; "))); }

    // One or more posts to one cell through a table, as the form code does;
    // the last value typed is what both readers must find, and nothing else
    // may have changed.
    void postsChangeOnlyTheirCell_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("typed"); // posted in turn; "" is NULL
        QTest::addColumn<QString>("read");      // as our reader reads it at the end
        QTest::addColumn<QString>("exported");  // as mdb-export prints it
        const QString v2000 = corpusDir() + "/data_V2000_test.mdb";
        const QString v1997 = corpusDir() + "/data_V1997_test.mdb";
        const QString v2010 = corpusDir() + "/data_V2010_test.accdb";
        QTest::newRow("Jet4 currency")
            << "testdb.mdb"
            << "test1" << 1 << "Price" << QStringList{"-12.5"} << "-12.5000"
            << "-12.5000";
        QTest::newRow("Jet4 date") << "testdb.mdb"
                                   << "test1" << 0 << "Added" << QStringList{"2024-02-29 13:45:10"}
                                   << "2024-02-29 13:45:10"
                                   << "\"2024-02-29 13:45:10\"";
        QTest::newRow("Jet4 Yes/No off") << "testdb.mdb"
                                         << "test1" << 0 << "Active" << QStringList{"False"} << "0"
                                         << "0";
        QTest::newRow("Jet4 Yes/No on") << "testdb.mdb"
                                        << "test1" << 1 << "Active" << QStringList{"True"} << "1"
                                        << "1";
        QTest::newRow("Jet4 NULL set") << "testdb.mdb"
                                       << "test1" << 2 << "Price" << QStringList{""} << "~"
                                       << "<NULL>";
        QTest::newRow("Jet4 NULL set and cleared")
            << "testdb.mdb"
            << "test1" << 3 << "Added" << QStringList{"", "1999-12-31 23:59:59"}
            << "1999-12-31 23:59:59"
            << "\"1999-12-31 23:59:59\"";
        QTest::newRow("Jet4 text grows")
            << "testdb.mdb"
            << "test1" << 1 << "Name" << QStringList{"Jürgen Groß von und zu Ostfriesland"}
            << "Jürgen Groß von und zu Ostfriesland"
            << "\"Jürgen Groß von und zu Ostfriesland\"";
        QTest::newRow("Jet4 text shrinks") << "testdb.mdb"
                                           << "test1" << 0 << "Name" << QStringList{"A"} << "A"
                                           << "\"A\"";
        QTest::newRow("Jet4 text NULL, then back")
            << "testdb.mdb"
            << "test1" << 4 << "Name" << QStringList{"", "東京"} << "東京"
            << "\"東京\"";
        QTest::newRow("Jet4 text of the last row")
            << "testdb.mdb"
            << "test1" << 4 << "Name" << QStringList{"Z"} << "Z"
            << "\"Z\"";
        QTest::newRow("Jet4 byte") << "types.mdb"
                                   << "types" << 0 << "ByteCol" << QStringList{"200"} << "200"
                                   << "200";
        QTest::newRow("Jet4 integer") << "types.mdb"
                                      << "types" << 0 << "IntCol" << QStringList{"12"} << "12"
                                      << "12";
        QTest::newRow("Jet4 long") << "types.mdb"
                                   << "types" << 0 << "LongCol" << QStringList{"-7"} << "-7"
                                   << "-7";
        QTest::newRow("Jet4 single") << "types.mdb"
                                     << "types" << 0 << "SingleCol" << QStringList{"0.5"} << "0.5"
                                     << "0.5";
        QTest::newRow("Jet4 double")
            << "types.mdb"
            << "types" << 0 << "DoubleCol" << QStringList{"-2.25"} << "-2.25"
            << "-2.25";
        QTest::newRow("Jet4 decimal")
            << "types.mdb"
            << "types" << 0 << "Ratio" << QStringList{"-1234.5"} << "-1234.500000"
            << "-1234.500000";
        QTest::newRow("ACE currency")
            << "ace.accdb"
            << "test1" << 4 << "Price" << QStringList{"922337203685477.5807"}
            << "922337203685477.5807"
            << "922337203685477.5807";
        QTest::newRow("ACE text") << "ace.accdb"
                                  << "test1" << 2 << "Name" << QStringList{"Ó"} << "Ó"
                                  << "\"Ó\"";
        QTest::newRow("Jet3 currency") << "jet3.mdb"
                                       << "test1" << 1 << "Price" << QStringList{"3"} << "3.0000"
                                       << "3.0000";
        QTest::newRow("Jet3 Yes/No") << "jet3.mdb"
                                     << "test1" << 0 << "Active" << QStringList{"False"} << "0"
                                     << "0";
        QTest::newRow("Access 2000 long")
            << v2000 << "Table1" << 0 << "E" << QStringList{"42"} << "42"
            << "42";
        QTest::newRow("Access 2000 double")
            << v2000 << "Table1" << 1 << "F" << QStringList{"1.5"} << "1.5"
            << "1.5";
        QTest::newRow("Access 97 integer")
            << v1997 << "Table1" << 0 << "D" << QStringList{"-5"} << "-5"
            << "-5";
        QTest::newRow("Access 2010 date")
            << v2010 << "Table1" << 0 << "G" << QStringList{"2001-02-03 04:05:06"}
            << "2001-02-03 04:05:06"
            << "\"2001-02-03 04:05:06\"";
        QTest::newRow("ACE Large Number")
            << "added.accdb"
            << "large" << 1 << "Big" << QStringList{"-9000000000000"} << "-9000000000000"
            << "";
    }
    void postsChangeOnlyTheirCell() {
        QFETCH(QString, source);
        QFETCH(QString, table);
        QFETCH(int, row);
        QFETCH(QString, column);
        QFETCH(QStringList, typed);
        QFETCH(QString, read);
        QFETCH(QString, exported);
        if (source.contains(u'/') && !QFile::exists(source))
            QSKIP(qPrintable(source + " is absent (the shared corpus of Access files)"));
        const QString path = copy(source);
        const Dump oursBefore = ours(path), theirsBefore = theirs(path);
        int columnIndex = -1;
        {
            TADOConnection connection(nullptr);
            TADOTable t(nullptr);
            connection.SetLoginPrompt(false);
            connection.SetConnectionString(connectionString(path));
            t.SetConnection(&connection);
            t.SetTableName(WideString(table));
            t.Open();
            QVERIFY(t.CanModify());
            TField* field = t.FieldByName(column);
            QVERIFY2(field, qPrintable(column));
            QVERIFY2(!field->ReadOnly(), qPrintable(field->ReadOnlyMessage()));
            columnIndex = field->Index();
            for (const QString& text : typed) {
                t.First();
                t.MoveBy(row);
                t.Edit();
                field->SetAsString(text);
                t.Post();
            }
            t.First();
            t.MoveBy(row);
            QCOMPARE(field->IsNull()               ? QString("~")
                     : field->AsString().isEmpty() ? ""
                                                   : "x",
                     read == "~" ? QString("~") : QString("x"));
        }
        QVERIFY(!QFile::exists(QString::fromStdString(
            jet::MdbWriter::journalPath(QFile::encodeName(path).toStdString()))));
        const QList<Edit> edits{{table, row, columnIndex}};
        QCOMPARE(differences(oursBefore, ours(path), edits), QStringList{read});
        // mdb-export prints no Large Number.
        const QStringList theirsEdited = differences(theirsBefore, theirs(path), edits);
        if (!exported.isEmpty())
            QCOMPARE(theirsEdited, QStringList{exported});
        else
            QVERIFY2(theirsEdited.size() == 1 && !theirsEdited.front().startsWith("PROBLEMS"),
                     qPrintable(theirsEdited.join(';')));
    }

    // A text grown to fill its page's free space exactly stays; one byte more
    // and the row moves to another page of the table with room, its slot
    // left pointing there.
    void aRowGrownPastItsPageMoves_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("over"); // bytes past the page's free space
        QTest::addColumn<QString>("where");
        for (const char* source : {"packed.mdb", "packed.accdb"}) {
            QTest::addRow("%s exactly full", source) << source << 0 << "home";
            QTest::addRow("%s one byte over", source) << source << 1 << "table page";
        }
    }
    void aRowGrownPastItsPageMoves() {
        QFETCH(QString, source);
        QFETCH(int, over);
        QFETCH(QString, where);
        const QString path = copy(source);
        const Dump oursBefore = ours(path), theirsBefore = byFirstCell(theirs(path));
        const jetcheck::Report start = jetcheck::checkFile(QFile::encodeName(path).toStdString());
        QVERIFY(start.errors.empty());
        std::uint32_t home = 0;
        {
            jet::MdbFile file(QFile::encodeName(path).toStdString());
            home = file.table("packed")->place(1).page;
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        f.seek(qint64(home) * 4096);
        const QByteArray page = f.read(4096);
        f.close();
        const int free = jet::get16(reinterpret_cast<const unsigned char*>(page.data()) + 2);
        // Row 1 holds A "abc" (5 bytes stored) and B "abcd" (6); a text is
        // written as two bytes a character, so the one whose parity matches
        // grows by exactly the bytes wanted.
        const int grow = free + over;
        const bool inB = grow % 2 == 0;
        const int chars = (grow + (inB ? 6 : 5)) / 2;
        QVERIFY(chars <= 255);
        const QString text(chars, u'x');
        QCOMPARE(post(path, "packed", 1, {{inB ? "B" : "A", text}}), QString());
        QSet<std::uint32_t> tablePages;
        for (const jetcheck::Table& t : start.tables)
            if (t.name == "packed")
                tablePages = QSet<std::uint32_t>(t.pages.begin(), t.pages.end());
        QCOMPARE(whereIs(path, "packed", 1, tablePages, {}, start.pages), where);
        QCOMPARE(soundness(path), QStringList());
        const QList<Edit> edits{{"packed", 1, inB ? 2 : 1}};
        QCOMPARE(differences(oursBefore, ours(path), edits), QStringList{text});
        QCOMPARE(differences(theirsBefore, byFirstCell(theirs(path)), edits),
                 QStringList{'"' + text + '"'});
    }

    // Rows grown one after another: onto a page of the table with room,
    // then a page of the file's free ones, then pages added at the end; a
    // moved row growing on its new page, and moving again when that page is
    // full (its first slot then names the new place, the old one deleted).
    // After every post the file is sound and differs from the original in
    // the cells posted only.
    void rowsMoveToPagesWithRoom_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("steps"); // "row:A chars:B chars:where"
        const QStringList common = {"0:255:255:table page", "1:255:255:table page"};
        QTest::newRow("a free page, then new ones")
            << "packed.mdb" << common + QStringList{"2:255:255:free page", "3:255:255:free page",
                                                    "4:255:255:free page", "5:255:255:new page",
                                                    "6:255:0:free page",   "6:255:10:free page",
                                                    "6:255:255:new page"};
        QTest::newRow("new pages only")
            << "packed.accdb" << common + QStringList{"2:255:255:new page", "3:255:255:new page",
                                                      "4:255:255:new page", "5:255:255:new page",
                                                      "6:255:0:table page", "6:255:10:table page",
                                                      "6:255:255:new page"};
    }
    void rowsMoveToPagesWithRoom() {
        QFETCH(QString, source);
        QFETCH(QStringList, steps);
        const QString path = copy(source);
        const Dump oursBefore = ours(path), theirsBefore = byFirstCell(theirs(path));
        const jetcheck::Report start = jetcheck::checkFile(QFile::encodeName(path).toStdString());
        QVERIFY(start.errors.empty());
        QSet<std::uint32_t> tablePages;
        for (const jetcheck::Table& t : start.tables)
            if (t.name == "packed")
                tablePages = QSet<std::uint32_t>(t.pages.begin(), t.pages.end());
        // The zeroed pages the generator left free.
        QSet<std::uint32_t> freePages;
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        for (std::uint32_t p = 3; p < start.pages; ++p) {
            f.seek(qint64(p) * 4096);
            if (f.read(4096) == QByteArray(4096, '\0'))
                freePages << p;
        }
        f.close();
        QCOMPARE(freePages.size(), source.endsWith(".mdb") ? 1 : 0);
        QMap<int, QString> last; // row -> its texts
        QList<Edit> edits;
        QStringList expected;
        std::uint32_t previous = 0;
        for (const QString& step : steps) {
            const QStringList part = step.split(u':');
            const int row = part[0].toInt();
            const QString a(part[1].toInt(), QChar(char16_t(u'a' + row))), b(part[2].toInt(), u'b');
            QCOMPARE(post(path, "packed", row, {{"A", a}, {"B", b}}), QString());
            QCOMPARE(
                whereIs(path, "packed", std::uint64_t(row), tablePages, freePages, start.pages),
                part[3]);
            QVERIFY2(soundness(path).isEmpty(),
                     qPrintable(step + ": " + soundness(path).join("; ")));
            jet::MdbFile file(QFile::encodeName(path).toStdString());
            const std::uint32_t now = file.table("packed")->place(std::uint64_t(row)).page;
            // A row that moves again leaves the page it was on.
            if (row == 6 && part[2] == "255")
                QVERIFY(now != previous);
            previous = now;
            last[row] = a + u'|' + b;
        }
        for (auto it = last.begin(); it != last.end(); ++it) {
            edits << Edit{"packed", it.key(), 1} << Edit{"packed", it.key(), 2};
            expected << it.value().section(u'|', 0, 0) << it.value().section(u'|', 1, 1);
        }
        QCOMPARE(differences(oursBefore, ours(path), edits), expected);
        QStringList quoted;
        for (const QString& e : expected)
            quoted << (e.isEmpty() ? QString() : '"' + e + '"');
        QCOMPARE(differences(theirsBefore, byFirstCell(theirs(path)), edits), quoted);
    }

    // A memo grown and shrunk across the ways it is stored (in the row up to
    // 200 bytes, a character being two; on one long-value row up to the 4076
    // bytes such a row holds; chained beyond, 4072 bytes a piece), set NULL
    // and empty. After every post the old value's rows are gone (no row left
    // that no value uses, beyond those the file had), the file is sound, the
    // three readers agree, and only the cell posted differs.
    void longValuesCrossTheirThresholds_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("column");
        // "characters:storage", "null:none"; then ":+N" for the pages the
        // post adds to the file.
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("Jet4") << "testdb.mdb"
                              << "test1" << 0 << "Notes"
                              << QStringList{
                                     "100:inline",      "101:one row",     "2038:one row",
                                     "2039:chain of 2", "5000:chain of 3", "50:inline",
                                     "null:none",       "3000:chain of 2", "0:inline",
                                     "2038:one row",    "4072:chain of 2", "4073:chain of 3",
                                     "1:inline"};
        // The file's free page taken first, then pages added; pages a value
        // shrunk into its row left empty go back to the free ones.
        QTest::newRow("Jet4 free page") << "notes.mdb"
                                        << "notes" << 2 << "N"
                                        << QStringList{"2038:one row:+0", "4073:chain of 3:+2",
                                                       "5:inline:+0", "6000:chain of 3:+0"};
        QTest::newRow("Jet4 OLE Object")
            << "types.mdb"
            << "types" << 0 << "Picture"
            << QStringList{"200:inline",      "201:one row",     "4076:one row",
                           "4077:chain of 2", "null:none",       "9000:chain of 3",
                           "3:inline",        "8144:chain of 2", "8145:chain of 3"};
        QTest::newRow("ACE") << "ace.accdb"
                             << "test1" << 3 << "Notes"
                             << QStringList{"3000:chain of 2", "2000:one row", "20:inline",
                                            "null:none", "101:one row"};
        QTest::newRow("Access 2016 Long Text")
            << corpusDir() + "/data_V2016_longtext.accdb"
            << "Table1" << 0 << "LongText"
            << QStringList{"10:inline", "2039:chain of 2", "101:one row", "5000:chain of 3",
                           "null:none"};
    }
    void longValuesCrossTheirThresholds() {
        QFETCH(QString, source);
        QFETCH(QString, table);
        QFETCH(int, row);
        QFETCH(QString, column);
        QFETCH(QStringList, steps);
        if (source.contains(u'/') && !QFile::exists(source))
            QSKIP(qPrintable(source + " is absent (the shared corpus of Access files)"));
        const QString path = copy(source);
        const std::string file = QFile::encodeName(path).toStdString();
        const Dump oursBefore = ours(path), theirsBefore = theirs(path);
        const jetcheck::Report start = jetcheck::checkFile(file);
        QVERIFY(start.errors.empty());
        int columnIndex = -1;
        {
            jet::MdbFile reader(file);
            const std::unique_ptr<jet::MdbTable> t = reader.table(table.toStdString());
            const auto& columns = t->columns();
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (QString::fromStdString(columns[i].name) == column)
                    columnIndex = int(i);
        }
        QVERIFY(columnIndex >= 0);
        const bool ole = column == "Picture";
        const QString pattern = QStringLiteral("Grüße, 日本語 and Привет; ");
        for (const QString& step : steps) {
            const QString count = step.section(u':', 0, 0);
            const qint64 size = QFileInfo(path).size();
            // Memo: that many characters, two bytes each; OLE: that many
            // bytes, from FF FE 00 on.
            QString text;
            QByteArray bytes;
            for (int i = 0; i < count.toInt(); ++i) {
                text += pattern[i % pattern.size()];
                bytes += char(0xff - i * 3);
            }
            if (ole)
                text = QString::fromLatin1(bytes.toHex());
            // Typed text cannot say NULL: an empty string posted is NULL.
            const bool null = count == "null";
            QString failed;
            if (ole && (null || !bytes.isEmpty())) {
                failed = postValue(path, table, row, column, null ? QVariant() : QVariant(bytes));
            } else if (null || !text.isEmpty()) {
                failed = post(path, table, row, {{column, null ? QString() : text}});
            } else {
                // Empty, not NULL: straight to the writer.
                jet::MdbFile reader(file);
                jet::MdbWriter writer(reader);
                auto t = reader.table(table.toStdString());
                jet::Value empty;
                empty.kind = ole ? jet::Value::Kind::Bytes : jet::Value::Kind::Text;
                try {
                    writer.update(*t, std::uint64_t(row), {{std::size_t(columnIndex), empty}},
                                  [](const jet::Row&) {});
                } catch (const jet::MdbError& e) {
                    failed = QString::fromStdString(e.what());
                }
            }
            QVERIFY2(failed.isEmpty(), qPrintable(step + ": " + failed));
            QVERIFY(!QFile::exists(path + "-journal"));
            const QStringList problems = soundness(path);
            QVERIFY2(problems.isEmpty(), qPrintable(step + ": " + problems.join("; ")));
            const jetcheck::Report now = jetcheck::checkFile(file);
            QCOMPARE(now.unusedLongRows, start.unusedLongRows);
            QCOMPARE(storage(path, now, table.toStdString(), std::uint64_t(row), columnIndex,
                             ole ? bytes.size() : 2 * text.size()),
                     step.section(u':', 1, 1));
            if (!step.section(u':', 2).isEmpty())
                QCOMPARE("+" + QString::number((QFileInfo(path).size() - size) / 4096),
                         step.section(u':', 2));
            const QList<Edit> edits{{table, row, columnIndex}};
            QCOMPARE(differences(oursBefore, ours(path), edits),
                     QStringList{null ? QString("~") : text});
            // mdb-export prints an empty memo as NULL, the fixture's own too.
            QCOMPARE(differences(theirsBefore, theirs(path), edits),
                     QStringList{null || text.isEmpty() ? QString("<NULL>")
                                 : ole                  ? '"' + text.toUpper() + '"'
                                                        : '"' + text + '"'});
        }
    }

    // Two memos of a row posted together share a long-value page; the upper
    // one's row deleted, the other moves up over its space and still reads.
    void aLongValueReleasedBesideAnotherKeepsIt() {
        const QString path = copy("types.mdb");
        const std::string file = QFile::encodeName(path).toStdString();
        const Dump oursBefore = ours(path), theirsBefore = theirs(path);
        int shortAt = -1, emptyAt = -1;
        {
            jet::MdbFile reader(file);
            const std::unique_ptr<jet::MdbTable> t = reader.table("types");
            for (std::size_t i = 0; i < t->columns().size(); ++i) {
                if (t->columns()[i].name == "MemoShort")
                    shortAt = int(i);
                if (t->columns()[i].name == "MemoEmpty")
                    emptyAt = int(i);
            }
        }
        QVERIFY(shortAt >= 0 && emptyAt >= 0);
        const QString a(300, QChar(0x3042)), b(400, QChar(0x0436));
        QCOMPARE(post(path, "types", 0, {{"MemoShort", a}, {"MemoEmpty", b}}), QString());
        QCOMPARE(soundness(path), QStringList());
        jetcheck::Report now = jetcheck::checkFile(file);
        QCOMPARE(storage(path, now, "types", 0, shortAt, 600), QString("one row"));
        QCOMPARE(storage(path, now, "types", 0, emptyAt, 800), QString("one row"));
        const qint64 size = QFileInfo(path).size();
        QCOMPARE(post(path, "types", 0, {{"MemoShort", QString()}}), QString());
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(soundness(path), QStringList());
        now = jetcheck::checkFile(file);
        QCOMPARE(now.unusedLongRows, 0u);
        QCOMPARE(storage(path, now, "types", 0, emptyAt, 800), QString("one row"));
        const QList<Edit> edits{{"types", 0, shortAt}, {"types", 0, emptyAt}};
        QStringList expected{"~", b};
        if (emptyAt < shortAt)
            std::swap(expected[0], expected[1]);
        QCOMPARE(differences(oursBefore, ours(path), edits), expected);
        QStringList exported{"<NULL>", '"' + b + '"'};
        if (emptyAt < shortAt)
            std::swap(exported[0], exported[1]);
        QCOMPARE(differences(theirsBefore, theirs(path), edits), exported);
    }

    // A memo that grows within what is kept in the row stays there while its
    // page has the room; a character more and it goes to a long-value row,
    // the row keeping its page rather than moving.
    void aMemoTooLongForItsPageLeavesTheRow_data() {
        QTest::addColumn<int>("over"); // characters past the page's free space
        QTest::addColumn<QString>("stored");
        QTest::newRow("fills the page") << 0 << "inline";
        QTest::newRow("one character over") << 1 << "one row";
    }
    void aMemoTooLongForItsPageLeavesTheRow() {
        QFETCH(int, over);
        QFETCH(QString, stored);
        const QString path = copy("notes.accdb");
        const std::string file = QFile::encodeName(path).toStdString();
        const Dump oursBefore = ours(path), theirsBefore = theirs(path);
        jet::MdbTable::Place home;
        {
            jet::MdbFile reader(file);
            home = reader.table("notes")->place(1);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        f.seek(qint64(home.page) * 4096);
        const QByteArray page = f.read(4096);
        f.close();
        const int free = jet::get16(reinterpret_cast<const unsigned char*>(page.data()) + 2);
        // 50 characters of two bytes each now, at most 100 kept in the row.
        const int chars = 50 + free / 2 + over;
        QVERIFY2(chars <= 100, qPrintable(QString::number(free)));
        const QString text(chars, QChar(0x65e5));
        QCOMPARE(post(path, "notes", 1, {{"N", text}}), QString());
        QCOMPARE(soundness(path), QStringList());
        const jetcheck::Report now = jetcheck::checkFile(file);
        QCOMPARE(storage(path, now, "notes", 1, 1), stored);
        {
            jet::MdbFile reader(file);
            const jet::MdbTable::Place place = reader.table("notes")->place(1);
            QCOMPARE(place.pointerPage, 0u);
            QCOMPARE(place.page, home.page);
        }
        const QList<Edit> edits{{"notes", 1, 1}};
        QCOMPARE(differences(oursBefore, ours(path), edits), QStringList{text});
        QCOMPARE(differences(theirsBefore, theirs(path), edits), QStringList{'"' + text + '"'});
    }

    // The grid: a value typed into a cell and Enter, then read back.
    void gridTypesIntoTheFile() {
        const QString path = copy("testdb.mdb");
        const Dump before = ours(path), beforeTheirs = theirs(path);
        {
            GridRig rig(path, "test1", "Jet");
            Ui::MessageRecorder recorder;
            rig.play("click:3,5 F2 CtrlA 'Nota_bene' Enter click:2,2 F2 CtrlA '77.25' Enter "
                     "click:0,1 F2 CtrlA 'Åsa' Enter Down");
            QVERIFY2(recorder.Seen().isEmpty(), qPrintable(recorder.Seen().value(0).text));
            QCOMPARE(rig.cell(2, 2), QString("77.2500"));
        }
        const QList<Edit> edits{{"test1", 2, 2}, {"test1", 0, 1}, {"test1", 3, 5}};
        QCOMPARE(differences(before, ours(path), edits),
                 QStringList({"Åsa", "77.2500", "Nota_bene"}));
        QCOMPARE(differences(beforeTheirs, theirs(path), edits),
                 QStringList({"\"Åsa\"", "77.2500", "\"Nota_bene\""}));
        QCOMPARE(soundness(path), QStringList());
    }

    // Refused up front, naming why, with the file's bytes unchanged.
    void refusalsNameTheirReason_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("setup"); // lock, protect, read, or nothing
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        const QString rows =
            "Cannot modify a read-only dataset. Rows of an Access table are only changed here, "
            "never added or deleted: that would need entries added to or removed from every "
            "index of the table, which this writer does not do.";
        QTest::newRow("Insert") << "testdb.mdb"
                                << "test1"
                                << ""
                                << "click:1,1 Insert" << rows;
        QTest::newRow("Ctrl+Delete") << "testdb.mdb"
                                     << "test1"
                                     << ""
                                     << "click:1,1 CtrlDelete" << rows;
        QTest::newRow("Down past the last") << "testdb.mdb"
                                            << "test1"
                                            << ""
                                            << "click:0,0 CtrlEnd Down" << rows;
        QTest::newRow("AutoNumber") << "testdb.mdb"
                                    << "test1"
                                    << ""
                                    << "click:1,0 F2"
                                    << "Cannot modify field \"ID\": it is an "
                                       "AutoNumber, which the engine fills in.";
        QTest::newRow("Jet3 memo") << "jet3.mdb"
                                   << "test1"
                                   << ""
                                   << "click:1,5 F2"
                                   << "Cannot modify field \"Notes\": its text "
                                      "would change length in a Jet 3 row, whose layout this "
                                      "writer does not rewrite.";
        QTest::newRow("Jet3 text") << "jet3.mdb"
                                   << "test1"
                                   << ""
                                   << "click:1,1 F2"
                                   << "Cannot modify field \"Name\": its text "
                                      "would change length in a Jet 3 row, whose layout this "
                                      "writer does not rewrite.";
        QTest::newRow("attachment") << "attach.accdb"
                                    << "gallery"
                                    << ""
                                    << "click:1,2 F2"
                                    << "Cannot modify field \"Files\": its items "
                                       "are kept in a hidden table, which this writer does not "
                                       "change.";
        QTest::newRow("lock file") << "testdb.mdb"
                                   << "test1"
                                   << "lock"
                                   << "click:1,1 F2"
                                   << "Cannot modify a read-only dataset. The original engine "
                                      "has the file open: its lock file \"%1\" exists, and how "
                                      "that engine locks a file is not public.";
        QTest::newRow("lock file, ACE") << "ace.accdb"
                                        << "test1"
                                        << "lock"
                                        << "click:1,1 F2"
                                        << "Cannot modify a read-only dataset. The original "
                                           "engine has the file open: its lock file \"%1\" "
                                           "exists, and how that engine locks a file is not "
                                           "public.";
        QTest::newRow("write-protected") << "testdb.mdb"
                                         << "test1"
                                         << "protect"
                                         << "click:1,1 F2"
                                         << "Cannot modify a read-only dataset. The file is "
                                            "write-protected.";
        QTest::newRow("encoded pages") << "encoded.mdb"
                                       << "test1"
                                       << ""
                                       << "click:1,1 F2"
                                       << "Cannot modify a read-only dataset. The file's pages "
                                          "are encrypted, which this writer does not do.";
        QTest::newRow("system table") << "testdb.mdb"
                                      << "MSysObjects"
                                      << ""
                                      << "click:1,1 F2"
                                      << "Cannot modify a read-only dataset. \"MSysObjects\" is "
                                         "a system table, which the engine keeps.";
        const QString v2000 = corpusDir() + "/data_V2000_test.mdb";
        QTest::newRow("primary key") << v2000 << "Table1"
                                     << ""
                                     << "click:0,0 F2"
                                     << "Cannot modify field \"A\": index "
                                        "\"PrimaryKey\" covers it, and changing it would mean "
                                        "rewriting the index's keys in the engine's own sort "
                                        "order, which this writer does not do.";
        QTest::newRow("index")
            << v2000 << "Table1"
            << ""
            << "click:0,1 F2"
            << "Cannot modify field \"B\": index \"B\" covers "
               "it, and changing it would mean rewriting the index's keys in the "
               "engine's own sort order, which this writer does not do.";
    }
    void refusalsNameTheirReason() {
        QFETCH(QString, source);
        QFETCH(QString, table);
        QFETCH(QString, setup);
        QFETCH(QString, script);
        QFETCH(QString, message);
        if (source.contains(u'/') && !QFile::exists(source))
            QSKIP(qPrintable(source + " is absent (the shared corpus of Access files)"));
        const QString path = copy(source);
        const QString lock = QFileInfo(path).path() + u'/' + QFileInfo(path).completeBaseName() +
                             (path.endsWith(".accdb") ? ".laccdb" : ".ldb");
        if (setup == "lock") {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly));
            message = message.arg(lock);
        }
        if (setup == "protect")
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray sum = sha256(path);
        {
            GridRig rig(path, table, "Jet");
            Ui::MessageRecorder recorder("Cancel");
            rig.play(script);
            QCOMPARE(recorder.Seen().size(), 1);
            QCOMPARE(recorder.Seen().first().text, message);
            QVERIFY(!rig.grid()->EditorMode());
            QCOMPARE(rig.table()->State(), dsBrowse);
        }
        QFile::remove(lock);
        QCOMPARE(sha256(path), sum);
    }

    // Another connection changed the row since this one read it: the post
    // is refused with the conflict message and the other's value stays.
    void aRowChangedSinceReadIsAConflict() {
        const QString path = copy("testdb.mdb");
        TADOConnection a(nullptr), b(nullptr);
        TADOTable ta(nullptr), tb(nullptr);
        for (auto [c, t] : {std::pair{&a, &ta}, {&b, &tb}}) {
            c->SetLoginPrompt(false);
            c->SetConnectionString(connectionString(path));
            t->SetConnection(c);
            t->SetTableName(WideString(QStringLiteral("test1")));
            t->Open();
            t->First();
            t->Next();
        }
        tb.Edit();
        tb.FieldByName("Price")->SetAsString("1");
        tb.Post();
        ta.Edit();
        ta.FieldByName("Price")->SetAsString("2");
        EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
        QString text;
        try {
            ta.Post();
        } catch (const EDatabaseError& e) {
            kind = e.ErrorKind();
            text = e.Message();
        }
        QCOMPARE(kind, EDatabaseError::Kind::Conflict);
        QCOMPARE(text, QString("Row cannot be located for updating. Some values may have been "
                               "changed since it was last read."));
        ta.Cancel();
        tb.Close();
        ta.Close();
        QCOMPARE(ours(path)["test1"][1][2], QString("1.0000"));
    }

    // The file changed under this connection (its size, or a page it wrote
    // since written by another): a conflict, whatever the row holds.
    void aFileChangedUnderItIsAConflict_data() {
        QTest::addColumn<bool>("grown");
        QTest::newRow("size") << true;
        QTest::newRow("a page it wrote") << false;
    }
    void aFileChangedUnderItIsAConflict() {
        QFETCH(bool, grown);
        const QString path = copy("testdb.mdb");
        TADOConnection a(nullptr), b(nullptr);
        TADOTable ta(nullptr), tb(nullptr);
        for (auto [c, t] : {std::pair{&a, &ta}, {&b, &tb}}) {
            c->SetLoginPrompt(false);
            c->SetConnectionString(connectionString(path));
            t->SetConnection(c);
            t->SetTableName(WideString(QStringLiteral("test1")));
            t->Open();
        }
        ta.Edit();
        ta.FieldByName("Price")->SetAsString("1");
        ta.Post();
        if (grown) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(4096, '\0'));
        } else {
            tb.Next();
            tb.Edit();
            tb.FieldByName("Price")->SetAsString("2");
            tb.Post();
        }
        const QByteArray sum = sha256(path);
        ta.Edit();
        ta.FieldByName("Price")->SetAsString("3");
        EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
        QString text;
        try {
            ta.Post();
        } catch (const EDatabaseError& e) {
            kind = e.ErrorKind();
            text = e.Message();
        }
        ta.Cancel();
        QCOMPARE(kind, EDatabaseError::Kind::Conflict);
        QVERIFY2(text.endsWith("was changed by another program since it was opened; open it again"),
                 qPrintable(text));
        QCOMPARE(sha256(path), sum);
    }

    // A post while another process holds the file's lock says so at once.
    void aLockedFileSaysItIsBusy() {
        const QString path = copy("testdb.mdb");
        const QByteArray sum = sha256(path);
        TADOConnection c(nullptr);
        TADOTable t(nullptr);
        c.SetLoginPrompt(false);
        c.SetConnectionString(connectionString(path));
        t.SetConnection(&c);
        t.SetTableName(WideString(QStringLiteral("test1")));
        t.Open();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        t.Edit();
        t.FieldByName("Price")->SetAsString("5");
        EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
        try {
            t.Post();
        } catch (const EDatabaseError& e) {
            kind = e.ErrorKind();
            QVERIFY2(e.Message().contains("is being written by another connection or program"),
                     qPrintable(e.Message()));
        }
        QCOMPARE(kind, EDatabaseError::Kind::Locked);
        ::close(fd);
        QCOMPARE(sha256(path), sum);
        // Released, the same post goes through.
        t.Post();
        QCOMPARE(t.FieldByName("Price")->AsString(), QString("5.0000"));
    }

    // A bad value is refused by name and changes nothing.
    void valuesOutOfRangeAreRefused_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("byte")
            << "ByteCol"
            << "256"
            << "Value for field \"ByteCol\" is out of range for a Byte (0 to 255).";
        QTest::newRow("currency decimals") << "Price"
                                           << "1.00001"
                                           << "Value for field \"Price\" has more than the four "
                                              "decimals a Currency keeps.";
        QTest::newRow("text too long") << "Latin" << QString(51, u'x')
                                       << "Value for field \"Latin\" is longer than the 50 "
                                          "characters it holds.";
    }
    void valuesOutOfRangeAreRefused() {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        const QString path = copy("types.mdb");
        const QByteArray sum = sha256(path);
        TADOConnection c(nullptr);
        TADOTable t(nullptr);
        c.SetLoginPrompt(false);
        c.SetConnectionString(connectionString(path));
        t.SetConnection(&c);
        t.SetTableName(WideString(QStringLiteral("types")));
        t.Open();
        TField* field = t.FieldByName(column);
        QVERIFY(field);
        QVERIFY2(!field->ReadOnly(), qPrintable(field->ReadOnlyMessage()));
        t.Edit();
        field->SetAsString(typed);
        const QString said = raised([&] { t.Post(); });
        t.Cancel();
        QCOMPARE(said, message);
        QCOMPARE(sha256(path), sum);
    }

    // A post killed at each of its stages (SIGKILL, in a child process): the
    // next open rolls a journal back, and the file is exactly as before, or
    // after once the journal was gone.
    void aPostKilledAtAnyStageLeavesBeforeOrAfter_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("torn"); // the journal cut short, as a kill while writing it
        QTest::addColumn<bool>("after");
        // packed.accdb: a post that moves a row onto a page added at the end;
        // "memo chain": a memo chained over two pages rewritten as a chain of
        // three, its pieces released, one page reused and one added.
        for (const char* source :
             {"testdb.mdb", "ace.accdb", "jet3.mdb", "packed.accdb", "memo chain"})
            for (auto [stage, after] : {std::pair{jet::PostStage::JournalWritten, false},
                                        {jet::PostStage::JournalSynced, false},
                                        {jet::PostStage::PagesWritten, false},
                                        {jet::PostStage::FileSynced, false},
                                        {jet::PostStage::JournalRemoved, true}}) {
                QTest::addRow("%s %s", source, jet::stageName(stage))
                    << source << int(stage) << false << after;
            }
        QTest::newRow("torn journal")
            << "testdb.mdb" << int(jet::PostStage::JournalWritten) << true << false;
    }
    void aPostKilledAtAnyStageLeavesBeforeOrAfter() {
        QFETCH(QString, source);
        QFETCH(int, stage);
        QFETCH(bool, torn);
        QFETCH(bool, after);
        const bool memo = source == "memo chain";
        if (memo)
            source = "testdb.mdb";
        const QString path = copy(source);
        const std::string file = QFile::encodeName(path).toStdString();
        // What the post makes when nothing stops it, on a copy.
        const QString reference = copy(source);
        const bool packed = source.startsWith("packed");
        if (memo)
            for (const QString& at : {path, reference})
                QCOMPARE(post(at, "test1", 1, {{"Notes", QString(3000, u'n')}}), QString());
        // Two rows grown first fill the table's page with room.
        if (packed)
            for (const QString& at : {path, reference})
                for (int row : {0, 1})
                    QCOMPARE(post(at, "packed", row,
                                  {{"A", QString(255, u'a')}, {"B", QString(255, u'b')}}),
                             QString());
        const QByteArray before = sha256(path);
        const Dump oursBefore = ours(path);
        auto post = [packed, memo](const std::string& at,
                                   std::function<void(jet::PostStage)> hook) {
            jet::MdbFile reader(at);
            jet::MdbWriter writer(reader);
            writer.setStageHook(std::move(hook));
            auto table = reader.table(packed ? "packed" : "test1");
            jet::Value value;
            value.kind = jet::Value::Kind::Text;
            value.text = packed ? std::string(255, 'x')
                         : memo ? std::string(5000, 'm')
                                : "4242.4242";
            if (memo)
                writer.update(*table, 1, {{5, value}}, [](const jet::Row&) {});
            else if (packed)
                writer.update(*table, 2, {{1, value}, {2, value}}, [](const jet::Row&) {});
            else
                writer.update(*table, 1, {{2, value}}, [](const jet::Row&) {});
        };
        post(QFile::encodeName(reference).toStdString(), nullptr);
        const QByteArray finished = sha256(reference);
        QVERIFY(finished != before);
        if (packed || memo)
            QCOMPARE(QFileInfo(reference).size(), QFileInfo(path).size() + 4096);
        QCOMPARE(soundness(reference), QStringList());

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                post(file, [stage](jet::PostStage s) {
                    if (int(s) == stage)
                        ::kill(::getpid(), SIGKILL);
                });
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QString journal = path + "-journal";
        QCOMPARE(QFile::exists(journal), !after);
        if (torn) {
            QFile j(journal);
            QVERIFY(j.open(QIODevice::ReadWrite));
            QVERIFY(j.resize(j.size() - 100));
        }
        Data::JetProvider provider;
        Data::ConnectionSettings settings;
        settings.dataSource = path;
        provider.Open(settings);
        const QString notice = provider.Notice();
        provider.Close();
        QVERIFY(!QFile::exists(journal));
        if (after) {
            QVERIFY(notice.isEmpty());
            QCOMPARE(sha256(path), finished);
        } else {
            QVERIFY2(notice.contains(torn ? "the journal was discarded" : "rolled back"),
                     qPrintable(notice));
            QCOMPARE(sha256(path), before);
            QCOMPARE(ours(path), oursBefore);
        }
    }
};

QTEST_MAIN(TestJetWrite)
#include "tst_jet_write.moc"
