// SPDX-License-Identifier: MIT
#include "SqlProvider.h"

#include "DataAccess.h"
#include "SqlCount.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <optional>

namespace Data {
namespace {

QVariant valueAt(const QSqlQuery& query, int column) {
    if (query.isNull(column))
        return {};
    // Drivers hand an empty text or blob over as a null one; it is not NULL.
    return EmptyNotNull(query.value(column));
}

} // namespace

bool BoundAsNull(const QVariant& value) {
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return static_cast<const QString*>(value.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(value.constData())->isNull();
    case QMetaType::QDateTime:
        return !static_cast<const QDateTime*>(value.constData())->isValid();
    case QMetaType::QDate:
        return static_cast<const QDate*>(value.constData())->isNull();
    case QMetaType::QTime:
        return !static_cast<const QTime*>(value.constData())->isValid();
    case QMetaType::QUuid:
        return static_cast<const QUuid*>(value.constData())->isNull();
    default:
        return false;
    }
}

QString TextStartOf(const QByteArray& start, bool all, int chars, bool& whole,
                    QStringConverter::Encoding encoding) {
    // ASCII, as most texts are, reads the same without a decoder, whose set-up
    // costs more than reading a screen's start of a text.
    if (encoding == QStringConverter::Utf8 &&
        std::all_of(start.begin(), start.end(), [](char c) { return uchar(c) < 0x80; })) {
        whole = all && start.size() <= chars;
        const QString text = QString::fromLatin1(start.left(chars));
        return text.isNull() ? QStringLiteral("") : text;
    }
    // A leading byte order mark is part of the text, as a read of it has it.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(start);
    // Bytes that are no text a driver may decode otherwise: only a read of
    // the row says what the value is then.
    whole = all && !decoder.hasError() && text.size() <= chars;
    text.truncate(chars);
    return text.isNull() ? QStringLiteral("") : text;
}

SqlProvider::SqlProvider() : connectionName_(DataAccess::NewConnectionName("connection")) {}

SqlProvider::~SqlProvider() {
    Close();
}

void SqlProvider::Close() noexcept {
    prepared_.clear();
    if (!QSqlDatabase::contains(connectionName_))
        return;
    QSqlDatabase::database(connectionName_, false).close();
    QSqlDatabase::removeDatabase(connectionName_);
}

bool SqlProvider::IsOpen() const {
    return QSqlDatabase::contains(connectionName_) &&
           QSqlDatabase::database(connectionName_, false).isOpen();
}

QSqlDatabase SqlProvider::Database() const {
    if (!IsOpen())
        throw EDatabaseError(QStringLiteral("The connection is not open"),
                             EDatabaseError::Kind::NotOpen);
    if (!SqlProvider::IsOpen())
        throw EDatabaseError(
            QStringLiteral("The %1 provider is not reached through Qt SQL").arg(Name()));
    return QSqlDatabase::database(connectionName_, false);
}

QSqlQuery* SqlProvider::Prepared(const QString& sql, QSqlError& error, const QString& columns) {
    if (preparedGeneration_ != generation_) {
        prepared_.clear();
        preparedGeneration_ = generation_;
    }
    const QString key = columns + u'\n' + sql;
    auto it = prepared_.find(key);
    if (it == prepared_.end()) {
        if (prepared_.size() >= PreparedLimit)
            prepared_.clear();
        QSqlQuery query(Database());
        query.setForwardOnly(true);
        query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!query.prepare(sql)) {
            error = query.lastError();
            return nullptr;
        }
        it = prepared_.insert(key, query);
    }
    return &*it;
}

SqlTable::SqlTable(SqlProvider& provider, TableSchema schema, std::unique_ptr<TextStarts> starts)
    : TableAccess(std::move(schema)), provider_(provider),
      statements_(Schema(), provider.Dialect()), starts_(std::move(starts)),
      apart_(starts_ ? starts_->Columns() : QList<bool>{}) {
    for (const ColumnSchema& column : Schema().columns)
        columnTypes_ += column.declaredType + u':' + QString::number(int(column.fieldType)) + u';';
}

SqlTable::~SqlTable() = default;

bool SqlTable::changedUnder(const QSqlError& error) {
    if (provider_.KindOf(error) != EDatabaseError::Kind::Other)
        return false;
    try {
        return ColumnsChanged();
    } catch (const EDatabaseError&) {
        return false; // when that cannot be told, the engine's own reason is the one to give
    }
}

