// SPDX-License-Identifier: MIT
#include "SqliteProvider.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <sqlite3.h>

namespace Data {
namespace {

int displayWidthOf(TFieldType type, const QString& declared) {
    static const QRegularExpression length(QStringLiteral("\\(\\s*(\\d+)"));
    switch (type) {
    case ftString:
    case ftMemo: {
        const QRegularExpressionMatch match = length.match(declared);
        return match.hasMatch() ? std::clamp(match.captured(1).toInt(), 1, 255) : 20;
    }
    case ftInteger:
        return 10;
    case ftLargeint:
        return 15;
    case ftFloat:
    case ftBCD:
        return 12;
    case ftBoolean:
        return 5;
    case ftDate:
        return 10;
    case ftDateTime:
        return 19;
    case ftVariant:
        return 20;
    case ftBlob:
    case ftUnknown:
        break;
    }
    return 10;
}

} // namespace

// A field's kind follows the declared type only where the type's name (its
// words, leaving out a size in brackets and SIGNED / UNSIGNED) is one users
// write for that kind: INTEGER, BIGINT, INT8 and BIG INT are 64-bit; INT,
// SMALLINT, TINYINT, MEDIUMINT, INT2 and INT4 integers; REAL, DOUBLE
// [PRECISION], FLOAT, NUMERIC and DECIMAL floating point; TEXT, CHAR,
// VARCHAR and their NCHAR / CHARACTER forms text, CLOB a memo; BLOB bytes;
// BOOLEAN or BOOL; DATE; DATETIME or TIMESTAMP. Any other declared type
// (none, INTEGER_OR_TEXT, POINT, ...) gives a text field whose values SQLite
// stores under its own affinity rules, except ANY in a STRICT table, which
// keeps each value as given: there a typed number is stored as a number.
TFieldType SqliteProvider::FieldTypeOf(const QString& declared, bool strict) {
    QString type = declared.toUpper();
    const qsizetype bracket = type.indexOf(u'(');
    if (bracket >= 0)
        type.truncate(bracket);
    // MySQL-style schemas add SIGNED / UNSIGNED to a type name: the same kind.
    QStringList words = type.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.size() > 1)
        words.removeIf(
            [](const QString& word) { return word == u"UNSIGNED" || word == u"SIGNED"; });
    type = words.join(u' ');
    static const QHash<QString, TFieldType> kinds = {
        {QStringLiteral("INTEGER"), ftLargeint},
        {QStringLiteral("BIGINT"), ftLargeint},
        {QStringLiteral("INT8"), ftLargeint},
        {QStringLiteral("BIG INT"), ftLargeint},
        {QStringLiteral("INT"), ftInteger},
        {QStringLiteral("SMALLINT"), ftInteger},
        {QStringLiteral("TINYINT"), ftInteger},
        {QStringLiteral("MEDIUMINT"), ftInteger},
        {QStringLiteral("INT2"), ftInteger},
        {QStringLiteral("INT4"), ftInteger},
        {QStringLiteral("REAL"), ftFloat},
        {QStringLiteral("DOUBLE"), ftFloat},
        {QStringLiteral("DOUBLE PRECISION"), ftFloat},
        {QStringLiteral("FLOAT"), ftFloat},
        {QStringLiteral("NUMERIC"), ftFloat},
        {QStringLiteral("DECIMAL"), ftFloat},
        {QStringLiteral("TEXT"), ftString},
        {QStringLiteral("CHAR"), ftString},
        {QStringLiteral("VARCHAR"), ftString},
        {QStringLiteral("NCHAR"), ftString},
        {QStringLiteral("NVARCHAR"), ftString},
        {QStringLiteral("CHARACTER"), ftString},
        {QStringLiteral("VARYING CHARACTER"), ftString},
        {QStringLiteral("NATIVE CHARACTER"), ftString},
        {QStringLiteral("CLOB"), ftMemo},
        {QStringLiteral("BLOB"), ftBlob},
        {QStringLiteral("BOOLEAN"), ftBoolean},
        {QStringLiteral("BOOL"), ftBoolean},
        {QStringLiteral("DATE"), ftDate},
        {QStringLiteral("DATETIME"), ftDateTime},
        {QStringLiteral("TIMESTAMP"), ftDateTime},
    };
    if (strict && type == u"ANY")
        return ftVariant;
    return kinds.value(type, ftString);
}

QList<QVariantList> SqliteProvider::rowsOf(const QString& sql, const QString& table) {
    QList<QVariantList> rows;
    const auto failed = [&](const QSqlError& error) {
        return EDatabaseError(
            QStringLiteral("Cannot open table \"%1\": %2").arg(table, ReasonOf(error)),
            KindOf(error), error.nativeErrorCode());
    };
    if (handle_) {
        const std::optional<QSqlError> error = Run(sql, {}, [&rows](sqlite3_stmt* statement) {
            QVariantList row;
            const int columns = sqlite3_column_count(statement);
            row.reserve(columns);
            for (int i = 0; i < columns; ++i)
                row.append(ValueAt(statement, i));
            rows.append(std::move(row));
        });
        if (error)
            throw failed(*error);
        return rows;
    }
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw failed(query.lastError());
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.isNull(i) ? QVariant() : query.value(i));
        rows.append(std::move(row));
    }
    return rows;
}

