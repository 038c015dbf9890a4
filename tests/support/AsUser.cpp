// SPDX-License-Identifier: MIT
#include "AsUser.h"

#include <QDataStream>
#include <QIODevice>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AsUser {

Run InChild(const passwd& user, const std::function<QByteArray()>& body) {
    Run run;
    int channel[2];
    if (::pipe(channel) != 0) {
        run.failure = QStringLiteral("pipe() failed");
        return run;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        run.failure = QStringLiteral("fork() failed");
        return run;
    }
    if (child == 0) {
        ::close(channel[0]);
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 ||
            ::setuid(user.pw_uid) != 0)
            out << false
                << QStringLiteral("cannot become \"%1\": %2")
                       .arg(QString::fromLocal8Bit(user.pw_name),
                            QString::fromLocal8Bit(std::strerror(errno)));
        else
            out << true << body();
        for (qsizetype done = 0; done < reply.size();) {
            const ssize_t n = ::write(channel[1], reply.constData() + done, reply.size() - done);
            if (n <= 0)
                break;
            done += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        reply.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.isEmpty()) {
        run.outcome = Run::Outcome::Ended;
        run.failure = QStringLiteral("the child process ended with status %1").arg(status);
        return run;
    }
    QDataStream in(reply);
    bool dropped = false;
    in >> dropped;
    if (!dropped) {
        in >> run.failure;
        return run;
    }
    run.outcome = Run::Outcome::Ran;
    in >> run.reply;
    return run;
}

} // namespace AsUser
