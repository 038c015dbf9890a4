// SPDX-License-Identifier: MIT
// Waits that keep the window painting: a post that finds the file locked by
// another connection waits without freezing the window, shows the wait
// cursor and then a box whose Cancel ends it, and posts once the lock goes.
#include "Application.h"
#include "GridRig.h"
#include "Ui.h"
#include "Wait.h"
#include "WaitBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

const QStringList People = {"1|Ann", "2|Bob", "3|Cid"};

// Far longer than the box takes to come: an upper bound, never awaited.
constexpr int kBusyTimeoutMs = 10000;

TWaitBox* waitBox() {
    auto* box = qobject_cast<TWaitBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

QPushButton* cancelButton(TWaitBox* box) {
    auto* buttons = box->findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
}

// Stands for the user and the screen while a statement waits: every 10 ms
// it asks `painted` to repaint and counts its own turns and the paints that
// follow, until the wait box is up; `step` acts on each turn.
class WaitProbe : public QObject {
  public:
    WaitProbe(QWidget* painted, std::function<void(WaitProbe&)> step)
        : painted_(painted), step_(std::move(step)) {
        painted_->installEventFilter(this);
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++turns;
            if (!box) {
                box = waitBox();
                if (box) {
                    boxAfterMs = clock_.elapsed();
                    cursorAtBox = QGuiApplication::overrideCursor()
                                      ? QGuiApplication::overrideCursor()->shape()
                                      : Qt::ArrowCursor;
                    turnsBeforeBox = turns;
                    paintsBeforeBox = paints;
                }
            }
            if (QGuiApplication::overrideCursor() && cursorAfterMs < 0)
                cursorAfterMs = clock_.elapsed();
            painted_->update();
            step_(*this);
        });
    }
    ~WaitProbe() override { painted_->removeEventFilter(this); }

    void start() {
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }

    int turns = 0;
    int paints = 0;
    int turnsBeforeBox = 0;
    int paintsBeforeBox = 0;
    qint64 cursorAfterMs = -1;
    qint64 boxAfterMs = -1;
    Qt::CursorShape cursorAtBox = Qt::ArrowCursor;
    TWaitBox* box = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == painted_ && event->type() == QEvent::Paint && timer_.isActive())
            ++paints;
        return false;
    }

  private:
    QWidget* painted_;
    std::function<void(WaitProbe&)> step_;
    QTimer timer_;
    QElapsedTimer clock_;
};

} // namespace

class WaitTest : public QObject {
    Q_OBJECT

  public:
    WaitTest() { app_.Initialize(); }

  private:
    TApplication app_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