std::optional<SqliteProvider::StoredTable> SqliteProvider::readTable(const QString& name) {
    StoredTable stored;
    TableSchema& schema = stored.schema;
    schema.name = name;
    // SQLite's names end at a NUL character; no table's name holds one.
    if (name.contains(QChar(0)))
        return std::nullopt;

    // The kind of table, its columns and the version of the schema they were
    // read at. Only the main database's schema can be changed by another
    // program: temp is this connection's own. As PRAGMA statements, the name
    // quoted, since their table-valued forms, which would bind it, declare a
    // virtual table each on every new connection, costing more than the rest
    // of the open. The version is read first: a change after it moves it on,
    // so ChangedSince reads the table again.
    const QString quoted = u'(' + Dialect().quote(name) + u')';
    QList<QVariantList> version, list, columns;
    {
        // In one read, as one statement would be: the same snapshot, and the
        // file locked and checked once instead of three times. Not within a
        // write's transaction, which a failed write asks from.
        const bool own = handle_ && sqlite3_get_autocommit(handle_) != 0;
        if (own)
            rowsOf(QStringLiteral("BEGIN"), name);
        try {
            version = rowsOf(QStringLiteral("PRAGMA schema_version"), name);
            list = rowsOf(QStringLiteral("PRAGMA table_list") + quoted, name);
            if (!list.isEmpty())
                columns = rowsOf(QStringLiteral("PRAGMA table_xinfo") + quoted, name);
        } catch (...) {
            // On the way out of a failed read, whose error is the one to report.
            if (own)
                Run(QStringLiteral("ROLLBACK"), {}, {});
            throw;
        }
        // It read, and wrote nothing.
        if (own)
            rowsOf(QStringLiteral("ROLLBACK"), name);
    }
    if (list.isEmpty() || columns.isEmpty())
        return std::nullopt;
    // schema, name, type, ncol, wr, strict
    const QVariantList& table = list.front();
    const QString kind = table.value(2).toString();
    const bool withoutRowid = table.value(4).toInt() != 0;
    const bool strict = table.value(5).toInt() != 0;
    stored.database = table.value(0).toString();
    stored.resolvedName = table.value(1).toString();
    stored.version = version.value(0).value(0).toLongLong();
    {
        QList<std::pair<int, int>> keyParts; // (position in key, column)
        // cid, name, type, notnull, dflt_value, pk, hidden
        for (const QVariantList& info : columns) {
            const int hidden = info.value(6).toInt();
            if (hidden == 1) // a virtual table's hidden column
                continue;
            ColumnSchema column;
            column.name = info.value(1).toString();
            column.declaredType = info.value(2).toString();
            column.notNull = info.value(3).toInt() != 0;
            column.hasDefault = info.value(4).isValid();
            column.generated = hidden >= 2;
            column.fieldType = FieldTypeOf(column.declaredType, strict);
            column.displayWidth = displayWidthOf(column.fieldType, column.declaredType);
            if (const int pk = info.value(5).toInt(); pk > 0)
                keyParts.append({pk, int(schema.columns.size())});
            schema.columns.append(column);
        }
        std::sort(keyParts.begin(), keyParts.end());
        for (const auto& part : keyParts)
            schema.primaryKey.append(part.second);
    }
    if (schema.columns.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Cannot open table \"%1\": it has no columns").arg(name));

    schema.kind = kind == u"view"      ? TableKind::View
                  : kind == u"virtual" ? TableKind::Virtual
                                       : TableKind::Table;
    // The rowid is reachable under the first of its names no column takes.
    QStringList lowerNames;
    for (const ColumnSchema& column : schema.columns)
        lowerNames.append(column.name.toLower());
    if (schema.kind != TableKind::View && !withoutRowid)
        for (const char* alias : {"rowid", "oid", "_rowid_"})
            if (!lowerNames.contains(QLatin1String(alias))) {
                schema.rowKey = QLatin1String(alias);
                break;
            }
    // An INTEGER PRIMARY KEY is the rowid itself: SQLite fills it.
    if (!schema.rowKey.isEmpty() && schema.primaryKey.size() == 1) {
        ColumnSchema& key = schema.columns[schema.primaryKey.front()];
        key.autoIncrement = key.declaredType.compare(u"INTEGER", Qt::CaseInsensitive) == 0;
    }
    schema.paging = !schema.rowKey.isEmpty()                       ? Paging::RowKey
                    : withoutRowid && !schema.primaryKey.isEmpty() ? Paging::PrimaryKey
                                                                   : Paging::Position;
    schema.location = !schema.primaryKey.isEmpty() ? RowLocation::PrimaryKey
                      : !schema.rowKey.isEmpty()   ? RowLocation::RowKey
                                                   : RowLocation::AllValues;
    if (readOnly_)
        schema.readOnlyReason = ReadOnlyReason();
    else if (schema.kind == TableKind::View)
        schema.readOnlyReason = QStringLiteral("\"%1\" is a view").arg(name);
    else if (schema.kind == TableKind::Virtual)
        schema.readOnlyReason = QStringLiteral("\"%1\" is a virtual table").arg(name);
    return stored;
}

std::optional<qint64> SqliteProvider::schemaVersion() {
    std::optional<qint64> version;
    std::optional<QSqlError> error =
        Run(QStringLiteral("PRAGMA schema_version"), {},
            [&version](sqlite3_stmt* statement) { version = sqlite3_column_int64(statement, 0); });
    if (error)
        throw EDatabaseError(
            QStringLiteral("Cannot read the database's schema: %1").arg(ReasonOf(*error)),
            KindOf(*error), error->nativeErrorCode());
    return version;
}

bool SqliteProvider::ChangedSince(const TableSchema& schema, qint64& version) {
    const std::optional<qint64> now = schemaVersion();
    if (!now || *now == version)
        return false;
    // Any change of any table moves the version: only this one's matters.
    const std::optional<StoredTable> stored = readTable(schema.name);
    if (!stored || stored->schema != schema)
        return true;
    version = stored->version;
    return false;
}

} // namespace Data
