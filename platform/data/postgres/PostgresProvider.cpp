// SPDX-License-Identifier: MIT
#include "PostgresProvider.h"

#include "PgCount.h"
#include "PgRowRanges.h"
#include "PgTable.h"
#include "SqlCount.h"
#include "Wipe.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <libpq-fe.h>

namespace Data {
namespace {

// Open lower-cases the setting before looking it up here, so entries must be lower case. The order
// is also the one shown in its error message.
const QStringList sslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                              QStringLiteral("prefer"),    QStringLiteral("require"),
                              QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

int milliseconds(const ConnectionSettings& settings, const char* key, const char* name,
                 int otherwise) {
    // A missing key and an empty value both give the default, while an explicit 0 is accepted and
    // returned as 0.
    const QString value = settings.options.value(QString::fromLatin1(key));
    if (value.isEmpty())
        return otherwise;
    bool ok = false;
    // toInt also fails on overflow, so 3000000000 is refused just as "30s" or -1 is.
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
        // The base type is tested, so a domain over int8 also gets the 64-bit field; int2 and int4
        // fit in 32 bits.
        return column.baseType == u"int8" ? ftLargeint : ftInteger;
    case Postgres::ValueKind::Bytes:
        return ftBlob;
    case Postgres::ValueKind::Text:
        break;
    }
    // Numeric, date, json and other text-carried types end here, and DialectFor adds its ::text
    // cast to exactly these ftString columns.
    return ftString;
}

// What writing needs of each column and of the table, once `table` is
// described.
void setRules(TableSchema& schema, const Postgres::Table& table) {
    for (qsizetype i = 0; i < schema.columns.size(); ++i) {
        const Postgres::Column& column = table.columns.at(i);
        ColumnSchema& c = schema.columns[i];
        c.notNull = column.notNull;
        c.hasDefault = column.hasDefault;
        c.generated = column.generated;
        c.insertRefusal = column.insertRefusal;
        c.updateRefusal = column.updateRefusal;
        // A key the server fills (identity, serial) may be left empty.
        c.autoIncrement = table.keyKind != Postgres::KeyKind::AllColumns && table.key.size() == 1 &&
                          table.key.front() == i && (column.hasDefault || column.generated);
    }
    schema.insertRefusal = table.insertRefusal;
    schema.updateRefusal = table.updateRefusal;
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
        // The modifier is the length plus the four bytes of a value's header.
        const int length = column.typmod - 4;
        return length > 0 ? std::clamp(length, 1, 255) : 20;
    }
    return 20;
}

// A table whose statements, its count's included, run on the provider's
// libpq connection.
class PgSqlTable : public NativeSqlTable {
  public:
    PgSqlTable(PostgresProvider& provider, TableSchema schema, Postgres::Table table)
        : NativeSqlTable(provider, std::move(schema)), postgres_(provider),
          table_(std::move(table)), keyPrefix_(ColumnTypes() + u'\n'),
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

    // What writing needs, read at the first write (see Postgres::ReadTableToShow).
    bool Described() const override { return table_.described; }
    void Describe() override {
        postgres_.DescribeTable(table_);
        setRules(SchemaToDescribe(), table_);
    }

    // By row position, each page within a range of pages (see Postgres::RowRanges).
    QList<Record> Fetch(Data::Fetch how, const Record* anchor, qint64 offset, int limit) override {
        if (Schema().paging == Paging::RowKey)
            return rowRanges_.Fetch(how, anchor, offset, limit);
        return NativeSqlTable::Fetch(how, anchor, offset, limit);
    }

    Record Insert(const Record& values, const QList<int>& columns) override {
        return written({Write::Insert, values, columns, {}},
                       [&] { return NativeSqlTable::Insert(values, columns); });
    }
    Record Update(const Record& original, const Record& values,
                  const QList<int>& changed) override {
        return written({Write::Update, values, changed, original}, [&] {
            try {
                return NativeSqlTable::Update(original, values, changed);
            } catch (const EDatabaseError& error) {
                checkPolicy(error, original, "changing");
                throw;
            }
        });
    }
    void Delete(const Record& original) override {
        written({Write::Delete, {}, {}, original}, [&] {
            try {
                NativeSqlTable::Delete(original);
            } catch (const EDatabaseError& error) {
                checkPolicy(error, original, "deleting");
                throw;
            }
            return Record();
        });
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
        counting_ = CountInSteps(std::move(count), std::move(cancel), receiver, std::move(done));
    }

