#include "ADOConnect.h"

#include "ADOConnection.h"
#include "DrivePath.h"
#include "Exception.h"
#include "FileCheck.h"

#include <cstdio>
#include <new>

namespace {

using tolvane::CheckedFile;
using tolvane::Finding;

// A value in double quotes, as the connection string's format has it, so
// that ";" and quotes in a file name survive.
QString Quoted(QString value) {
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

QString ConnectionStringFor(const QString& provider, const QString& file, bool writable) {
    return QStringLiteral("Provider=%1;Data Source=%2;Mode=%3")
        .arg(provider, Quoted(file),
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

// Opening reads the schema, so a damaged or locked file fails here and not
// when the first table opens.
void OpenOn(TADOConnection* connection, const CheckedFile& checked, Finding& found) {
    const QString& file = checked.Resolved();
    connection->SetConnectionString(ConnectionStringFor(found.provider, file, found.writable));
    // A database file has no login.
    connection->SetLoginPrompt(false);
    bool listed = false;
    const QSet<int> before = tolvane::DescriptorsOn(checked, &listed);
    try {
        connection->Open();
    } catch (const Exception& e) {
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = e.Message();
        if (checked.Wal() && !found.writable)
            found.reason += QStringLiteral(
                " (the database is in write-ahead-log mode, and SQLite cannot read such a "
                "database without writing its -wal and -shm files beside it, which this "
                "folder does not allow)");
        return;
    }
    if (!OpenedTheCheckedFile(checked, before, listed, file)) {
        connection->Close();
        found.code = TOLVANE_OPEN_FAILED;
        found.reason = QStringLiteral(
            "the file was replaced while it was being opened; the connection was closed");
    }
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
    found = tolvane::Locate(QByteArray(path));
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
