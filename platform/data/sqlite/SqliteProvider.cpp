#include "SqliteProvider.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <algorithm>

namespace Data {
namespace {

// Primary result codes (the low byte of an extended one).
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;
constexpr int kSqliteNotADatabase = 26;

int primaryCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

bool isLocked(const QSqlError& error) {
    const int code = primaryCode(error);
    return code == kSqliteBusy || code == kSqliteLocked;
}

// SQLite's own rule: the name in double quotes, a quote inside doubled.
QString standardQuoted(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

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
        return 12;
    case ftBoolean:
        return 5;
    case ftDate:
        return 10;
    case ftDateTime:
        return 19;
    case ftBlob:
    case ftUnknown:
        break;
    }
    return 10;
}

} // namespace

QString SqliteProvider::Missing() {
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return {};
    return QStringLiteral("The SQLite database driver (QSQLITE) is not installed");
}

SqlDialect SqliteProvider::DialectFor(const QSqlDriver* driver) {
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
    return dialect;
}

SqlDialect SqliteProvider::Dialect() const {
    return DialectFor(Database().driver());
}

// The declared type read the way SQLite reads it for column affinity.
TFieldType SqliteProvider::FieldTypeOf(const QString& declared) {
    const QString type = declared.toUpper();
    if (type.isEmpty())
        return ftString; // untyped: any value, edited as text
    if (type.contains(u"BOOL"))
        return ftBoolean;
    if (type.contains(u"INT"))
        return type == u"INTEGER" || type.contains(u"BIG") || type.contains(u"INT8") ? ftLargeint
                                                                                     : ftInteger;
    if (type.contains(u"DATETIME") || type.contains(u"TIMESTAMP"))
        return ftDateTime;
    if (type.contains(u"DATE"))
        return ftDate;
    if (type.contains(u"CHAR") || type.contains(u"TEXT"))
        return ftString;
    if (type.contains(u"CLOB"))
        return ftMemo;
    if (type.contains(u"BLOB"))
        return ftBlob;
    if (type.contains(u"REAL") || type.contains(u"FLOA") || type.contains(u"DOUB") ||
        type.contains(u"NUMERIC") || type.contains(u"DECIMAL"))
        return ftFloat;
    return ftString;
}

EDatabaseError::Kind SqliteProvider::KindOf(const QSqlError& error) const {
    switch (primaryCode(error)) {
    case kSqliteBusy:
    case kSqliteLocked:
        return EDatabaseError::Kind::Locked;
    case kSqliteConstraint:
        return EDatabaseError::Kind::Constraint;
    case kSqliteMismatch:
        return EDatabaseError::Kind::InvalidValue;
    case kSqliteReadOnly:
        return EDatabaseError::Kind::ReadOnly;
    default:
        return EDatabaseError::Kind::Other;
    }
}

QString SqliteProvider::ReasonOf(const QSqlError& error) const {
    if (isLocked(error))
        return QStringLiteral("the database is locked by another connection (waited %1 ms); try "
                              "again once it is free")
            .arg(busyTimeout_);
    return error.databaseText();
}

void SqliteProvider::Open(const ConnectionSettings& settings) {
    const QString file = settings.dataSource;
    // Qt would create a missing file; a mistyped path must not open as an
    // empty database.
    if (file != u":memory:" && !QFileInfo::exists(file))
        throw EDatabaseError(
            QStringLiteral("Cannot open database \"%1\": the file does not exist").arg(file));
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busyTimeout);
    if (settings.readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    QString reason;
    int code = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName());
        db.setDatabaseName(file);
        db.setConnectOptions(options);
        if (!db.open()) {
            reason = db.lastError().databaseText();
            code = primaryCode(db.lastError());
        } else {
            // SQLite reads the file only when asked to: ask now, so that a
            // file that is no database fails here and not at the first table.
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_schema"))) {
                reason = probe.lastError().databaseText();
                code = primaryCode(probe.lastError());
            }
            probe.finish();
        }
        if (!reason.isEmpty())
            db.close();
    }
    if (!reason.isEmpty()) {
        QSqlDatabase::removeDatabase(ConnectionName());
        const bool damaged = code == kSqliteNotADatabase || code == kSqliteCorrupt;
        throw EDatabaseError(QStringLiteral("Cannot open database \"%1\": %2").arg(file, reason),
                             damaged ? EDatabaseError::Kind::InvalidValue
                                     : EDatabaseError::Kind::Other);
    }
    file_ = file;
    readOnly_ = settings.readOnly;
    busyTimeout_ = settings.busyTimeout;
}

QString SqliteProvider::ReadOnlyReason() const {
    return readOnly_ ? QStringLiteral("the connection was opened read-only") : QString();
}

SqlProvider::ReaderFactory SqliteProvider::Reader() const {
    if (file_ == u":memory:")
        return {};
    const QString options =
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout_);
    return [file = file_, options](const QString& name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(options);
        db.open();
        return db;
    };
}

std::unique_ptr<TableAccess> SqliteProvider::OpenTable(const QString& name) {
    QSqlDatabase db = Database();
    TableSchema schema;
    schema.name = name;

    // The kind of table and its columns, in one statement.
    QString kind;
    bool withoutRowid = false;
    {
        QSqlQuery info(db);
        info.setForwardOnly(true);
        info.prepare(QStringLiteral(
            "SELECT l.type, l.wr, x.name, x.type, x.\"notnull\", x.dflt_value, x.pk, x.hidden "
            "FROM (SELECT type, wr FROM pragma_table_list(?) LIMIT 1) AS l, "
            "pragma_table_xinfo(?) AS x ORDER BY x.cid"));
        info.bindValue(0, name);
        info.bindValue(1, name);
        if (!info.exec())
            throw EDatabaseError(
                QStringLiteral("Cannot open table \"%1\": %2").arg(name, info.lastError().text()),
                KindOf(info.lastError()));
        QList<std::pair<int, int>> keyParts; // (position in key, column)
        while (info.next()) {
            kind = info.value(0).toString();
            withoutRowid = info.value(1).toInt() != 0;
            const int hidden = info.value(7).toInt();
            if (hidden == 1) // a virtual table's hidden column
                continue;
            ColumnSchema column;
            column.name = info.value(2).toString();
            column.declaredType = info.value(3).toString();
            column.notNull = info.value(4).toInt() != 0;
            column.hasDefault = !info.isNull(5);
            column.generated = hidden >= 2;
            column.fieldType = FieldTypeOf(column.declaredType);
            column.displayWidth = displayWidthOf(column.fieldType, column.declaredType);
            if (const int pk = info.value(6).toInt(); pk > 0)
                keyParts.append({pk, int(schema.columns.size())});
            schema.columns.append(column);
        }
        if (kind.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Cannot open table \"%1\": no such table").arg(name));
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
    return std::make_unique<SqlTable>(*this, std::move(schema));
}

} // namespace Data
