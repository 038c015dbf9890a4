/*
 * Reads and writes one SQLite table for the dataset base class. Opening it queries the schema
 * once, decides how rows are sorted and how a single row is found again, and stores the SQL
 * fragments built from that in an Access object, which exists only while the table is open.
 * Fetches join those fragments into page queries that leave no statement running. Posts and
 * deletes run in a transaction of their own, and RETURNING supplies both the stored row and the
 * number of rows touched. Row counting runs apart from opening, and a flag shared with Access
 * stops it on close.
 */
#include "ADOTable.h"

#include "Wipe.h"

#include "DataAccess.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace {

// Sort order used for paging. Rowid and PrimaryKey continue from the key of a known row; Position
// has no key to continue from and uses LIMIT and OFFSET.
enum class Order { Rowid, PrimaryKey, Position };
// How a write finds its row again, chosen apart from Order: an ordinary table with a TEXT primary
// key is paged by rowid but located by that primary key.
enum class Locate { PrimaryKey, Rowid, AllValues };

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;

// Qt's SQLite driver passes through names that look quoted already (a
// double quote at either end, or brackets) and would split a table name at
// its dots; those are quoted here by SQLite's own rule instead, so every
// name reaches a statement as exactly one identifier.
QString quoted(const QSqlDriver* driver, const QString& name) {
    QString standard = name;
    standard.replace(u'"', QStringLiteral("\"\""));
    standard = u'"' + standard + u'"';
    // For a name such as a.b the driver gives "a"."b", which differs from the expected "a.b", so
    // the expected form is used. The two agree for plain names.
    const QString escaped = driver->escapeIdentifier(name, QSqlDriver::FieldName);
    return escaped == standard ? escaped : standard;
}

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
TFieldType fieldTypeOf(const QString& declared, bool strict) {
    // Comparison is in upper case and stops at the first bracket, so "varchar(40)" is looked up as
    // VARCHAR and "int(10) unsigned" as INT.
    QString type = declared.toUpper();
    const qsizetype bracket = type.indexOf(u'(');
    if (bracket >= 0)
        type.truncate(bracket);
    // MySQL-style schemas add SIGNED / UNSIGNED to a type name: the same kind.
    QStringList words = type.simplified().split(u' ', Qt::SkipEmptyParts);
    // A type that consists of the single word UNSIGNED or SIGNED is kept, since removing it would
    // leave no name at all; it then falls to the text default.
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
    // Checked apart from the table of kinds because ANY counts only in a STRICT table; elsewhere
    // it falls through to text like other unlisted names.
    if (strict && type == u"ANY")
        return ftVariant;
    return kinds.value(type, ftString);
}

// Width in characters. For text it is the first number in brackets, held between 1 and 255:
// VARCHAR(40) gives 40, VARCHAR(1000) gives 255, and TEXT without a size gives 20.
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
    // Enough for a date and a time to the second, such as 2001-02-03 04:05:06.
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

// Keeps NULL and empty apart: NULL becomes an invalid QVariant, while an empty text or blob
// becomes a value that is empty but not null. Locating a row compares these values with IS, so
// mixing them up would make the row impossible to find.
QVariant valueAt(const QSqlQuery& query, int column) {
    if (query.isNull(column))
        return {};
    QVariant value = query.value(column);
    // The driver hands an empty text or blob over as a null one; it is not NULL.
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QVariant(QStringLiteral(""));
    // Cutting the only byte off a one-byte array leaves an array of length zero that is still not
    // null; a default-constructed QByteArray would be null.
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull())
        return QVariant(QByteArray(1, '\0').chopped(1));
    return value;
}

bool isLocked(const QSqlError& error) {
    // SQLite keeps the primary result code in the low byte of an extended one: 517 & 0xff is 5, so
    // that kind of busy error is recognised too. A code that is not a number converts to 0 and
    // counts as not locked.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return code == kSqliteBusy || code == kSqliteLocked;
}

} // namespace

