// SPDX-License-Identifier: MIT
#include "JetProvider.h"

#include "DataAccess.h"
#include "JetCrypto.h"
#include "MdbComplex.h"
#include "MdbFile.h"
#include "PendingEvents.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Data {

namespace {

using jet::ColumnType;

QString readOnly() {
    return QStringLiteral(
        "Access database files are opened read-only; writing them is not supported");
}

// libmdb's messages say what is wrong with "the file", after its name.
EDatabaseError fileError(const QString& file, const jet::MdbError& e) {
    using Found = jet::MdbError::Kind;
    const bool damaged =
        e.kind() == Found::Truncated || e.kind() == Found::Damaged || e.kind() == Found::NotAccess;
    return EDatabaseError(
        QStringLiteral("The file \"%1\" %2").arg(file, QString::fromUtf8(e.what())),
        damaged ? EDatabaseError::Kind::Damaged : EDatabaseError::Kind::Other,
        QString::fromLatin1(e.code()));
}

TFieldType fieldTypeOf(ColumnType type) {
    switch (type) {
    case ColumnType::Boolean:
        return ftBoolean;
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::LongInteger:
        return ftInteger;
    case ColumnType::LargeNumber:
        return ftLargeint;
    case ColumnType::Currency:
    case ColumnType::Decimal:
        return ftBCD;
    case ColumnType::Single:
    case ColumnType::Double:
        return ftFloat;
    case ColumnType::DateTime:
        return ftDateTime;
    case ColumnType::Memo:
        return ftMemo;
    case ColumnType::OleObject:
    case ColumnType::Binary:
    case ColumnType::Complex: // one whose items cannot be found; else a summary, as text
        return ftBlob;
    default: // Text, Replication ID
        return ftString;
    }
}

QString declaredTypeOf(const jet::ColumnInfo& c) {
    QString name = QString::fromStdString(jet::typeName(c.type));
    if (c.type == ColumnType::Text)
        return QStringLiteral("%1 (%2)").arg(name).arg(c.size / 2);
    if (c.type == ColumnType::Decimal)
        return QStringLiteral("%1 (%2, %3)").arg(name).arg(c.precision).arg(c.scale);
    if (c.autoNumber && c.type == ColumnType::LongInteger)
        return QStringLiteral("AutoNumber");
    return name;
}

int displayWidthOf(const jet::ColumnInfo& c) {
    switch (c.type) {
    case ColumnType::Text:
        return std::clamp(c.size / 2, 1, 255);
    case ColumnType::Memo:
        return 40;
    case ColumnType::Boolean:
        return 5;
    case ColumnType::DateTime:
        return 19;
    case ColumnType::ReplicationId:
        return 38;
    case ColumnType::Currency:
    case ColumnType::Decimal:
    case ColumnType::LargeNumber:
        return 15;
    case ColumnType::Complex:
        return 40;
    default:
        return 10;
    }
}

QVariant toVariant(const jet::ColumnInfo& column, const jet::Value& v) {
    using K = jet::Value::Kind;
    switch (v.kind) {
    case K::Null:
        return QVariant();
    case K::Integer:
        // Yes/No too, as 0 or 1: a Boolean field shows it as True or False.
        return QVariant(qlonglong(v.integer));
    case K::Real:
        if (column.type == ColumnType::Single) {
            // The double a Single's shortest text reads as: 0.1, not 0.100000001.
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text - 1, float(v.real)).ptr;
            *end = '\0';
            return QVariant(std::strtod(text, nullptr));
        }
        return QVariant(v.real);
    case K::Bytes:
        return QVariant(QByteArray::fromStdString(v.text));
    case K::Currency:
    case K::DateTime:
    case K::Text:
        return QVariant(QString::fromStdString(v.text));
    }
    return QVariant();
}

// What a count on the worker found, handed to the table once it is in.
struct CountedPages {
    std::vector<jet::MdbTable::PageMark> marks; // written by the worker only
    bool in = false;                            // set on the table's thread
};

