// SPDX-License-Identifier: MIT
#include "JetProvider.h"

#include "DataAccess.h"
#include "JetCrypto.h"
#include "MdbComplex.h"
#include "MdbFile.h"
#include "MdbWriter.h"
#include "PendingEvents.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace Data {

namespace {

using jet::ColumnType;

QString fixedRows() {
    return QStringLiteral(
        "Rows of an Access table are only changed here, never added or deleted: that would need "
        "entries added to or removed from every index of the table, which this writer does not "
        "do.");
}

QString sentence(const std::string& text) {
    QString s = QString::fromStdString(text);
    if (s.isEmpty())
        return s;
    s[0] = s[0].toUpper();
    return s.endsWith(u'.') ? s : s + u'.';
}

// The reader's and the writer's messages say what is wrong with "the file",
// after its name; a value's fault is said of the value.
EDatabaseError fileError(const QString& file, const jet::MdbError& e) {
    using Found = jet::MdbError::Kind;
    using Kind = EDatabaseError::Kind;
    Kind kind = Kind::Other;
    switch (e.kind()) {
    case Found::Truncated:
    case Found::Damaged:
    case Found::NotAccess:
        kind = Kind::Damaged;
        break;
    case Found::Refused:
        kind = Kind::ReadOnly;
        break;
    case Found::Conflict:
        kind = Kind::Conflict;
        break;
    case Found::Busy:
        kind = Kind::Locked;
        break;
    case Found::Invalid:
        return EDatabaseError(sentence(e.what()), Kind::InvalidValue,
                              QString::fromLatin1(e.code()));
    default:
        break;
    }
    return EDatabaseError(
        QStringLiteral("The file \"%1\" %2").arg(file, QString::fromUtf8(e.what())), kind,
        QString::fromLatin1(e.code()));
}

// A field's value in the form the writer encodes, or an error naming it.
jet::Value storedValue(const jet::ColumnInfo& column, const QVariant& value) {
    jet::Value v;
    if (!value.isValid() || value.isNull())
        return v;
    const auto invalid = [&] {
        return EDatabaseError(QStringLiteral("\"%1\" is not a valid value for field \"%2\" (%3)")
                                  .arg(value.toString(), QString::fromStdString(column.name),
                                       QString::fromStdString(jet::typeName(column.type))),
                              EDatabaseError::Kind::InvalidValue);
    };
    bool ok = false;
    switch (column.type) {
    case ColumnType::Boolean:
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::LongInteger:
    case ColumnType::LargeNumber:
        if (value.typeId() == QMetaType::Double) {
            const double d = value.toDouble();
            ok = std::trunc(d) == d && std::fabs(d) < 9.2e18;
            v.integer = qlonglong(d);
        } else {
            v.integer = value.toLongLong(&ok);
        }
        if (!ok)
            throw invalid();
        if (column.type == ColumnType::Boolean)
            v.integer = v.integer != 0;
        v.kind = jet::Value::Kind::Integer;
        return v;
    case ColumnType::Single:
    case ColumnType::Double:
        v.real = value.toDouble(&ok);
        if (!ok)
            throw invalid();
        v.kind = jet::Value::Kind::Real;
        return v;
    case ColumnType::DateTime:
        v.kind = jet::Value::Kind::Text;
        if (value.typeId() == QMetaType::QDateTime)
            v.text = value.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz").toStdString();
        else if (value.typeId() == QMetaType::QString)
            v.text = value.toString().trimmed().toStdString();
        else
            throw invalid(); // a bare number is no date here
        return v;
    case ColumnType::Currency:
    case ColumnType::Decimal: {
        // Kept as typed: in C notation, or with the locale's decimal sign.
        QString text = value.toString().trimmed();
        const QString point = QLocale().decimalPoint();
        if (point != u"." && !text.contains(u'.'))
            text.replace(point, QStringLiteral("."));
        v.kind = jet::Value::Kind::Text;
        v.text = text.toStdString();
        return v;
    }
    case ColumnType::OleObject: {
        // Its bytes as they are; typed text as its UTF-8.
        const QByteArray bytes = value.toByteArray();
        v.kind = jet::Value::Kind::Bytes;
        v.text.assign(bytes.constData(), std::size_t(bytes.size()));
        return v;
    }
    default:
        v.kind = jet::Value::Kind::Text;
        v.text = value.toString().toStdString();
        return v;
    }
}

// Why the writer leaves the whole file alone, as a sentence; empty when it
// may change it.
QString writeProblem(const QString& file, bool readOnly, const jet::HeaderInfo& header) {
    if (readOnly)
        return QStringLiteral("The connection was opened with Mode=Read.");
    if (header.encrypted || header.encoded)
        return QStringLiteral("The file's pages are encrypted, which this writer does not do.");
    // The ACE versions of the files it was proved on (Access 2007, 2010, 2016).
    if (header.format == jet::Format::Ace && header.version != 2 && header.version != 3 &&
        header.version != 5)
        return QStringLiteral("The file is an ACE file of version %1, which this writer has not "
                              "been proved on.")
            .arg(header.version);
    const QFileInfo info(file);
    const QString lock = info.path() + u'/' + info.completeBaseName() +
                         (header.format == jet::Format::Ace ? u".laccdb"_qs : u".ldb"_qs);
    if (QFileInfo::exists(lock))
        return QStringLiteral("The original engine has the file open: its lock file \"%1\" "
                              "exists, and how that engine locks a file is not public.")
            .arg(lock);
    // As the connector judges an SQLite file: no write permission bit, or no
    // access for this process, is write-protected, for root too.
    constexpr QFileDevice::Permissions anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!(info.permissions() & anyWrite) || ::access(QFile::encodeName(file).constData(), W_OK))
        return QStringLiteral("The file is write-protected.");
    const QFileInfo folder(info.absolutePath());
    if (!(folder.permissions() & anyWrite) ||
        ::access(QFile::encodeName(folder.filePath()).constData(), W_OK))
        return QStringLiteral("The file's folder is write-protected, and a change writes its "
                              "journal there.");
    return {};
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
    JetTable(std::shared_ptr<jet::MdbFile> db, std::shared_ptr<jet::MdbWriter> writer, QString file,
             std::unique_ptr<jet::MdbTable> table, TableSchema schema, ComplexColumns complex)
        : TableAccess(std::move(schema)), db_(std::move(db)), writer_(std::move(writer)),
          file_(std::move(file)), table_(std::move(table)), complex_(std::move(complex)) {}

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
            for (qint64 i = from; i < from + limit && table_->read(std::uint64_t(i), row); ++i)
                records.append(recordOf(i, row));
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
    void Delete(const Record&) override { throw refused(); }

