// SPDX-License-Identifier: MIT
#include "PostgresProvider.h"

#include "PgCount.h"
#include "PgRowRanges.h"
#include "PgTable.h"
#include "Wipe.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <algorithm>
#include <libpq-fe.h>

namespace Data {
namespace {

const QStringList sslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                              QStringLiteral("prefer"),    QStringLiteral("require"),
                              QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

int milliseconds(const ConnectionSettings& settings, const char* key, const char* name,
                 int otherwise) {
    const QString value = settings.options.value(QString::fromLatin1(key));
    if (value.isEmpty())
        return otherwise;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < 0)
        throw EDatabaseError(
            QStringLiteral("Invalid connection string: %1 must be a number of milliseconds")
                .arg(QLatin1String(name)));
    return number;
}

TFieldType fieldTypeOf(const Postgres::Column& column) {
    switch (column.kind) {
    case Postgres::ValueKind::Boolean:
        return ftBoolean;
    case Postgres::ValueKind::Integer:
        return column.baseType == u"int8" ? ftLargeint : ftInteger;
    case Postgres::ValueKind::Bytes:
        return ftBlob;
    case Postgres::ValueKind::Text:
        break;
    }
    return ftString;
}

int displayWidthOf(const Postgres::Column& column) {
    const QString& type = column.baseType;
    if (type == u"bool")
        return 5;
    if (type == u"int2" || type == u"int4")
        return 10;
    if (type == u"int8")
        return 15;
    if (type == u"date")
        return 10;
    if (type == u"timestamp")
        return 26;
    if (type == u"timestamptz")
        return 29;
    if (type == u"uuid")
        return 36;
    if (type == u"varchar" || type == u"bpchar") {
        // format_type gives "character varying(40)".
        const qsizetype open = column.type.indexOf(u'(');
        const int length = open < 0 ? 0 : column.type.mid(open + 1).chopped(1).toInt();
        return length > 0 ? std::clamp(length, 1, 255) : 20;
    }
    return 20;
}

// A table whose statements run on the driver's libpq connection.
class PgSqlTable : public NativeSqlTable {
  public:
    PgSqlTable(PostgresProvider& provider, TableSchema schema, bool rowSecurity)
        : NativeSqlTable(provider, std::move(schema)), postgres_(provider),
          keyPrefix_(ColumnTypes() + u'\n'), rowSecurity_(rowSecurity),
          rowRanges_(
              Schema(), provider.Dialect(), Statements(),
              [this](const QString& sql, const QVariantList& values) {
                  QList<Record> records;
                  runRead(sql, values, true, records);
                  return records;
              },
              [this](const QString& sql, const QVariantList& values,
                     const Postgres::Session::Row& row) {
                  postgres_.Revive();
                  if (const auto error = postgres_.Run(keyPrefix_ + sql, sql, values, row))
                      throw readError(*error);
              }) {}

    // By row position, each page within a range of pages (see Postgres::RowRanges).
    QList<Record> Fetch(Data::Fetch how, const Record* anchor, qint64 offset, int limit) override {
        if (Schema().paging == Paging::RowKey)
            return rowRanges_.Fetch(how, anchor, offset, limit);
        return NativeSqlTable::Fetch(how, anchor, offset, limit);
    }

    Record Update(const Record& original, const Record& values,
                  const QList<int>& changed) override {
        try {
            return NativeSqlTable::Update(original, values, changed);
        } catch (const EDatabaseError& error) {
            checkPolicy(error, original, "changing");
            throw;
        }
    }
    void Delete(const Record& original) override {
        try {
            NativeSqlTable::Delete(original);
        } catch (const EDatabaseError& error) {
            checkPolicy(error, original, "deleting");
            throw;
        }
    }

    // The server's count, passing marks for the jumps (see Postgres::Count).
    void StartCount(CancelFlag cancel, QObject* receiver,
                    std::function<void(qint64, RecordMarks)> done) override {
        auto count = std::make_shared<Postgres::Count>(
            Schema(), postgres_.Dialect(),
            [this](const QString& sql, const QVariantList& values,
                   const Postgres::Session::Row& row) {
                return postgres_.Run(keyPrefix_ + sql, sql, values, row);
            });
        counting_ =
            Postgres::CountInSteps(std::move(count), std::move(cancel), receiver, std::move(done));
    }