using ComplexColumns = std::vector<std::unique_ptr<jet::ComplexColumn>>;

// One table, read in its stored order; a record's key is its position.
class JetTable : public TableAccess {
  public:
    JetTable(std::shared_ptr<jet::MdbFile> db, QString file, std::unique_ptr<jet::MdbTable> table,
             TableSchema schema, ComplexColumns complex)
        : TableAccess(std::move(schema)), db_(std::move(db)), file_(std::move(file)),
          table_(std::move(table)), complex_(std::move(complex)) {}

    QList<Record> Fetch(Data::Fetch how, const Record* anchor, qint64 offset, int limit) override {
        qint64 from = 0;
        switch (how) {
        case Data::Fetch::First:
            from = 0;
            break;
        case Data::Fetch::Position:
            from = offset;
            break;
        case Data::Fetch::After:
            from = position(anchor) + 1;
            break;
        case Data::Fetch::Before:
            from = std::max<qint64>(0, position(anchor) - limit);
            limit = int(std::min<qint64>(limit, position(anchor)));
            break;
        case Data::Fetch::Last:
        case Data::Fetch::PositionFromEnd: {
            const qint64 end = Count() - (how == Data::Fetch::Last ? 0 : offset);
            from = std::max<qint64>(0, end - limit);
            limit = int(std::max<qint64>(0, end - from));
            break;
        }
        }
        QList<Record> records;
        jet::Row row;
        try {
            for (qint64 i = from; i < from + limit && table_->read(std::uint64_t(i), row); ++i) {
                Record r;
                r.values.reserve(qsizetype(row.size()));
                for (std::size_t c = 0; c < row.size(); ++c)
                    r.values.append(valueOf(c, row[c]));
                r.key = {QVariant(i)};
                records.append(std::move(r));
            }
        } catch (const jet::MdbError& e) {
            throw fileError(file_, e);
        }
        return records;
    }

    std::optional<Record> Locate(const Record& record) override {
        const QList<Record> found = Fetch(Data::Fetch::Position, nullptr, position(&record), 1);
        if (found.isEmpty())
            return std::nullopt;
        return found.front();
    }

    Record Insert(const Record&, const QList<int>&) override { throw refused(); }
    Record Update(const Record&, const Record&, const QList<int>&) override { throw refused(); }
    void Delete(const Record&) override { throw refused(); }

    qint64 Count() override {
        try {
            // The worker's pages, once in, spare walking them all again here.
            if (counted_ && counted_->in) {
                table_->adoptPageMarks(std::move(counted_->marks));
                counted_.reset();
            }
            return qint64(table_->count());
        } catch (const jet::MdbError& e) {
            throw fileError(file_, e);
        }
    }

    // On a worker, with a handle of its own on the same file, once the first
    // screen is painted. It passes no marks: jumps count from the nearer end.
    void StartCount(CancelFlag cancel, QObject* receiver,
                    std::function<void(qint64, RecordMarks)> done) override {
        const jet::MdbFile::Source file = db_->source();
        const std::string name = table_->name();
        auto counted = std::make_shared<CountedPages>();
        counted_ = counted;
        AfterPendingEvents(
            receiver, [file, name, cancel, receiver, counted, done = std::move(done)] {
                if (*cancel)
                    return;
                DataAccess::RunInBackground(
                    [file, name, cancel, counted]() -> qint64 {
                        try {
                            jet::MdbFile db(file);
                            auto table = db.table(name);
                            const auto n = table->count([&cancel] { return bool(*cancel); });
                            if (n)
                                counted->marks = table->pageMarks();
                            return n ? qint64(*n) : -1;
                        } catch (const jet::MdbError&) {
                            return -1; // the count stays unknown; the records are read on their own
                        }
                    },
                    cancel, receiver,
                    [counted, done](qint64 count) {
                        counted->in = count >= 0;
                        done(count, RecordMarks());
                    });
            });
    }

