// SPDX-License-Identifier: MIT
/*
** The connector library's one entry point, as the application imports it.
**
** ADOConnect makes a connection object ready for a database file: it finds
** the file behind a Windows-style path, checks that it is a database this
** library can open, and opens the connection on it. The application links
** the library (libtolvane.so) at load time and calls this on the GUI thread.
**
** The header is plain C so that any language with a C foreign-function
** interface can call the library; C++ sees the connection class by name.
*/
#ifndef TOLVANE_ADOCONNECT_H
#define TOLVANE_ADOCONNECT_H

#include <stdint.h>

/*
** TOLVANE_API marks the exported functions. Only they are visible outside
** the library, which is built with hidden visibility.
*/
#ifndef TOLVANE_API
#if defined(__GNUC__) || defined(__clang__)
#define TOLVANE_API __attribute__((visibility("default")))
#else
#define TOLVANE_API
#endif
#endif

/*
** TOLVANE_CALL is the calling convention of the exported functions. The
** platform has one C calling convention, so it expands to nothing.
*/
#ifndef TOLVANE_CALL
#define TOLVANE_CALL
#endif

#ifdef __cplusplus
class TADOConnection;
extern "C" {
#else
typedef struct TADOConnection TADOConnection;
#endif

/*
** Values of the first argument of ADOConnect: what the second one names.
*/
#define TOLVANE_KIND_FILE 1 /* a database file, given by its path */

/*
** Results of ADOConnect. Every result other than TOLVANE_OK also writes
** one line to standard error naming the path as given, the file looked at
** and the reason; TOLVANE_OK writes nothing. The line reads
**
**   ADOConnect: "D:\testdb.mdb" -> "/srv/drive-d/testdb.mdb": the file is empty, ...
**
** with "(no file)" when no file was looked at, and control characters
** written as \xNN so that it stays one line.
*/
/* Open: a TADOTable can now open a table through the connection. */
#define TOLVANE_OK 0
/* The connection argument is NULL. */
#define TOLVANE_NO_CONNECTION 1
/* The first argument is not one of the TOLVANE_KIND_ values. */
#define TOLVANE_UNKNOWN_KIND 2
/* The path is NULL, empty, relative, drive-relative ("D:name"), a network
** path ("\\server\share"), not valid UTF-8 (a sequence cut off at the end
** included), or too long for the system. */
#define TOLVANE_BAD_PATH 3
/* A ".." in the path would climb above the drive's folder, or a link in the
** drive's folder (the file, a folder on the way, a name found ignoring case)
** leads outside it. */
#define TOLVANE_OUTSIDE_DRIVE 4
/* No such file, or no such folder on the way to it. Nothing is created. */
#define TOLVANE_NOT_FOUND 5
/* The exact name is missing and two or more names in its folder match it
** ignoring case, so which one is meant is not known. */
#define TOLVANE_AMBIGUOUS_NAME 6
/* The path names a folder. */
#define TOLVANE_IS_FOLDER 7
/* The path names a device, pipe or socket, not a regular file. */
#define TOLVANE_SPECIAL_FILE 8
/* The file cannot be read (no read permission, an I/O error). */
#define TOLVANE_UNREADABLE 9
/* The file is empty, so it holds no database. */
#define TOLVANE_EMPTY_FILE 10
/* No longer returned: Access-format (Jet or ACE) files now open, read-only.
** Kept so that the other numbers stay as they were. */
#define TOLVANE_ACCESS_FORMAT 11
/* The file's header is neither that of an SQLite database nor that of an
** Access one. */
#define TOLVANE_UNKNOWN_FORMAT 12
/* The header is SQLite's or Access's, but the database would not open: its
** schema cannot be read (damaged there, truncated, locked by another
** program), it is an Access file protected by a password or encrypted, it
** is an SQLite file in write-ahead-log mode in a folder that cannot be
** written and without its -wal and -shm files, or the file was replaced
** while it was being opened. The connection is left closed. Damage deeper
** inside a table is not looked for here; it is reported when that part is
** read. */
#define TOLVANE_OPEN_FAILED 13
/* The connection is already open on another database; it is left open and
** untouched. */
#define TOLVANE_OPEN_ELSEWHERE 14
/* An unexpected failure, such as running out of memory. */
#define TOLVANE_INTERNAL 15
/* The connector's configuration file ($XDG_CONFIG_HOME/tolvane/connector.ini)
** cannot be read or has a fault: a malformed line, a path mapped twice, a
** connection string without a known Provider. The line names the file and
** the line; nothing else is tried. */
#define TOLVANE_BAD_CONFIGURATION 16

/*
** Makes *connection ready for the database named by path.
**
**   kind        what path names; TOLVANE_KIND_FILE is the only value.
**   path        null-terminated UTF-8 text: a Windows-style path such as
**               "D:\testdb.mdb" (either slash, either case of drive letter)
**               or an absolute POSIX path. Read during the call only.
**               Drive X maps to the folder in the environment variable
**               TOLVANE_DRIVE_X when set, else to
**               $XDG_DATA_HOME/tolvane/drives/x (~/.local/share when
**               XDG_DATA_HOME is unset); ".." never climbs above that
**               folder. When the exact name of a file or folder is missing
**               but exactly one name in its folder matches ignoring case,
**               that one is used. Links are followed, but for a drive
**               path the file's resolved path must stay inside the
**               drive's resolved folder. A POSIX path is taken as it is,
**               links and all.
**               When the configuration file maps the path to a
**               connection string, that string is used instead (see
**               tolvane/ConnectorConfig.h and the README).
**   connection  the connection object to prepare. Its ConnectionString is
**               set, LoginPrompt is turned off and it is opened. An SQLite
**               file (told by its header, whatever its name) opens with
**               "Provider=SQLite;Data Source=...;Mode=ReadWrite", or
**               Mode=Read when the file or its folder is not writable; an
**               Access file (Jet 3, Jet 4 or ACE, by its header) always
**               with "Provider=Jet;Data Source=...;Mode=Read".
**               If it is already open on the same file, it is left as it is.
**               For a mapped path it gets the mapped connection string, with
**               LoginPrompt on unless the string holds a Password or names
**               an SQLite file; left as it is when already open on the same
**               database (Provider, Data Source, Port, Initial Catalog).
**               Never deleted, never kept after the call.
**
** A NULL connection gives TOLVANE_NO_CONNECTION before anything else is
** looked at; a NULL path gives TOLVANE_BAD_PATH. What the file is (regular
** file, folder, device, pipe) is checked on the opened file, which is opened
** without blocking; the database engine then opens it without the power to
** create it, and the connector checks that it opened that same file. No
** file is ever created, and no exception leaves the function. Call it on
** the thread that owns the connection.
*/
TOLVANE_API int32_t TOLVANE_CALL ADOConnect(int32_t kind, const char* path,
                                            TADOConnection* connection);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_ADOCONNECT_H */
