// SPDX-License-Identifier: MIT
// The data-aware grid against Qt's own QTableView on a QSqlTableModel, in one
// run, on the same fixture files:
//
//   - from opening the table to the first painted grid,
//   - from Ctrl+End to the last row painted,
//   - peak memory (VmHWM) at each of those points,
//   - 1,000 single-cell edits typed into the grid and posted, against the
//     same number of raw single-row UPDATEs through the SQLite C API.
//
// Every case runs in a child process of its own, so that peaks do not mix.
//
//   bench_grid [--rows 1000,10000000] [--repeat 3] [--qt-end-seconds 60]
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"
#include "BenchSupport.h"
#include "DBGrid.h"
#include "DataSource.h"
#include "Fixtures.h"
#include "Form.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>

using namespace Bench;

namespace {

constexpr int Edits = 1000;
constexpr int NoteColumn = 4;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

void type(QWidget* fallback, const QString& text) {
    for (QChar c : text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
        QTest::keyClick(target, c.toLatin1());
    }
}

void key(QWidget* fallback, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QTest::keyClick(target, k, modifiers);
}

// The notes of the rows the edit cases touch, as the fixture stores them.
void restoreNotes(const QString& path) {
    const QString name = QStringLiteral("restore");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        db.transaction();
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE items SET note = ? WHERE id = ?"));
        for (int id = 1; id <= Edits; ++id) {
            query.addBindValue(Fixtures::NoteOf(id));
            query.addBindValue(id);
            if (!query.exec())
                throw std::runtime_error(query.lastError().text().toStdString());
        }
        db.commit();
    }
    QSqlDatabase::removeDatabase(name);
}

QString editText(int i) {
    return QStringLiteral("e%1").arg(i);
}

// A shown window with a grid wired to the fixture's table, still closed.
GridWindow showGridWindow(const QString& path) {
    return ShowGridWindow(FileConnection(path), QString::fromLatin1(Fixtures::TableName));
}

// --- the cases, each in its own process ---------------------------------

void gridBrowse(const QString& path, long long rows) {
    TApplication app;
    app.Initialize();
    auto [form, connection, table, grid] = showGridWindow(path);
    if (!QTest::qWaitForWindowExposed(form->Widget()))
        throw std::runtime_error("window not exposed");
    Settle();
    QTableView* view = grid->View();
    view->setFocus();

    PaintWatch watch(view->viewport(), [view] { return view->model()->rowCount() > 0; });
    QElapsedTimer timer;
    timer.start();
    connection->Open();
    table->Open();
    UntilPainted(watch);
    const double firstPaint = timer.nsecsElapsed() / 1e6;
    const long long firstPeak = PeakKb();
    const QString lastId = QString::number(rows);
    watch.Rearm([view, lastId] {
        return view->currentIndex().isValid() &&
               view->model()->index(view->currentIndex().row(), 0).data().toString() == lastId;
    });
    timer.restart();
    key(view, Qt::Key_End, Qt::ControlModifier);
    UntilPainted(watch);
    const double end = timer.nsecsElapsed() / 1e6;
    const long long endPeak = PeakKb();
    out() << "first_paint_ms=" << firstPaint << " first_paint_kb=" << firstPeak << " end_ms=" << end
          << " end_kb=" << endPeak << "\n";
    delete form;
}

// Qt's view draws taller rows than the grid; with the grid's row height both
// paint the same number of rows, which is the comparison that means something.
void gridRowHeight(QTableView* view) {
    QHeaderView* rows = view->verticalHeader();
    const int height = QFontMetrics(view->font()).height() + 4;
    rows->setMinimumSectionSize(std::min(height, rows->minimumSectionSize()));
    rows->setDefaultSectionSize(height);
}

