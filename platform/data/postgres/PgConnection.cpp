// SPDX-License-Identifier: MIT
#include "PgConnection.h"

#include "Exception.h"
#include "PgScrub.h"
#include "Wipe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <cstring>
#include <libpq-fe.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace Postgres {
namespace {

// Whether `socket` is ready in one of `directions` (Wait::Direction) within
// `ms`.
bool ready(int socket, int directions, int ms) {
    pollfd wanted{socket,
                  short((directions & Wait::Readable ? POLLIN : 0) |
                        (directions & Wait::Writable ? POLLOUT : 0)),
                  0};
    return ::poll(&wanted, 1, ms) > 0;
}

// Polls `socket` for what is left of the quick start of a wait that began
// `elapsed` ago.
bool readyQuickly(int socket, int directions, const QElapsedTimer& elapsed) {
    const qint64 left = QuickPollMs - elapsed.elapsed();
    return left > 0 && ready(socket, directions, int(left));
}

// Connections a wait is in progress on; the GUI thread's alone.
QSet<const PGconn*>& busy() {
    static QSet<const PGconn*> connections;
    return connections;
}

} // namespace

Connection::~Connection() {
    Close();
}

void Connection::Close() noexcept {
    if (connection_)
        PQfinish(connection_);
    connection_ = nullptr;
}

bool Connection::Ok() const {
    return connection_ && PQstatus(connection_) == CONNECTION_OK;
}

bool Connection::Broken() const {
    return connection_ && PQstatus(connection_) == CONNECTION_BAD;
}

QString Connection::LastError(const PGconn* connection) {
    QString message = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    // libpq starts its own lines of explanation with a tab.
    if (const qsizetype end = message.indexOf(QStringLiteral("\n\t")); end >= 0)
        message.truncate(end);
    if (message.startsWith(u"FATAL:  ") || message.startsWith(u"ERROR:  "))
        message = message.mid(8);
    return message.isEmpty() ? QStringLiteral("the connection is not open") : message;
}

void Connection::Open(const Parameters& parameters, QByteArray& password) {
    struct Scrub {
        QByteArray& password;
        ~Scrub() { Wipe(password); }
    } scrub{password};
    Close();
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : parameters) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    if (!password.isEmpty()) {
        keywords.push_back("password");
        values.push_back(password.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    connection_ = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!connection_)
        throw std::bad_alloc();
    // libpq keeps the password for a reset this connection never asks for,
    // and copies the connect no longer needs (PgScrub.h): all go once it is
    // done, in place, before libpq frees any of them.
    const auto forget = [this, &password] {
        if (char* kept = PQpass(connection_))
            ::explicit_bzero(kept, std::strlen(kept));
        if (!password.isEmpty() && PQconnectionUsedPassword(connection_))
            ScrubCopies(password);
    };
    const auto fail = [this, &forget](QString reason,
                                      EDatabaseError::Kind kind = EDatabaseError::Kind::Other) {
        try {
            forget();
        } catch (const EDatabaseError& e) {
            reason += QStringLiteral("; ") + e.Message();
        }
        Close();
        throw EDatabaseError(reason, kind);
    };
    if (PQstatus(connection_) == CONNECTION_BAD)
        fail(LastError(connection_));
    // libpq's own connect_timeout holds only for its blocking connect.
    QElapsedTimer elapsed;
    elapsed.start();
    Wait::Scope wait(WaitingText());
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (polled != PGRES_POLLING_OK) {
        if (polled == PGRES_POLLING_FAILED)
            fail(LastError(connection_));
        const int left = int(ConnectTimeoutMs - elapsed.elapsed());
        if (left <= 0)
            fail(QStringLiteral("the server did not answer within %1 s")
                     .arg(ConnectTimeoutMs / 1000));
        // The socket may change from one address to the next.
        const int socket = PQsocket(connection_);
        const int direction = polled == PGRES_POLLING_READING ? Wait::Readable : Wait::Writable;
        if (!readyQuickly(socket, direction, elapsed) && !wait.Pump(socket, direction, left))
            fail(QStringLiteral("the wait for the server was cancelled"),
                 EDatabaseError::Kind::Cancelled);
        // libpq takes a connect still under way for one made: polled only
        // once the socket is ready.
        if (!ready(socket, direction, QCoreApplication::instance() ? 0 : 50))
            continue;
        polled = PQconnectPoll(connection_);
    }
    try {
        forget();
    } catch (const EDatabaseError&) {
        Close();
        throw;
    }
    if (PQsetnonblocking(connection_, 1) != 0)
        fail(LastError(connection_));
}

QString WaitingText() {
    return QStringLiteral("Waiting for the server\u2026");
}

Answers::Answers(PGconn* connection)
    : connection_(connection), wait_(std::in_place, WaitingText()) {
    started_.start();
    busy().insert(connection);
}

Answers::~Answers() {
    busy().remove(connection_);
}

bool Answers::Busy(const PGconn* connection) {
    return busy().contains(connection);
}

bool Answers::Flush() {
    for (;;) {
        const int flushed = PQflush(connection_);
        if (flushed == 0)
            return true;
        if (flushed < 0)
            return false;
        // The server may be waiting for its answers to be read first.
        await(Wait::Readable | Wait::Writable);
        if (!PQconsumeInput(connection_))
            return false;
    }
}

PGresult* Answers::Next() {
    while (PQisBusy(connection_)) {
        await(Wait::Readable);
        // A broken connection makes PQgetResult hand over the failure.
        if (!PQconsumeInput(connection_))
            break;
    }
    return PQgetResult(connection_);
}

void Answers::Shortly() {
    static const bool several = QThread::idealThreadCount() > 1;
    if (several)
        spinUntilNs_ = started_.nsecsElapsed() + qint64(ShortlyUs) * 1000;
}

void Answers::await(int directions) {
    const int socket = PQsocket(connection_);
    if (socket < 0)
        return;
    if (!cancelled_ && started_.nsecsElapsed() < spinUntilNs_) {
        do {
            if (ready(socket, directions, 0))
                return;
        } while (started_.nsecsElapsed() < spinUntilNs_);
    }
    if (!cancelled_ && readyQuickly(socket, directions, started_))
        return;
    if (!wait_->Pump(socket, directions, -1))
        cancel();
}

void Answers::cancel() {
    if (cancelled_) {
        // Cancelled again: the server does not answer, so the connection is
        // given up; the next read finds it broken.
        if (!abandoned_)
            ::shutdown(PQsocket(connection_), SHUT_RDWR);
        abandoned_ = true;
        return;
    }
    cancelled_ = true;
    if (PGcancel* request = PQgetCancel(connection_)) {
        char reason[256];
        // Unsent, the answers are still read; a second Cancel gives up.
        PQcancel(request, reason, int(sizeof reason));
        PQfreeCancel(request);
    }
    // A wait of its own for the server's answer to the cancel.
    wait_.reset();
    wait_.emplace(WaitingText());
}

} // namespace Postgres
