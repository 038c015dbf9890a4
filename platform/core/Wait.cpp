// SPDX-License-Identifier: MIT
#include "Wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <poll.h>
#include <vector>

namespace Wait {

namespace {
PresenterFactory& Factory() {
    static PresenterFactory factory;
    return factory;
}

struct Deferred {
    QPointer<QObject> context;
    std::function<void()> call;
};

thread_local int scopes = 0;
thread_local std::vector<Deferred> deferred;

void queue(QObject* context, std::function<void()> call) {
    // Looked at again when it runs: another wait may have begun by then.
    QMetaObject::invokeMethod(
        context,
        [context, call = std::move(call)] {
            if (Waiting())
                AfterWaits(context, call);
            else
                call();
        },
        Qt::QueuedConnection);
}

// Where no event loop of the application's can run.
void block(int fd, int directions, int ms) {
    pollfd polled{
        fd, short((directions & Readable ? POLLIN : 0) | (directions & Writable ? POLLOUT : 0)), 0};
    ::poll(fd >= 0 ? &polled : nullptr, fd >= 0 ? 1 : 0, ms);
}
} // namespace

void SetPresenter(PresenterFactory factory) {
    Factory() = std::move(factory);
}

bool Waiting() {
    return scopes > 0;
}

void AfterWaits(QObject* context, std::function<void()> call) {
    if (!Waiting())
        queue(context, std::move(call));
    else
        deferred.push_back({context, std::move(call)});
}

Scope::Scope(QString what) : what_(std::move(what)) {
    started_.start();
    ++scopes;
}

Scope::~Scope() {
    if (presenter_)
        presenter_->Finish();
    if (--scopes > 0)
        return;
    std::vector<Deferred> calls;
    calls.swap(deferred);
    for (Deferred& call : calls)
        if (call.context)
            queue(call.context, std::move(call.call));
}

qint64 Scope::untilNextStep() const {
    const qint64 elapsed = started_.elapsed();
    if (!begun_)
        return qMax<qint64>(0, CursorAfterMs - elapsed);
    if (!offered_)
        return qMax<qint64>(0, CancelAfterMs - elapsed);
    return -1;
}

void Scope::presentAsTimePasses() {
    const qint64 elapsed = started_.elapsed();
    if (!begun_ && elapsed >= CursorAfterMs) {
        begun_ = true;
        if (Factory())
            presenter_ = Factory()();
        if (presenter_)
            presenter_->Begin(what_);
    }
    if (begun_ && !offered_ && elapsed >= CancelAfterMs) {
        offered_ = true;
        if (presenter_)
            presenter_->OfferCancel(what_, [this] {
                cancelled_ = true;
                if (loop_)
                    loop_->quit();
            });
    }
}

bool Scope::Pump(int fd, int directions, int ms) {
    if (cancelled_)
        return false;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        block(fd, directions, ms);
        return true;
    }
    presentAsTimePasses();

    bool done = false;
    const auto finish = [this, &done] {
        done = true;
        if (loop_)
            loop_->quit();
    };
    std::unique_ptr<QSocketNotifier> readable, writable;
    if (fd >= 0 && (directions & Readable)) {
        readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(readable.get(), &QSocketNotifier::activated, finish);
    }
    if (fd >= 0 && (directions & Writable)) {
        writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(writable.get(), &QSocketNotifier::activated, finish);
    }
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, finish);
    if (ms >= 0)
        limit.start(ms);
    // The steps of what the user sees come during the wait, which they do
    // not end; each one starts the loop again, since the box that offers
    // Cancel changes which events it may handle.
    QTimer step;
    step.setSingleShot(true);
    QObject::connect(&step, &QTimer::timeout, [this] {
        presentAsTimePasses();
        if (loop_)
            loop_->quit();
    });
    while (!done && !cancelled_) {
        if (const qint64 next = untilNextStep(); next >= 0)
            step.start(int(next));
        // Until the box that offers Cancel is up, no input reaches the
        // window; then the box is application-modal, so input reaches it
        // alone.
        QEventLoop loop;
        loop_ = &loop;
        loop.exec(offered_ && presenter_ ? QEventLoop::AllEvents
                                         : QEventLoop::ExcludeUserInputEvents);
        loop_ = nullptr;
        step.stop();
    }
    return !cancelled_;
}

} // namespace Wait
