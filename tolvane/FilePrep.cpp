// SPDX-License-Identifier: MIT
#include "FilePrep.h"

#include "ADOConnect.h"
#include "ADOConnection.h"
#include "Exception.h"
#include "FileCheck.h"
#include "Provider.h"

#include <unistd.h>

namespace {

using tolvane::CheckedFile;
using tolvane::Finding;

QString ConnectionStringFor(const QString& provider, const QString& file, bool writable) {
    return QStringLiteral("Provider=%1;Data Source=%2;Mode=%3")
        .arg(provider, ConnString::Quoted(file),
             writable ? QStringLiteral("ReadWrite") : QStringLiteral("Read"));
}

// The engine opens the file by its name once more, after the checks. It
// cannot create it (it opens in mode rw or ro), but the name could have been
// swapped for another file in between, so the open must have added a
// descriptor on the checked file. (SQLite may reuse a descriptor it kept
// open on the same file for another connection; such an open is refused
// too, which only costs a second try.) Without /proc the name is compared
// instead, which leaves a swap and a swap back within the open unseen.
bool OpenedTheCheckedFile(const CheckedFile& checked, const QSet<int>& before, bool listed,
                          const QString& file) {
    bool known = false;
    const QSet<int> after = tolvane::DescriptorsOn(checked, &known);
    if (listed && known)
        return !(after - before).isEmpty();
    return checked.SameAs(file);
}

// An Access file with a database password, or pages encrypted with one, is
// asked for it as a server asks who connects. A provider that cannot be
// loaded asks nothing: the open then says why.
bool AsksPassword(const CheckedFile& checked, const Finding& found) {
    if (found.provider != QLatin1String(ConnString::Jet) ||
        !Data::ProviderMissing(found.provider).isEmpty())
        return false;
    QByteArray page(4096, Qt::Uninitialized);
    const ssize_t got = ::pread(checked.Descriptor(), page.data(), size_t(page.size()), 0);
    return got > 0 && Data::CreateProvider(found.provider)
                          ->AsksPassword(QByteArrayView(page.constData(), got));
}

// Opening reads the schema, so a damaged or locked file fails here and not
// when the first table opens.
// A mapped connection string replaces the one made for the file.
void OpenOn(TADOConnection* connection, const CheckedFile& checked, Finding& found,
            const QString& mapped = {}) {
    const QString& file = checked.Resolved();
    connection->SetConnectionString(
        mapped.isEmpty() ? ConnectionStringFor(found.provider, file, found.writable) : mapped);
    // A database file has no login, unless it has a password.
    connection->SetLoginPrompt(mapped.isEmpty() && AsksPassword(checked, found));
    bool listed = false;
    const QSet<int> before = tolvane::DescriptorsOn(checked, &listed);
    try {
        connection->Open();
    } catch (const Exception& e) {
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = e.Message();
        return;
    }
    if (!OpenedTheCheckedFile(checked, before, listed, file)) {
        connection->Close();
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = QStringLiteral(
            "the file was replaced while it was being opened; the connection was closed");
    }
}

} // namespace

namespace tolvane {

void PrepareMappedFile(const Mapping& mapping, const ConnString::Pairs& pairs,
                       const QString& configFile, const QString& mappedBy,
                       TADOConnection* connection, Finding& found) {
    QString connectionString = mapping.connectionString;
    // The same checks as a file found through a drive; a path written
    // into the configuration is taken as it is, links and all.
    Finding located;
    located.file = ConnString::ValueOf(pairs, u"Data Source");
    if (!located.file.startsWith(u'/')) {
        found.code = TOLVANE_BAD_CONFIGURATION;
        found.file = configFile;
        found.reason = QStringLiteral("line %1: an SQLite Data Source must be an absolute path")
                           .arg(mapping.line);
        return;
    }
    CheckedFile checked;
    found = CheckFile(located, checked);
    if (found.code != TOLVANE_OK) {
        found.reason += QStringLiteral(" (mapped by %1)").arg(mappedBy);
        return;
    }
    if (connection->Connected()) {
        if (checked.SameAs(connection->FileName()))
            return;
        found.code = TOLVANE_OPEN_ELSEWHERE;
        found.reason = QStringLiteral("the connection is already open on %1; it was left "
                                      "open (the path is mapped by %2)")
                           .arg(connection->FileName(), mappedBy);
        return;
    }
    if (!found.writable && ConnString::ValueOf(pairs, u"Mode").isNull())
        connectionString += QStringLiteral(";Mode=Read");
    OpenOn(connection, checked, found, connectionString);
    if (found.code != TOLVANE_OK)
        found.reason += QStringLiteral(" (mapped by %1)").arg(mappedBy);
}

void PrepareFile(const QByteArray& given, TADOConnection* connection, Finding& found) {
    found = Locate(given);
    if (found.code != TOLVANE_OK)
        return;
    CheckedFile checked;
    found = CheckFile(found, checked);
    if (found.code != TOLVANE_OK)
        return;

    if (connection->Connected()) {
        // A second press of the application's button must not close the
        // table it shows, so an open connection on this file stays as it is.
        const QString openOn = connection->FileName();
        if (checked.SameAs(openOn))
            return;
        found.code = TOLVANE_OPEN_ELSEWHERE;
        found.reason =
            QStringLiteral("the connection is already open on %1; it was left open").arg(openOn);
        return;
    }
    OpenOn(connection, checked, found);
}

} // namespace tolvane
