// SPDX-License-Identifier: MIT
#pragma once

#include "Provider.h"
#include "SqlStatements.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <optional>

namespace Data {

// The part the SQL engines share: reading and writing through statements
// built by SqlStatements, the counting in steps, and for an engine reached
// through Qt SQL its Qt connection. An engine's provider supplies its
// dialect, its schema reading and how its errors (carried as QSqlError) map
// to kinds.
class SqlProvider : public Provider {
  public:
    SqlProvider();
    ~SqlProvider() override;

    void Close() noexcept override;
    bool IsOpen() const override;

    // The open Qt connection; raises (Kind::NotOpen) when closed, and when
    // the engine is not reached through Qt SQL.
    QSqlDatabase Database() const;

    virtual SqlDialect Dialect() const = 0;
    virtual EDatabaseError::Kind KindOf(const QSqlError& error) const = 0;
    // The reason a message gives for `error`: the database's own by default.
    virtual QString ReasonOf(const QSqlError& error) const { return error.databaseText(); }
    // Opens, on the calling thread, a connection for reading apart from this
    // one under the Qt connection name given; null when the database cannot
    // be reached twice (counts are then made on this connection).
    using ReaderFactory = std::function<QSqlDatabase(const QString& name)>;
    virtual ReaderFactory Reader() const = 0;

    // Opens the connection again if the engine went away under it (a no-op
    // while it is sound), under the same Qt connection name. Raises
    // (Kind::ConnectionLost) when it cannot.
    virtual void Revive() {}
    // How often the connection was opened again: statements prepared on an
    // earlier one are gone with it.
    int Generation() const { return generation_; }

    // `sql` prepared on this connection, kept for as long as it is open and
    // shared by all its tables: opening a table again prepares nothing, and
    // closing one sends nothing. `columns` tells apart the same text over a
    // table made anew with other column types, whose parameter and result
    // types the engine fixed when it prepared the text. Null, with `error`
    // set, when it cannot be prepared. Every user runs a statement to its end
    // before the next call.
    QSqlQuery* Prepared(const QString& sql, QSqlError& error, const QString& columns = {});
    // Statements a connection keeps prepared, whichever way it runs them: a
    // table needs a handful, each set of changed columns one more; past this
    // many they are all let go.
    static constexpr qsizetype PreparedLimit = 256;

  protected:
    int generation_ = 0;

  protected:
    // The Qt connection name this provider opens under.
    const QString& ConnectionName() const { return connectionName_; }

  private:
    QString connectionName_;
    QHash<QString, QSqlQuery> prepared_;
    int preparedGeneration_ = 0;
};

// Values Qt's drivers bind as NULL (a null text, byte array, date...); so
// do the statements that run past them.
bool BoundAsNull(const QVariant& value);

// The first `chars` characters of a text from its first bytes in `encoding`
// (`all`: they are all of it); `whole`: set when that is the value exactly
// as a read of it would give it: all its bytes, each valid there.
QString TextStartOf(const QByteArray& start, bool all, int chars, bool& whole,
                    QStringConverter::Encoding encoding = QStringConverter::Utf8);

// Reads the start of a table's texts by the row key, for an engine whose
// statements would read a long text whole to cut it.
class TextStarts {
  public:
    virtual ~TextStarts() = default;
    // Per column: its texts are read here.
    virtual QList<bool> Columns() const = 0;
    // The first `chars` characters of the text in `column` of the row
    // `rowKey` (a shorter text whole); `whole`: set when that is exactly
    // the value, as a read of the row would give it. Raises EDatabaseError.
    virtual QString Start(const QVariant& rowKey, int column, int chars, bool& whole) = 0;
    // The page is read: lets go of whatever Start kept open for the next row.
    virtual void Done() noexcept = 0;
};

// A table of an SQL engine: the statements for its schema, kept prepared and
// never left running, so no read stays open between fetches.
class SteppedCount;

class SqlTable : public TableAccess {
  public:
    SqlTable(SqlProvider& provider, TableSchema schema, std::unique_ptr<TextStarts> starts = {});
    ~SqlTable() override;

    const SqlStatements& Statements() const { return statements_; }

