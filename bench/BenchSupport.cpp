// SPDX-License-Identifier: MIT
#include "BenchSupport.h"

#include "Fixtures.h"

#include "Application.h"
#include "DataSource.h"
#include "Exception.h"
#include "Field.h"

#include <QSqlQuery>
#include <QTimer>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Bench {

long long StatusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

long long PeakKb() {
    return StatusKb("VmHWM:");
}

double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool HelpAsked(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: %s\n", usage);
            return true;
        }
    return false;
}

bool SizeOption(const QStringList& args, int& i, QList<long long>& sizes, int& repeat) {
    if (i + 1 >= args.size())
        return false;
    if (args[i] == "--rows") {
        sizes.clear();
        for (const QString& n : args[++i].split(u','))
            sizes.append(n.toLongLong());
        return true;
    }
    if (args[i] == "--repeat") {
        repeat = std::max(1, args[++i].toInt());
        return true;
    }
    return false;
}

PaintWatch::PaintWatch(QWidget* widget, std::function<bool()> shows) : shows_(std::move(shows)) {
    widget->installEventFilter(this);
}

void PaintWatch::Rearm(std::function<bool()> shows) {
    shows_ = std::move(shows);
    seen_ = false;
}

bool PaintWatch::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint && shows_ && shows_())
        seen_ = true;
    return false;
}

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void UntilPainted(PaintWatch& watch) {
    QElapsedTimer limit;
    limit.start();
    while (!watch.seen()) {
        Pump();
        if (limit.elapsed() > 600000)
            throw std::runtime_error("nothing was painted within 10 minutes");
    }
}

void Settle() {
    for (int i = 0; i < 3; ++i)
        Pump();
}

FixtureTable::FixtureTable(const QString& path) {
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
    table.SetConnection(&connection);
    table.SetTableName(WideString(Fixtures::TableName));
}

void FixtureTable::WithoutSync() {
    QSqlQuery(connection.Database()).exec(QStringLiteral("PRAGMA synchronous=OFF"));
}

QString FileConnection(const QString& path) {
    return QStringLiteral("Data Source=\"%1\"")
        .arg(QString(path).replace(u'"', QStringLiteral("\"\"")));
}

GridWindow ShowGridWindow(const QString& connectionString, const QString& tableName) {
    auto* form = new TForm(Application);
    form->SetBounds(0, 0, GridSize.width() + 40, GridSize.height() + 40);
    auto* connection = new TADOConnection(form);
    connection->SetLoginPrompt(false);
    connection->SetConnectionString(connectionString);
    auto* table = new TADOTable(form);
    table->SetConnection(connection);
    table->SetTableName(WideString(tableName));
    auto* source = new TDataSource(form);
    source->SetDataSet(table);
    auto* grid = new TDBGrid(form);
    grid->SetParent(form);
    grid->SetBounds(8, 8, GridSize.width(), GridSize.height());
    grid->SetDataSource(source);
    form->Show();
    return {form, connection, table, grid};
}

PaintsDuringPost PostWhilePainting(QWidget* viewport, TDataSet* table) {
    PaintTimes paints(viewport);
    QTimer ask;
    ask.setInterval(10);
    QObject::connect(&ask, &QTimer::timeout, viewport, [viewport] { viewport->update(); });
    table->Edit();
    table->FieldByName(QStringLiteral("qty"))->SetValue(qlonglong(-1));
    paints.clock.start();
    paints.on = true;
    ask.start();
    PaintsDuringPost f;
    try {
        table->Post();
    } catch (const EDatabaseError& error) {
        f.locked = error.ErrorKind() == EDatabaseError::Kind::Locked;
    }
    f.waitNs = paints.clock.nsecsElapsed();
    paints.on = false;
    ask.stop();
    table->Cancel();
    f.gapNs = paints.LongestGap(f.waitNs);
    f.paints = int(paints.at.size());
    return f;
}

} // namespace Bench
