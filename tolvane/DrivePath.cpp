// SPDX-License-Identifier: MIT
#include "DrivePath.h"

#include "ADOConnect.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace tolvane {

namespace {

ParsedPath Invalid(int32_t code, QString reason) {
    ParsedPath parsed;
    parsed.code = code;
    parsed.reason = std::move(reason);
    return parsed;
}

bool IsSlash(QChar c) {
    return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

QString Join(const QString& folder, const QStringList& names) {
    return names.isEmpty() ? folder : folder + u'/' + names.join(u'/');
}

} // namespace

ParsedPath ParsePath(const QString& given) {
    if (given.isEmpty())
        return Invalid(TOLVANE_BAD_PATH, QStringLiteral("the path is empty"));
    if (given.startsWith(u'/')) {
        ParsedPath parsed;
        parsed.kind = ParsedPath::Posix;
        return parsed;
    }
    if (given.startsWith(u"\\\\"))
        return Invalid(TOLVANE_BAD_PATH, QStringLiteral("network paths are not supported"));
    if (given.size() < 2 || !IsAsciiLetter(given[0]) || given[1] != u':')
        return Invalid(TOLVANE_BAD_PATH,
                       QStringLiteral("the path is relative; give a drive (D:\\...) or an "
                                      "absolute path"));
    const QChar drive = given[0].toUpper();
    if (given.size() == 2 || !IsSlash(given[2]))
        return Invalid(TOLVANE_BAD_PATH, QStringLiteral("\"%1:\" without a slash after it is "
                                                        "relative to a current folder")
                                             .arg(drive));

    ParsedPath parsed;
    parsed.kind = ParsedPath::Drive;
    parsed.drive = drive;
    QString name;
    // One character past the end, so that the last name is closed too.
    for (qsizetype i = 3; i <= given.size(); ++i) {
        if (i < given.size() && !IsSlash(given[i])) {
            name += given[i];
            continue;
        }
        if (name == u"..") {
            if (parsed.parts.isEmpty())
                return Invalid(
                    TOLVANE_OUTSIDE_DRIVE,
                    QStringLiteral("\"..\" climbs above the folder of drive %1").arg(drive));
            parsed.parts.removeLast();
        } else if (!name.isEmpty() && name != u".") {
            parsed.parts.append(name);
        }
        name.clear();
    }
    return parsed;
}

QString DriveVariable(QChar letter) {
    return QStringLiteral("TOLVANE_DRIVE_") + letter.toUpper();
}

QString DriveFolder(QChar letter) {
    const QString moved = qEnvironmentVariable(DriveVariable(letter).toLatin1().constData());
    if (!moved.isEmpty())
        return QDir::cleanPath(QDir(moved).absolutePath());
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QStringLiteral("/tolvane/drives/") + letter.toLower());
}

bool IsUtf8(const QByteArray& bytes) {
    // Stateless: a sequence cut off at the end is an error, not a state
    // kept for more bytes to come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder decodes only when its result is converted.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

Finding Locate(const QByteArray& given) {
    Finding found;
    if (!IsUtf8(given)) {
        found.code = TOLVANE_BAD_PATH;
        found.reason = QStringLiteral("the path is not valid UTF-8");
        return found;
    }
    const QString text = QString::fromUtf8(given);
    const ParsedPath parsed = ParsePath(text);
    if (parsed.kind == ParsedPath::Invalid) {
        found.code = parsed.code;
        found.reason = parsed.reason;
        return found;
    }
    if (parsed.kind == ParsedPath::Posix) {
        found.file = text;
        return found;
    }

    const QString root = DriveFolder(parsed.drive);
    found.driveFolder = root;
    if (!QFileInfo(root).isDir()) {
        found.code = TOLVANE_NOT_FOUND;
        found.file = Join(root, parsed.parts);
        found.reason = QStringLiteral("the folder of drive %1, %2, %3; set %4 to use another")
                           .arg(parsed.drive, root,
                                QFileInfo::exists(root) ? QStringLiteral("is not a folder")
                                                        : QStringLiteral("does not exist"),
                                DriveVariable(parsed.drive));
        return found;
    }

    QString folder = root;
    for (qsizetype i = 0; i < parsed.parts.size(); ++i) {
        const QString& name = parsed.parts[i];
        const QString exact = folder + u'/' + name;
        // A dangling link still has this name; CheckFile says what is wrong.
        const QFileInfo exactInfo(exact);
        if (exactInfo.exists() || exactInfo.isSymLink()) {
            folder = exact;
            continue;
        }
        found.file = Join(folder, parsed.parts.mid(i));
        const QFileInfo folderInfo(folder);
        if (!folderInfo.isDir()) {
            found.code = TOLVANE_NOT_FOUND;
            found.reason = QStringLiteral("%1 is not a folder").arg(folder);
            return found;
        }
        if (!folderInfo.isReadable()) {
            found.code = TOLVANE_NOT_FOUND;
            found.reason =
                QStringLiteral("no such name, and the folder %1 cannot be listed to look for "
                               "it in another case")
                    .arg(folder);
            return found;
        }
        QStringList matches;
        const QStringList entries = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& entry : entries)
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                matches.append(entry);
        if (matches.size() == 1) {
            folder += u'/' + matches.first();
            continue;
        }
        if (matches.size() > 1) {
            found.code = TOLVANE_AMBIGUOUS_NAME;
            found.reason =
                QStringLiteral("no exact match for \"%1\" and %2 names match it ignoring case: %3")
                    .arg(name, QString::number(matches.size()), matches.join(QStringLiteral(", ")));
            return found;
        }
        found.code = TOLVANE_NOT_FOUND;
        found.reason =
            i + 1 < parsed.parts.size()
                ? QStringLiteral("no folder \"%1\" in %2, not even ignoring case").arg(name, folder)
                : QStringLiteral("no such file, not even ignoring case; nothing "
                                 "was created");
        return found;
    }
    found.file = folder;
    return found;
}

} // namespace tolvane
