#include "ADOConnect.h"

#include "ADOConnection.h"
#include "ConnectorConfig.h"
#include "DrivePath.h"
#include "Exception.h"
#include "FileCheck.h"

#include <QFile>
#include <cstdio>
#include <new>
#include <sys/stat.h>

namespace {

using tolvane::Finding;

// Qt has no notion of file identity; device and inode see through links
// and through names that differ only in case.
bool SameFile(const QString& a, const QString& b) {
    struct stat first, second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A value in double quotes, as the connection string's format has it, so
// that ";" and quotes in a file name survive.
QString Quoted(QString value) {
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

QString ConnectionStringFor(const Finding& file) {
    return QStringLiteral("Provider=SQLite;Data Source=%1;Mode=%2")
        .arg(Quoted(file.file),
             file.writable ? QStringLiteral("ReadWrite") : QStringLiteral("Read"));
}

// The database a connection string names, for telling whether an open
// connection is already on the one a mapping asks for.
QStringList DatabaseOf(const QList<tolvane::Pair>& pairs) {
    QStringList identity;
    for (const char* key : {"Provider", "Data Source", "Port", "Initial Catalog"})
        identity.append(tolvane::ValueOf(pairs, QString::fromLatin1(key)));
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
    QString error;
    const QList<tolvane::Pair> pairs =
        tolvane::SplitConnectionString(mapping->connectionString, &error);
    QString connectionString = mapping->connectionString;
    const bool sqlite = mapping->provider.compare(u"SQLite", Qt::CaseInsensitive) == 0;
    if (sqlite) {
        // The same checks as a file found through a drive.
        const QString file = tolvane::ValueOf(pairs, QStringLiteral("Data Source"));
        if (!file.startsWith(u'/')) {
            found.code = TOLVANE_BAD_CONFIGURATION;
            found.file = configFile;
            found.reason = QStringLiteral("line %1: an SQLite Data Source must be an absolute path")
                               .arg(mapping->line);
            return true;
        }
        found = tolvane::CheckFile(file);
        if (found.code != TOLVANE_OK) {
            found.reason += QStringLiteral(" (mapped by %1)").arg(mappedBy);
            return true;
        }
        if (!found.writable && tolvane::ValueOf(pairs, QStringLiteral("Mode")).isNull())
            connectionString += QStringLiteral(";Mode=Read");
    } else {
        found.file = configFile;
    }

    if (connection->Connected()) {
        QString ignored;
        const bool same =
            sqlite ? SameFile(connection->Database().databaseName(), found.file)
                   : DatabaseOf(tolvane::SplitConnectionString(connection->ConnectionString(),
                                                               &ignored)) == DatabaseOf(pairs);
        if (same)
            return true;
        found.code = TOLVANE_OPEN_ELSEWHERE;
        found.reason = QStringLiteral("the connection is already open on another database; it "
                                      "was left open (the path is mapped by %1)")
                           .arg(mappedBy);
        return true;
    }
    connection->SetConnectionString(connectionString);
    // A server asks who is connecting unless the mapping says so already.
    connection->SetLoginPrompt(!sqlite &&
                               tolvane::ValueOf(pairs, QStringLiteral("Password")).isNull());
    try {
        connection->Open();
    } catch (const Exception& e) {
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = QStringLiteral("%1 (mapped by %2)").arg(e.Message(), mappedBy);
    }
    return true;
}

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
    found = tolvane::CheckFile(found.file);
    if (found.code != TOLVANE_OK)
        return;

    if (connection->Connected()) {
        // A second press of the application's button must not close the
        // table it shows, so an open connection on this file stays as it is.
        const QString openOn = connection->Database().databaseName();
        if (SameFile(openOn, found.file))
            return;
        found.code = TOLVANE_OPEN_ELSEWHERE;
        found.reason =
            QStringLiteral("the connection is already open on %1; it was left open").arg(openOn);
        return;
    }

    connection->SetConnectionString(ConnectionStringFor(found));
    // A database file has no login.
    connection->SetLoginPrompt(false);
    // Opening reads the schema, so a damaged or locked file fails here and
    // not when the first table opens.
    try {
        connection->Open();
    } catch (const Exception& e) {
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = e.Message();
    }
}

// Control characters would break the one line.
void AppendEscaped(QByteArray& line, const QByteArray& utf8, bool inQuotes) {
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            line += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            // A quote inside would blur where the quoted name ends.
            if (c == '"' && inQuotes)
                line += '\\';
            line += c;
        }
    }
}

void AppendQuoted(QByteArray& line, const QByteArray& utf8) {
    line += '"';
    AppendEscaped(line, utf8, true);
    line += '"';
}

QByteArray ReportLine(const char* path, const Finding& found) {
    QByteArray line = "ADOConnect: ";
    if (path) {
        QByteArray given(path);
        if (!tolvane::IsUtf8(given)) {
            // Shown byte by byte, so that the line itself stays valid text.
            QByteArray escaped;
            for (const char c : given)
                escaped += static_cast<unsigned char>(c) < 0x80
                               ? QByteArray(1, c)
                               : "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16);
            given = escaped;
        }
        AppendQuoted(line, given);
    } else {
        line += "(null)";
    }
    line += " -> ";
    if (found.file.isEmpty())
        line += "(no file)";
    else
        AppendQuoted(line, found.file.toUtf8());
    line += ": ";
    AppendEscaped(line, found.reason.toUtf8(), false);
    line += '\n';
    return line;
}

void Report(const char* path, const Finding& found) noexcept {
    try {
        const QByteArray line = ReportLine(path, found);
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
