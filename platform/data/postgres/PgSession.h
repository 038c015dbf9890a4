// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

struct pg_conn;
struct pg_result;
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace Postgres {

// Statements on a libpq connection (the provider's Postgres::Connection): a
// statement is prepared and run in one round trip, kept prepared by the
// protocol, and its values are bound; a few statements that need nothing of
// each other go out together and come back together.
//
// Values keep their own form for the types these statements read without a
// cast (boolean, the integers, bytea); every other type is read as text.
class Session {
  public:
    // Called for each row of a statement's result.
    using Row = std::function<void(const PGresult* result, int row)>;
    // Called once with a statement's result, before its rows: what its
    // columns are.
    using Described = std::function<void(const PGresult* result)>;
    struct Statement {
        QString sql; // with ? placeholders
        QVariantList values;
        Row row;
        Described described = {};
    };

    // `sql` prepared on `connection` under `key` (the same key, the same
    // text), kept until Forget, and run with `values` bound. Returns the
    // server's error, if any (see errorOf in PgSession.cpp); raises
    // EDatabaseError (Kind::Cancelled) when the user cancelled the wait and
    // the server the statement.
    std::optional<QSqlError> Run(PGconn* connection, const QString& key, const QString& sql,
                                 const QVariantList& values, const Row& row);
    // `statements` in one round trip and one transaction, none kept: the
    // first that fails ends them, and its error is returned.
    static std::optional<QSqlError> RunTogether(PGconn* connection,
                                                const QList<Statement>& statements);

    // What became of a write whose answer did not all come back.
    struct WriteOutcome {
        // Its transaction's id (txid_current()); 0 when it was not learned.
        qint64 transaction = 0;
        // The connection broke where the server may have committed it: no
        // error of the server's for one of its statements came first.
        bool unsettled = false;
    };
    // As Run, for a statement that writes: in one round trip and one
    // transaction with the asking of that transaction's id, which the
    // server sends on before it runs the write, so that a connection lost
    // before the commit's answer still leaves the id to ask the server
    // about the outcome with (txid_status).
    std::optional<QSqlError> RunWrite(PGconn* connection, const QString& key, const QString& sql,
                                      const QVariantList& values, const Row& row,
                                      WriteOutcome& outcome);
    // The statements kept were on a connection that is gone.
    void Forget() noexcept;

    // A column of a result row (bigint signed, whatever its sign); NULL as an invalid
    // QVariant, an empty text or byte array as an empty one.
    static QVariant ValueAt(const PGresult* result, int row, int column);
    // `sql` with its ? placeholders numbered ($1, $2, ...), as Qt's driver
    // numbers them: none inside quotes.
    static QString Numbered(const QString& sql);

  private:
    // Lets go of every statement kept once there are too many.
    void makeRoom(PGconn* connection);
    QHash<QString, QByteArray> names_; // key: the statement's name on the server
};

} // namespace Postgres
