// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

struct pg_conn;
typedef struct pg_conn PGconn;

// What the PostgreSQL provider knows of one table, read from the catalogue.
namespace Postgres {

// How a column's values travel between the server and a field. Only the
// kinds Qt's driver reads without loss keep their own form; every other
// type is read as the server's own text (through ::text) and posted back as
// text, which the server turns into the column's type with that type's
// input function. So numeric never passes through a double, timestamps keep
// their microseconds and offset, and arrays, json, uuid, ranges, enums and
// types defined later all survive unchanged.
enum class ValueKind {
    Boolean, // boolean: bool
    Integer, // smallint, integer, bigint: integers of the full range, as Qt's driver reads them
    Bytes,   // bytea: QByteArray, as SQLite's BLOBs
    Text,    // any other type: QString
};

// The kind for a type's name in pg_type (a domain's base type).
ValueKind KindOf(const QString& typeName);

struct Column {
    QString name;
    QString type;     // as format_type spells it: "numeric(12,2)", "integer[]"
    QString baseType; // its pg_type name, or its base type's for a domain
    int typmod = -1;  // its type's modifier (a domain's, for a domain): varchar's length + 4
    ValueKind kind = ValueKind::Text;
    bool notNull = false;
    bool hasDefault = false; // may be left out of an INSERT
    bool generated = false;  // GENERATED ALWAYS (an expression or an identity), or a view's
                             // column the server cannot write through: never written
    // Why the user may not set it in a new row, or change it (their rights
    // on it); empty: they may.
    QString insertRefusal;
    QString updateRefusal;

    bool operator==(const Column&) const = default;
};

// What locates one row.
enum class KeyKind {
    PrimaryKey,    // the primary key, or the key the table's replica identity names
    UniqueNotNull, // no primary key: a unique key whose columns are all NOT NULL
    AllColumns,    // neither: every column's original value, and an edit that
                   // would change two equal rows is refused and rolled back
};

struct Table {
    QString schema;
    QString name;
    // A table, plain or partitioned; else a view of a kind, or a foreign table.
    bool isTable = true;
    QList<Column> columns;
    KeyKind keyKind = KeyKind::AllColumns;
    QList<int> key; // indexes into columns, in key order
    // A plain table without a key is paged by its physical row position
    // (ctid), which the server reads by range without a scan.
    bool pagedByRowPosition = false;
    // Columns the user may not read, left out of `columns`.
    QStringList unreadable;
    // Row-level security policies apply to the user: an update or delete
    // may find no row it is allowed to change.
    bool rowSecurity = false;
    // Why nothing can be written (its kind, a view the server cannot write
    // through or that shows no key); empty: see the refusals.
    QString readOnlyReason;
    // Why inserts, updates or deletes alone are refused (the user's
    // rights, what a view allows); empty: allowed.
    QString insertRefusal;
    QString updateRefusal;
    QString deleteRefusal;
    // The user whose rights these are.
    QString user;
    // False after ReadTableToShow took the short way: the columns' NOT
    // NULL, defaults, generation and rights, and the domains' names, are
    // left for DescribeTable.
    bool described = true;
    quint32 oid = 0;

    bool operator==(const Table&) const = default;
};

// `name` as one identifier, by PostgreSQL's rule: in double quotes, each
// one inside doubled, so that any name (one that looks quoted already, one
// with dots) stays one identifier and nothing is injected.
QString QuoteIdentifier(const QString& name);

// Finds `name` through the connection's search path, first exactly as
// written, then as the server folds an unquoted name (lower case), and reads
// its columns, key and the user's rights on each. Every function, operator,
// type and table these statements name is named in pg_catalog, so that
// nothing of the same name earlier on the search path runs instead.
//
// An automatically updatable view is written through, found by its table's
// primary key where the view shows every column of it: the columns the
// server recorded, when it stored the view, as taken from that table. Raises
// EDatabaseError with the server's reason, or when there is no such table.
Table ReadTable(PGconn* connection, const QString& name);

// ReadTable's answer, with the columns' NOT NULL, defaults, generation,
// rights and types read only when first needed; what PostgresProvider
// opens tables with. What showing the table's rows needs comes in one round trip of statements that
// scan no catalogue table, for the common case: a table the user may read,
// add to and change as a whole, with a primary key (or the key its replica
// identity names) and may read, add to, change and delete from as a whole. Its columns are taken
// from the description of a query of no rows. A server session's first scan of a catalogue table
// costs as much as the page the user came for, so what only writing needs waits for the first write
// (DescribeTable). Any other relation, or rights, is read whole by ReadTable.
Table ReadTableToShow(PGconn* connection, const QString& name);

// Completes a table ReadTableToShow left undescribed, as ReadTable would
// have read it. Raises EDatabaseError when its columns are no longer those
// it was opened with.
void DescribeTable(PGconn* connection, Table& table);

} // namespace Postgres