    QStringList stored() {
        Sql sql(path_);
        return sql.rows("SELECT id, name FROM t WHERE id <= 3 ORDER BY id");
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = dir_->filePath("people.db");
        Sql sql(path_);
        sql.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
        sql.exec("INSERT INTO t VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
        sql.exec("WITH RECURSIVE n(v) AS (SELECT 4 UNION ALL SELECT v + 1 FROM n WHERE v < 200) "
                 "INSERT INTO t SELECT v, 'row ' || v FROM n");
        Ui::Failures().clear();
    }

    void cleanup() {
        QVERIFY2(Ui::Failures().isEmpty(), qPrintable(Ui::Failures().join("; ")));
        QVERIFY(!QGuiApplication::overrideCursor());
        dir_.reset();
    }

    // The steps of what the user sees come during a wait and do not end it:
    // it lasts until what it waits for is ready.
    void pumpReturnsOnceReady() {
        int pipe[2];
        QCOMPARE(::pipe(pipe), 0);
        QTimer::singleShot(Wait::CursorAfterMs + 150,
                           [&] { QCOMPARE(::write(pipe[1], "x", 1), 1); });
        bool going = false;
        {
            Wait::Scope scope(QStringLiteral("Waiting for the pipe…"));
            going = scope.Pump(pipe[0], Wait::Readable, -1);
        }
        pollfd ready{pipe[0], POLLIN, 0};
        const int readable = ::poll(&ready, 1, 0);
        ::close(pipe[0]);
        ::close(pipe[1]);
        QVERIFY(going);
        QCOMPARE(readable, 1);
    }

    // A call deferred during a wait runs once the wait is over, not in it.
    void afterWaitsRunsOnceTheWaitEnds() {
        QObject context;
        bool ran = false;
        bool ranInWait = false;
        {
            Wait::Scope scope(QStringLiteral("Waiting…"));
            QTimer::singleShot(0, &context,
                               [&] { Wait::AfterWaits(&context, [&] { ran = true; }); });
            scope.Pump(-1, 0, 50);
            ranInWait = ran;
            QVERIFY(Wait::Waiting());
        }
        QVERIFY(!Wait::Waiting());
        QVERIFY(!ranInWait);
        QTRY_VERIFY(ran);
    }

    // While the post waits for another connection's lock, timers fire and
    // the grid repaints; the wait cursor comes, then the box after about a
    // second; its Cancel ends the wait, the message says so, and what was
    // typed stays in the editor, posted once the lock is gone.
    void cancelledWaitKeepsTypedValue() {
        GridRig rig(path_, "t", "SQLite", kBusyTimeoutMs);
        Sql other(path_);
        other.exec("BEGIN IMMEDIATE");
        rig.play("click:0,1 'Zed'");
        WaitProbe probe(rig.grid()->View()->viewport(), [&](WaitProbe& p) {
            if (p.box && p.turns == p.turnsBeforeBox)
                QTest::mouseClick(cancelButton(p.box), Qt::LeftButton);
        });
        std::optional<Ui::MessageRecorder> messages(std::in_place);
        probe.start();
        rig.play("Enter");
        probe.stop();
        QCOMPARE(messages->Seen().size(), 1);
        const Ui::SeenDialog seen = messages->Seen().front();
        messages.reset();

        QVERIFY(probe.box);
        QVERIFY2(probe.cursorAfterMs >= Wait::CursorAfterMs,
                 qPrintable(QString::number(probe.cursorAfterMs)));
        QVERIFY2(probe.boxAfterMs >= Wait::CancelAfterMs,
                 qPrintable(QString::number(probe.boxAfterMs)));
        QVERIFY(probe.turnsBeforeBox > 1);
        QVERIFY(probe.paintsBeforeBox > 1);
        QCOMPARE(probe.cursorAtBox, Qt::BusyCursor);
        QVERIFY2(seen.text.contains("cancelled"), qPrintable(seen.text));
        QVERIFY(!waitBox());
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(rig.table()->State(), dsEdit);
        QCOMPARE(rig.currentRow(), 0);
        QCOMPARE(rig.grid()->Editor() ? rig.grid()->Editor()->text() : QString(), QString("Zed"));
        QCOMPARE(stored(), People);

        other.exec("ROLLBACK");
        rig.play("Enter");
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(stored(), (QStringList{"1|Zed", "2|Bob", "3|Cid"}));
    }

    // Cancelled from code's side: the post raises a cancelled error and the
    // record keeps the typed value.
    void cancelledPostRaisesCancelled() {
        GridRig rig(path_, "t", "SQLite", kBusyTimeoutMs);
        Sql other(path_);
        other.exec("BEGIN IMMEDIATE");
        rig.play("click:1,1 'Zed'");
        WaitProbe probe(rig.grid()->View()->viewport(), [](WaitProbe& p) {
            if (p.box && p.turns == p.turnsBeforeBox)
                QTest::mouseClick(cancelButton(p.box), Qt::LeftButton);
        });
        probe.start();
        std::optional<EDatabaseError::Kind> kind;
        QString message;
        try {
            rig.table()->Post();
        } catch (const EDatabaseError& error) {
            kind = error.ErrorKind();
            message = error.Message();
        }
        probe.stop();
        QVERIFY(kind == EDatabaseError::Kind::Cancelled);
        QVERIFY2(message.contains("cancelled"), qPrintable(message));
        QCOMPARE(rig.table()->State(), dsEdit);
        QCOMPARE(rig.table()->FieldByName("name")->AsString(), QString("Zed"));
        other.exec("ROLLBACK");
    }

    // The lock goes away during the wait: the post goes through, with no
    // message, and the cursor is back.
    void lockReleasedDuringWaitPosts() {
        GridRig rig(path_, "t", "SQLite", kBusyTimeoutMs);
        auto other = std::make_unique<Sql>(path_);
        other->exec("BEGIN IMMEDIATE");
        rig.play("click:0,1 'Zed'");
        WaitProbe probe(rig.grid()->View()->viewport(), [&](WaitProbe& p) {
            if (p.cursorAfterMs >= 0 && other) {
                other->exec("ROLLBACK");
                other.reset();
            }
        });
        Ui::MessageRecorder messages;
        probe.start();
        rig.play("Enter");
        probe.stop();
        QVERIFY(probe.turns > 0);
        QVERIFY(messages.Seen().isEmpty());
        QCOMPARE(rig.table()->State(), dsBrowse);
        QCOMPARE(stored(), (QStringList{"1|Zed", "2|Bob", "3|Cid"}));
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!waitBox());
    }

    // The window grows while the post waits: the rows it now has room for
    // are read once the wait is over, not on the waiting connection.
    void resizedDuringWaitFillsAfterIt() {
        GridRig rig(path_, "t", "SQLite", kBusyTimeoutMs);
        auto other = std::make_unique<Sql>(path_);
        other->exec("BEGIN IMMEDIATE");
        rig.play("click:0,1 'Zed'");
        const int before = rig.rowCount();
        int resizedAt = 0;
        QWidget* window = rig.form()->Widget();
        QWidget* grid = rig.grid()->Widget();
        WaitProbe probe(rig.grid()->View()->viewport(), [&](WaitProbe& p) {
            if (p.cursorAfterMs >= 0 && !resizedAt) {
                resizedAt = p.turns;
                window->resize(window->width(), window->height() * 3);
                // Room for more rows than the first page read holds.
                grid->resize(grid->width(), 100 * grid->height());
            } else if (resizedAt && p.turns > resizedAt + 5 && other) {
                other->exec("ROLLBACK");
                other.reset();
            }
        });
        Ui::MessageRecorder messages;
        probe.start();
        rig.play("Enter");
        probe.stop();
        QVERIFY(resizedAt > 0);
        QCOMPARE(rig.table()->State(), dsBrowse);
        QTRY_VERIFY2(rig.rowCount() > before, qPrintable(QString::number(rig.rowCount())));
        QVERIFY2(messages.Seen().isEmpty(), qPrintable(messages.Seen().value(0).text));
        QCOMPARE(stored(), (QStringList{"1|Zed", "2|Bob", "3|Cid"}));
    }
};

QTEST_MAIN(WaitTest)
#include "tst_wait.moc"
