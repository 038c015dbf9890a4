// SPDX-License-Identifier: MIT
#include "ReportLine.h"

namespace tolvane {
namespace {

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

} // namespace

QByteArray ReportLine(const char* path, const Finding& found) {
    QByteArray line = "ADOConnect: ";
    if (path) {
        QByteArray given(path);
        if (!IsUtf8(given)) {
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

} // namespace tolvane
