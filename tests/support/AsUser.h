// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <pwd.h>

// Running part of a test as another user: root ignores file permissions, so
// what a permission decides can only be seen from an unprivileged process.
namespace AsUser {

struct Run {
    enum class Outcome {
        Ran,        // `reply` holds what the body returned
        NotStarted, // no child, or it could not become the user: `failure` says why
        Ended,      // the child ended before it answered: `failure` says how
    };
    Outcome outcome = Outcome::NotStarted;
    QByteArray reply;
    QString failure;
};

// Runs `body` in a forked child that has dropped its groups and become
// `user`, and passes back what it returned through a pipe.
Run InChild(const passwd& user, const std::function<QByteArray()>& body);

} // namespace AsUser
