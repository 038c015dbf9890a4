// SPDX-License-Identifier: MIT
// Creates the demo database the application opens: table test1 in the file
// behind D:\testdb.mdb (or the path given), found the way ADOConnect finds
// it. An existing file is never touched.
#include "ADOConnect.h"
#include "DrivePath.h"
#include "Exception.h"
#include "FileCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Row {
    const char* name;
    const char* city; // null: NULL
    std::optional<double> amount;
    std::optional<int> quantity;
    const char* joined; // YYYY-MM-DD, null: NULL
};

// Varied on purpose: scripts other than Latin, right-to-left text, quotes,
// NULLs, negative and fractional numbers, dates far apart.
const Row rows[] = {
    {"Alice Martin", "Lyon", 1520.50, 3, "2021-03-14"},
    {"Bob O'Brien", "Dublin", 89.99, 1, "2020-11-02"},
    {"Анна Петрова", "Москва", 3400.00, 12, "2019-07-30"},
    {"Γιώργος Παπαδόπουλος", "Αθήνα", 0.0, 0, "2022-01-01"},
    {"山田太郎", "東京", 125000.0, 40, "2018-04-01"},
    {"김민준", "서울", 77.7, 7, "2023-05-05"},
    {"李小龙", "香港", -250.25, 2, "1973-07-20"},
    {"فاطمة الزهراء", "القاهرة", 640.0, 5, "2020-02-29"},
    {"יעל כהן", "תל אביב", 310.10, 9, "2021-09-16"},
    {"अर्जुन शर्मा", "मुंबई", 999.0, 11, "2017-12-31"},
    {"Zoë Ångström", "Malmö", 42.42, 42, "2024-02-29"},
    {"François Lefèvre", "Montréal", 15.0, std::nullopt, "2016-06-06"},
    {"Søren Kierkegaard", "København", std::nullopt, 4, "1813-05-05"},
    {"José Núñez", nullptr, 2100.75, 8, "2015-10-10"},
    {"Người Việt", "Hà Nội", 58.0, 3, nullptr},
    {"สมชาย ใจดี", "กรุงเทพฯ", 1200.0, 6, "2022-08-12"},
    {"Mehmet Yılmaz", "İstanbul", 330.3, 10, "2019-03-08"},
    {"Łukasz Wiśniewski", "Łódź", 710.0, 14, "2020-12-24"},
    {"Ólafur Þórsson", "Reykjavík", 88.0, 1, "2023-06-17"},
    {"\"Quoted\" Name", "Berlin", 1.0, 1, "2000-01-01"},
    {"Semi;colon", "Paris", 2.5, 2, "1999-12-31"},
    {"Eve Adams", "London", 19.95, 19, "2038-01-19"},
    {"Mallory Jones", "Leeds", -0.01, -3, "1970-01-01"},
    {"Trent Walker", "York", 1e9, 1000000, "2012-02-29"},
    {"Peggy Sue", nullptr, std::nullopt, std::nullopt, nullptr},
    {"Victor Hugo", "Besançon", 1802.0, 26, "1802-02-26"},
    {"Walter White", "Albuquerque", 80000.0, 99, "2008-01-20"},
    {"Ærøskøbing Ferry", "Ærø", 12.0, 30, "2011-11-11"},
    {"Nguyễn Thị Mai", "Đà Nẵng", 450.0, 5, "2021-04-30"},
    {"Ελένη", "Θεσσαλονίκη", 67.5, 2, "2014-08-15"},
    {"Дмитрий", "Київ", 3.14159, 3, "2010-05-09"},
    {"Ayşe", "Ankara", 1000.0, 10, "2009-10-29"},
    {"中村 さくら", "大阪", 5600.0, 56, "2024-04-01"},
    {"Émilie du Châtelet", "Cirey", 1706.12, 17, "1706-12-17"},
    {"Dagný", "Akureyri", 0.5, 1, "2023-12-01"},
    {"Ω Omega 😀", "Λ", 100.0, 100, "2025-01-01"},
};

