// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

class QEventLoop;
class QObject;

// A wait on something outside the process (a server's answer, a lock another
// program holds) that keeps the window painting: the caller stays
// synchronous, while a local event loop handles everything but user input.
// What the user sees of a long wait (the wait cursor, then a box that offers
// Cancel) is shown by a presenter the forms layer registers; without one
// (a program without windows) the wait only runs the event loop. Off the
// application's thread, or without an application, a wait blocks in poll().
namespace Wait {

enum Direction { Readable = 1, Writable = 2 };

// The user's side of one wait, from the presenter.
class Presenter {
  public:
    virtual ~Presenter() = default;
    // Called once the wait has lasted CursorAfterMs; the presenter shows the
    // wait cursor until Finish.
    virtual void Begin(const QString& what) = 0;
    // Called once the wait has lasted CancelAfterMs: offers Cancel in an
    // application-modal box, calling `cancel` (on this thread, from the
    // event loop) when the user asks.
    virtual void OfferCancel(const QString& what, std::function<void()> cancel) = 0;
    // The wait is over; whatever Begin and OfferCancel showed goes.
    virtual void Finish() = 0;
};

using PresenterFactory = std::function<std::unique_ptr<Presenter>()>;
// Registered by the forms layer at start-up; an empty factory removes it.
void SetPresenter(PresenterFactory factory);

constexpr int CursorAfterMs = 150;
constexpr int CancelAfterMs = 1000;

// While a Scope is alive on this thread: the events its loop handles must
// not start anything on the connection that waits (a read, a count step).
bool Waiting();
// Calls `call` from the event loop once no Scope is alive on this thread
// (in the loop's next turn when none is), unless `context` is gone by then.
void AfterWaits(QObject* context, std::function<void()> call);

// One wait, from its start to its end. Not copyable; on one thread.
class Scope {
  public:
    // `what`: the sentence the box shows, e.g. "Waiting for the server…".
    explicit Scope(QString what);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Handles events other than user input until `fd` is ready in one of
    // `directions` (fd < 0: none), `ms` have passed (negative: no limit) or
    // the user cancelled. False once the user has cancelled.
    bool Pump(int fd, int directions, int ms);
    bool Cancelled() const { return cancelled_; }

  private:
    void presentAsTimePasses();
    // Milliseconds until the next step of what the user sees; -1: none left.
    qint64 untilNextStep() const;

    QString what_;
    QElapsedTimer started_;
    std::unique_ptr<Presenter> presenter_;
    bool begun_ = false;
    bool offered_ = false;
    bool cancelled_ = false;
    QEventLoop* loop_ = nullptr;
};

} // namespace Wait