// The open table: how it is read, how its rows are found again, and the
// statements prepared for it (kept prepared, never left running).
struct TADOTable::Access {
    QSqlDatabase db;
    QString tableName; // as given, for messages
    QString table;     // quoted
    // Quoted names in table order. The same index addresses writable, the fields and
    // TRecord::values, so all of them must skip the same hidden columns.
    QStringList columns;
    // False for generated columns, which SQLite refuses in INSERT and UPDATE.
    QList<bool> writable;
    Order order = Order::Position;
    Locate locate = Locate::AllValues;
    // The rowid alias that no real column hides; empty for a view, a WITHOUT ROWID table, or a
    // table whose columns take all three aliases.
    QString rowid;
    // Indexes into columns in the order the key declares them, which may differ from table order.
    QList<int> primaryKey;
    bool readOnly = false;
    QString selectList; // [rowid,] the columns
    QString select;     // SELECT selectList FROM table
    QString keyTuple;   // (k1, k2)
    QString keyParams;  // (?, ?)
    QString keyList;    // k1, k2
    QString orderAsc;   // " ORDER BY ..."
    QString orderDesc;
    QString file;
    int busyTimeout = 0;
    // Keyed by the exact SQL text, so queries that differ only in bound values share one prepared
    // statement.
    QHash<QString, QSqlQuery> statements;
    // Shared with the count that is pending or running. Each count gets a flag of its own, so
    // cancelling an old one cannot stop its successor.
    DataAccess::CancelFlag countCancel;

    // Replaces SQLite's own text for busy and locked errors in both readError and writeError,
    // naming the wait configured on the connection.
    QString lockedText() const {
        return QStringLiteral("the database is locked by another connection (waited %1 ms); try "
                              "again once it is free")
            .arg(busyTimeout);
    }

    EDatabaseError readError(const QSqlError& error) const {
        return EDatabaseError(
            QStringLiteral("Cannot read table \"%1\": %2")
                .arg(tableName, isLocked(error) ? lockedText() : error.databaseText()));
    }

    EDatabaseError writeError(const QString& what, const QSqlError& error) const {
        return EDatabaseError(
            QStringLiteral("Cannot %1 the record: %2")
                .arg(what, isLocked(error) ? lockedText() : error.databaseText()));
    }

    // `what` names the write a statement is for ("save", "delete"): a write
    // that cannot even be prepared (a trigger calling a missing function,
    // say) is a failed write, not a failed read.
    QSqlQuery& statement(const QString& sql, const QString& what = {}) {
        // Prepares on first use and caches. The reference returned points into the hash, and a
        // later insertion may move its entries, so a caller must be done with it before asking for
        // another statement. A statement that fails to prepare is never cached and is tried again
        // next time.
        auto it = statements.find(sql);
        if (it == statements.end()) {
            QSqlQuery query(db);
            // Rows are read once from first to last, so Qt need not keep earlier ones in memory.
            query.setForwardOnly(true);
            query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
            if (!query.prepare(sql))
                throw what.isEmpty() ? readError(query.lastError())
                                     : writeError(what, query.lastError());
            it = statements.insert(sql, query);
        }
        return *it;
    }

    // Turns the current row into a record. It relies on selectList: with Order::Rowid the rowid is
    // column 0 and the table's columns start at 1. With Order::Position the key is left empty, and
    // the caller has to fill it in.
    TRecord readRecord(const QSqlQuery& query) const {
        TRecord record;
        const int first = order == Order::Rowid ? 1 : 0;
        record.values.reserve(columns.size());
        for (int i = 0; i < columns.size(); ++i)
            record.values.append(valueAt(query, first + i));
        if (order == Order::Rowid)
            record.key.append(query.value(0));
        else if (order == Order::PrimaryKey)
            for (int k : primaryKey)
                record.key.append(record.values.at(k));
        return record;
    }

    // Runs a reading statement to its end and resets it, so that no read
    // transaction stays open on the file between fetches.
    QList<TRecord> read(const QString& sql, const QVariantList& values) {
        QSqlQuery& query = statement(sql);
        // Placeholders are bound by position, so the values must follow the order of the question
        // marks in the SQL. The statement is reused, and each run has to bind all of them again.
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (!query.exec()) {
            // The error is copied first because finish() clears lastError().
            const QSqlError error = query.lastError();
            query.finish();
            throw readError(error);
        }
        QList<TRecord> records;
        while (query.next())
            records.append(readRecord(query));
        // next() returns false both at the end of the rows and on an error, so only lastError()
        // tells a complete result from one cut short.
        const QSqlError error = query.lastError();
        query.finish();
        if (error.isValid())
            throw readError(error);
        return records;
    }

