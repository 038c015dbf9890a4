// SPDX-License-Identifier: MIT
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

struct pg_conn;

// The PostgreSQL server this test run started (tests/pg/server.sh), as its
// server.env describes it. Failures throw std::runtime_error with the
// reason; a test turns them into QFAIL.
class PgServer {
  public:
    // Reads $TOLVANE_PG_STATE/server.env.
    static PgServer FromEnvironment();
    // A server of the caller's own, with its server.env in `state`, for a
    // test that stops it; Stop removes it again.
    static PgServer Start(const QString& state);
    void Stop() const;

    QString host; // 127.0.0.1
    int port = 0;
    QString socket;   // the socket folder
    QString user;     // a superuser
    QString password; // its password (SCRAM)

    // A database of the calling test program's own, dropped if it is there
    // and created afresh, so that programs running at once never meet.
    void FreshDatabase(const QString& database) const;
    // A connection string of the PostgreSQL provider to `database`, as the
    // superuser with its password.
    QString ConnectionString(const QString& database) const;
    // An open Qt connection of the test's own to `database`.
    QSqlDatabase Connect(const QString& connectionName, const QString& database) const;
    // Runs statements on a connection, throwing with the server's text.
    static void Exec(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
    static QVariant Value(const QSqlDatabase& db, const QString& sql,
                          const QVariantList& values = {});
    // Every row of a query, each as its values joined by "|", NULL as "~";
    // the server's error, as the one row, when it fails.
    static QStringList Rows(const QSqlDatabase& db, const QString& sql);
    // The libpq connection under a test's own Qt connection, for the
    // provider's parts that work on any libpq connection; null when closed.
    static pg_conn* HandleOf(const QSqlDatabase& db);

    // Stops the server (fast: sessions are ended) and starts it again on
    // the same port, for the tests of a lost connection.
    void Halt() const;
    void Resume() const;

  private:
    static PgServer FromState(const QString& state);
    QString state_;
    void Control(const char* command) const;
};