  private:
    QVariant valueOf(std::size_t column, const jet::Value& v) const {
        if (complex_[column] && v.kind != jet::Value::Kind::Null)
            if (const auto summary = complex_[column]->summary(v))
                return QVariant(QString::fromStdString(*summary));
        return toVariant(table_->columns()[column], v);
    }
    static qint64 position(const Record* record) {
        if (!record || record->key.isEmpty())
            throw EDatabaseError(QStringLiteral("A record of an Access table has no position"));
        return record->key.front().toLongLong();
    }
    EDatabaseError refused() const {
        return EDatabaseError(readOnly(), EDatabaseError::Kind::ReadOnly);
    }

    std::shared_ptr<jet::MdbFile> db_;
    QString file_;
    std::unique_ptr<jet::MdbTable> table_;
    ComplexColumns complex_; // per column: the items of a complex one, else null
    std::shared_ptr<CountedPages> counted_;
};

} // namespace

JetProvider::JetProvider() = default;
JetProvider::~JetProvider() = default;

void JetProvider::Open(const ConnectionSettings& settings) {
    Close();
    if (settings.dataSource.isEmpty())
        throw EDatabaseError(QStringLiteral("No Data Source given for an Access database"));
    // The password is read where the connection holds it, not copied.
    const std::u16string_view password(
        reinterpret_cast<const char16_t*>(settings.password.constData()),
        std::size_t(settings.password.size()));
    try {
        db_ = std::make_shared<jet::MdbFile>(QFile::encodeName(settings.dataSource).toStdString(),
                                             password);
    } catch (const jet::MdbError& e) {
        throw fileError(settings.dataSource, e);
    }
    file_ = settings.dataSource;
}

void JetProvider::Close() noexcept {
    db_.reset();
    file_.clear();
}

std::uint64_t JetProvider::PageReads() const {
    return db_ ? db_->pageReads() : 0;
}

bool JetProvider::AsksPassword(QByteArrayView firstPage) {
    const auto* page = reinterpret_cast<const std::uint8_t*>(firstPage.data());
    const auto size = std::size_t(firstPage.size());
    try {
        const jet::HeaderInfo header = jet::inspectHeader(page, size);
        return header.encrypted ? jet::encryptionProblem(page, size).empty() : header.password;
    } catch (const jet::MdbError&) {
        return false; // opening it says what is wrong with it
    }
}

bool JetProvider::IsOpen() const {
    return bool(db_);
}

QString JetProvider::ReadOnlyReason() const {
    return readOnly();
}

std::unique_ptr<TableAccess> JetProvider::OpenTable(const QString& name) {
    if (!db_)
        throw EDatabaseError(QStringLiteral("The connection is not open"),
                             EDatabaseError::Kind::NotOpen);
    std::unique_ptr<jet::MdbTable> table;
    ComplexColumns complex;
    try {
        table = db_->table(name.toStdString());
        for (std::size_t i = 0; i < table->columns().size(); ++i)
            complex.push_back(table->columns()[i].type == ColumnType::Complex
                                  ? jet::ComplexColumn::load(*db_, *table, i)
                                  : nullptr);
    } catch (const jet::MdbError& e) {
        throw fileError(file_, e);
    }
    TableSchema schema;
    schema.name = name;
    schema.kind = TableKind::Table;
    schema.paging = Paging::Position;
    schema.location = RowLocation::AllValues;
    schema.readOnlyReason = readOnly();
    for (std::size_t i = 0; i < table->columns().size(); ++i) {
        const jet::ColumnInfo& c = table->columns()[i];
        ColumnSchema column;
        column.name = QString::fromStdString(c.name);
        column.declaredType = declaredTypeOf(c);
        column.fieldType = complex[i] ? ftString : fieldTypeOf(c.type);
        column.autoIncrement = c.autoNumber;
        column.displayWidth = displayWidthOf(c);
        schema.columns.append(column);
    }
    return std::make_unique<JetTable>(db_, file_, std::move(table), std::move(schema),
                                      std::move(complex));
}

} // namespace Data