    // Counts at once on the calling thread by going through the table. InternalFetch needs it to
    // find the end of a table that is paged by position.
    qint64 countNow() {
        QSqlQuery& query = statement(QStringLiteral("SELECT count(*) FROM ") + table);
        if (!query.exec() || !query.next()) {
            const QSqlError error = query.lastError();
            query.finish();
            throw readError(error);
        }
        const qint64 count = query.value(0).toLongLong();
        query.finish();
        return count;
    }

    // For statements without parameters or rows, such as BEGIN IMMEDIATE and COMMIT.
    void run(const QString& sql, const QString& what) {
        QSqlQuery& query = statement(sql, what);
        if (!query.exec()) {
            const QSqlError error = query.lastError();
            query.finish();
            throw writeError(what, error);
        }
        query.finish();
    }

    void rollback() {
        // Only ever on the way out of a failed write, whose error is the one
        // to report; SQLite may already have rolled back by itself.
        QSqlQuery& query = statement(QStringLiteral("ROLLBACK"));
        // The result is ignored: when SQLite has already ended the transaction, ROLLBACK fails,
        // and that must not replace the error being reported.
        query.exec();
        query.finish();
    }

    // One write in a transaction of its own. BEGIN IMMEDIATE takes the write
    // lock up front, so a locked database is waited for (busy timeout) in
    // one place; a statement that touches no row or more than one is rolled
    // back: one edit never changes two rows.
    TRecord write(const QString& sql, const QVariantList& values, const QString& what) {
        // Stands outside the try block: if BEGIN fails, no transaction was opened and there is
        // nothing to roll back.
        run(QStringLiteral("BEGIN IMMEDIATE"), what);
        QList<TRecord> written;
        try {
            QSqlQuery& query = statement(sql, what);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            if (!query.exec()) {
                const QSqlError error = query.lastError();
                query.finish();
                throw writeError(what, error);
            }
            // Each touched row comes back through RETURNING, so the length of the list is the
            // number of rows changed. The statement must be stepped to its end and finished before
            // COMMIT.
            while (query.next())
                written.append(readRecord(query));
            const QSqlError error = query.lastError();
            query.finish();
            if (error.isValid())
                throw writeError(what, error);
            // No row matches when another writer deleted it or changed one of the compared values
            // since it was read.
            if (written.isEmpty())
                throw EDatabaseError(QStringLiteral("Row cannot be located for updating. Some "
                                                    "values may have been changed since it was "
                                                    "last read."));
            if (written.size() > 1)
                throw EDatabaseError(
                    QStringLiteral("Cannot %1 the record: it matches %2 rows of table \"%3\", "
                                   "which has no key to tell them apart; nothing was changed")
                        .arg(what)
                        .arg(written.size())
                        .arg(tableName));
            // Inside the try block because COMMIT can fail too, for example on a deferred foreign
            // key; the transaction is then still open and has to be rolled back.
            run(QStringLiteral("COMMIT"), what);
        } catch (...) {
            rollback();
            throw;
        }
        return written.front();
    }

    // The WHERE clause that finds `original` again: its key, plus the
    // original values of the columns being changed (NULL compares with IS).
    void locateClause(const TRecord& original, const QList<int>& changed, QStringList& where,
                      QVariantList& values) const {
        // Example: with key column 0 and changed columns 0 and 2, used becomes 0, 2 and the clause
        // is c0 IS ? AND c2 IS ?, bound to the original values. If another writer has altered c2
        // meanwhile, no row matches and the write fails; a change to a column not listed does not
        // stop it.
        QList<int> used;
        switch (locate) {
        case Locate::PrimaryKey:
            used = primaryKey;
            break;
        case Locate::Rowid:
            where.append(rowid + QStringLiteral(" = ?"));
            // Locate::Rowid is chosen only when a rowid alias exists, and then Order is Rowid as
            // well, so the first key part is the rowid.
            values.append(original.key.value(0));
            break;
        case Locate::AllValues:
            for (int i = 0; i < columns.size(); ++i)
                used.append(i);
            break;
        }
        for (int i : changed)
            if (!used.contains(i))
                used.append(i);
        // Conditions and values are appended in step, keeping the placeholders aligned. Values
        // already in the list, such as those of a SET clause, stay in front.
        for (int i : used) {
            where.append(columns.at(i) + QStringLiteral(" IS ?"));
            values.append(original.values.at(i));
        }
    }

