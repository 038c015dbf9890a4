// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QSqlDatabase;
struct pg_conn;
struct pg_result;
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace Postgres {

// Statements sent through libpq on the Qt driver's own connection, past the
// driver: it prepares with a PREPARE statement and runs with an EXECUTE
// statement, each a round trip of its own, with the values spelled into the
// text. Here a statement is prepared and run in one round trip, kept
// prepared by the protocol, and its values are bound; a few statements that
// need nothing of each other go out together and come back together.
//
// Values are read as Qt's driver reads the types these statements read
// without a cast (boolean, the integers, bytea; every other type is read
// as text), so a record reads the same either way.
class Session {
  public:
    // Called for each row of a statement's result.
    using Row = std::function<void(const PGresult* result, int row)>;
    struct Statement {
        QString sql; // with ? placeholders
        QVariantList values;
        Row row;
    };

    // The driver's libpq connection under `db`, or null.
    static PGconn* HandleOf(const QSqlDatabase& db);

    // `sql` prepared on `connection` under `key` (the same key, the same
    // text), kept until Forget, and run with `values` bound. Returns the
    // error as Qt's driver words it, if any.
    std::optional<QSqlError> Run(PGconn* connection, const QString& key, const QString& sql,
                                 const QVariantList& values, const Row& row);
    // `statements` in one round trip and one transaction, none kept: the
    // first that fails ends them, and its error is returned.
    static std::optional<QSqlError> RunTogether(PGconn* connection,
                                                const QList<Statement>& statements);
    // The statements kept were on a connection that is gone.
    void Forget() noexcept;

    // A column of a result row as Qt's driver reads it; NULL as an invalid
    // QVariant, an empty text or byte array as an empty one.
    static QVariant ValueAt(const PGresult* result, int row, int column);
    // `sql` with its ? placeholders numbered ($1, $2, ...), as Qt's driver
    // numbers them: none inside quotes.
    static QString Numbered(const QString& sql);

  private:
    QHash<QString, QByteArray> names_; // key: the statement's name on the server
};

} // namespace Postgres
