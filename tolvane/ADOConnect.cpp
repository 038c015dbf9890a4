// SPDX-License-Identifier: MIT
#include "ADOConnect.h"

#include "ADOConnection.h"
#include "ConnectionString.h"
#include "ConnectorConfig.h"
#include "DrivePath.h"
#include "Exception.h"
#include "FilePrep.h"
#include "ReportLine.h"
#include "ServerPrep.h"

#include <QScopeGuard>
#include <cstdio>
#include <new>

namespace {

using tolvane::Finding;

// A path the configuration file maps: the connection gets the mapped string,
// on the file it names (checked as one found through a drive) or on a server.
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
    // The pairs hold the connection string's password.
    const auto scrub = qScopeGuard([&pairs] { ConnString::Wipe(pairs); });
    if (mapping->provider.compare(QLatin1String(ConnString::SQLite), Qt::CaseInsensitive) == 0) {
        tolvane::PrepareMappedFile(*mapping, pairs, configFile, mappedBy, connection, found);
        return true;
    }
    found.file = configFile;
    tolvane::PrepareServer(mapping->connectionString, pairs, mappedBy, connection, found);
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
    const bool wasOpen = connection->Connected();
    tolvane::PrepareFile(given, connection, found);
    // Said on the same line as a failure, though the call succeeds; once,
    // by the call that opened the file.
    if (found.code == TOLVANE_OK && !wasOpen && !connection->Notice().isEmpty()) {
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