    // Builds the SQL for counting. Without a key only countAll is set. With one, firstChunk and
    // nextChunk return the key found a given number of rows further on, so OFFSET 999 yields the
    // key of the 1000th row, and countAfter counts what lies beyond a key.
    DataAccess::CountQuery countQuery() const {
        DataAccess::CountQuery query;
        query.countAll = QStringLiteral("SELECT count(*) FROM ") + table;
        if (order == Order::Position)
            return query;
        query.keyColumns = order == Order::Rowid ? 1 : int(primaryKey.size());
        const QString keys = QStringLiteral("SELECT ") + keyList + QStringLiteral(" FROM ") + table;
        query.firstChunk = keys + orderAsc + QStringLiteral(" LIMIT 1 OFFSET ?");
        query.nextChunk = keys + QStringLiteral(" WHERE ") + keyTuple + QStringLiteral(" > ") +
                          keyParams + orderAsc + QStringLiteral(" LIMIT 1 OFFSET ?");
        query.countAfter = query.countAll + QStringLiteral(" WHERE ") + keyTuple +
                           QStringLiteral(" > ") + keyParams;
        return query;
    }
};

TADOTable::TADOTable(TComponent* Owner) : TDataSet(Owner) {}

// Closing may post a pending edit and so may throw, which a destructor must not let out: the
// failure is reported and the table is closed again with the edit discarded. Detaching afterwards
// keeps the connection from holding a pointer to a destroyed dataset.
TADOTable::~TADOTable() {
    if (Active()) {
        try {
            Close();
        } catch (...) {
            DataAccess::ReportCurrentException(this);
            CloseDiscarding();
        }
    }
    if (connection_)
        connection_->DetachDataSet(this);
    // The string may contain a password, so its contents are wiped before the memory is released.
    Wipe(connectionString_);
}

void TADOTable::SetTableName(const WideString& name) {
    if (name == tableName_)
        return;
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot change the table name of an open table"));
    tableName_ = name;
}

void TADOTable::SetConnection(TADOConnection* connection) {
    if (connection == connection_)
        return;
    // Must come before connection_ changes, because InternalClose decides by the old connection
    // whether to close its database. If closing throws, the table stays attached to the old one.
    if (Active())
        Close();
    if (connection_)
        connection_->DetachDataSet(this);
    connection_ = connection;
    if (connection)
        connection->AttachDataSet(this);
}

void TADOTable::SetConnectionString(const QString& value) {
    if (value == connectionString_)
        return;
    if (Active())
        throw EDatabaseError(
            QStringLiteral("Cannot change the connection string of an open table"));
    Wipe(connectionString_);
    connectionString_ = value;
}

// A Connection takes precedence over ConnectionString. With only a string, a private connection is
// created on first use and kept until InternalClose; with neither, the result is null and
// InternalOpen raises.
TADOConnection* TADOTable::openingConnection() {
    if (connection_)
        return connection_;
    if (connectionString_.isEmpty())
        return nullptr;
    if (!ownConnection_) {
        ownConnection_ = std::make_unique<TADOConnection>(nullptr);
        // The private connection opens with what the string holds and shows no login dialog.
        ownConnection_->SetLoginPrompt(false);
        ownConnection_->SetConnectionString(connectionString_);
    }
    return ownConnection_.get();
}

TADOTable::Access& TADOTable::access() const {
    if (!access_)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    return *access_;
}

bool TADOTable::CanModify() const {
    return access_ && !access_->readOnly;
}

