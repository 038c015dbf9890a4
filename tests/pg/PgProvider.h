// SPDX-License-Identifier: MIT
#pragma once

#include "PgServer.h"
#include "PostgresProvider.h"

#include <memory>

// The PostgreSQL provider open on `server`'s `database`, as its superuser.
inline std::unique_ptr<Data::PostgresProvider> OpenProvider(const PgServer& server,
                                                            const QString& database) {
    Data::ConnectionSettings settings;
    settings.dataSource = server.socket;
    settings.userId = server.user;
    settings.password = server.password;
    settings.options.insert(QStringLiteral("port"), QString::number(server.port));
    settings.options.insert(QStringLiteral("initial catalog"), database);
    auto provider = std::make_unique<Data::PostgresProvider>();
    provider->Open(settings);
    return provider;
}