  private:
    // One post, as the dataset asked for it.
    struct Write {
        enum Action { Insert, Update, Delete } action;
        Record values;
        QList<int> columns; // set in a new row, or changed
        Record original;
        bool operator==(const Write& other) const {
            return action == other.action && values.values == other.values.values &&
                   columns == other.columns && original.values == other.original.values;
        }
    };
    // A post sent before the connection was lost, whose outcome the server
    // has not told yet.
    struct Pending {
        Write write;
        qint64 transaction = 0;
    };

    // Runs `post`. A post whose connection broke where the server may have
    // committed it is never sent again blindly: once the connection is open
    // again the server is asked what became of its transaction. So is a
    // post still pending from before, ahead of any other write.
    Record written(const Write& write, const std::function<Record()>& post) {
        if (pending_)
            if (std::optional<Record> stored = settle(write, true))
                return *stored;
        outcome_ = {};
        writing_ = true;
        const auto done = qScopeGuard([this] { writing_ = false; });
        try {
            return post();
        } catch (const EDatabaseError&) {
            if (!outcome_.unsettled)
                throw;
            pending_ = Pending{write, outcome_.transaction};
            return *settle(write, false);
        }
    }

    // What became of the pending post, asked of the server once the
    // connection is open again: committed, it is taken as `now` posted when
    // `now` is that post (the row read again); rolled back, `again` (a new
    // post by the user) goes on to be sent; every other outcome raises,
    // saying what is known. The user is told rather than the post sent
    // again by itself right after the loss: each post the server receives
    // is one the user asked for, with its own transaction asked after, so
    // no turn of events can write it twice.
    std::optional<Record> settle(const Write& now, bool again) {
        const Pending pending = *pending_;
        const QString lost =
            QStringLiteral("The connection to the database server was lost after the record "
                           "was sent");
        const QString kept = QStringLiteral("what you typed is kept");
        if (pending.transaction == 0) {
            pending_.reset();
            throw EDatabaseError(lost + QStringLiteral(", before the server told its "
                                                       "transaction; whether it saved the "
                                                       "record cannot be told; %1: see the "
                                                       "table before posting it again")
                                            .arg(kept),
                                 EDatabaseError::Kind::ConnectionLost);
        }
        std::optional<QVariantList> status;
        try {
            status =
                firstRow(QStringLiteral("SELECT pg_catalog.txid_status(?)"), {pending.transaction});
        } catch (const EDatabaseError& error) {
            throw EDatabaseError(error.Message() +
                                     QStringLiteral("; whether the server saved the record sent "
                                                    "before is asked before anything is "
                                                    "written again"),
                                 error.ErrorKind(), error.NativeCode());
        }
        const QString outcome = status ? status->value(0).toString() : QString();
        if (outcome == u"committed") {
            pending_.reset();
            if (now == pending.write)
                return stored(pending);
            throw EDatabaseError(lost + QStringLiteral(", and the server saved it; this change "
                                                       "was not sent: refresh to see the "
                                                       "table as it is"),
                                 EDatabaseError::Kind::Conflict);
        }
        if (outcome == u"aborted") {
            pending_.reset();
            if (again)
                return std::nullopt;
            throw EDatabaseError(lost + QStringLiteral(", and the server did not save it (its "
                                                       "transaction was rolled back); %1, so "
                                                       "post it again")
                                            .arg(kept),
                                 EDatabaseError::Kind::ConnectionLost);
        }
        if (outcome == u"in progress")
            throw EDatabaseError(
                lost + QStringLiteral(", and the server has not finished its transaction yet; "
                                      "whether it saves the record cannot be told; %1, and "
                                      "posting it again asks the server first")
                           .arg(kept),
                EDatabaseError::Kind::ConnectionLost);
        // NULL: too old for the server to remember.
        pending_.reset();
        throw EDatabaseError(lost + QStringLiteral(", and the server no longer knows whether it "
                                                   "saved it; %1: see the table before posting "
                                                   "it again")
                                        .arg(kept),
                             EDatabaseError::Kind::ConnectionLost);
    }

