// SPDX-License-Identifier: MIT
#pragma once

#include "ADOConnection.h"
#include "ADOTable.h"
#include "DBGrid.h"
#include "Form.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <vector>

class QWidget;

// What the benchmark programs share: memory figures of this process, medians
// and waiting for a paint the way a running application's loop would.
namespace Bench {

// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"), or -1. Not the
// parent's rusage: Linux carries the spawning process's peak over into a
// child's maxrss.
long long StatusKb(const char* key);
// Peak resident memory of this process so far, in kB.
long long PeakKb();

double Median(std::vector<double> values);

// True, after printing `usage` on standard output, when the arguments ask
// for help (--help or -h); the program then exits 0 before it writes any
// fixture, where a count read from "--help" would be 0 rows.
bool HelpAsked(int argc, char** argv, const char* usage);

// Reads the options the benchmarks that run children share at args[i]:
// "--rows N,N,..." into `sizes`, "--repeat N" into `repeat` (at least 1),
// moving i onto the value. False for any other argument.
bool SizeOption(const QStringList& args, int& i, QList<long long>& sizes, int& repeat);

// Notes a paint of the widget once `shows` holds while it paints, so that
// the time taken includes that paint.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* widget, std::function<bool()> shows = {});
    bool seen() const { return seen_; }
    void Rearm(std::function<bool()> shows);

  protected:
    bool eventFilter(QObject*, QEvent* event) override;

  private:
    std::function<bool()> shows_;
    bool seen_ = false;
};

// One turn of an event loop. processEvents alone leaves deleteLater's
// deletions for an event loop that never comes; a running application's loop
// does them, so they are done here too.
void Pump();
// Runs events until the watched paint has happened; throws after 10 minutes.
void UntilPainted(PaintWatch& watch);
// A few turns, for what a change posts to the loop.
void Settle();

// A connection without login prompt to the SQLite file at `path`, and a
// table on the fixture's table, not yet open.
// Paints of `widget` as they happen, while `on`.
class PaintTimes : public QObject {
  public:
    explicit PaintTimes(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintTimes() override {
        if (widget_)
            widget_->removeEventFilter(this);
    }
    bool on = false;
    std::vector<qint64> at; // ns since `clock` started
    QElapsedTimer clock;

    // The longest stretch without a paint, from the clock's start to `end` (ns).
    qint64 LongestGap(qint64 end) const {
        qint64 gap = 0, last = 0;
        for (qint64 paint : at) {
            gap = std::max(gap, paint - last);
            last = paint;
        }
        return std::max(gap, end - last);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (on && watched == widget_ && event->type() == QEvent::Paint)
            at.push_back(clock.nsecsElapsed());
        return false;
    }

  private:
    QPointer<QWidget> widget_;
};

// A post of qty = -1 into the current record of `table` that waits for a
// lock another session holds, while a timer asks `viewport` for a paint
// every 10 ms: how long the post took and the longest stretch without a
// paint (ns), the paints, and whether the post ended as a lock's wait does.
// The edit is cancelled afterwards.
struct PaintsDuringPost {
    qint64 waitNs = 0, gapNs = 0;
    int paints = 0;
    bool locked = false;
};
PaintsDuringPost PostWhilePainting(QWidget* viewport, TDataSet* table);

struct FixtureTable {
    explicit FixtureTable(const QString& path);
    // Lets the connection write without fsync (posts graded without it).
    void WithoutSync();
    TADOConnection connection{nullptr};
    TADOTable table{nullptr}; // goes first: it is attached to the connection
};

// The size of the grid in the benchmarks' windows.
inline const QSize GridSize(640, 400);

// A connection string for the SQLite file at `path`, quoted.
QString FileConnection(const QString& path);

// A shown window of a grid of GridSize wired to `tableName` through a
// connection by `connectionString`; nothing is opened yet.
struct GridWindow {
    TForm* form;
    TADOConnection* connection;
    TADOTable* table;
    TDBGrid* grid;
};
GridWindow ShowGridWindow(const QString& connectionString, const QString& tableName);

} // namespace Bench
