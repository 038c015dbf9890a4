// SPDX-License-Identifier: MIT
#include "SqliteProvider.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>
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

std::optional<SqliteProvider::StoredTable> SqliteProvider::readTable(const QString& name) {
    QSqlDatabase db = Database();
    StoredTable stored;
    TableSchema& schema = stored.schema;
    schema.name = name;

    // The kind of table and its columns, in one statement, with the version
    // of the schema they were read at. Only the main database's schema can
    // be changed by another program: temp is this connection's own.
    QString kind;
    bool withoutRowid = false;
    {
        QSqlQuery info(db);
        info.setForwardOnly(true);
        info.prepare(QStringLiteral(
            "SELECT l.type, l.wr, x.name, x.type, x.\"notnull\", x.dflt_value, x.pk, x.hidden, "
            "l.strict, l.schema, l.name, (SELECT schema_version FROM pragma_schema_version) "
            "FROM (SELECT type, wr, strict, schema, name FROM pragma_table_list(?) LIMIT 1) AS l, "
            "pragma_table_xinfo(?) AS x ORDER BY x.cid"));
        info.bindValue(0, name);
        info.bindValue(1, name);
        if (!info.exec())
            throw EDatabaseError(
                QStringLiteral("Cannot open table \"%1\": %2").arg(name, info.lastError().text()),
                KindOf(info.lastError()), info.lastError().nativeErrorCode());
        QList<std::pair<int, int>> keyParts; // (position in key, column)
        while (info.next()) {
            kind = info.value(0).toString();
            withoutRowid = info.value(1).toInt() != 0;
            stored.database = info.value(9).toString();
            stored.resolvedName = info.value(10).toString();
            stored.version = info.value(11).toLongLong();
            const bool strict = info.value(8).toInt() != 0;
            const int hidden = info.value(7).toInt();
            if (hidden == 1) // a virtual table's hidden column
                continue;
            ColumnSchema column;
            column.name = info.value(2).toString();
            column.declaredType = info.value(3).toString();
            column.notNull = info.value(4).toInt() != 0;
            column.hasDefault = !info.isNull(5);
            column.generated = hidden >= 2;
            column.fieldType = FieldTypeOf(column.declaredType, strict);
            column.displayWidth = displayWidthOf(column.fieldType, column.declaredType);
            if (const int pk = info.value(6).toInt(); pk > 0)
                keyParts.append({pk, int(schema.columns.size())});
            schema.columns.append(column);
        }
        if (kind.isEmpty())
            return std::nullopt;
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
