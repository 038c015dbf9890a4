// SPDX-License-Identifier: MIT
#include "SqliteErrors.h"
#include "SqliteProvider.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace Data {
namespace {

// How long the window keeps painting between two tries for a lock: SQLite's
// own busy timeout sleeps as long or longer.
constexpr int kBusyTryMs = 5;

} // namespace

QString SqliteCancelledWait() {
    return QStringLiteral("The wait for the lock was cancelled");
}

int SqliteProvider::onBusy(void* provider, int tries) {
    return static_cast<SqliteProvider*>(provider)->busy(tries);
}

int SqliteProvider::busy(int tries) {
    if (tries == 0) {
        busySince_.start();
        if (busyWait_ && busyWait_->Cancelled())
            endBusyWait();
    }
    const qint64 left = busyTimeout_ - busySince_.elapsed();
    if (left <= 0)
        return 0; // given up: the statement fails as locked
    if (!busyWait_)
        busyWait_ = std::make_unique<Wait::Scope>(
            QStringLiteral("Waiting for the database, which another connection has locked…"));
    inBusyHandler_ = true;
    const bool going = busyWait_->Pump(-1, 0, int(std::min<qint64>(left, kBusyTryMs)));
    inBusyHandler_ = false;
    // A statement that gets the lock says nothing of it here: the wait is
    // over once the event loop runs again outside this handler, or a
    // statement of Run returns.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        if (!busyOver_) {
            busyOver_ = std::make_unique<QTimer>();
            busyOver_->setSingleShot(true);
            QObject::connect(busyOver_.get(), &QTimer::timeout, [this] {
                if (!inBusyHandler_)
                    endBusyWait();
            });
        }
        busyOver_->start(0);
    }
    if (!going) {
        busyCancelled_ = true;
        return 0;
    }
    return 1;
}

void SqliteProvider::endBusyWait() noexcept {
    if (busyOver_)
        busyOver_->stop();
    busyWait_.reset();
    busyCancelled_ = false;
}

} // namespace Data
