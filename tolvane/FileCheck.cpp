#include "FileCheck.h"

#include "ADOConnect.h"

#include <QFile>
#include <QFileInfo>

namespace tolvane {

Format FormatOf(QByteArrayView header) {
    if (header.isEmpty())
        return Format::Empty;
    // The terminating zero is part of SQLite's magic string.
    if (header.startsWith(QByteArrayView("SQLite format 3", 16)))
        return Format::SQLite;
    const QByteArrayView access = header.sliced(qMin<qsizetype>(4, header.size()));
    if (access.startsWith(QByteArrayView("Standard Jet DB")) ||
        access.startsWith(QByteArrayView("Standard ACE DB")))
        return Format::Access;
    return Format::Unknown;
}

Finding CheckFile(const QString& file) {
    Finding found;
    found.file = file;
    auto fail = [&](int32_t code, QString reason) {
        found.code = code;
        found.reason = std::move(reason);
        return found;
    };

    const QFileInfo info(file);
    if (!info.exists())
        return fail(
            TOLVANE_NOT_FOUND,
            info.isSymLink()
                ? QStringLiteral("a link to %1, which does not exist").arg(info.symLinkTarget())
                : QStringLiteral("no such file; nothing was created"));
    if (info.isDir())
        return fail(TOLVANE_IS_FOLDER, QStringLiteral("a folder, not a database file"));
    // Checked before opening: reading a pipe or a device could block or
    // never end.
    if (!info.isFile())
        return fail(TOLVANE_SPECIAL_FILE,
                    QStringLiteral("a device, pipe or socket, not a database file"));

    QFile reader(file);
    if (!reader.open(QIODevice::ReadOnly))
        return fail(TOLVANE_UNREADABLE,
                    QStringLiteral("cannot be read: %1").arg(reader.errorString()));
    const QByteArray header = reader.read(HeaderSize);
    if (reader.error() != QFileDevice::NoError)
        return fail(TOLVANE_UNREADABLE,
                    QStringLiteral("cannot be read: %1").arg(reader.errorString()));

    switch (FormatOf(header)) {
    case Format::Empty:
        return fail(TOLVANE_EMPTY_FILE, QStringLiteral("the file is empty, so it holds no "
                                                       "database"));
    case Format::Access:
        return fail(TOLVANE_ACCESS_FORMAT,
                    QStringLiteral("an Access-format database; only SQLite databases can be "
                                   "opened, so convert it to SQLite first"));
    case Format::Unknown:
        return fail(TOLVANE_UNKNOWN_FORMAT,
                    QStringLiteral("not an SQLite database (its first bytes are not "
                                   "\"SQLite format 3\")"));
    case Format::SQLite:
        break;
    }
    // SQLite writes a journal next to the file, so the folder counts too.
    // Whether this process may write (access(2)) is not enough: root may
    // write anything, and a file or folder without any write permission bit
    // is one its owner protected, which opens read-only for everyone.
    const auto mayWrite = [](const QFileInfo& entry) {
        constexpr QFileDevice::Permissions anyWrite =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        return entry.isWritable() && (entry.permissions() & anyWrite);
    };
    found.writable = mayWrite(info) && mayWrite(QFileInfo(info.absolutePath()));
    return found;
}

} // namespace tolvane