EDatabaseError SqlTable::readError(const QSqlError& error) {
    if (changedUnder(error))
        return EDatabaseError(QStringLiteral("Cannot read table \"%1\": its columns were changed "
                                             "by another program; open the table again to see them")
                                  .arg(Schema().name),
                              EDatabaseError::Kind::SchemaChanged);
    return EDatabaseError(QStringLiteral("Cannot read table \"%1\": %2")
                              .arg(Schema().name, provider_.ReasonOf(error)),
                          provider_.KindOf(error), error.nativeErrorCode());
}

EDatabaseError SqlTable::writeError(const QString& what, const QSqlError& error) {
    if (changedUnder(error))
        return EDatabaseError(QStringLiteral("Cannot %1 the record: the columns of table \"%2\" "
                                             "were changed by another program; open the table "
                                             "again to see them")
                                  .arg(what, Schema().name),
                              EDatabaseError::Kind::SchemaChanged);
    return EDatabaseError(
        QStringLiteral("Cannot %1 the record: %2").arg(what, provider_.ReasonOf(error)),
        provider_.KindOf(error), error.nativeErrorCode());
}

// `what` names the write a statement is for ("save", "delete"): a write
// that cannot even be prepared (a trigger calling a missing function, say)
// is a failed write, not a failed read. Every statement starts here, so the
// first action after the connection was lost opens it again.
QSqlQuery& SqlTable::statement(const QString& sql, const QString& what) {
    provider_.Revive();
    QSqlError error;
    QSqlQuery* query = provider_.Prepared(sql, error, columnTypes_);
    if (!query)
        throw what.isEmpty() ? readError(error) : writeError(what, error);
    return *query;
}

namespace {

// A page's flag: SQLite hands it over as an integer, which toBool() would
// convert through the meta-type system, once per text column and row.
bool isSet(const QVariant& flag) {
    return flag.typeId() == QMetaType::LongLong ? flag.toLongLong() != 0 : flag.toBool();
}

} // namespace

Record SqlTable::rowRecord(const std::function<QVariant(int)>& value, bool page) const {
    const TableSchema& schema = Schema();
    Record record;
    const int first = statements_.RowKeyColumns();
    record.values.reserve(schema.columns.size());
    for (int i = 0; i < schema.columns.size(); ++i) {
        const int flag = page ? pageFlags_.value(i, -1) : -1;
        if (flag >= 0 && isSet(value(flag))) {
            bool whole = false;
            constexpr int chars = SqlStatements::PageTextChars + 1;
            if (pageApart_.value(i)) {
                record.values.append(starts_->Start(value(0), i, chars, whole));
            } else {
                const QByteArray start = value(first + i).toByteArray();
                record.values.append(TextStartOf(start, start.size() < SqlStatements::PageTextBytes,
                                                 chars, whole, statements_.TextEncoding()));
            }
            if (!whole) {
                record.starts.append(i);
                if (i < longTexts_.size())
                    longTexts_[i] = true;
            }
        } else {
            record.values.append(value(first + i));
        }
        if (page && statements_.PageCuts(i) &&
            record.values.back().typeId() == QMetaType::QString &&
            record.values.back().toString().size() > SqlStatements::PageTextChars) {
            if (record.starts.isEmpty() || record.starts.back() != i)
                record.starts.append(i);
            if (i < longTexts_.size())
                longTexts_[i] = true;
        }
    }
    if (schema.paging == Paging::RowKey)
        record.key.append(value(0));
    else if (schema.paging == Paging::PrimaryKey)
        for (int k : schema.primaryKey)
            record.key.append(record.values.at(k));
    return record;
}

Record SqlTable::readRecord(const QSqlQuery& query, bool page) const {
    return rowRecord([&query](int column) { return valueAt(query, column); }, page);
}

// Runs a reading statement to its end and resets it, so that no read
// transaction stays open between fetches.
QList<Record> SqlTable::read(const QString& sql, const QVariantList& values, bool page) {
    QList<Record> records;
    if (page && starts_)
        longTexts_ = QList<bool>(Schema().columns.size(), false);
    if (page) {
        // The same for every row of the page.
        const qsizetype columns = Schema().columns.size();
        pageFlags_.resize(columns);
        pageApart_.resize(columns);
        for (int i = 0; i < columns; ++i) {
            pageFlags_[i] = statements_.PageTextFlag(i, apart_);
            pageApart_[i] = statements_.PageReadsApart(i, apart_);
        }
    }
    try {
        runRead(sql, values, page, records);
    } catch (...) {
        if (starts_)
            starts_->Done();
        throw;
    }
    if (starts_)
        starts_->Done();
    // Reading a text apart costs a lookup of its row; cutting it in the
    // statement reads it whole. The next page reads apart the columns where
    // this one found long texts: the columns of short texts stay cheap.
    if (page && starts_ && !records.isEmpty()) {
        const QList<bool> possible = starts_->Columns();
        for (int i = 0; i < apart_.size(); ++i)
            apart_[i] = possible.value(i) && longTexts_.value(i);
    }
    return records;
}

