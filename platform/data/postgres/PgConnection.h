// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

struct pg_conn;
typedef struct pg_conn PGconn;

namespace Postgres {

// The provider's own libpq connection. Its parameters go to libpq as
// keyword/value arrays, so no connection string holding the password is
// ever built, and the password is wiped from libpq's copy and from the
// caller's once the server has taken it.
class Connection {
  public:
    // libpq's keywords and their values, the password apart.
    using Parameters = QList<std::pair<QByteArray, QByteArray>>;

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes any connection first. `password` is wiped on every way out.
    // Raises EDatabaseError with the server's or libpq's reason and the
    // SQLSTATE where the server gave one.
    void Open(const Parameters& parameters, QByteArray& password);
    void Close() noexcept;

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

} // namespace Postgres
