#pragma once

#include "DrivePath.h"

#include <QByteArrayView>

namespace tolvane {

enum class Format { Empty, SQLite, Access, Unknown };

// What the first bytes of a file say it is. SQLite files start with
// "SQLite format 3\0"; Access-format files carry "Standard Jet DB" or
// "Standard ACE DB" from byte 4.
Format FormatOf(QByteArrayView header);

// How many bytes FormatOf needs at most.
inline constexpr qsizetype HeaderSize = 100;

// Checks that `file` is a readable regular file holding an SQLite database,
// by its header and not its name, and whether it and its folder can be
// written to (Finding::writable). Never creates or changes anything.
Finding CheckFile(const QString& file);

} // namespace tolvane