void TADOTable::InternalOpen() {
    TADOConnection* connection = openingConnection();
    if (!connection)
        throw EDatabaseError(QStringLiteral("Missing Connection or ConnectionString"));
    const QString name = tableName_.ToQString();
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("No table name given"));
    if (!connection->Connected()) {
        connection->Open();
        // What the table hands back is what its own connection does: the
        // password gone once connected.
        if (connection == ownConnection_.get() &&
            connectionString_ != connection->ConnectionString()) {
            Wipe(connectionString_);
            connectionString_ = connection->ConnectionString();
        }
    }

    // Built aside and moved into access_ only when complete, so an error in the schema queries or
    // checks leaves the table without a half-filled Access.
    auto a = std::make_unique<Access>();
    a->db = connection->Database();
    a->tableName = name;
    a->file = connection->fileName();
    a->busyTimeout = connection->busyTimeout();
    const QSqlDriver* driver = a->db.driver();
    a->table = quoted(driver, name);

    // The kind of table and its columns, in one statement.
    QString kind;
    bool withoutRowid = false;
    bool strict = false;
    struct Column {
        QString name;
        QString type;
        bool notNull;
        bool hasDefault;
        // Position within the primary key counted from 1, or 0 for a column outside it.
        int pk;
        bool generated;
    };
    QList<Column> columns;
    {
        QSqlQuery info(a->db);
        info.setForwardOnly(true);
        info.prepare(QStringLiteral(
            "SELECT l.type, l.wr, x.name, x.type, x.\"notnull\", x.dflt_value, x.pk, x.hidden, "
            "l.strict FROM (SELECT type, wr, strict FROM pragma_table_list(?) LIMIT 1) AS l, "
            "pragma_table_xinfo(?) AS x ORDER BY x.cid"));
        info.bindValue(0, name);
        info.bindValue(1, name);
        if (!info.exec())
            throw EDatabaseError(
                QStringLiteral("Cannot open table \"%1\": %2").arg(name, info.lastError().text()));
        while (info.next()) {
            kind = info.value(0).toString();
            withoutRowid = info.value(1).toInt() != 0;
            strict = info.value(8).toInt() != 0;
            const int hidden = info.value(7).toInt();
            if (hidden == 1) // a virtual table's hidden column
                continue;
            columns.append({info.value(2).toString(), info.value(3).toString(),
                            info.value(4).toInt() != 0, !info.isNull(5), info.value(6).toInt(),
                            hidden >= 2});
        }
        // An unknown name makes the query return no rows rather than fail, so kind is still empty.
        if (kind.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Cannot open table \"%1\": no such table").arg(name));
    }
    if (columns.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Cannot open table \"%1\": it has no columns").arg(name));

    QStringList lowerNames;
    for (const Column& column : columns)
        lowerNames.append(column.name.toLower());
    // A column named like an alias hides it: a table with its own "rowid" column is addressed
    // through oid. Names are compared in lower case because SQLite ignores their case.
    if (kind != u"view" && !withoutRowid)
        for (const char* alias : {"rowid", "oid", "_rowid_"})
            if (!lowerNames.contains(QLatin1String(alias))) {
                a->rowid = QLatin1String(alias);
                break;
            }

    // Sorting the pairs gives key order. For columns a, b with PRIMARY KEY (b, a) the pairs are
    // (2,0) and (1,1), sorted (1,1), (2,0), so primaryKey becomes 1, 0.
    QList<std::pair<int, int>> keyParts; // (position in key, field)
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].pk > 0)
            keyParts.append({columns[i].pk, i});
    std::sort(keyParts.begin(), keyParts.end());
    for (const auto& part : keyParts)
        a->primaryKey.append(part.second);
    // In a rowid table a single key column declared exactly INTEGER is the rowid itself, and
    // SQLite assigns it when an insert leaves it out. INT or BIGINT does not have this effect.
    const bool rowidAlias =
        !a->rowid.isEmpty() && a->primaryKey.size() == 1 &&
        columns[a->primaryKey.front()].type.compare(u"INTEGER", Qt::CaseInsensitive) == 0;

    // An ordinary table is read by rowid even when it has a primary key, a WITHOUT ROWID table by
    // its primary key, and a view by position.
    a->order = !a->rowid.isEmpty()                        ? Order::Rowid
               : withoutRowid && !a->primaryKey.isEmpty() ? Order::PrimaryKey
                                                          : Order::Position;
    // A declared primary key is preferred to the rowid for finding a row. Only a table with
    // neither is matched on all its values.
    a->locate = !a->primaryKey.isEmpty() ? Locate::PrimaryKey
                : !a->rowid.isEmpty()    ? Locate::Rowid
                                         : Locate::AllValues;
    a->readOnly = connection->readOnly() || kind == u"view" || kind == u"virtual";

    for (const Column& column : columns) {
        a->columns.append(quoted(driver, column.name));
        a->writable.append(!column.generated);
    }
    QStringList keyColumns;
    switch (a->order) {
    case Order::Rowid:
        keyColumns.append(a->rowid);
        break;
    case Order::PrimaryKey:
        for (int k : a->primaryKey)
            keyColumns.append(a->columns.at(k));
        break;
    case Order::Position:
        // Sorting by all columns gives the pages a repeatable order; rows that still tie are equal
        // in every column.
        keyColumns = a->columns;
        break;
    }
    QStringList params(keyColumns.size(), QStringLiteral("?"));
    a->keyList = keyColumns.join(QStringLiteral(", "));
    a->keyTuple = u'(' + a->keyList + u')';
    a->keyParams = u'(' + params.join(QStringLiteral(", ")) + u')';
    a->orderAsc = QStringLiteral(" ORDER BY ") + a->keyList;
    // DESC applies to a single column, so each one needs its own: k1 DESC, k2 DESC. The join
    // supplies all but the last.
    a->orderDesc = QStringLiteral(" ORDER BY ") + keyColumns.join(QStringLiteral(" DESC, ")) +
                   QStringLiteral(" DESC");
    a->selectList = a->columns.join(QStringLiteral(", "));
    // The rowid has to come first, since readRecord takes column 0 as the key.
    if (a->order == Order::Rowid)
        a->selectList = a->rowid + QStringLiteral(", ") + a->selectList;
    a->select = QStringLiteral("SELECT ") + a->selectList + QStringLiteral(" FROM ") + a->table;

    // Set before the fields are added because the loop reads access_. Fields are added in the
    // order of columns, which keeps their indexes equal.
    access_ = std::move(a);
    for (int i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        const TFieldType type = fieldTypeOf(column.type, strict);
        TField* field = AddField(column.name, type);
        const bool generatedKey = rowidAlias && access_->primaryKey.front() == i;
        field->SetAutoGenerated(generatedKey);
        // A value is demanded from the user only when the database would neither supply one nor
        // accept NULL.
        field->SetRequired(column.notNull && !column.hasDefault && !generatedKey &&
                           !column.generated);
        field->SetReadOnly(access_->readOnly || column.generated);
        field->SetDisplayWidth(displayWidthOf(type, column.type));
    }
}