  private:
    // A write that found no row, on a table whose row-level security
    // applies to the user: when the row is still there as it was read, no
    // one changed it, and a policy kept it from the write.
    void checkPolicy(const EDatabaseError& error, const Record& original, const char* doing) {
        if (!rowSecurity_ || error.ErrorKind() != EDatabaseError::Kind::Conflict)
            return;
        const std::optional<Record> now = Locate(original);
        if (now && now->values == original.values)
            throw EDatabaseError(QStringLiteral("The database's row-level security does not "
                                                "allow %1 this record.")
                                     .arg(QLatin1String(doing)),
                                 EDatabaseError::Kind::ReadOnly);
    }

    std::optional<QSqlError> run(const QString& sql, const QVariantList& values, bool page,
                                 QList<Record>& records) override {
        // The first action after the connection was lost opens it again.
        postgres_.Revive();
        const auto row = [&](const PGresult* result, int at) {
            records.append(rowRecord(
                [result, at](int column) { return Postgres::Session::ValueAt(result, at, column); },
                page));
        };
        return postgres_.Run(keyPrefix_ + sql, sql, values, std::cref(row));
    }

    PostgresProvider& postgres_;
    // The same text over a table made anew with other column types is
    // another statement: the server fixed its types when it prepared it.
    const QString keyPrefix_;
    const bool rowSecurity_;
    Postgres::RowRanges rowRanges_;
    std::shared_ptr<Postgres::Count> counting_;
};

} // namespace

PostgresProvider::~PostgresProvider() {
    Close();
}

void PostgresProvider::Close() noexcept {
    session_.Forget();
    SqlProvider::Close();
}

std::optional<QSqlError> PostgresProvider::Run(const QString& key, const QString& sql,
                                               const QVariantList& values,
                                               const Postgres::Session::Row& row) {
    return session_.Run(handle(), key, sql, values, row);
}

QString PostgresProvider::Missing() {
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return {};
    return QStringLiteral("The PostgreSQL database driver (QPSQL) is not installed; on Debian "
                          "it is the package libqt6sql6-psql");
}

QStringList PostgresProvider::Keys() const {
    return {QStringLiteral("port"), QStringLiteral("initial catalog"), QStringLiteral("ssl mode"),
            QStringLiteral("statement timeout")};
}

SqlDialect PostgresProvider::DialectFor(const QSqlDriver* driver) {
    SqlDialect dialect;
    dialect.quote = [driver](const QString& name) {
        if (driver)
            return Postgres::QuoteIdentifier(driver, name);
        QString quoted = name;
        quoted.replace(u'"', QStringLiteral("\"\""));
        return u'"' + quoted + u'"';
    };
    dialect.nullSafeEquals = QStringLiteral(" IS NOT DISTINCT FROM ?");
    // IS NOT DISTINCT FROM cannot use an index; a key is never NULL.
    dialect.keyEquals = QStringLiteral(" = ?");
    dialect.returning = QStringLiteral(" RETURNING ");
    // Each write is one statement finding its row by a unique key or the
    // row position, so it is its own transaction: one round trip, and no
    // transaction left open should the connection break halfway.
    dialect.beginWrite = QString();
    // Text columns are read, and their originals compared, as the server's
    // text; every type has one, even those without an equality operator.
    const auto asText = [](const ColumnSchema& column, const QString& quoted) {
        return column.fieldType == ftString ? quoted + QStringLiteral("::text") : quoted;
    };
    dialect.readAs = asText;
    dialect.compareAs = asText;
    return dialect;
}

SqlDialect PostgresProvider::Dialect() const {
    return DialectFor(Database().driver());
}

