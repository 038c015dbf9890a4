// SPDX-License-Identifier: MIT
#include "FileCheck.h"

#include "ADOConnect.h"
#include "ConnectionString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane {

namespace {

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString RealPath(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real)
        return QString();
    const QString result = QFile::decodeName(real);
    std::free(real);
    return result;
}

QString FdLink(int fd) {
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, PATH_MAX);
    if (n <= 0)
        return QString();
    return QFile::decodeName(QByteArray(target, n));
}

bool Inside(const QString& path, const QString& folder) {
    return folder == u"/" || path == folder || path.startsWith(folder + u'/');
}

} // namespace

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

CheckedFile::~CheckedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CheckedFile::SameAs(const QString& path) const {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && SameAs(st);
}

Finding CheckFile(const Finding& located, CheckedFile& checked) {
    Finding found = located;
    auto fail = [&](int32_t code, QString reason) {
        found.code = code;
        found.reason = std::move(reason);
        return found;
    };

    const QByteArray name = QFile::encodeName(found.file);
    // What the name is, is asked of the descriptor: a name checked first
    // could be swapped for a pipe before the open, which would then block.
    // A final link is followed on purpose; where it leads is checked below.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT: {
            // Only for the message: a dangling link says where it points.
            char target[PATH_MAX + 1];
            const ssize_t n = ::readlink(name.constData(), target, PATH_MAX);
            if (n > 0)
                return fail(TOLVANE_NOT_FOUND, QStringLiteral("a link to %1, which does not exist")
                                                   .arg(QFile::decodeName(QByteArray(target, n))));
            return fail(TOLVANE_NOT_FOUND, QStringLiteral("no such file; nothing was created"));
        }
        case ENOTDIR:
            return fail(TOLVANE_NOT_FOUND,
                        QStringLiteral("a name on the way to it is not a folder"));
        case ENAMETOOLONG:
            return fail(TOLVANE_BAD_PATH, QStringLiteral("the path is too long"));
        case ELOOP:
            return fail(TOLVANE_NOT_FOUND, QStringLiteral("too many links on the way to it"));
        default:
            return fail(TOLVANE_UNREADABLE,
                        QStringLiteral("cannot be read: %1").arg(ErrorText(error)));
        }
    }
    checked.fd_ = fd;
    if (::fstat(fd, &checked.st_) != 0)
        return fail(TOLVANE_UNREADABLE, QStringLiteral("cannot be read: %1").arg(ErrorText(errno)));
    if (S_ISDIR(checked.st_.st_mode))
        return fail(TOLVANE_IS_FOLDER, QStringLiteral("a folder, not a database file"));
    if (!S_ISREG(checked.st_.st_mode))
        return fail(TOLVANE_SPECIAL_FILE,
                    QStringLiteral("a device, pipe or socket, not a database file"));

    // The path the descriptor really has; the name can have changed since
    // the open, so only a path that is still this file counts.
    for (const QString& candidate : {FdLink(fd), RealPath(name)})
        if (!candidate.isEmpty() && checked.SameAs(candidate)) {
            checked.resolved_ = candidate;
            break;
        }
    if (checked.resolved_.isEmpty())
        return fail(TOLVANE_OPEN_FAILED,
                    QStringLiteral("the file was moved or replaced while it was being checked"));
    if (!found.driveFolder.isEmpty()) {
        const QString folder = RealPath(QFile::encodeName(found.driveFolder));
        if (folder.isEmpty() || !Inside(checked.resolved_, folder))
            return fail(TOLVANE_OUTSIDE_DRIVE,
                        QStringLiteral("a link leads to %1, outside the folder of the drive (%2)")
                            .arg(checked.resolved_, folder.isEmpty() ? found.driveFolder : folder));
    }

    char header[HeaderSize];
    ssize_t got = 0;
    while (got < HeaderSize) {
        const ssize_t n = ::pread(fd, header + got, size_t(HeaderSize - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(TOLVANE_UNREADABLE,
                        QStringLiteral("cannot be read: %1").arg(ErrorText(errno)));
        if (n == 0)
            break;
        got += n;
    }
    const QByteArrayView bytes(header, got);
    switch (FormatOf(bytes)) {
    case Format::Empty:
        return fail(TOLVANE_EMPTY_FILE, QStringLiteral("the file is empty, so it holds no "
                                                       "database"));
    case Format::Access:
        // Opening it says what it holds, and which of its values can be changed.
        found.provider = QString::fromLatin1(ConnString::Jet);
        break;
    case Format::Unknown:
        return fail(TOLVANE_UNKNOWN_FORMAT,
                    QStringLiteral("not an SQLite database nor an Access one (its first bytes "
                                   "are not \"SQLite format 3\", nor from byte 4 \"Standard "
                                   "Jet DB\" or \"Standard ACE DB\")"));
    case Format::SQLite:
        found.provider = QString::fromLatin1(ConnString::SQLite);
        break;
    }
    // Only chooses the mode: the engine opens the file without creating it
    // either way, and the connector checks afterwards that it opened this one.
    // Both engines write a journal next to the file, so the folder counts too.
    // Whether this process may write (access(2)) is not enough: root may
    // write anything, and a file or folder without any write permission bit
    // is one its owner protected, which opens read-only for everyone.
    const auto mayWrite = [](const QFileInfo& entry) {
        constexpr QFileDevice::Permissions anyWrite =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        return entry.isWritable() && (entry.permissions() & anyWrite);
    };
    const QByteArray resolved = QFile::encodeName(checked.resolved_);
    found.writable = (checked.st_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
                     ::access(resolved.constData(), W_OK) == 0 &&
                     mayWrite(QFileInfo(QFileInfo(checked.resolved_).absolutePath()));
    return found;
}

QSet<int> DescriptorsOn(const CheckedFile& checked, bool* known) {
    QSet<int> result;
    *known = false;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return result;
    const int listing = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        if (!ok || fd == listing || fd == checked.Descriptor())
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && checked.SameAs(st))
            result.insert(fd);
    }
    ::closedir(dir);
    *known = true;
    return result;
}

} // namespace tolvane
