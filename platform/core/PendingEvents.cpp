// SPDX-License-Identifier: MIT
#include "PendingEvents.h"

#include "InitProc.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

// Posted below the priority of repaints, so it is handled after them; it
// then starts a timer of its own, so the call comes in the loop's next turn.
class DeferredCall : public QEvent {
  public:
    static QEvent::Type kind() {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    DeferredCall(QPointer<QObject> context, std::function<void()> call)
        : QEvent(kind()), context_(std::move(context)), call_(std::move(call)) {}
    void run() {
        if (!context_)
            return;
        auto* timer = new QTimer(context_.data());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, context_.data(), [timer, call = call_] {
            timer->deleteLater();
            call();
        });
        timer->start(0);
    }

  private:
    QPointer<QObject> context_;
    std::function<void()> call_;
};

class Hub : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() != DeferredCall::kind())
            return QObject::event(event);
        static_cast<DeferredCall*>(event)->run();
        return true;
    }
};

// Lives on the GUI thread from the application's start on.
Hub* hub = nullptr;

const bool registered = [] {
    RegisterInitProc({"pending events",
                      [] {
                          if (!hub)
                              hub = new Hub;
                      },
                      {}});
    return true;
}();

} // namespace

void AfterPendingEvents(QObject* context, std::function<void()> call) {
    if (!hub || context->thread() != hub->thread()) {
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
        return;
    }
    QCoreApplication::postEvent(hub, new DeferredCall(context, std::move(call)),
                                Qt::LowEventPriority - 1);
}