void SqlTable::runRead(const QString& sql, const QVariantList& values, bool page,
                       QList<Record>& records) {
    QSqlQuery& query = statement(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw readError(error);
    }
    try {
        while (query.next())
            records.append(readRecord(query, page));
    } catch (...) {
        query.finish();
        throw;
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw readError(error);
}

QVariantList SqlTable::runFirstRow(const QString& sql, const QVariantList& values) {
    QSqlQuery& query = statement(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec() || !query.next()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw readError(error);
    }
    QVariantList row;
    for (int i = 0, n = query.record().count(); i < n; ++i)
        row.append(query.value(i));
    query.finish();
    return row;
}

qint64 SqlTable::Count() {
    return runFirstRow(statements_.Count(), {}).value(0).toLongLong();
}

std::optional<std::pair<qint64, qint64>> SqlTable::KeyRange() {
    const QString sql = statements_.KeyRange();
    if (sql.isEmpty())
        return {};
    const QVariantList row = runFirstRow(sql, {});
    const QVariant low = row.value(0);
    const QVariant high = row.value(1);
    // SQLite lets a text sit in an INTEGER key of a table without a rowid.
    const auto integer = [](const QVariant& value) {
        return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
    };
    if (!integer(low) || !integer(high))
        return {};
    return std::pair(low.toLongLong(), high.toLongLong());
}

qint64 SqlTable::CountBetween(const QVariantList& after, const QVariantList& before) {
    const QString sql = after.isEmpty() ? statements_.CountBefore() : statements_.CountBetween();
    if (sql.isEmpty() || before.size() != 1 || after.size() > 1)
        return -1;
    QVariantList values = after;
    values.append(before.front());
    return runFirstRow(sql, values).value(0).toLongLong();
}

QList<Record> SqlTable::Fetch(Data::Fetch how, const Record* anchor, qint64 offset, int limit) {
    // After a mark, a jump skips the few records up to where it lands.
    const bool skip = how == Data::Fetch::After && offset > 0;
    const QString sql = statements_.PageFetch(how, skip, apart_);
    if (Schema().paging == Paging::Position) {
        // Without a key, a page is found by its position, which is its key.
        qint64 start = 0;
        qint64 count = limit;
        switch (how) {
        case Data::Fetch::First:
            break;
        case Data::Fetch::Position:
            start = offset;
            break;
        case Data::Fetch::After:
            start = anchor->key.value(0).toLongLong() + 1 + offset;
            break;
        case Data::Fetch::Before: {
            const qint64 end = anchor->key.value(0).toLongLong();
            start = std::max<qint64>(0, end - limit);
            count = end - start;
            break;
        }
        case Data::Fetch::Last:
        case Data::Fetch::PositionFromEnd: {
            const qint64 end = Count() - 1 - (how == Data::Fetch::Last ? 0 : offset);
            start = std::max<qint64>(0, end - limit + 1);
            count = end - start + 1;
            break;
        }
        }
        if (count <= 0)
            return {};
        QList<Record> records = read(sql, {count, start}, true);
        for (qsizetype i = 0; i < records.size(); ++i)
            records[i].key = {QVariant(start + i)};
        return records;
    }
    QVariantList values;
    switch (how) {
    case Data::Fetch::First:
    case Data::Fetch::Last:
        values = {limit};
        break;
    case Data::Fetch::After:
    case Data::Fetch::Before:
        values = anchor->key;
        values.append(limit);
        if (skip)
            values.append(offset);
        break;
    case Data::Fetch::Position:
    case Data::Fetch::PositionFromEnd:
        values = {limit, offset};
        break;
    }
    QList<Record> records = read(sql, values, true);
    if (statements_.Descending(how))
        std::reverse(records.begin(), records.end());
    return records;
}

std::optional<Record> SqlTable::Locate(const Record& record) {
    QList<Record> found = read(statements_.Locate(), statements_.LocateValues(record, {}));
    if (found.isEmpty())
        return std::nullopt;
    // Rows whose key is NULL match alike: the row is still there, and which
    // of them it is cannot be told, so it stays as it was read.
    if (found.size() > 1)
        return record;
    if (Schema().paging == Paging::Position)
        found.front().key = record.key;
    return found.front();
}

void SqlTable::run(const QString& sql, const QString& what) {
    QSqlQuery& query = statement(sql, what);
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw writeError(what, error);
    }
    query.finish();
}