// Stops a count in progress, then drops the statements and the database handle, and only then
// closes the database, because Qt expects no query to be using a connection when it is removed.
void TADOTable::InternalClose() {
    if (access_) {
        if (access_->countCancel)
            *access_->countCancel = true;
        access_->statements.clear();
        access_.reset();
    }
    if (ownConnection_) {
        ownConnection_->closeDatabase();
        ownConnection_.reset();
    } else if (connection_ && !connection_->KeepConnection() && !connection_->closing_) {
        // With KeepConnection off, the last open dataset closes the shared database. This is
        // skipped while the connection is closing itself, as it then closes the database on its
        // own.
        const QList<TDataSet*> others = connection_->DataSets();
        const bool othersOpen = std::any_of(others.begin(), others.end(), [this](TDataSet* other) {
            return other != this && other->Active();
        });
        if (!othersOpen)
            connection_->closeDatabase();
    }
}

// Returns at most limit records, in ascending order whichever direction they were read in. An
// anchor is needed for After and Before; offset is used by Position and, counted back from the
// last row, by PositionFromEnd.
QList<TDataSet::TRecord> TADOTable::InternalFetch(TFetch how, const TRecord* anchor, qint64 offset,
                                                  int limit) {
    Access& a = access();
    QList<TRecord> records;
    bool reversed = false;
    if (a.order == Order::Position) {
        // Without a key, a page is found by its position.
        qint64 start = 0;
        qint64 count = limit;
        switch (how) {
        case TFetch::First:
            break;
        case TFetch::Position:
            start = offset;
            break;
        case TFetch::After:
            start = anchor->key.value(0).toLongLong() + 1;
            break;
        case TFetch::Before: {
            // The anchor's position is the exclusive end of the page. With the anchor at 5 and a
            // limit of 10, start is 0 and count 5, so no row from the anchor on is fetched twice.
            const qint64 end = anchor->key.value(0).toLongLong();
            start = std::max<qint64>(0, end - limit);
            count = end - start;
            break;
        }
        case TFetch::Last:
        case TFetch::PositionFromEnd: {
            // The position of the page's last row. With 100 rows and a limit of 10, Last gives end
            // 99 and start 90; PositionFromEnd with offset 20 gives end 79 and start 70.
            const qint64 end = a.countNow() - 1 - (how == TFetch::Last ? 0 : offset);
            start = std::max<qint64>(0, end - limit + 1);
            count = end - start + 1;
            break;
        }
        }
        // Reached when the page lies before the first row or the table is empty. SQLite reads a
        // negative LIMIT as no limit, so such a count must not get through to the query.
        if (count <= 0)
            return records;
        records =
            a.read(a.select + a.orderAsc + QStringLiteral(" LIMIT ? OFFSET ?"), {count, start});
        // The position serves as the key: a page starting at 90 gets keys 90, 91 and so on, which
        // later After and Before fetches build on.
        for (qsizetype i = 0; i < records.size(); ++i)
            records[i].key = {QVariant(start + i)};
        return records;
    }
    switch (how) {
    case TFetch::First:
        records = a.read(a.select + a.orderAsc + QStringLiteral(" LIMIT ?"), {limit});
        break;
    case TFetch::Last:
        records = a.read(a.select + a.orderDesc + QStringLiteral(" LIMIT ?"), {limit});
        reversed = true;
        break;
    case TFetch::After:
    case TFetch::Before: {
        // The key parts come first and the limit last, matching the placeholders. SQLite compares
        // the tuples part by part, so a key of several columns continues correctly in the middle
        // of a group with equal first parts.
        QVariantList values = anchor->key;
        values.append(limit);
        const bool after = how == TFetch::After;
        records = a.read(a.select + QStringLiteral(" WHERE ") + a.keyTuple +
                             (after ? QStringLiteral(" > ") : QStringLiteral(" < ")) + a.keyParams +
                             (after ? a.orderAsc : a.orderDesc) + QStringLiteral(" LIMIT ?"),
                         values);
        // Before reads downwards so that LIMIT keeps the rows nearest the anchor: with keys 1 to
        // 9, anchor 8 and limit 3, it reads 7, 6, 5 and the reversal gives 5, 6, 7.
        reversed = !after;
        break;
    }
    case TFetch::Position:
        records =
            a.read(a.select + a.orderAsc + QStringLiteral(" LIMIT ? OFFSET ?"), {limit, offset});
        break;
    case TFetch::PositionFromEnd:
        records =
            a.read(a.select + a.orderDesc + QStringLiteral(" LIMIT ? OFFSET ?"), {limit, offset});
        reversed = true;
        break;
    }
    if (reversed)
        std::reverse(records.begin(), records.end());
    return records;
}