    // A committed post's row, read again: the row its transaction wrote
    // (xmin is the transaction's id, cut to 32 bits as the row keeps it),
    // which finds a row whose key the server filled too; a view has no
    // xmin, so its row is found by its key. That scans the table, which
    // only this rare case pays. The values as posted when the row cannot
    // be found (changed again since): the post is done all the same.
    Record stored(const Pending& pending) {
        const Write& write = pending.write;
        if (write.action == Write::Delete)
            return Record();
        QList<Record> found;
        if (Schema().kind == TableKind::Table)
            runRead(Statements().Select() +
                        QStringLiteral(" WHERE xmin OPERATOR(pg_catalog.=) ?::pg_catalog.xid"),
                    {QString::number(pending.transaction & 0xffffffff)}, false, found);
        if (found.size() == 1)
            return found.front();
        Record probe = write.values;
        if (write.action == Write::Update) {
            probe = write.original;
            for (int k : Schema().primaryKey)
                if (write.columns.contains(k))
                    probe.values[k] = write.values.values.value(k);
        }
        if (Schema().location == RowLocation::PrimaryKey)
            for (int k : Schema().primaryKey)
                if (!probe.values.value(k).isValid())
                    return write.values;
        if (std::optional<Record> row = Locate(probe))
            return *row;
        return write.values;
    }

    // A write that found no row, on a table whose row-level security
    // applies to the user: when the row is still there as it was read, no
    // one changed it, and a policy kept it from the write.
    void checkPolicy(const EDatabaseError& error, const Record& original, const char* doing) {
        if (error.ErrorKind() != EDatabaseError::Kind::Conflict)
            return;
        // A delete is the first write that needs to know.
        if (!table_.described)
            Describe();
        if (!table_.rowSecurity)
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
        // The post's own statement is the first it runs; what follows (a
        // look at the row after a refusal) reads.
        const bool writing = std::exchange(writing_, false);
        // The first action after the connection was lost opens it again.
        postgres_.Revive();
        const auto row = [&](const PGresult* result, int at) {
            records.append(rowRecord(
                [result, at](int column) { return Postgres::Session::ValueAt(result, at, column); },
                page));
        };
        if (writing)
            return postgres_.RunWrite(keyPrefix_ + sql, sql, values, std::cref(row), outcome_);
        const qsizetype before = records.size();
        std::optional<QSqlError> error =
            postgres_.Run(keyPrefix_ + sql, sql, values, std::cref(row));
        // A read that found the connection lost is read again once it is
        // open again, so the action that found it is carried out.
        if (error && postgres_.KindOf(*error) == EDatabaseError::Kind::ConnectionLost) {
            records.resize(before);
            postgres_.Revive();
            error = postgres_.Run(keyPrefix_ + sql, sql, values, std::cref(row));
        }
        return error;
    }

    QVariantList runFirstRow(const QString& sql, const QVariantList& values) override {
        const std::optional<QVariantList> row = firstRow(sql, values);
        if (!row)
            throw readError(QSqlError(QString(), QStringLiteral("the statement gave no row"),
                                      QSqlError::StatementError));
        return *row;
    }

    std::optional<QVariantList> firstRow(const QString& sql, const QVariantList& values) {
        postgres_.Revive();
        std::optional<QVariantList> first;
        const auto row = [&](const PGresult* result, int at) {
            if (first)
                return;
            first.emplace();
            for (int i = 0, n = PQnfields(result); i < n; ++i)
                first->append(Postgres::Session::ValueAt(result, at, i));
        };
        if (const std::optional<QSqlError> error =
                postgres_.Run(keyPrefix_ + sql, sql, values, std::cref(row)))
            throw readError(*error);
        return first;
    }

    PostgresProvider& postgres_;
    Postgres::Table table_;
    // A post is under way: its statement goes through RunWrite, whose
    // outcome lands in outcome_.
    bool writing_ = false;
    Postgres::Session::WriteOutcome outcome_;
    std::optional<Pending> pending_;
    // The same text over a table made anew with other column types is
    // another statement: the server fixed its types when it prepared it.
    const QString keyPrefix_;
    Postgres::RowRanges rowRanges_;
    std::shared_ptr<SteppedCount> counting_;
};

} // namespace

PostgresProvider::~PostgresProvider() {
    // Inside a destructor this resolves to this class's Close, so session_ is cleared while it
    // still exists, before the base is destroyed.
    Close();
}

void PostgresProvider::Close() noexcept {
    session_.Forget();
    connection_.Close();
    broken_ = false;
    SqlProvider::Close();
}

