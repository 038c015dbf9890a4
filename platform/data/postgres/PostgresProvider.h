// SPDX-License-Identifier: MIT
#pragma once

#include "ConnectionString.h"
#include "PgConnection.h"
#include "PgSession.h"
#include "PgTable.h"
#include "SqlProvider.h"

namespace Data {

// PostgreSQL, on a libpq connection of the provider's own
// (Postgres::Connection): the tables' statements and the catalogue go to it
// through Postgres::Session; Qt SQL's QSqlError only carries their errors.
// Keys beyond the common ones:
//
//   Data Source        the server's host name, or the folder of its socket
//   Port               5432 by default
//   Initial Catalog    the database; the user's name by default
//   SSL Mode           disable, allow, prefer (the default), require,
//                      verify-ca or verify-full, passed to libpq
//   Statement Timeout  milliseconds a statement may run before the server
//                      cancels it; 30000 by default, 0 for none
//
// Busy Timeout is how long a statement waits for a row lock another session
// holds (the server's lock_timeout); 5000 ms by default. Both bounds are
// set on the session, so a locked row or a runaway query ends with a
// message instead of a frozen window.
//
// Values are read exactly: numeric, dates and times, uuid, json, arrays and
// any other type as the server's own text, posted back as text that the
// server reads with the column type's input (see PgTable.h). Nothing stays
// open on the server between fetches: each read is one statement run to its
// end outside any transaction, each write one statement.
class PostgresProvider : public SqlProvider {
  public:
    static constexpr const char* ProviderName = ConnString::PostgreSQL;

    ~PostgresProvider() override;

    QString Name() const override { return QString::fromLatin1(ProviderName); }
    QStringList Keys() const override;
    // The database and the server: "shop on localhost, port 5433".
    QString LoginName(const ConnectionSettings& settings) const override;
    void Open(const ConnectionSettings& settings) override;
    void Close() noexcept override;
    bool IsOpen() const override;
    QString ReadOnlyReason() const override;
    std::unique_ptr<TableAccess> OpenTable(const QString& name) override;

    SqlDialect Dialect() const override;
    EDatabaseError::Kind KindOf(const QSqlError& error) const override;
    QString ReasonOf(const QSqlError& error) const override;
    // None: a second connection would need the password, which is not kept.
    ReaderFactory Reader() const override { return {}; }

    // The dialect, quoting by PostgreSQL's rule.
    static SqlDialect DialectFor();

    // After the server or the network went away: opens the connection
    // again, asking for the password again if it was not kept.
    void Revive() override;

    // A table's reads and writes, and the catalogue, go to the connection
    // (see Postgres::Session), with statements kept prepared under `key` for
    // the connection's life. Returns the server's error, if any.
    std::optional<QSqlError> Run(const QString& key, const QString& sql, const QVariantList& values,
                                 const Postgres::Session::Row& row);

    // A writing statement, as Postgres::Session::RunWrite runs it.
    std::optional<QSqlError> RunWrite(const QString& key, const QString& sql,
                                      const QVariantList& values, const Postgres::Session::Row& row,
                                      Postgres::Session::WriteOutcome& outcome);

    // Completes a table Postgres::ReadTableToShow left undescribed.
    void DescribeTable(Postgres::Table& table);

    // A statement waits on the connection for the server's answer.
    bool Busy() const;

  private:
    bool connectionBroken() const;
    // The libpq connection, or null when closed.
    PGconn* handle() const;
    Postgres::Connection connection_;
    Postgres::Session session_;
    // What Open was given, without the password.
    ConnectionSettings settings_;
    Postgres::Connection::Parameters parameters_;
    // Opening it again after it was lost failed; the next action tries again.
    bool broken_ = false;

    bool readOnly_ = false;
    int lockTimeout_ = 5000;
    int statementTimeout_ = 30000;
};

} // namespace Data