void SqlTable::rollback() {
    // Only ever on the way out of a failed write, whose error is the one to
    // report; the engine may already have rolled back by itself.
    QSqlQuery& query = statement(QStringLiteral("ROLLBACK"));
    query.exec();
    query.finish();
}

QList<Record> SqlTable::runWrite(const QString& sql, const QVariantList& values,
                                 const QString& what) {
    QSqlQuery& query = statement(sql, what);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw writeError(what, error);
    }
    QList<Record> written;
    while (query.next())
        written.append(readRecord(query));
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw writeError(what, error);
    return written;
}

// One write, changing exactly one row or nothing. Where the row is found by
// a key that no other row can match (or it is an insert), the statement is
// its own transaction, and the engine waits for a locked database as it
// takes the write lock; so it is too for an engine without a statement to
// begin one. Otherwise it runs in a transaction begun up front, and a
// statement that touches more than one row is rolled back: one edit never
// changes two rows.
Record SqlTable::write(const QString& sql, const QVariantList& values, const QString& what,
                       bool single) {
    const DataAccess::WriteGate gate;
    const bool own = !single && !statements_.BeginWrite().isEmpty();
    if (own)
        run(statements_.BeginWrite(), what);
    QList<Record> written;
    try {
        written = runWrite(sql, values, what);
        if (written.isEmpty())
            throw EDatabaseError(QStringLiteral("Row cannot be located for updating. Some "
                                                "values may have been changed since it was "
                                                "last read."),
                                 EDatabaseError::Kind::Conflict);
        if (written.size() > 1)
            throw EDatabaseError(
                QStringLiteral("Cannot %1 the record: it matches %2 rows of table \"%3\", "
                               "which has no key to tell them apart; nothing was changed")
                    .arg(what)
                    .arg(written.size())
                    .arg(Schema().name),
                EDatabaseError::Kind::Conflict);
        if (own)
            run(QStringLiteral("COMMIT"), what);
    } catch (...) {
        if (own)
            rollback();
        throw;
    }
    return written.front();
}

bool SqlTable::keyFindsOne(const Record& original) const {
    switch (Schema().location) {
    case RowLocation::RowKey:
        return true;
    case RowLocation::PrimaryKey:
        // Some engines let a declared key hold NULL in several rows.
        return std::none_of(Schema().primaryKey.begin(), Schema().primaryKey.end(),
                            [&](int k) { return !original.values.value(k).isValid(); });
    case RowLocation::AllValues:
        break;
    }
    return false;
}

Record SqlTable::Insert(const Record& values, const QList<int>& columns) {
    QVariantList bound;
    for (int i : columns)
        bound.append(values.values.at(i));
    auto text = inserts_.find(columns);
    if (text == inserts_.end())
        text = inserts_.insert(columns, statements_.Insert(columns));
    Record stored = write(*text, bound, QStringLiteral("save"), true);
    if (Schema().paging == Paging::Position)
        stored.key.clear();
    return stored;
}

Record SqlTable::Update(const Record& original, const Record& values, const QList<int>& changed) {
    QVariantList bound;
    bound.reserve(changed.size() + statements_.LocateValuesAtMost(changed));
    for (int i : changed)
        bound.append(values.values.at(i));
    statements_.AppendLocateValues(original, changed, bound);
    auto text = updates_.find(changed);
    if (text == updates_.end())
        text = updates_.insert(changed, statements_.Update(changed));
    Record stored = write(*text, bound, QStringLiteral("save"), keyFindsOne(original));
    if (Schema().paging == Paging::Position)
        stored.key = original.key;
    return stored;
}

void SqlTable::Delete(const Record& original) {
    write(statements_.Delete(), statements_.LocateValues(original, {}), QStringLiteral("delete"),
          keyFindsOne(original));
}

void SqlTable::StartCount(CancelFlag cancel, QObject* receiver,
                          std::function<void(qint64, RecordMarks)> done) {
    const CountSteps steps = statements_.Counting();
    const SqlProvider::ReaderFactory reader = provider_.Reader();
    if (!reader) {
        // No second connection (another would see another database, or it
        // would need a password that is not kept): count on this one.
        stepper_ =
            CountInSteps(provider_.Database(), steps, std::move(cancel), receiver, std::move(done));
        return;
    }
    CountInBackground(reader, steps, std::move(cancel), receiver, std::move(done));
}

} // namespace Data