void PostgresProvider::Open(const ConnectionSettings& settings) {
    if (const QString missing = Missing(); !missing.isEmpty())
        throw EDatabaseError(missing);
    int port = 5432;
    if (const QString value = settings.options.value(QStringLiteral("port")); !value.isEmpty()) {
        bool ok = false;
        port = value.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            throw EDatabaseError(
                QStringLiteral("Invalid connection string: Port must be a number from 1 to 65535"));
    }
    const QString sslMode =
        settings.options.value(QStringLiteral("ssl mode"), QStringLiteral("prefer")).toLower();
    // Checked against the list: the value goes into the driver's options.
    if (!sslModes.contains(sslMode))
        throw EDatabaseError(QStringLiteral("Invalid connection string: SSL Mode must be one of %1")
                                 .arg(sslModes.join(QStringLiteral(", "))));
    const int statementTimeout =
        milliseconds(settings, "statement timeout", "Statement Timeout", 30000);
    const QString catalog = settings.options.value(QStringLiteral("initial catalog"));

    QString options = QStringLiteral("-c lock_timeout=%1 -c statement_timeout=%2")
                          .arg(settings.busyTimeout)
                          .arg(statementTimeout);
    if (settings.readOnly)
        options += QStringLiteral(" -c default_transaction_read_only=on");
    QString reason, state;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), ConnectionName());
        db.setHostName(settings.dataSource);
        db.setPort(port);
        db.setDatabaseName(catalog);
        db.setUserName(settings.userId);
        db.setPassword(settings.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=tolvane;"
                                            "sslmode=%1;options='%2'")
                                 .arg(sslMode, options));
        if (!db.open()) {
            reason = db.lastError().databaseText().trimmed();
            state = db.lastError().nativeErrorCode();
        }
        // Not kept: opening again asks for it again.
        db.setPassword(QString());
        if (!reason.isEmpty())
            db.close();
    }
    if (!reason.isEmpty()) {
        QSqlDatabase::removeDatabase(ConnectionName());
        throw EDatabaseError(
            QStringLiteral("Cannot connect to database \"%1\" on \"%2\": %3")
                .arg(catalog.isEmpty() ? settings.userId : catalog, settings.dataSource, reason),
            EDatabaseError::Kind::Other, state);
    }
    settings_ = settings;
    settings_.password.clear();
    readOnly_ = settings.readOnly;
    lockTimeout_ = settings.busyTimeout;
    statementTimeout_ = statementTimeout;
}

void PostgresProvider::Revive() {
    if (!connectionBroken())
        return;
    ConnectionSettings settings = settings_;
    if (!relogin_ || !relogin_(settings))
        throw EDatabaseError(QStringLiteral("The connection to the database server was lost and "
                                            "not opened again: login cancelled"),
                             EDatabaseError::Kind::ConnectionLost);
    QSqlDatabase db = QSqlDatabase::database(ConnectionName(), false);
    db.close();
    db.setPassword(settings.password);
    Wipe(settings.password);
    session_.Forget();
    const bool opened = db.open();
    db.setPassword(QString());
    if (!opened)
        throw EDatabaseError(QStringLiteral("The connection to the database server was lost and "
                                            "cannot be opened again: %1")
                                 .arg(db.lastError().databaseText().trimmed()),
                             EDatabaseError::Kind::ConnectionLost,
                             db.lastError().nativeErrorCode());
    ++generation_;
}

QString PostgresProvider::ReadOnlyReason() const {
    return readOnly_ ? QStringLiteral("the connection was opened read-only") : QString();
}

// Asked each time: Qt's driver closes the connection (and frees libpq's)
// once libpq finds it broken.
PGconn* PostgresProvider::handle() const {
    if (!QSqlDatabase::contains(ConnectionName()))
        return nullptr;
    return Postgres::Session::HandleOf(QSqlDatabase::database(ConnectionName(), false));
}

// Before Qt's driver closes a broken connection, libpq's own state says so.
bool PostgresProvider::connectionBroken() const {
    if (!QSqlDatabase::contains(ConnectionName()))
        return false;
    if (!QSqlDatabase::database(ConnectionName(), false).isOpen())
        return true;
    const PGconn* connection = handle();
    return connection && PQstatus(connection) == CONNECTION_BAD;
}

