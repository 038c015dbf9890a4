// SPDX-License-Identifier: MIT
#include "PgConnection.h"

#include "Exception.h"
#include "Wipe.h"

#include <cstring>
#include <libpq-fe.h>
#include <new>
#include <vector>

namespace Postgres {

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
    connection_ = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (!connection_)
        throw std::bad_alloc();
    // libpq keeps the password for a reset this connection never asks for;
    // its copy goes now, in place.
    if (char* kept = PQpass(connection_))
        ::explicit_bzero(kept, std::strlen(kept));
    if (PQstatus(connection_) != CONNECTION_OK) {
        const QString reason = LastError(connection_);
        Close();
        throw EDatabaseError(reason);
    }
}

} // namespace Postgres