std::optional<QSqlError> PostgresProvider::Run(const QString& key, const QString& sql,
                                               const QVariantList& values,
                                               const Postgres::Session::Row& row) {
    return session_.Run(handle(), key, sql, values, row);
}

std::optional<QSqlError> PostgresProvider::RunWrite(const QString& key, const QString& sql,
                                                    const QVariantList& values,
                                                    const Postgres::Session::Row& row,
                                                    Postgres::Session::WriteOutcome& outcome) {
    return session_.RunWrite(handle(), key, sql, values, row, outcome);
}

QString PostgresProvider::LoginName(const ConnectionSettings& settings) const {
    const QString catalog = settings.options.value(QStringLiteral("initial catalog"));
    QString name = QStringLiteral("%1 on %2")
                       .arg(catalog.isEmpty() ? settings.userId : catalog,
                            settings.dataSource.isEmpty() ? QStringLiteral("the local server")
                                                          : settings.dataSource);
    if (const QString port = settings.options.value(QStringLiteral("port")); !port.isEmpty())
        name += QStringLiteral(", port ") + port;
    return name;
}

QStringList PostgresProvider::Keys() const {
    // Lower case, as Open looks them up in settings.options.
    return {QStringLiteral("port"), QStringLiteral("initial catalog"), QStringLiteral("ssl mode"),
            QStringLiteral("statement timeout")};
}

SqlDialect PostgresProvider::DialectFor() {
    SqlDialect dialect;
    dialect.quote = &Postgres::QuoteIdentifier;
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
        // inet's cast to text always adds the netmask, which its own output
        // (what psql shows) leaves out for a single host; abbrev gives that.
        if (column.declaredType == u"inet")
            return QStringLiteral("pg_catalog.abbrev(") + quoted + u')';
        return column.fieldType == ftString ? quoted + QStringLiteral("::text") : quoted;
    };
    dialect.readAs = asText;
    dialect.compareAs = asText;
    return dialect;
}

SqlDialect PostgresProvider::Dialect() const {
    return DialectFor();
}

void PostgresProvider::Open(const ConnectionSettings& settings) {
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
    // Checked against the list: the value goes to libpq as it is.
    if (!sslModes.contains(sslMode))
        throw EDatabaseError(QStringLiteral("Invalid connection string: SSL Mode must be one of %1")
                                 .arg(sslModes.join(QStringLiteral(", "))));
    const int statementTimeout =
        milliseconds(settings, "statement timeout", "Statement Timeout", 30000);
    const QString catalog = settings.options.value(QStringLiteral("initial catalog"));

    // The session's settings travel in the startup packet: no statement of
    // their own. Dates and times read in ISO form, whatever the server's
    // default.
    QByteArray options =
        QByteArrayLiteral("-c lock_timeout=") + QByteArray::number(settings.busyTimeout) +
        QByteArrayLiteral(" -c statement_timeout=") + QByteArray::number(statementTimeout) +
        QByteArrayLiteral(" -c datestyle=ISO");
    if (settings.readOnly)
        options += QByteArrayLiteral(" -c default_transaction_read_only=on");
    Postgres::Connection::Parameters parameters{
        {"host", settings.dataSource.toUtf8()},
        {"port", QByteArray::number(port)},
        {"user", settings.userId.toUtf8()},
        {"sslmode", sslMode.toLatin1()},
        {"options", options},
        {"client_encoding", "UTF8"},
        {"application_name", "tolvane"},
    };
    // Empty: libpq's default, the user's name.
    if (!catalog.isEmpty())
        parameters.append({"dbname", catalog.toUtf8()});
    QByteArray password = settings.password.toUtf8();
    try {
        session_.Forget();
        connection_.Open(parameters, password);
    } catch (const EDatabaseError& e) {
        throw EDatabaseError(QStringLiteral("Cannot connect to database \"%1\" on \"%2\": %3")
                                 .arg(catalog.isEmpty() ? settings.userId : catalog,
                                      settings.dataSource, e.Message()),
                             e.ErrorKind(), e.NativeCode());
    }
    parameters_ = parameters;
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
    QByteArray password = settings.password.toUtf8();
    Wipe(settings.password);
    session_.Forget();
    try {
        connection_.Open(parameters_, password);
    } catch (const EDatabaseError& e) {
        // Still lost: the next action tries again.
        broken_ = true;
        throw EDatabaseError(QStringLiteral("The connection to the database server was lost and "
                                            "cannot be opened again: %1")
                                 .arg(e.Message()),
                             EDatabaseError::Kind::ConnectionLost, e.NativeCode());
    }
    broken_ = false;
    ++generation_;
}