// A null original means an insert, otherwise an update of that row. If the write throws, record is
// left as it was.
void TADOTable::InternalPost(TRecord& record, const TRecord* original, const QList<int>& changed) {
    Access& a = access();
    QList<int> columns;
    for (int i : changed)
        if (a.writable.value(i))
            columns.append(i);
    QString sql;
    QVariantList values;
    const QString returning = QStringLiteral(" RETURNING ") + a.selectList;
    if (original) {
        // An update that changed nothing writable runs no SQL and leaves the record alone; an
        // insert in the same state still has to create a row.
        if (columns.isEmpty())
            return;
        QStringList sets;
        for (int i : columns) {
            sets.append(a.columns.at(i) + QStringLiteral(" = ?"));
            values.append(record.values.at(i));
        }
        QStringList where;
        // Adds its values after the new ones. Changing b in a table with key id gives SET b = ?
        // WHERE id IS ? AND b IS ?, bound to the new b, the old id and the old b.
        a.locateClause(*original, columns, where, values);
        sql = QStringLiteral("UPDATE ") + a.table + QStringLiteral(" SET ") +
              sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
              where.join(QStringLiteral(" AND ")) + returning;
    } else if (columns.isEmpty()) {
        // SQLite does not accept an empty column list, so a row without any entered value needs
        // this form.
        sql = QStringLiteral("INSERT INTO ") + a.table + QStringLiteral(" DEFAULT VALUES") +
              returning;
    } else {
        QStringList names;
        for (int i : columns) {
            names.append(a.columns.at(i));
            values.append(record.values.at(i));
        }
        const QStringList params(columns.size(), QStringLiteral("?"));
        sql = QStringLiteral("INSERT INTO ") + a.table + QStringLiteral(" (") +
              names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
              params.join(QStringLiteral(", ")) + u')' + returning;
    }
    // Holds the row as SQLite stored it, including defaults, converted values, generated columns
    // and a newly assigned rowid.
    TRecord stored = a.write(sql, values, QStringLiteral("save"));
    // RETURNING cannot tell a row's position. An updated row keeps the one it had, and an inserted
    // row gets an empty key.
    if (a.order == Order::Position)
        stored.key = original ? original->key : QVariantList();
    // A new row, or one whose key has changed, may no longer sit where its key sorts, so the mark
    // survives only when the key is the same as before.
    stored.inKeyOrder = original && original->inKeyOrder && stored.key == original->key;
    record = std::move(stored);
}

