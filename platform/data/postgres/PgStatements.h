#pragma once

#include "PgTable.h"

#include <QVariant>

// The statements the PostgreSQL provider sends for one table, built from its
// schema alone. Values are always "?" placeholders, bound in the order the
// comment of each function gives; the server infers each parameter's type
// from the column it meets, so a value read as text goes back through the
// column type's own input. Names are quoted by QuoteIdentifier.
namespace Postgres {

class Statements {
  public:
    Statements(const QSqlDriver* driver, Table table);

    const Table& table() const { return table_; }

    // The columns in order, each Text column as ::text, then the row position
    // (ctid, as text) when the table is paged by it.
    QString selectList() const;
    // The first and last `limit` rows in paging order (the last in reverse).
    QString first(int limit) const;
    QString last(int limit) const;
    // The `limit` rows after, or before (in reverse), a row; bound: the
    // paging values of that row (pagingValues).
    QString after(int limit) const;
    QString before(int limit) const;
    // One row by its paging values.
    QString locate() const;
    QString count() const;

    // UPDATE of `changed` (column indexes) on the row found by its key, and
    // only while each changed column still holds its original value; returns
    // the row as selectList reads it. Bound: the new values of `changed`,
    // then locateValues, then the original values of the changed columns
    // that are not key columns.
    QString update(const QList<int>& changed) const;
    // INSERT of `given` (column indexes; the others take their defaults),
    // returning the row. Bound: their values.
    QString insert(const QList<int>& given) const;
    // DELETE of the row found by its key. Bound: locateValues.
    QString remove() const;

    // What the paging statements and locate bind for a row as selectList
    // read it (a list of its values): the key's, or the row position.
    QVariantList pagingValues(const QVariantList& row) const;
    // What update and remove bind to find a row: the key's values, and for
    // a table without a key also its row position.
    QVariantList locateValues(const QVariantList& row) const;
    // The key columns' original values are part of locateValues, so update
    // compares the other changed columns only.
    QList<int> checkedColumns(const QList<int>& changed) const;

    // A field's value as it is bound for `column`: NULL (an invalid
    // QVariant) stays NULL, an empty string stays an empty string.
    static QVariant parameter(const Column& column, const QVariant& value);
    // A value the driver read for `column`, in the form its kind keeps.
    static QVariant fromServer(const Column& column, const QVariant& value);

  private:
    QString name(int column) const;
    QString from() const;
    QString orderBy(bool descending) const;
    QString pagingTuple() const;
    QString locateCondition() const;

    const QSqlDriver* driver_;
    Table table_;
};

} // namespace Postgres