    // Found by its position and checked against every value first read.
    Record Update(const Record& original, const Record& values,
                  const QList<int>& changed) override {
        const TableSchema& schema = Schema();
        if (!writer_ || !schema.Writable())
            throw EDatabaseError(readOnlyMessage(schema.readOnlyReason),
                                 EDatabaseError::Kind::ReadOnly);
        const qint64 at = position(&original);
        std::vector<jet::MdbWriter::Change> changes;
        for (int c : changed) {
            if (!schema.Writable(c))
                throw EDatabaseError(
                    QStringLiteral("Cannot modify field \"%1\": %2.")
                        .arg(schema.columns.at(c).name, schema.columns.at(c).updateRefusal),
                    EDatabaseError::Kind::ReadOnly);
            changes.push_back({std::size_t(c), storedValue(table_->columns()[std::size_t(c)],
                                                           values.values.value(c))});
        }
        try {
            writer_->update(*table_, std::uint64_t(at), changes, [&](const jet::Row& now) {
                if (recordOf(at, now).values != original.values)
                    throw EDatabaseError(
                        QStringLiteral("Row cannot be located for updating. Some values may "
                                       "have been changed since it was last read."),
                        EDatabaseError::Kind::Conflict);
            });
        } catch (const jet::MdbError& e) {
            throw fileError(file_, e);
        }
        const QList<Record> stored = Fetch(Data::Fetch::Position, nullptr, at, 1);
        if (stored.isEmpty())
            throw EDatabaseError(
                QStringLiteral("The file \"%1\" lost the row just written").arg(file_),
                EDatabaseError::Kind::Damaged);
        return stored.front();
    }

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
    static QString readOnlyMessage(const QString& reason) {
        return QStringLiteral("Cannot modify a read-only dataset. %1").arg(reason);
    }
    Record recordOf(qint64 position, const jet::Row& row) const {
        Record r;
        r.values.reserve(qsizetype(row.size()));
        for (std::size_t c = 0; c < row.size(); ++c)
            r.values.append(valueOf(c, row[c]));
        r.key = {QVariant(position)};
        return r;
    }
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
        const TableSchema& schema = Schema();
        return EDatabaseError(
            readOnlyMessage(schema.Writable() ? schema.insertRefusal : schema.readOnlyReason),
            EDatabaseError::Kind::ReadOnly);
    }

    std::shared_ptr<jet::MdbFile> db_;
    std::shared_ptr<jet::MdbWriter> writer_;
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
    const std::string path = QFile::encodeName(settings.dataSource).toStdString();
    try {
        // A change left unfinished is undone before anything reads the file.
        notice_ = QString::fromStdString(jet::MdbWriter::recover(path));
        db_ = std::make_shared<jet::MdbFile>(path, password);
    } catch (const jet::MdbError& e) {
        Close();
        throw fileError(settings.dataSource, e);
    }
    readOnly_ = writeProblem(settings.dataSource, settings.readOnly, db_->header());
    try {
        if (readOnly_.isEmpty())
            writer_ = std::make_shared<jet::MdbWriter>(*db_);
    } catch (const jet::MdbError& e) {
        readOnly_ = sentence(std::string("the file ") + e.what());
    }
    file_ = settings.dataSource;
}

