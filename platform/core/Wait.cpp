// SPDX-License-Identifier: MIT
#include "Wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace Wait {

namespace {
PresenterFactory& Factory() {
    static PresenterFactory factory;
    return factory;
}

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

void SetPresenter(PresenterFactory factory) {
    Factory() = std::move(factory);
}

Scope::Scope(QString what) : what_(std::move(what)), startedMs_(NowMs()) {}

Scope::~Scope() {
    if (presenter_)
        presenter_->Finish();
}

void Scope::presentAsTimePasses() {
    const qint64 elapsed = NowMs() - startedMs_;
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
    presentAsTimePasses();
    if (!QCoreApplication::instance())
        return true; // nothing to pump; the caller polls again

    QEventLoop loop;
    std::unique_ptr<QSocketNotifier> readable, writable;
    auto quit = [&loop] { loop.quit(); };
    if (fd >= 0 && (directions & Readable)) {
        readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(readable.get(), &QSocketNotifier::activated, &loop, quit);
    }
    if (fd >= 0 && (directions & Writable)) {
        writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(writable.get(), &QSocketNotifier::activated, &loop, quit);
    }
    // Wake for the next step of what the user sees, or the caller's limit.
    const qint64 elapsed = NowMs() - startedMs_;
    qint64 next = !begun_ ? CursorAfterMs - elapsed : !offered_ ? CancelAfterMs - elapsed : -1;
    if (ms >= 0 && (next < 0 || ms < next))
        next = ms;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, quit);
    if (next >= 0)
        timer.start(int(qMax<qint64>(0, next)));
    // Until the box that offers Cancel is up, no input reaches the window;
    // then the box is application-modal, so input reaches it alone.
    loop_ = &loop;
    loop.exec(offered_ && presenter_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    loop_ = nullptr;
    presentAsTimePasses();
    return !cancelled_;
}

} // namespace Wait
