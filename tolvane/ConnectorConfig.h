// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace tolvane {

// The connector's optional configuration file, which maps Windows-style
// paths to connection strings:
//
//   # comments start with # or ;
//   [paths]
//   D:\testdb.mdb = Provider=PostgreSQL;Data Source=db.example;Initial Catalog=shop;User ID=ann
//
// The file is read by hand rather than through QSettings: QSettings takes a
// backslash in a key as a group separator, splits values at commas, reads
// escapes inside them and skips lines it cannot parse without saying which,
// while a path must be written as it is and a broken line must be named.
//
// A key is the text before the first "=", trimmed, written exactly as the
// application passes the path: single backslashes, no quotes, no escapes. It
// matches the way the connector reads paths: either slash, any case of the
// drive letter and of the names, "." and ".." resolved, repeated slashes
// read as one. An absolute POSIX path matches itself exactly. The value is
// the rest of the line, trimmed: a connection string as
// platform/core/ConnectionString.h describes it, with its own quoting.
struct Mapping {
    QString path;             // the key as written
    QString connectionString; // the value as written
    QString provider;         // as the connection string names it
    int line = 0;
};

struct Config {
    // TOLVANE_OK, or TOLVANE_BAD_CONFIGURATION with the reason, which names
    // the line when the fault is on one (and a position in it, counted in
    // characters from 1, but never a value).
    int32_t code = 0;
    QString reason;
    QList<Mapping> mappings;
};

// The largest file read, far above any written by hand; a larger one is a
// fault rather than something to hold in memory and scan.
inline constexpr qint64 MaxConfigSize = 1024 * 1024;

// $XDG_CONFIG_HOME/tolvane/connector.ini, with ~/.config when
// XDG_CONFIG_HOME is unset, empty or relative.
QString ConfigFile();

// Reads and checks the whole file: any fault in it fails, not only one on
// the line that would have been used. A missing file is an empty
// configuration; any other file that cannot be read is a fault.
Config ReadConfig(const QString& file);
// The same on text already read; for the tests.
Config ParseConfig(const QByteArray& text);

// The mapping whose key names the same file as `given`, or nullptr.
const Mapping* FindMapping(const Config& config, const QString& given);

} // namespace tolvane