// Refreshes the values from the database and returns false when the row is gone. The key and
// inKeyOrder stay as they were.
bool TADOTable::InternalReread(TRecord& record) {
    Access& a = access();
    if (a.locate == Locate::AllValues)
        return true; // nothing but the values it had finds it
    QStringList where;
    QVariantList values;
    // No changed columns are passed, so the row is found by its key alone, even when another
    // writer has altered its other values.
    a.locateClause(record, {}, where, values);
    const QList<TRecord> found =
        a.read(a.select + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")), values);
    if (found.isEmpty())
        return false;
    record.values = found.front().values;
    return true;
}

void TADOTable::InternalDelete(const TRecord& record) {
    Access& a = access();
    QStringList where;
    QVariantList values;
    a.locateClause(record, {}, where, values);
    const QString returning = QStringLiteral(" RETURNING ") + a.selectList;
    // RETURNING is there so that write can count the deleted rows. In a table without any key two
    // identical rows both match, and the delete is rolled back with an error.
    a.write(QStringLiteral("DELETE FROM ") + a.table + QStringLiteral(" WHERE ") +
                where.join(QStringLiteral(" AND ")) + returning,
            values, QStringLiteral("delete"));
    if (a.order == Order::Position && !record.key.isEmpty()) {
        // Positions after the deleted row move up by one.
        const qint64 gone = record.key.front().toLongLong();
        // After deleting position 4, a cached row at 5 becomes 4 while one at 3 stays. Rows with
        // an empty key, such as newly inserted ones, have no position to adjust.
        ForEachCachedRecord([gone](TRecord& cached) {
            if (!cached.key.isEmpty() && cached.key.front().toLongLong() > gone)
                cached.key.front() = cached.key.front().toLongLong() - 1;
        });
    }
}

// Cancels an earlier count and queues a new one. The result arrives later through
// RecordCountFound, and the queued call is dropped if this object is destroyed first.
void TADOTable::InternalStartCount() {
    Access& a = access();
    if (a.countCancel)
        *a.countCancel = true;
    a.countCancel = std::make_shared<std::atomic_bool>(false);
    DataAccess::CountQuery query = a.countQuery();
    if (a.file == u":memory:") {
        // Another connection would see another database: count here, later.
        QMetaObject::invokeMethod(
            this,
            [this, cancel = a.countCancel, query] {
                // The table may have been closed, or another count started, between queuing and
                // running; the captured flag tells this count from a later one.
                if (*cancel || !access_)
                    return;
                qint64 count = -1;
                try {
                    count = DataAccess::CountRows(access_->db, query, *cancel);
                } catch (const EDatabaseError&) {
                    count = -1; // the count stays unknown; see RecordCountFound
                }
                RecordCountFound(count);
            },
            Qt::QueuedConnection);
        return;
    }
    // Started from the event loop, which is also where the count arrives: the
    // open itself returns as soon as its first page is in.
    QMetaObject::invokeMethod(
        this,
        [this, cancel = a.countCancel, query, file = a.file,
         options =
             QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(a.busyTimeout)] {
            // A count cancelled while still queued never starts. Otherwise it runs from the file
            // with a read-only connection and the same busy timeout as the table's own.
            if (!*cancel)
                DataAccess::CountInBackground(file, options, query, cancel, this,
                                              [this](qint64 count) { RecordCountFound(count); });
        },
        Qt::QueuedConnection);
}

// Dropping the flag after setting it leaves the cancelled count its own copy, which stays true,
// and lets InternalStartCount begin with a new one.
void TADOTable::InternalCancelCount() {
    if (access_ && access_->countCancel) {
        *access_->countCancel = true;
        access_->countCancel.reset();
    }
}
