// SPDX-License-Identifier: MIT
#include "ADOConnect.h"

#include "ADOConnection.h"
#include "ConnectionString.h"
#include "ConnectorConfig.h"
#include "DrivePath.h"
#include "Exception.h"
#include "FileCheck.h"
#include "JetProvider.h"
#include "ReportLine.h"

#include <cstdio>
#include <new>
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
// asked for it as a server asks who connects.
bool AsksPassword(const CheckedFile& checked, const Finding& found) {
    if (found.provider != QLatin1String(ConnString::Jet))
        return false;
    QByteArray page(4096, Qt::Uninitialized);
    const ssize_t got = ::pread(checked.Descriptor(), page.data(), size_t(page.size()), 0);
    return got > 0 && Data::JetProvider::AsksPassword(QByteArrayView(page.constData(), got));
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

// A connection string's pairs hold its password.
struct WipePairs {
    ConnString::Pairs& pairs;
    ~WipePairs() { ConnString::Wipe(pairs); }
};

// The database a connection string names, for telling whether an open
// connection is already on the one a mapping asks for.
QStringList DatabaseOf(const ConnString::Pairs& pairs) {
    QStringList identity;
    for (const char* key : {"Provider", "Data Source", "Port", "Initial Catalog"})
        identity.append(ConnString::ValueOf(pairs, QString::fromLatin1(key)));
    identity[0] = identity[0].toLower();
    return identity;
}

// A path the configuration file maps: the connection gets the mapped string.
// False when the file maps no such path, so the drives decide.
bool PrepareMapped(const QByteArray& given, TADOConnection* connection, Finding& found) {
    const QString configFile = tolvane::ConfigFile();
    const tolvane::Config config = tolvane::ReadConfig(configFile);
    if (config.code != TOLVANE_OK) {
        found.code = config.code;
        found.file = configFile;
        found.reason = config.reason;
        return true;
    }
    const tolvane::Mapping* mapping =
        tolvane::IsUtf8(given) ? tolvane::FindMapping(config, QString::fromUtf8(given)) : nullptr;
    if (!mapping)
        return false;
    const QString mappedBy = QStringLiteral("line %1 of %2").arg(mapping->line).arg(configFile);
    ConnString::Pairs pairs = ConnString::Parse(mapping->connectionString);
    const WipePairs scrub{pairs};
    QString connectionString = mapping->connectionString;
    const bool sqlite =
        mapping->provider.compare(QLatin1String(ConnString::SQLite), Qt::CaseInsensitive) == 0;
    if (sqlite) {
        // The same checks as a file found through a drive; a path written
        // into the configuration is taken as it is, links and all.
        Finding located;
        located.file = ConnString::ValueOf(pairs, u"Data Source");
        if (!located.file.startsWith(u'/')) {
            found.code = TOLVANE_BAD_CONFIGURATION;
            found.file = configFile;
            found.reason = QStringLiteral("line %1: an SQLite Data Source must be an absolute path")
                               .arg(mapping->line);
            return true;
        }
        CheckedFile checked;
        found = tolvane::CheckFile(located, checked);
        if (found.code != TOLVANE_OK) {
            found.reason += QStringLiteral(" (mapped by %1)").arg(mappedBy);
            return true;
        }
        if (connection->Connected()) {
            if (checked.SameAs(connection->FileName()))
                return true;
            found.code = TOLVANE_OPEN_ELSEWHERE;
            found.reason = QStringLiteral("the connection is already open on %1; it was left "
                                          "open (the path is mapped by %2)")
                               .arg(connection->FileName(), mappedBy);
            return true;
        }
        if (!found.writable && ConnString::ValueOf(pairs, u"Mode").isNull())
            connectionString += QStringLiteral(";Mode=Read");
        OpenOn(connection, checked, found, connectionString);
        if (found.code != TOLVANE_OK)
            found.reason += QStringLiteral(" (mapped by %1)").arg(mappedBy);
        return true;
    }

    found.file = configFile;
    if (connection->Connected()) {
        ConnString::Pairs open = ConnString::Parse(connection->ConnectionString());
        const WipePairs scrubOpen{open};
        if (DatabaseOf(open) == DatabaseOf(pairs))
            return true;
        found.code = TOLVANE_OPEN_ELSEWHERE;
        found.reason = QStringLiteral("the connection is already open on another database; it "
                                      "was left open (the path is mapped by %1)")
                           .arg(mappedBy);
        return true;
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
    return true;
}

void Report(const char* path, const Finding& found) noexcept;

void Prepare(int32_t kind, const char* path, TADOConnection* connection, Finding& found) {
    if (!connection) {
        found.code = TOLVANE_NO_CONNECTION;
        found.reason = QStringLiteral("no connection object was given");
        return;
    }
    if (kind != TOLVANE_KIND_FILE) {
        found.code = TOLVANE_UNKNOWN_KIND;
        found.reason = QStringLiteral("the first argument is %1; only %2 (a database file) is "
                                      "known")
                           .arg(QString::number(kind), QString::number(TOLVANE_KIND_FILE));
        return;
    }
    if (!path) {
        found.code = TOLVANE_BAD_PATH;
        found.reason = QStringLiteral("no path was given");
        return;
    }
    // Copied at once: the caller's string lives only for this call.
    const QByteArray given(path);
    if (PrepareMapped(given, connection, found))
        return;
    found = tolvane::Locate(given);
    if (found.code != TOLVANE_OK)
        return;
    CheckedFile checked;
    found = tolvane::CheckFile(found, checked);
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
    // Said on the same line as a failure, though the call succeeds.
    if (found.code == TOLVANE_OK && !connection->Notice().isEmpty()) {
        Finding told = found;
        told.reason = connection->Notice();
        Report(path, told);
    }
}

void Report(const char* path, const Finding& found) noexcept {
    try {
        const QByteArray line = tolvane::ReportLine(path, found);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    } catch (...) {
        // Out of memory while building the line: still say something.
        std::fprintf(stderr, "ADOConnect: failed with result %d\n", int(found.code));
    }
    std::fflush(stderr);
}

// Building the reason can itself run out of memory; the line is then
// written with what the reason held before.
template <class Make> void SetReason(Finding& found, Make make) noexcept {
    try {
        found.reason = make();
    } catch (...) {
    }
}

} // namespace

extern "C" TOLVANE_API int32_t TOLVANE_CALL ADOConnect(int32_t kind, const char* path,
                                                       TADOConnection* connection) {
    Finding found;
    int32_t code = TOLVANE_INTERNAL;
    // No exception may cross into a caller that may not be C++.
    try {
        Prepare(kind, path, connection, found);
        code = found.code;
    } catch (const std::bad_alloc&) {
        SetReason(found, [] { return QStringLiteral("out of memory"); });
    } catch (const Exception& e) {
        SetReason(found, [&] { return QStringLiteral("unexpected failure: %1").arg(e.Message()); });
    } catch (const std::exception& e) {
        SetReason(found, [&] {
            return QStringLiteral("unexpected failure: %1").arg(QString::fromUtf8(e.what()));
        });
    } catch (...) {
        SetReason(found, [] { return QStringLiteral("unexpected failure of an unknown kind"); });
    }
    if (code != TOLVANE_OK) {
        found.code = code;
        Report(path, found);
    }
    return code;
}