QString PostgresProvider::ReadOnlyReason() const {
    return readOnly_ ? QStringLiteral("the connection was opened read-only") : QString();
}

PGconn* PostgresProvider::handle() const {
    return connection_.Handle();
}

bool PostgresProvider::Busy() const {
    return connection_.Handle() && Postgres::Answers::Busy(connection_.Handle());
}

bool PostgresProvider::IsOpen() const {
    return connection_.Ok() || connectionBroken();
}

// Open once, and the server or the network went away since, or opening it
// again failed.
bool PostgresProvider::connectionBroken() const {
    return broken_ || connection_.Broken();
}

EDatabaseError::Kind PostgresProvider::KindOf(const QSqlError& error) const {
    const QString state = error.nativeErrorCode();
    // The live connection state is tested first and outweighs the code: a statement that failed
    // because the link dropped may carry no SQLSTATE at all. The 57P codes report a server
    // shutting down, crashed or still starting.
    if (connectionBroken() || state.startsWith(u"08") || state == u"57P01" || state == u"57P02" ||
        state == u"57P03")
        return EDatabaseError::Kind::ConnectionLost;
    // Lock timeout, cancelled statement, serialization failure and deadlock: the same statement
    // may succeed when tried again.
    if (state == u"55P03" || state == u"57014" || state == u"40001" || state == u"40P01")
        return EDatabaseError::Kind::Locked;
    // The first two characters are the SQLSTATE class, so 23505 for a duplicate key and 23503 for
    // a foreign key both land here; class 22 below covers bad values such as 22003, out of range.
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
    if (state == u"55P03") {
        // A wait for a row names the row's position in the context ("while
        // updating tuple (0,1)"); one for the table names none.
        static const QRegularExpression tuple(QStringLiteral("\\(\\d+,\\d+\\)"));
        return QStringLiteral("another user holds a lock on the %1; gave up after %2 ms "
                              "(Busy Timeout); try again once it is free")
            .arg(error.driverText().contains(tuple) ? QStringLiteral("row")
                                                    : QStringLiteral("table"))
            .arg(lockTimeout_);
    }
    if (state == u"57014")
        return QStringLiteral("the statement ran longer than %1 ms (Statement Timeout) and was "
                              "cancelled")
            .arg(statementTimeout_);
    return text;
}

void PostgresProvider::DescribeTable(Postgres::Table& table) {
    Revive();
    try {
        Postgres::DescribeTable(handle(), table);
    } catch (const EDatabaseError&) {
        // Read again once the connection is open again, as any read is.
        if (!connectionBroken())
            throw;
        Revive();
        Postgres::DescribeTable(handle(), table);
    }
}

std::unique_ptr<TableAccess> PostgresProvider::OpenTable(const QString& name) {
    Revive();
    // Read-only, nothing waits for a first change: all of it comes now, so
    // the grid shows which fields are read-only.
    Postgres::Table table =
        readOnly_ ? Postgres::ReadTable(handle(), name) : Postgres::ReadTableToShow(handle(), name);
    TableSchema schema;
    schema.name = table.name;
    schema.schemaName = table.schema;
    for (const Postgres::Column& column : table.columns) {
        ColumnSchema c;
        c.name = column.name;
        c.declaredType = column.type;
        c.fieldType = fieldTypeOf(column);
        c.displayWidth = displayWidthOf(column);
        schema.columns.append(c);
    }
    if (schema.columns.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Cannot open table \"%1\": it has no columns").arg(name));
    const bool keyed = table.keyKind != Postgres::KeyKind::AllColumns;
    if (keyed)
        schema.primaryKey = table.key;
    setRules(schema, table);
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
    schema.deleteRefusal = table.deleteRefusal;
    return std::make_unique<PgSqlTable>(*this, std::move(schema), std::move(table));
}

} // namespace Data

// The entry libplatform looks up when a connection first names PostgreSQL
// (see Data::ProviderModule).
extern "C" Data::Provider* tolvane_new_postgres_provider() {
    return new Data::PostgresProvider;
}
