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
    // Empty unless the provider never writes this column; then why not.
    QString readOnlyReason;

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
    // Empty when the table can be written; otherwise why not.
    QString readOnlyReason;
    // Empty when rows can be added and deleted wherever values can be
    // changed; otherwise why not (an engine that only changes rows in place).
    QString fixedRowsReason;
    // The read-only messages name these reasons (providers whose refusals
    // the user cannot guess).
    bool reasonsShown = false;

    bool Writable() const { return readOnlyReason.isEmpty(); }
    bool Writable(int column) const {
        return Writable() && !columns.at(column).generated &&
               columns.at(column).readOnlyReason.isEmpty();
    }
    bool RowsWritable() const { return Writable() && fixedRowsReason.isEmpty(); }

    bool operator==(const TableSchema&) const = default;
};

} // namespace Data