EDatabaseError::Kind PostgresProvider::KindOf(const QSqlError& error) const {
    const QString state = error.nativeErrorCode();
    if (connectionBroken() || state.startsWith(u"08") || state == u"57P01" || state == u"57P02" ||
        state == u"57P03")
        return EDatabaseError::Kind::ConnectionLost;
    if (state == u"55P03" || state == u"57014" || state == u"40001" || state == u"40P01")
        return EDatabaseError::Kind::Locked;
    if (state.startsWith(u"23"))
        return EDatabaseError::Kind::Constraint;
    if (state.startsWith(u"22"))
        return EDatabaseError::Kind::InvalidValue;
    if (state == u"25006" || state == u"42501")
        return EDatabaseError::Kind::ReadOnly;
    return EDatabaseError::Kind::Other;
}

QString PostgresProvider::ReasonOf(const QSqlError& error) const {
    const QString state = error.nativeErrorCode();
    const QString text = error.databaseText().trimmed();
    if (KindOf(error) == EDatabaseError::Kind::ConnectionLost)
        return QStringLiteral("the connection to the database server was lost (%1); what you "
                              "typed is kept, so connect again and post it")
            .arg(text);
    if (state == u"55P03")
        return QStringLiteral("another user holds a lock on the row; gave up after %1 ms "
                              "(Busy Timeout); try again once it is free")
            .arg(lockTimeout_);
    if (state == u"57014")
        return QStringLiteral("the statement ran longer than %1 ms (Statement Timeout) and was "
                              "cancelled")
            .arg(statementTimeout_);
    return text;
}

std::unique_ptr<TableAccess> PostgresProvider::OpenTable(const QString& name) {
    Revive();
    const Postgres::Table table = Postgres::ReadTable(handle(), name);
    TableSchema schema;
    schema.name = table.name;
    schema.schemaName = table.schema;
    for (const Postgres::Column& column : table.columns) {
        ColumnSchema c;
        c.name = column.name;
        c.declaredType = column.type;
        c.fieldType = fieldTypeOf(column);
        c.notNull = column.notNull;
        c.hasDefault = column.hasDefault;
        c.generated = column.generated;
        c.displayWidth = displayWidthOf(column);
        c.insertRefusal = column.insertRefusal;
        c.updateRefusal = column.updateRefusal;
        schema.columns.append(c);
    }
    if (schema.columns.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Cannot open table \"%1\": it has no columns").arg(name));
    const bool keyed = table.keyKind != Postgres::KeyKind::AllColumns;
    if (keyed) {
        schema.primaryKey = table.key;
        // A key the server fills (identity, serial) may be left empty.
        for (int k : table.key) {
            ColumnSchema& column = schema.columns[k];
            column.autoIncrement = table.key.size() == 1 && (column.hasDefault || column.generated);
        }
    }
    if (table.pagedByRowPosition)
        schema.rowKey = QStringLiteral("ctid");
    schema.kind = table.isTable ? TableKind::Table : TableKind::View;
    schema.paging = keyed                      ? Paging::PrimaryKey
                    : table.pagedByRowPosition ? Paging::RowKey
                                               : Paging::Position;
    schema.location = keyed                      ? RowLocation::PrimaryKey
                      : table.pagedByRowPosition ? RowLocation::RowKey
                                                 : RowLocation::AllValues;
    if (readOnly_)
        schema.readOnlyReason = ReadOnlyReason();
    else if (!table.readOnlyReason.isEmpty())
        schema.readOnlyReason = table.readOnlyReason;
    else if (schema.location == RowLocation::AllValues)
        schema.readOnlyReason =
            QStringLiteral("\"%1\" has no key and no row position to find one row by")
                .arg(table.name);
    schema.insertRefusal = table.insertRefusal;
    schema.updateRefusal = table.updateRefusal;
    schema.deleteRefusal = table.deleteRefusal;
    return std::make_unique<PgSqlTable>(*this, std::move(schema), table.rowSecurity);
}

} // namespace Data