    QList<Record> Fetch(Data::Fetch how, const Record* anchor, qint64 offset, int limit) override;
    std::optional<Record> Locate(const Record& record) override;
    Record Insert(const Record& values, const QList<int>& columns) override;
    Record Update(const Record& original, const Record& values, const QList<int>& changed) override;
    void Delete(const Record& original) override;
    qint64 Count() override;
    std::optional<std::pair<qint64, qint64>> KeyRange() override;
    qint64 CountBetween(const QVariantList& after, const QVariantList& before) override;
    void StartCount(CancelFlag cancel, QObject* receiver,
                    std::function<void(qint64, RecordMarks)> done) override;

  protected:
    // Runs one writing statement with `values` bound and hands back the rows
    // it returns; raises writeError(what, ...) when it fails. An engine with a
    // quicker way to its connection than Qt's driver may take over here.
    virtual QList<Record> runWrite(const QString& sql, const QVariantList& values,
                                   const QString& what);
    // Runs one reading statement with `values` bound to its end and resets
    // it, appending its rows to `records`; raises readError when it fails.
    // `page`: read by PageFetch, which may have cut long texts.
    virtual void runRead(const QString& sql, const QVariantList& values, bool page,
                         QList<Record>& records);
    // Runs a statement of plain values (a count, a key range) with `values`
    // bound and hands back its first row; raises readError when it fails or
    // gives none.
    virtual QVariantList runFirstRow(const QString& sql, const QVariantList& values);
    // A failure of no known kind on a table whose columns another program
    // changed says so, instead of the engine's words about a column it lacks.
    EDatabaseError writeError(const QString& what, const QSqlError& error);
    EDatabaseError readError(const QSqlError& error);
    // The table's column types, which tell apart the same statement text
    // over a table made anew (see SqlProvider::Prepared).
    const QString& ColumnTypes() const { return columnTypes_; }
    // A record from one result row in the reading layout; `value(i)` is the
    // row's i-th column as Qt's driver reads it, NULL as an invalid QVariant.
    Record rowRecord(const std::function<QVariant(int)>& value, bool page) const;

  private:
    QSqlQuery& statement(const QString& sql, const QString& what = {});
    // `page`: read by PageFetch, which may have cut long texts.
    Record readRecord(const QSqlQuery& query, bool page = false) const;
    QList<Record> read(const QString& sql, const QVariantList& values, bool page = false);
    void run(const QString& sql, const QString& what);
    void rollback();
    // `single`: no other row can match, so the statement needs no
    // transaction around it.
    Record write(const QString& sql, const QVariantList& values, const QString& what, bool single);
    // No other row can match `original`'s key.
    bool keyFindsOne(const Record& original) const;
    bool changedUnder(const QSqlError& error);

    SqlProvider& provider_;
    SqlStatements statements_;
    QString columnTypes_; // see SqlProvider::Prepared
    std::unique_ptr<TextStarts> starts_;
    // Per column: the next page reads its texts apart (TextStarts).
    QList<bool> apart_;
    // Per column: the page being read found a text longer than it holds.
    mutable QList<bool> longTexts_;
    // Per column, for the page being read: its PageTextFlag and whether
    // PageReadsApart, by apart_ as it was when the page was asked for.
    QList<int> pageFlags_;
    QList<bool> pageApart_;
    // The text of each kind of update and insert, built once.
    QHash<QList<int>, QString> updates_;
    QHash<QList<int>, QString> inserts_;
    // A count on this connection, stepped through the event loop; the
    // queued steps hold it weakly, so none keeps the connection once the
    // table is gone.
    std::shared_ptr<SteppedCount> stepper_;
};

// A table whose reads and writes an engine runs past Qt's driver, on the
// driver's own handle: `run` runs one statement with `values` bound,
// appending the records it hands back, and returns the error as Qt's driver
// words it, if any.
class NativeSqlTable : public SqlTable {
  public:
    using SqlTable::SqlTable;

  protected:
    virtual std::optional<QSqlError> run(const QString& sql, const QVariantList& values, bool page,
                                         QList<Record>& records) = 0;

    QList<Record> runWrite(const QString& sql, const QVariantList& values,
                           const QString& what) final {
        QList<Record> written;
        written.reserve(1);
        if (const std::optional<QSqlError> error = run(sql, values, false, written))
            throw writeError(what, *error);
        return written;
    }
    void runRead(const QString& sql, const QVariantList& values, bool page,
                 QList<Record>& records) final {
        if (const std::optional<QSqlError> error = run(sql, values, page, records))
            throw readError(*error);
    }
};

} // namespace Data