class Database {
  public:
    explicit Database(const QString& file) {
        const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db_,
                                       SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK)
            Fail(QStringLiteral("cannot open %1").arg(file));
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close(db_); }

    void Execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(QString::fromUtf8(sql));
    }

    void InsertRows() {
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "INSERT INTO test1 (name, city, amount, quantity, joined) "
                               "VALUES (?, ?, ?, ?, ?)",
                               -1, &insert, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("preparing the insert"));
        const auto text = [&](int index, const char* value) {
            return value ? sqlite3_bind_text(insert, index, value, -1, SQLITE_STATIC)
                         : sqlite3_bind_null(insert, index);
        };
        for (const Row& row : rows) {
            const bool bound = text(1, row.name) == SQLITE_OK && text(2, row.city) == SQLITE_OK &&
                               (row.amount ? sqlite3_bind_double(insert, 3, *row.amount)
                                           : sqlite3_bind_null(insert, 3)) == SQLITE_OK &&
                               (row.quantity ? sqlite3_bind_int(insert, 4, *row.quantity)
                                             : sqlite3_bind_null(insert, 4)) == SQLITE_OK &&
                               text(5, row.joined) == SQLITE_OK;
            if (!bound || sqlite3_step(insert) != SQLITE_DONE ||
                sqlite3_reset(insert) != SQLITE_OK) {
                const QString reason = QString::fromUtf8(sqlite3_errmsg(db_));
                sqlite3_finalize(insert);
                throw Exception(QStringLiteral("inserting \"%1\": %2")
                                    .arg(QString::fromUtf8(row.name), reason));
            }
        }
        sqlite3_finalize(insert);
    }

  private:
    [[noreturn]] void Fail(const QString& what) {
        throw Exception(QStringLiteral("%1: %2").arg(
            what, QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory")));
    }

    sqlite3* db_ = nullptr;
};

void Fill(const QString& file) {
    Database db(file);
    db.Execute("BEGIN");
    db.Execute("CREATE TABLE test1 ("
               "id INTEGER PRIMARY KEY, "
               "name TEXT NOT NULL, "
               "city TEXT, "
               "amount REAL, "
               "quantity INTEGER, "
               "joined TEXT)");
    db.InsertRows();
    db.Execute("COMMIT");
}

// Writes the database under a temporary name in the same folder and then
// links it into place, which fails rather than replace a file that
// appeared meanwhile. Returns false when one did.
bool Create(const QString& file) {
    const QFileInfo target(file);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw Exception(QStringLiteral("cannot create a file in %1: %2")
                            .arg(target.absolutePath(), temp.errorString()));
    temp.close();
    Fill(temp.fileName());

    // Temporary files are private; the database gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(QFile::encodeName(temp.fileName()).constData(), 0666 & ~mask) != 0)
        throw Exception(QStringLiteral("cannot set the mode of %1: %2")
                            .arg(temp.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
    if (::link(QFile::encodeName(temp.fileName()).constData(),
               QFile::encodeName(file).constData()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw Exception(QStringLiteral("cannot create %1: %2")
                        .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
}

void Print(FILE* stream, const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stream);
}

// Whether anything, even a link to nothing, has this name.
bool NameExists(const QString& file) {
    struct stat st;
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0;
}

int Run(const QByteArray& given) {
    const QString shown = QString::fromUtf8(given);
    const tolvane::Finding found = tolvane::Locate(given);
    if (found.code != TOLVANE_OK && found.code != TOLVANE_NOT_FOUND) {
        Print(stderr, QStringLiteral("tolvane-mkdemo: %1: %2").arg(shown, found.reason));
        return 1;
    }
    // A POSIX path is located without looking at the disk: whether it is
    // there is for the file check to say.
    if (found.code == TOLVANE_OK && NameExists(found.file)) {
        tolvane::CheckedFile checked;
        const tolvane::Finding check = tolvane::CheckFile(found, checked);
        Print(stdout,
              QStringLiteral("%1: kept %2, which exists already%3; nothing was written")
                  .arg(shown, found.file,
                       check.code == TOLVANE_OK ? QString()
                                                : QStringLiteral(" (%1)").arg(check.reason)));
        return 0;
    }

    const QString folder = QFileInfo(found.file).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("cannot create the folder %1").arg(folder));
        Print(stdout, QStringLiteral("%1: created the folder %2").arg(shown, folder));
    }
    if (!Create(found.file)) {
        Print(stdout, QStringLiteral("%1: kept %2, which appeared meanwhile; nothing was written")
                          .arg(shown, found.file));
        return 0;
    }
    Print(stdout, QStringLiteral("%1: created %2 with table test1 of %3 rows")
                      .arg(shown, found.file, QString::number(std::size(rows))));
    return 0;
}

void Usage(FILE* stream) {
    const QString drive = tolvane::DriveFolder(u'D');
    Print(stream,
          QStringLiteral(
              "Usage: tolvane-mkdemo [PATH]\n"
              "Creates the demo database (table test1) at PATH, by default D:\\testdb.mdb,\n"
              "found the way the connector library finds it. An existing file is left as\n"
              "it is.\n"
              "\n"
              "PATH is a drive path (D:\\name.db, either slash) or an absolute path.\n"
              "Drive D is the folder in TOLVANE_DRIVE_D when that is set, else\n"
              "$XDG_DATA_HOME/tolvane/drives/d (~/.local/share/tolvane/drives/d when\n"
              "XDG_DATA_HOME is unset); here and now that is %1.\n"
              "Other letters likewise: TOLVANE_DRIVE_E, .../drives/e, ...\n"
              "\n"
              "  -h, --help     display this help and exit\n"
              "      --version  output version information and exit\n"
              "\n"
              "Exit status: 0 when the database was created or a file was kept, 1 on\n"
              "failure, 2 for a wrong command line.")
              .arg(drive));
}

int BadUsage(const QString& problem) {
    Print(stderr, QStringLiteral("tolvane-mkdemo: %1\nTry 'tolvane-mkdemo --help' for more "
                                 "information.")
                      .arg(problem));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    // getopt names the program in its messages by argv[0]: as users call it.
    char name[] = "tolvane-mkdemo";
    argv[0] = name;
    for (int option; (option = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        switch (option) {
        case 'h':
            Usage(stdout);
            return 0;
        case 'V':
            Print(stdout, QStringLiteral("tolvane-mkdemo (tolvane) %1").arg(TOLVANE_VERSION));
            return 0;
        default: // getopt has said what is wrong
            Print(stderr, QStringLiteral("Try 'tolvane-mkdemo --help' for more information."));
            return 2;
        }
    }
    QList<QByteArray> paths;
    for (int i = optind; i < argc; ++i)
        paths.append(QByteArray(argv[i]));
    if (paths.size() > 1)
        return BadUsage(QStringLiteral("one PATH at most"));
    try {
        return Run(paths.isEmpty() ? QByteArray("D:\\testdb.mdb") : paths.first());
    } catch (const Exception& e) {
        Print(stderr, QStringLiteral("tolvane-mkdemo: %1").arg(e.Message()));
        return 1;
    }
}