void qtBrowse(const QString& path, long long rows, bool withEnd, int endSeconds, bool defaultRows) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    QWidget window;
    window.resize(GridSize.width() + 40, GridSize.height() + 40);
    auto* view = new QTableView(&window);
    view->setGeometry(8, 8, GridSize.width(), GridSize.height());
    if (!defaultRows)
        gridRowHeight(view);
    QSqlTableModel model(nullptr, db);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        throw std::runtime_error("window not exposed");
    Settle();
    view->setFocus();

    PaintWatch watch(view->viewport(), [&model] { return model.rowCount() > 0; });
    QElapsedTimer timer;
    timer.start();
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    model.setTable(QString::fromLatin1(Fixtures::TableName));
    view->setModel(&model);
    if (!model.select())
        throw std::runtime_error(model.lastError().text().toStdString());
    UntilPainted(watch);
    const double firstPaint = timer.nsecsElapsed() / 1e6;
    const long long firstPeak = PeakKb();
    out() << "first_paint_ms=" << firstPaint << " first_paint_kb=" << firstPeak;
    if (withEnd) {
        // This Qt's view takes Ctrl+End to the last row it has fetched and
        // fetches one batch more; the last row of the table takes as many
        // presses as there are batches. Press until it is there, or until
        // the time is up.
        view->setCurrentIndex(model.index(0, 0));
        Settle();
        const QString lastId = QString::number(rows);
        const auto atLast = [view, lastId] {
            return view->currentIndex().isValid() &&
                   view->model()->index(view->currentIndex().row(), 0).data().toString() == lastId;
        };
        int presses = 0;
        timer.restart();
        while (!atLast() && timer.elapsed() < endSeconds * 1000) {
            const int before = view->currentIndex().row();
            watch.Rearm([view, before] { return view->currentIndex().row() != before; });
            key(view, Qt::Key_End, Qt::ControlModifier);
            ++presses;
            UntilPainted(watch);
        }
        out() << " end_presses=" << presses << " end_rows_read=" << model.rowCount();
        if (atLast())
            out() << " end_ms=" << timer.nsecsElapsed() / 1e6;
        else
            out() << " end_stopped_after_s=" << endSeconds;
        out() << " end_kb=" << PeakKb();
    }
    out() << "\n";
}

void gridEdits(const QString& path) {
    restoreNotes(path);
    TApplication app;
    app.Initialize();
    auto [form, connection, table, grid] = showGridWindow(path);
    if (!QTest::qWaitForWindowActive(form->Widget()))
        throw std::runtime_error("window not active");
    table->Open();
    QTableView* view = grid->View();
    view->setFocus();
    grid->SetSelectedIndex(NoteColumn);
    Settle();
    // Opening starts counting the rows in the background; the edits are
    // timed once that is done, as a user's edits come after the opening.
    QElapsedTimer counting;
    counting.start();
    while (table->RecordCount() < 0) {
        Pump();
        if (counting.elapsed() > 600000)
            throw std::runtime_error("the row count did not come in");
    }
    const double countMs = counting.nsecsElapsed() / 1e6;

    int paints = 0;
    PaintWatch watch(view->viewport(), [&paints] { return ++paints > 0; });
    // An edit is typing into the current cell, Enter and the repaint; the
    // move to the next record between edits is timed apart.
    QElapsedTimer total;
    total.start();
    qint64 editNs = 0;
    for (int i = 0; i < Edits; ++i) {
        if (i > 0) {
            key(view, Qt::Key_Down);
            Pump();
        }
        QElapsedTimer timer;
        timer.start();
        type(view, editText(i));
        key(view, Qt::Key_Return);
        // Each edit is painted before the next one starts.
        Pump();
        editNs += timer.nsecsElapsed();
    }
    const double ms = editNs / 1e6;
    const double totalMs = total.nsecsElapsed() / 1e6;
    if (table->State() != dsBrowse)
        throw std::runtime_error("the grid was left editing");
    delete form;
    // What the file holds is what was typed.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT note FROM items WHERE id = ?"));
        for (int id : {1, Edits / 2, Edits}) {
            query.addBindValue(id);
            if (!query.exec() || !query.next() || query.value(0).toString() != editText(id - 1))
                throw std::runtime_error("edit " + std::to_string(id) + " is not in the file");
        }
    }
    QSqlDatabase::removeDatabase("check");
    out() << "edits_ms=" << ms << " with_moves_ms=" << totalMs << " edits_kb=" << PeakKb()
          << " viewport_paints=" << paints << " row_count_known_after=" << countMs << "ms\n";
    restoreNotes(path);
}

