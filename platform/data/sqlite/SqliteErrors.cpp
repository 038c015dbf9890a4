// SPDX-License-Identifier: MIT
#include "SqliteErrors.h"
#include "SqliteProvider.h"

#include <sqlite3.h>

namespace Data {
namespace {

// The primary result code (the low byte of an extended one).
int primaryCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

bool isLocked(const QSqlError& error) {
    const int code = primaryCode(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

} // namespace

EDatabaseError::Kind SqliteErrorKind(int code) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EDatabaseError::Kind::Locked;
    case SQLITE_CONSTRAINT:
        return EDatabaseError::Kind::Constraint;
    case SQLITE_MISMATCH:
        return EDatabaseError::Kind::InvalidValue;
    case SQLITE_READONLY:
        return EDatabaseError::Kind::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return EDatabaseError::Kind::Damaged;
    default:
        return EDatabaseError::Kind::Other;
    }
}

// A statement of Run carries the mark; one through Qt's driver fails while
// its wait is still the current one.
bool SqliteProvider::WaitCancelled(const QSqlError& error) const {
    return isLocked(error) && (error.driverText() == SqliteCancelledWait() || busyCancelled_);
}

EDatabaseError::Kind SqliteProvider::KindOf(const QSqlError& error) const {
    if (WaitCancelled(error))
        return EDatabaseError::Kind::Cancelled;
    return SqliteErrorKind(error.nativeErrorCode().toInt());
}

QString SqliteProvider::ReasonOf(const QSqlError& error) const {
    if (WaitCancelled(error))
        return QStringLiteral("the wait for the database, which another connection has locked, "
                              "was cancelled; nothing was changed");
    if (isLocked(error))
        return QStringLiteral("the database is locked by another connection (waited %1 ms); try "
                              "again once it is free")
            .arg(busyTimeout_);
    return error.databaseText();
}

} // namespace Data
