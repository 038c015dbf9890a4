// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tolvane {

// The outcome of one step of ADOConnect: a result code from ADOConnect.h,
// the file looked at (empty when none) and, for a failure, the reason.
struct Finding {
    int32_t code = 0;
    QString file;
    QString reason;
    // Set by Locate for a drive path: the drive's folder, which the file's
    // resolved path must not leave.
    QString driveFolder;
    // Set by CheckFile: the file and its folder may be written to.
    bool writable = false;
    // Set by CheckFile: the provider that opens it (SQLite, or Jet for an
    // Access file).
    QString provider;
};

// A path as the caller wrote it, taken apart without touching the disk.
struct ParsedPath {
    enum Kind { Drive, Posix, Invalid };
    Kind kind = Invalid;
    QChar drive;       // upper case, for Drive
    QStringList parts; // for Drive: the names below the drive, ".." resolved
    int32_t code = 0;  // for Invalid: why
    QString reason;
};

// "D:\a\b.db" (either slash, any case of letter) is a Drive path; "/x/y" is
// a Posix path. ".", empty names and ".." are resolved here, and a ".."
// above the drive's folder makes the path Invalid.
ParsedPath ParsePath(const QString& given);

// The folder standing for a drive: $TOLVANE_DRIVE_<LETTER> when set and not
// empty, else $XDG_DATA_HOME/tolvane/drives/<letter>, with ~/.local/share
// when XDG_DATA_HOME is unset, empty or relative (as the XDG rules say).
QString DriveFolder(QChar letter);

// The environment variable that moves a drive.
QString DriveVariable(QChar letter);

bool IsUtf8(const QByteArray& bytes);

// Finds the file a path names. The bytes must be UTF-8. For a Drive path,
// a missing name is looked up again ignoring case in its folder: exactly one
// match is used, two or more fail. On success `file` is the file to check;
// on NOT_FOUND it is where the file would be.
Finding Locate(const QByteArray& given);

} // namespace tolvane
