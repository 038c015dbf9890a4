// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class RelayWorker;

// A loopback TCP relay between a client and the test run's server, on a
// thread of its own (the client's waits turn the GUI thread's loop, and
// the relay must forward meanwhile). It forwards every byte until armed;
// armed, it reads the server's messages one by one from the next byte the
// server sends (the connection being idle, a message starts there) and
// drops both sides of the link at the point the arming names, once.
class PgRelay {
  public:
    enum class Drop {
        // Where the server has committed: the answer to the statement just
        // before the server's ReadyForQuery, and that, are never forwarded.
        AtCommit,
        // After the server's first complete answer to a statement (up to its
        // CommandComplete or ErrorResponse), which is forwarded.
        AfterFirstAnswer,
    };

    PgRelay(const QString& host, int port);
    ~PgRelay();
    PgRelay(const PgRelay&) = delete;
    PgRelay& operator=(const PgRelay&) = delete;

    // The port it listens on, on 127.0.0.1; 0 when it could not listen.
    int Port() const { return port_; }
    void Arm(Drop how);
    // How many times it dropped a link.
    int Drops() const { return drops_; }

  private:
    QThread thread_;
    RelayWorker* worker_ = nullptr;
    int port_ = 0;
    std::atomic<int> armed_{0}; // 0, or 1 + Drop
    std::atomic<int> drops_{0};
    friend class RelayWorker;
};
