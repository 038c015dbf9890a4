// SPDX-License-Identifier: MIT
#pragma once

#include "Record.h"
#include "TableSchema.h"

#include <QStringConverter>
#include <QStringList>
#include <QVariantList>
#include <functional>

namespace Data {

// What sets one SQL engine's statements apart from another's; the rest of
// the text is the same for every engine that reads row values, LIMIT and
// OFFSET, and a clause returning the written row.
struct SqlDialect {
    // One identifier as exactly one quoted name, whatever it holds.
    std::function<QString(const QString&)> quote;
    // Compares a column with a bound value so that NULL equals NULL.
    QString nullSafeEquals;
    // Introduces the columns a write hands back.
    QString returning;
    // Starts the transaction one write runs in; empty: the write is one
    // statement, a transaction of its own, so it must never reach two rows
    // (a table found by all its values is then read-only).
    QString beginWrite;
    // How a column is read in the select list, and compared with a bound
    // original value, given its quoted name; unset: the name itself. An
    // engine that reads some types as text says so here. Its ORDER BY then
    // names the table's own columns, so that it never sorts by that text.
    std::function<QString(const ColumnSchema&, const QString&)> readAs;
    std::function<QString(const ColumnSchema&, const QString&)> compareAs;
    // Compares a key column (never NULL) with a bound value; empty: as
    // nullSafeEquals. For an engine whose null-safe comparison cannot use
    // an index.
    QString keyEquals;
    // A column's value with a text cut to its first `chars` characters, any
    // other value as it is; empty where the engine cannot say (pages then
    // read every value whole).
    std::function<QString(const QString& column, int chars)> textStart;
    // Or, for an engine whose text functions stop at a NUL character: a
    // text's first `bytes` bytes in textEncoding, as bytes, any other value
    // as it is; isText says which values were texts.
    std::function<QString(const QString& column, int bytes)> textStartBytes;
    QStringConverter::Encoding textEncoding = QStringConverter::Utf8;
    // For texts read apart by the row key (TextStarts): the column's value
    // with a text left out, and whether the value is a text, each without
    // reading the text itself.
    std::function<QString(const QString& column)> textLeftOut;
    std::function<QString(const QString& column)> isText;
    // The engine's row identifier (TableSchema::rowKey) is an integer.
    bool integerRowKey = false;
};

// How to count a table's rows in bounded steps: with a key, each step skips
// a chunk of keys in one short statement, so no read lock is held for long
// and cancelling takes effect between steps. Without one (keyColumns 0),
// countAll counts in a single statement.
struct CountSteps {
    QString countAll;   // SELECT count(*) FROM t
    QString firstChunk; // the key `?` rows from the start
    QString nextChunk;  // the key `?` rows after the bound key
    QString countAfter; // the rows after the bound key
    int keyColumns = 0;
};

// Every statement a table needs, as a pure function of its schema and the
// engine's dialect. Values are always bound, in the order each function
// states; only quoted identifiers are part of the text.
class SqlStatements {
  public:
    SqlStatements(const TableSchema& schema, SqlDialect dialect);

    // Reading. Each result row holds the row key first when the table is
    // paged by it (see RowKeyColumns), then every column in schema order.
    // Binds, by kind of fetch: First, Last: limit. After, Before: the
    // anchor's key, then limit. Position, PositionFromEnd: limit, offset.
    // For a table paged by position every kind reads "limit rows from
    // offset" in ascending order (binds limit, offset).
    QString Fetch(Data::Fetch how) const;
    // After, skipping `offset` records first (binds the anchor's key, then
    // limit, then offset): a jump from a mark the count passed.
    QString FetchAfterSkipping() const;
    // The statement a page is read with: Fetch(how) (or FetchAfterSkipping),
    // with every text outside the key cut to PageTextChars + 1 characters
    // where the dialect can and the row can be read whole again by its key.
    // `apart`: per column, its texts are left out instead, to be read apart
    // by the row key (for a table paged by it, with a dialect that can);
    // PageTextFlag then names the result column that says where.
    QString PageFetch(Data::Fetch how, bool skipping = false, const QList<bool>& apart = {}) const;
    // For a table paged by its row key: the same reads within a range of
    // keys, for an engine that finds a range of row keys without a scan but
    // has to sort what it finds. One more bound, after the anchor's key (or
    // first, without an anchor): the key the rows read lie before (First,
    // Position, After), or at or after (Last, PositionFromEnd, Before).
    QString PageFetchWithin(Data::Fetch how, bool skipping = false,
                            const QList<bool>& apart = {}) const;
    static constexpr int PageTextChars = 1024;
    // Bytes that hold PageTextChars + 1 characters, whatever they are.
    static constexpr int PageTextBytes = 4 * (PageTextChars + 1);
    // PageFetch may cut the texts of this column.
    bool PageCuts(int column) const { return cut_.value(column); }
    // The result column of PageFetch(..., apart) that is true where this
    // column's value is a text (left out, or its first bytes); -1: none.
    int PageTextFlag(int column, const QList<bool>& apart) const;
    // PageFetch(..., apart) leaves this column's texts out (else it reads
    // their start, as bytes where the flag column is there).
    bool PageReadsApart(int column, const QList<bool>& apart) const;
    // The statement reads in descending order: its rows are to be reversed.
    bool Descending(Data::Fetch how) const;
    int RowKeyColumns() const { return schema_.paging == Paging::RowKey ? 1 : 0; }
    // One row by its key (binds LocateValues(record, {})).
    QString Locate() const;
    // The rows in the reading layout, without a condition: for an engine
    // that adds one of its own.
    QString Select() const { return select_; }

    // Writing; each returns the row as written, in the reading layout.
    // Binds the values of `columns`, in that order.
    QString Insert(const QList<int>& columns) const;
    // Binds the new values of `changed`, then LocateValues(original, changed).
    QString Update(const QList<int>& changed) const;
    // Binds LocateValues(original, {}).
    QString Delete() const;
    // What finds `original` again: its key, plus the original values of the
    // columns being changed (so a change by another writer is noticed).
    QVariantList LocateValues(const Record& original, const QList<int>& changed) const;
    // The same values, appended to `values`.
    void AppendLocateValues(const Record& original, const QList<int>& changed,
                            QVariantList& values) const;
    // No more than this many values.
    qsizetype LocateValuesAtMost(const QList<int>& changed) const;

    QString Count() const { return countAll_; }
    CountSteps Counting() const;
    // For a table paged by one integer key, empty for any other: the least
    // and the greatest key (binds nothing); the rows with a key between two
    // (binds both), or before one (binds it).
    QString KeyRange() const;
    QString CountBetween() const;
    QString CountBefore() const;

    QString BeginWrite() const { return dialect_.beginWrite; }
    QStringConverter::Encoding TextEncoding() const { return dialect_.textEncoding; }

  private:
    QString pageSelect(const QList<bool>& apart) const;
    QList<int> located(const QList<int>& changed) const;
    QString where(const QList<int>& changed) const;

    TableSchema schema_;
    SqlDialect dialect_;
    QString table_;
    QStringList columns_;
    QString selectList_;
    QString select_;
    QList<bool> cut_;
    QStringList read_;        // each column as a select list reads it
    QStringList pageColumns_; // as a page reads them, cut where it can
    QString keyList_;
    QString keyTuple_;
    QString keyParams_;
    QString orderAsc_;
    QString orderDesc_;
    QString countAll_;
    QString returning_;
    bool integerKey_ = false;
};

} // namespace Data
