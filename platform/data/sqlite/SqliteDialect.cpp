// SPDX-License-Identifier: MIT
#include "SqliteProvider.h"

#include <QSqlDriver>

namespace Data {
namespace {

// SQLite's own rule: the name in double quotes, a quote inside doubled.
QString standardQuoted(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

SqlDialect SqliteProvider::DialectFor(const QSqlDriver* driver,
                                      QStringConverter::Encoding encoding) {
    SqlDialect dialect;
    // Qt's SQLite driver passes through names that look quoted already (a
    // double quote at either end, or brackets) and would split a table name
    // at its dots; those are quoted by SQLite's own rule instead, so every
    // name reaches a statement as exactly one identifier.
    dialect.quote = [driver](const QString& name) {
        const QString standard = standardQuoted(name);
        if (!driver)
            return standard;
        const QString escaped = driver->escapeIdentifier(name, QSqlDriver::FieldName);
        return escaped == standard ? escaped : standard;
    };
    dialect.nullSafeEquals = QStringLiteral(" IS ?");
    dialect.returning = QStringLiteral(" RETURNING ");
    // Takes the write lock up front, so a locked database is waited for
    // (busy timeout) in one place.
    dialect.beginWrite = QStringLiteral("BEGIN IMMEDIATE");
    // substr() of a text stops at a NUL character; of its bytes it does not.
    dialect.textStartBytes = [](const QString& column, int bytes) {
        return QStringLiteral(
                   "CASE WHEN typeof(%1) = 'text' THEN substr(CAST(%1 AS BLOB), 1, %2) ELSE %1 END")
            .arg(column)
            .arg(bytes);
    };
    dialect.textEncoding = encoding;
    // typeof() reads a value's type from the row's header, never the value.
    dialect.textLeftOut = [](const QString& column) {
        return QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN NULL ELSE %1 END").arg(column);
    };
    dialect.isText = [](const QString& column) {
        return QStringLiteral("typeof(%1) = 'text'").arg(column);
    };
    dialect.integerRowKey = true;
    return dialect;
}

SqlDialect SqliteProvider::Dialect() const {
    return DialectFor(Database().driver(), encoding_);
}

} // namespace Data
