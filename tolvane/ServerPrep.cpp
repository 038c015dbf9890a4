// SPDX-License-Identifier: MIT
#include "ServerPrep.h"

#include "ADOConnect.h"
#include "ADOConnection.h"
#include "Exception.h"

#include <QScopeGuard>
#include <QStringList>

namespace {

// The database a connection string names, for telling whether an open
// connection is already on the one a mapping asks for.
QStringList DatabaseOf(const ConnString::Pairs& pairs) {
    QStringList identity;
    for (const char* key : {"Provider", "Data Source", "Port", "Initial Catalog"})
        identity.append(ConnString::ValueOf(pairs, QString::fromLatin1(key)));
    identity[0] = identity[0].toLower();
    return identity;
}

} // namespace

namespace tolvane {

void PrepareServer(const QString& connectionString, const ConnString::Pairs& pairs,
                   const QString& mappedBy, TADOConnection* connection, Finding& found) {
    if (connection->Connected()) {
        ConnString::Pairs open = ConnString::Parse(connection->ConnectionString());
        // The pairs hold the open connection's password.
        const auto scrubOpen = qScopeGuard([&open] { ConnString::Wipe(open); });
        if (DatabaseOf(open) == DatabaseOf(pairs))
            return;
        found.code = TOLVANE_OPEN_ELSEWHERE;
        found.reason = QStringLiteral("the connection is already open on another database; it "
                                      "was left open (the path is mapped by %1)")
                           .arg(mappedBy);
        return;
    }
    connection->SetConnectionString(connectionString);
    // A server asks who is connecting unless the mapping says so already.
    connection->SetLoginPrompt(ConnString::ValueOf(pairs, u"Password").isNull());
    try {
        connection->Open();
    } catch (const Exception& e) {
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = QStringLiteral("%1 (mapped by %2)").arg(e.Message(), mappedBy);
    }
}

} // namespace tolvane