void JetProvider::Close() noexcept {
    writer_.reset();
    db_.reset();
    file_.clear();
    readOnly_.clear();
    notice_.clear();
}

std::uint64_t JetProvider::PageReads() const {
    return db_ ? db_->pageReads() : 0;
}

bool JetProvider::AsksPassword(QByteArrayView firstPage) const {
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
    return readOnly_;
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
    schema.readOnlyReason = readOnly_;
    schema.insertRefusal = fixedRows();
    schema.deleteRefusal = fixedRows();
    const std::vector<std::string> users = db_->tables();
    if (std::find(users.begin(), users.end(), table->name()) == users.end() && readOnly_.isEmpty())
        schema.readOnlyReason = QStringLiteral("\"%1\" is a system table, which the engine keeps.")
                                    .arg(QString::fromStdString(table->name()));
    const std::vector<std::vector<std::string>>* indexes = nullptr;
    try {
        if (schema.Writable())
            indexes = &table->indexesOf();
    } catch (const jet::MdbError& e) {
        throw fileError(file_, e);
    }
    for (std::size_t i = 0; i < table->columns().size(); ++i) {
        const jet::ColumnInfo& c = table->columns()[i];
        ColumnSchema column;
        if (indexes && !(*indexes)[i].empty())
            column.updateRefusal =
                QStringLiteral("index \"%1\" covers it, and changing it would mean rewriting "
                               "the index's keys in the engine's own sort order, which this "
                               "writer does not do")
                    .arg(QString::fromStdString((*indexes)[i].front()));
        else if (complex[i])
            column.updateRefusal = QString::fromStdString(jet::MdbWriter::columnProblem(
                db_->header().format, jet::ColumnInfo{c.name, ColumnType::Complex}));
        else
            column.updateRefusal =
                QString::fromStdString(jet::MdbWriter::columnProblem(db_->header().format, c));
        // Rows are never added here, so a new record's values are never set.
        column.insertRefusal = column.updateRefusal;

        column.name = QString::fromStdString(c.name);
        column.declaredType = declaredTypeOf(c);
        column.fieldType = complex[i] ? ftString : fieldTypeOf(c.type);
        column.autoIncrement = c.autoNumber;
        column.displayWidth = displayWidthOf(c);
        schema.columns.append(column);
    }
    return std::make_unique<JetTable>(db_, writer_, file_, std::move(table), std::move(schema),
                                      std::move(complex));
}

} // namespace Data

// The entry libplatform looks up when a connection first names Jet (see
// Data::ProviderModule).
extern "C" Data::Provider* tolvane_new_jet_provider() {
    return new Data::JetProvider;
}