void qtEdits(const QString& path) {
    restoreNotes(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QWidget window;
        window.resize(GridSize.width() + 40, GridSize.height() + 40);
        auto* view = new QTableView(&window);
        view->setGeometry(8, 8, GridSize.width(), GridSize.height());
        gridRowHeight(view);
        QSqlTableModel model(nullptr, db);
        model.setTable(QString::fromLatin1(Fixtures::TableName));
        model.setEditStrategy(QSqlTableModel::OnFieldChange);
        model.select();
        view->setModel(&model);
        window.show();
        if (!QTest::qWaitForWindowActive(&window))
            throw std::runtime_error("window not active");
        view->setFocus();
        Settle();
        const int visible = 200;
        QElapsedTimer total;
        total.start();
        qint64 editNs = 0;
        for (int i = 0; i < Edits; ++i) {
            // Each post selects the table again, which forgets the current cell.
            view->setCurrentIndex(model.index(i % visible, NoteColumn));
            Pump();
            QElapsedTimer timer;
            timer.start();
            type(view, editText(i));
            key(view, Qt::Key_Return);
            Pump();
            editNs += timer.nsecsElapsed();
        }
        const double ms = editNs / 1e6;
        const double totalMs = total.nsecsElapsed() / 1e6;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT note FROM items WHERE id = ?"));
        query.addBindValue(Edits % visible == 0 ? visible : Edits % visible);
        if (!query.exec() || !query.next() || !query.value(0).toString().startsWith(u'e'))
            throw std::runtime_error("Qt's edits are not in the file");
        out() << "edits_ms=" << ms << " with_moves_ms=" << totalMs << " edits_kb=" << PeakKb()
              << "\n";
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    restoreNotes(path);
}

// The same UPDATEs through the SQLite C API, each its own transaction.
void rawUpdates(const QString& path) {
    restoreNotes(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error("cannot open " + path.toStdString());
    const auto pragma = [db](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        QString value;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return value;
    };
    const QString journal = pragma("PRAGMA journal_mode");
    const QString synchronous = pragma("PRAGMA synchronous");
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE items SET note = ? WHERE id = ?", -1, &update, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Edits; ++i) {
        const QByteArray text = editText(i).toUtf8();
        sqlite3_bind_text(update, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, i + 1);
        if (sqlite3_step(update) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(update);
    }
    out() << "edits_ms=" << timer.nsecsElapsed() / 1e6 << " journal=" << journal
          << " synchronous=" << synchronous << "\n";
    sqlite3_finalize(update);
    sqlite3_close(db);
    restoreNotes(path);
}

int child(const QStringList& args) {
    // child <case> <rows> [end]
    const QString what = args.value(0);
    const long long rows = args.value(1).toLongLong();
    const QString path = Fixtures::Ensure(rows);
    if (what == "grid-browse")
        gridBrowse(path, rows);
    else if (what == "qt-browse")
        qtBrowse(path, rows, args.contains("end"), args.value(args.indexOf("end") + 1).toInt(),
                 args.contains("default-rows"));
    else if (what == "grid-edits")
        gridEdits(path);
    else if (what == "qt-edits")
        qtEdits(path);
    else if (what == "raw-edits")
        rawUpdates(path);
    else
        throw std::invalid_argument("unknown case " + what.toStdString());
    out().flush();
    return 0;
}

// --- the parent: runs the children and prints the figures ---------------

using Figures = std::map<QString, QString>;

std::optional<Figures> runChild(const QStringList& args, int timeoutSeconds) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
    if (!process.waitForFinished(timeoutSeconds * 1000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("case " + args.join(' ').toStdString() + " failed");
    Figures figures;
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        for (const QString& pair : line.split(u' ', Qt::SkipEmptyParts))
            if (pair.contains(u'='))
                figures[pair.section(u'=', 0, 0)] = pair.section(u'=', 1);
    return figures;
}

struct Result {
    std::map<QString, std::vector<double>> times;
    std::map<QString, double> peaks;
    QStringList notes;
    double time(const QString& key) const {
        const auto it = times.find(key);
        return it == times.end() ? -1 : Median(it->second);
    }
    double peakMb(const QString& key) const {
        const auto it = peaks.find(key);
        return it == peaks.end() ? -1 : it->second / 1024.0;
    }
};

struct Case {
    QString prefix;
    QStringList args;
};

// Repeats cases, keeping each one's median time and largest peak. The cases
// take turns, so that what the machine is doing at the time (the writeback
// of the fsyncs before, a busy neighbour) falls on each of them alike.
void measure(Result& result, const QList<Case>& cases, int repeat, int timeout) {
    QList<bool> stopped(cases.size(), false);
    for (int i = 0; i < repeat; ++i) {
        for (int c = 0; c < cases.size(); ++c) {
            if (stopped[c])
                continue;
            const Case& which = cases[c];
            const std::optional<Figures> figures = runChild(which.args, timeout);
            if (!figures) {
                result.notes.append(
                    QStringLiteral("%1: stopped after %2 s").arg(which.prefix).arg(timeout));
                stopped[c] = true;
                continue;
            }
            for (const auto& [key, value] : *figures) {
                const QString name = which.prefix + key;
                if (key.endsWith("_ms"))
                    result.times[name].push_back(value.toDouble());
                else if (key.endsWith("_kb"))
                    result.peaks[name] = std::max(result.peaks[name], value.toDouble());
                else if (i == 0)
                    result.notes.append(QStringLiteral("%1=%2").arg(name, value));
            }
        }
    }
}

void measure(Result& result, const QString& prefix, const QStringList& args, int repeat,
             int timeout) {
    measure(result, {{prefix, args}}, repeat, timeout);
}

QString number(double value, int decimals = 1) {
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString ratio(double a, double b) {
    return a < 0 || b <= 0 ? QStringLiteral("-") : QString::number(a / b, 'f', 2) + u'x';
}

int parent(const QStringList& args) {
    QList<long long> sizes = {1000, 10000000};
    int repeat = 3;
    int qtEndSeconds = 60;
    for (int i = 0; i < args.size(); ++i) {
        if (Bench::SizeOption(args, i, sizes, repeat)) {
            continue;
        } else if (args[i] == "--qt-end-seconds" && i + 1 < args.size()) {
            qtEndSeconds = args[++i].toInt();
        } else {
            throw std::invalid_argument("unknown argument " + args[i].toStdString());
        }
    }
    out() << "bench_grid: TDBGrid against QTableView on QSqlTableModel, " << GridSize.width() << "x"
          << GridSize.height() << " px, median of " << repeat << " runs, peaks are VmHWM\n";
    std::map<long long, Result> results;
    for (long long rows : sizes) {
        out() << "fixture " << rows << " rows: " << Fixtures::Ensure(rows) << "\n";
        out().flush();
        Result& r = results[rows];
        const QString n = QString::number(rows);
        measure(r,
                {{"grid.", {"grid-browse", n}},
                 {"qt.", {"qt-browse", n}},
                 {"qtdefault.", {"qt-browse", n, "default-rows"}}},
                repeat, 600);
        // Qt's view reads every row on Ctrl+End; once is enough to see it, and
        // it gets a time limit.
        measure(r, "qtend.", {"qt-browse", n, "end", QString::number(qtEndSeconds)}, 1,
                qtEndSeconds + 120);
        measure(
            r, {{"grid.", {"grid-edits", n}}, {"qt.", {"qt-edits", n}}, {"raw.", {"raw-edits", n}}},
            repeat, 600);
    }

    out() << "\n"
          << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                 .arg("rows", 9)
                 .arg("view", 6)
                 .arg("first paint ms", 15)
                 .arg("peak MB", 9)
                 .arg("Ctrl+End ms", 12)
                 .arg("peak MB", 9)
                 .arg("1000 edits ms", 14)
                 .arg("per edit ms", 12)
                 .arg("with moves ms", 14)
          << "\n";
    for (const auto& [rows, r] : results) {
        out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(rows, 9)
                     .arg("grid", 6)
                     .arg(number(r.time("grid.first_paint_ms")), 15)
                     .arg(number(r.peakMb("grid.first_paint_kb")), 9)
                     .arg(number(r.time("grid.end_ms")), 12)
                     .arg(number(r.peakMb("grid.end_kb")), 9)
                     .arg(number(r.time("grid.edits_ms")), 14)
                     .arg(number(r.time("grid.edits_ms") / Edits, 3), 12)
                     .arg(number(r.time("grid.with_moves_ms")), 14)
              << "\n";
        out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(rows, 9)
                     .arg("Qt", 6)
                     .arg(number(r.time("qt.first_paint_ms")), 15)
                     .arg(number(r.peakMb("qt.first_paint_kb")), 9)
                     .arg(number(r.time("qtend.end_ms")), 12)
                     .arg(number(r.peakMb("qtend.end_kb")), 9)
                     .arg(number(r.time("qt.edits_ms")), 14)
                     .arg(number(r.time("qt.edits_ms") / Edits, 3), 12)
                     .arg(number(r.time("qt.with_moves_ms")), 14)
              << "\n";
        out() << QString("%1 %2 %3 %4")
                     .arg(rows, 9)
                     .arg("Qt*", 6)
                     .arg(number(r.time("qtdefault.first_paint_ms")), 15)
                     .arg(number(r.peakMb("qtdefault.first_paint_kb")), 9)
              << "\n";
        out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(rows, 9)
                     .arg("raw", 6)
                     .arg("", 15)
                     .arg("", 9)
                     .arg("", 12)
                     .arg("", 9)
                     .arg(number(r.time("raw.edits_ms")), 14)
                     .arg(number(r.time("raw.edits_ms") / Edits, 3), 12)
                     .arg("", 14)
              << "\n";
    }

    out() << "Qt: QTableView with the grid's row height, so both paint the same rows; Qt*: its\n"
             "own taller rows (fewer rows painted); raw: single-row UPDATEs through the SQLite "
             "C API\n";
    out() << "\nratios (target in brackets)\n";
    const auto small = results.find(1000);
    for (const auto& [rows, r] : results) {
        const QString n = QString::number(rows);
        out() << n << " rows: first paint grid/Qt "
              << ratio(r.time("grid.first_paint_ms"), r.time("qt.first_paint_ms"))
              << " [<=1.2x] (grid/Qt* "
              << ratio(r.time("grid.first_paint_ms"), r.time("qtdefault.first_paint_ms"))
              << "); memory at first paint grid/Qt "
              << ratio(r.peakMb("grid.first_paint_kb"), r.peakMb("qt.first_paint_kb"))
              << " [<=1.2x]; edit grid/raw UPDATE "
              << ratio(r.time("grid.edits_ms"), r.time("raw.edits_ms"))
              << " [<=2x]; edit Qt/raw UPDATE "
              << ratio(r.time("qt.edits_ms"), r.time("raw.edits_ms")) << "\n";
        if (small != results.end() && rows != 1000)
            out() << n << " rows: first paint vs 1000 rows "
                  << ratio(r.time("grid.first_paint_ms"), small->second.time("grid.first_paint_ms"))
                  << " [<=2x]; Ctrl+End vs first paint "
                  << ratio(r.time("grid.end_ms"), r.time("grid.first_paint_ms"))
                  << " [<=5x]; peak after Ctrl+End " << number(r.peakMb("grid.end_kb"))
                  << " MB [<=100 MB]\n";
        for (const QString& note : r.notes)
            out() << n << " rows: " << note << "\n";
    }
    out().flush();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::HelpAsked(argc, argv,
                         "bench_grid [--rows N,N,...] [--repeat N] [--qt-end-seconds S]"))
        return 0;
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    try {
        if (args.value(0) == "--child")
            return child(args.mid(1));
        return parent(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_grid: %s\n", e.what());
        return 1;
    }
}
