// SPDX-License-Identifier: MIT
#pragma once

#include "DrivePath.h"

#include <QByteArrayView>
#include <QSet>
#include <sys/stat.h>

namespace tolvane {

enum class Format { Empty, SQLite, Access, Unknown };

// What the first bytes of a file say it is. SQLite files start with
// "SQLite format 3\0"; Access-format files carry "Standard Jet DB" or
// "Standard ACE DB" from byte 4.
Format FormatOf(QByteArrayView header);

// How many bytes FormatOf needs at most.
inline constexpr qsizetype HeaderSize = 100;

// The database file as it was opened and checked: what is known about it
// holds for the descriptor, whatever happens to its name afterwards.
class CheckedFile {
  public:
    CheckedFile() = default;
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;
    ~CheckedFile();

    int Descriptor() const { return fd_; }
    // The file's own path, with every link and ".." resolved.
    const QString& Resolved() const { return resolved_; }
    // Whether `st` (from stat of some name) is this very file.
    bool SameAs(const struct stat& st) const {
        return st.st_dev == st_.st_dev && st.st_ino == st_.st_ino;
    }
    bool SameAs(const QString& path) const;

  private:
    friend Finding CheckFile(const Finding& located, CheckedFile& checked);
    int fd_ = -1;
    struct stat st_ {};
    QString resolved_;
};

// Opens the file Locate found and checks, on the open descriptor and not by
// name, that it is a readable regular file holding an SQLite database or an
// Access one (Jet 3, Jet 4, ACE; by its header, not its name; Finding::provider
// says which) and, for a drive path, that its resolved path
// stays inside the drive's resolved folder, so that no link leads out. Sets
// Finding::writable when the file and its folder may be written to (never for
// an Access file, which is only read). The
// open neither blocks (a pipe, a device) nor makes a terminal the process's
// own. Never creates or changes anything.
Finding CheckFile(const Finding& located, CheckedFile& checked);

// The descriptors of this process that are open on `checked`'s file, other
// than its own; empty and *known false when they cannot be listed.
QSet<int> DescriptorsOn(const CheckedFile& checked, bool* known);

} // namespace tolvane
