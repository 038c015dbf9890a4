// SPDX-License-Identifier: MIT
#pragma once

#include "FieldType.h"

#include <QList>
#include <QString>

namespace Data {

// One column of a table, as its provider read it from the engine.
struct ColumnSchema {
    QString name;
    QString declaredType; // as the engine declares it; for messages and widths
    TFieldType fieldType = ftString;
    bool notNull = false;
    bool hasDefault = false;
    // Computed by the engine from other columns: never written.
    bool generated = false;
    // Filled by the engine on insert (a generated key); may still be set by hand.
    bool autoIncrement = false;
    int displayWidth = 10;
    // Why the user may not set this column in a new record, or change it in
    // one read (their rights on it); empty: they may.
    QString insertRefusal;
    QString updateRefusal;

    bool operator==(const ColumnSchema&) const = default;
};

enum class TableKind { Table, View, Virtual };

// How records are ordered, so that a page is found by the key it follows.
enum class Paging {
    RowKey,     // by the engine's own row identifier (rowKey), not one of the columns
    PrimaryKey, // by the declared key
    Position,   // by position in the order of all columns: small results only
};

// How an update or delete finds its row again.
enum class RowLocation {
    PrimaryKey, // the declared key
    RowKey,     // the engine's row identifier
    AllValues,  // every original value; a change touching two rows is undone
};

// A table as a provider describes it: a plain value, so that statements
// built from it can be checked on their text alone.
struct TableSchema {
    QString name; // as the user gave it, or as the engine resolved it
    // The schema (namespace) the engine found the table in, for engines that
    // have them; empty: none.
    QString schemaName;
    TableKind kind = TableKind::Table;
    QList<ColumnSchema> columns;
    // Columns of the declared key, in key order.
    QList<int> primaryKey;
    // The name the engine's row identifier is read by; empty when the table
    // has none that can be reached.
    QString rowKey;
    Paging paging = Paging::Position;
    RowLocation location = RowLocation::AllValues;
    // Empty when the table can be written; otherwise why not, as a clause
    // ("the file is write-protected").
    QString readOnlyReason;
    // Why new records, changes to records or deletes alone are refused (the
    // user's rights), when readOnlyReason refuses nothing; empty: allowed.
    QString insertRefusal;
    QString updateRefusal;
    QString deleteRefusal;

    bool Writable() const { return readOnlyReason.isEmpty(); }
    // The column can be changed in a record read.
    bool Writable(int column) const {
        return Writable() && updateRefusal.isEmpty() && !columns.at(column).generated &&
               columns.at(column).updateRefusal.isEmpty();
    }
    // The column can be set in a new record.
    bool Insertable(int column) const {
        return Writable() && insertRefusal.isEmpty() && !columns.at(column).generated &&
               columns.at(column).insertRefusal.isEmpty();
    }

    bool operator==(const TableSchema&) const = default;
};

} // namespace Data
