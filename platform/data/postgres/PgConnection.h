// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "Wait.h"

struct pg_conn;
struct pg_result;
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace Postgres {

// The provider's own libpq connection. Its parameters go to libpq as
// keyword/value arrays, so no connection string holding the password is
// ever built, and the password is wiped from libpq's copy and from the
// caller's once the server has taken it. Every wait on the network (the
// connect, sending, the answers) runs through Wait::Scope, so the window
// keeps painting and the user may cancel.
class Connection {
  public:
    // libpq's keywords and their values, the password apart.
    using Parameters = QList<std::pair<QByteArray, QByteArray>>;

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes any connection first. `password` is wiped on every way out.
    // Raises EDatabaseError with the server's or libpq's reason (Kind::
    // Cancelled when the user cancelled the wait); gives up after
    // ConnectTimeoutMs.
    void Open(const Parameters& parameters, QByteArray& password);
    void Close() noexcept;
    static constexpr int ConnectTimeoutMs = 10000;

    // Null when closed.
    PGconn* Handle() const { return connection_; }
    // Open and sound.
    bool Ok() const;
    // Open once, and broken since (the server or the network went away).
    bool Broken() const;

    // libpq's message for what went wrong on the connection, its first line:
    // the lines after it are libpq's guesses at a cause.
    static QString LastError(const PGconn* connection);

  private:
    PGconn* connection_ = nullptr;
};

// The sentence the wait shows.
QString WaitingText();

// A local or nearby server answers most steps of a connect and most
// statements within a millisecond or two, sooner than a local event loop
// with its socket notifiers and timers is set up and torn down: so the
// first milliseconds of a wait (a connect's, an Answers') poll the socket
// alone. Far below a frame, the window cannot tell; a longer wait runs the
// event loop.
constexpr int QuickPollMs = 4;

// How long a wait for answers the server is about to send polls the socket
// without sleeping (see Answers::Shortly).
constexpr int ShortlyUs = 200;

// Waits on one connection's answers, sending first what libpq holds queued
// (the connection is in non-blocking mode). While it lasts the connection is
// busy: a statement started meanwhile (from the event loop the wait runs)
// is refused. The first Cancel asks the server to cancel the statement and
// the answers are read on, so the connection stays in step; a second one
// gives up on the connection, which is then lost and opened again by the
// next action.
class Answers {
  public:
    explicit Answers(PGconn* connection);
    ~Answers();
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    // Sends what is queued; false when the connection broke.
    bool Flush();
    // As PQgetResult, once it would not block; the caller frees it.
    PGresult* Next();
    // The user cancelled, and the server was asked to cancel.
    bool Cancelled() const { return cancelled_; }
    // The rest of the answers follows within a statement's time on the
    // server: the next ShortlyUs of the wait poll the socket without
    // sleeping, where a local server's answer lands sooner than a sleeping
    // thread is woken. Not on a single processor, where the server needs it.
    void Shortly();

    // A wait on `connection` is in progress.
    static bool Busy(const PGconn* connection);

  private:
    // Waits until the socket is ready in `directions` (Wait::Direction).
    void await(int directions);
    void cancel();

    PGconn* connection_;
    QElapsedTimer started_;
    std::optional<Wait::Scope> wait_;
    bool cancelled_ = false;
    bool abandoned_ = false;
    qint64 spinUntilNs_ = 0; // on started_'s clock
};

} // namespace Postgres
