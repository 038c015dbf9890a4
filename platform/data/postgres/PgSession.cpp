// SPDX-License-Identifier: MIT
#include "PgSession.h"

#include "PgConnection.h"
#include "SqlProvider.h"

#include <QLocale>
#include <QVarLengthArray>
#include <atomic>
#include <cmath>
#include <exception>
#include <libpq-fe.h>
#include <memory>
#include <new>
#include <vector>

namespace Postgres {
namespace {

// Type oids, fixed by the server for its built-in types.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23;

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// A failed statement as the server words it: its primary message and the
// detail, without libpq's frame ("ERROR:", the context of the statement's
// parameters); the SQLSTATE apart, and the context (where the error arose,
// such as the row a lock was waited for) as the driver's text. A failure of
// libpq's own (a lost connection) has libpq's first line.
QSqlError errorOf(PGconn* connection, const PGresult* result) {
    const auto field = [result](int code) {
        const char* text = result ? PQresultErrorField(result, code) : nullptr;
        return text ? QString::fromUtf8(text) : QString();
    };
    const QString state = field(PG_DIAG_SQLSTATE);
    QString message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (const QString detail = field(PG_DIAG_MESSAGE_DETAIL);
        !message.isEmpty() && !detail.isEmpty())
        message += QStringLiteral(": ") + detail;
    if (message.isEmpty())
        message = Connection::LastError(connection);
    return QSqlError(field(PG_DIAG_CONTEXT), message,
                     state.isEmpty() ? QSqlError::ConnectionError : QSqlError::StatementError,
                     state);
}

bool failed(const PGresult* result) {
    switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
        return false;
    default:
        return true;
    }
}

// The values of one statement, each as the server's text for it but byte
// arrays, which go as they are.
class Bound {
  public:
    explicit Bound(const QVariantList& values) {
        const qsizetype count = values.size();
        texts_.reserve(count);
        pointers_.reserve(count);
        lengths_.reserve(count);
        formats_.reserve(count);
        for (const QVariant& value : values) {
            if (Data::BoundAsNull(value)) {
                add(nullptr, 0, 0);
                continue;
            }
            switch (value.typeId()) {
            case QMetaType::QByteArray: {
                const auto* bytes = static_cast<const QByteArray*>(value.constData());
                add(bytes->constData(), int(bytes->size()), 1);
                continue;
            }
            case QMetaType::Bool:
                texts_.append(value.toBool() ? QByteArrayLiteral("true")
                                             : QByteArrayLiteral("false"));
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Short:
                texts_.append(QByteArray::number(value.toLongLong()));
                break;
            case QMetaType::UInt:
            case QMetaType::ULongLong:
            case QMetaType::UShort:
                texts_.append(QByteArray::number(value.toULongLong()));
                break;
            case QMetaType::Double:
            case QMetaType::Float: {
                const double number = value.toDouble();
                texts_.append(
                    std::isnan(number) ? QByteArrayLiteral("NaN")
                    : std::isinf(number)
                        ? (number < 0 ? QByteArrayLiteral("-Infinity")
                                      : QByteArrayLiteral("Infinity"))
                        : QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
                break;
            }
            default:
                texts_.append(value.toString().toUtf8());
                break;
            }
            // A text parameter ends at its first NUL: one inside would cut
            // the value short unnoticed.
            if (texts_.back().contains('\0')) {
                invalid_ = true;
                texts_.back().clear();
            }
            add(texts_.back().constData(), 0, 0);
        }
    }
    int Count() const { return int(pointers_.size()); }
    const char* const* Values() const { return pointers_.data(); }
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }
    // A value holds a NUL character, which no text of the server can.
    bool Invalid() const { return invalid_; }

  private:
    void add(const char* data, int length, int format) {
        pointers_.push_back(data);
        lengths_.push_back(length);
        formats_.push_back(format);
    }
    // Reserved up front: the pointers point into them. A post's few values
    // fit inline, without allocations of their own.
    QVarLengthArray<QByteArray, 8> texts_;
    QVarLengthArray<const char*, 8> pointers_;
    QVarLengthArray<int, 8> lengths_;
    QVarLengthArray<int, 8> formats_;
    bool invalid_ = false;
};

QSqlError nulInText() {
    return QSqlError(QString(), QStringLiteral("invalid byte sequence for encoding \"UTF8\": 0x00"),
                     QSqlError::StatementError, QStringLiteral("22021"));
}

// Reads a pipeline's answers to `count` commands and its sync, handing each
// command's rows to `row(command, result)`; the first failure is returned.
// A broken connection ends the reading at once. Whatever `rows` throws is
// thrown once all answers are read, so the connection is left in step.
std::optional<QSqlError>
readPipeline(PGconn* connection, Answers& answers, int count,
             const std::function<void(int command, const PGresult* result)>& rows) {
    std::optional<QSqlError> error;
    std::exception_ptr thrown;
    const auto done = [&]() -> std::optional<QSqlError> {
        if (thrown)
            std::rethrow_exception(thrown);
        return error;
    };
    for (int command = 0; command <= count; ++command) {
        // Each command's results end with a null; the sync's does not.
        while (Result result{answers.Next()}) {
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC)
                return done();
            if (status == PGRES_PIPELINE_ABORTED)
                continue;
            if (failed(result.get())) {
                if (!error)
                    error = errorOf(connection, result.get());
            } else if (!error && !thrown && command < count) {
                try {
                    rows(command, result.get());
                } catch (...) {
                    thrown = std::current_exception();
                }
            }
            if (PQstatus(connection) == CONNECTION_BAD) {
                if (!error)
                    error = errorOf(connection, nullptr);
                return done();
            }
        }
        if (PQstatus(connection) == CONNECTION_BAD) {
            if (!error)
                error = errorOf(connection, nullptr);
            return done();
        }
    }
    return done();
}

// Leaves pipeline mode once the reading is done.
class Pipeline {
  public:
    explicit Pipeline(PGconn* connection) : connection_(connection) {
        entered_ = PQenterPipelineMode(connection) == 1;
    }
    // Answers still due (the connection broke halfway) keep it in pipeline
    // mode; the driver's next statement then fails, and the connection is
    // opened again.
    ~Pipeline() {
        if (entered_)
            PQexitPipelineMode(connection_);
    }
    bool Entered() const { return entered_; }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

  private:
    PGconn* connection_;
    bool entered_ = false;
};

// Qt's driver on a connection of its own (a test's) leaves the rest of a
// forward-only result it finished early, to be read off before its own next
// statement; so is it here. The provider's statements are all read to their
// end, so its connection is never left so.
bool settle(PGconn* connection) {
    if (PQtransactionStatus(connection) == PQTRANS_ACTIVE)
        while (PGresult* result = PQgetResult(connection))
            PQclear(result);
    return PQstatus(connection) == CONNECTION_OK;
}

QSqlError notOpen() {
    return QSqlError(QString(), QStringLiteral("The connection is not open"),
                     QSqlError::ConnectionError);
}

// Statements run one at a time: one started from the event loop that a
// wait runs finds the connection busy.
void checkIdle(const PGconn* connection) {
    if (Answers::Busy(connection))
        throw EDatabaseError(QStringLiteral("The connection is waiting for the server's answer to "
                                            "another statement; try again when it has come"),
                             EDatabaseError::Kind::Locked);
}

// Why no statement can start on `connection` now; nothing when one can.
std::optional<QSqlError> cannotStart(PGconn* connection) {
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return notOpen();
    checkIdle(connection);
    if (!settle(connection))
        return errorOf(connection, nullptr);
    return std::nullopt;
}

// The statement the user cancelled was cancelled by the server; any other
// outcome (it ended first, or failed of its own) stands.
std::optional<QSqlError> cancelledOr(const Answers& answers, std::optional<QSqlError> error) {
    if (answers.Cancelled() && error && error->nativeErrorCode() == u"57014")
        throw EDatabaseError(QStringLiteral("Cancelled while waiting for the database server; "
                                            "the statement was not carried out"),
                             EDatabaseError::Kind::Cancelled, error->nativeErrorCode());
    return error;
}

// Unique in the process: another session may have prepared statements on
// the same connection.
QByteArray newName() {
    static std::atomic<quint64> statements{0};
    return "tolvane_" + QByteArray::number(++statements);
}

// The key of the statement that asks a write's transaction for its id.
const QString transactionKey = QStringLiteral("\ntransaction id");

} // namespace

void Session::makeRoom(PGconn* connection) {
    if (names_.size() < Data::SqlProvider::PreparedLimit)
        return;
    // Let go in one round trip, which the caller's pipeline follows.
    QByteArray deallocate;
    for (const QByteArray& name : std::as_const(names_))
        deallocate += "DEALLOCATE " + name + ';';
    names_.clear();
    Answers answers(connection);
    if (PQsendQuery(connection, deallocate.constData()) && answers.Flush())
        while (Result result{answers.Next()})
            if (PQstatus(connection) == CONNECTION_BAD)
                break;
}

QString Session::Numbered(const QString& sql) {
    QString numbered;
    numbered.reserve(sql.size() + 16);
    QChar closing;
    int next = 1;
    for (const QChar c : sql) {
        if (!closing.isNull()) {
            if (c == closing)
                closing = QChar();
            numbered += c;
        } else if (c == u'?') {
            numbered += u'$' + QString::number(next++);
        } else {
            if (c == u'\'' || c == u'"')
                closing = c;
            numbered += c;
        }
    }
    return numbered;
}

std::optional<QSqlError> Session::Run(PGconn* connection, const QString& key, const QString& sql,
                                      const QVariantList& values, const Row& row) {
    if (auto refused = cannotStart(connection))
        return refused;
    const Bound bound(values);
    if (bound.Invalid())
        return nulInText();
    const auto rows = [&row](const PGresult* result) {
        for (int i = 0, n = PQntuples(result); i < n; ++i)
            row(result, i);
    };
    if (const auto kept = names_.constFind(key); kept != names_.constEnd()) {
        Answers answers(connection);
        if (!PQsendQueryPrepared(connection, kept->constData(), bound.Count(), bound.Values(),
                                 bound.Lengths(), bound.Formats(), 0) ||
            !answers.Flush())
            return errorOf(connection, nullptr);
        std::optional<QSqlError> error;
        bool gone = false;
        std::exception_ptr thrown;
        // Read to the end whatever happens, so the connection stays in step.
        while (Result result{answers.Next()}) {
            if (failed(result.get())) {
                const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
                gone = state && qstrcmp(state, "26000") == 0;
                if (!error)
                    error = errorOf(connection, result.get());
            } else if (!thrown) {
                try {
                    rows(result.get());
                } catch (...) {
                    thrown = std::current_exception();
                }
            }
            if (PQstatus(connection) == CONNECTION_BAD)
                break;
        }
        if (thrown)
            std::rethrow_exception(thrown);
        if (!error && PQstatus(connection) == CONNECTION_BAD)
            error = errorOf(connection, nullptr);
        // Gone from the session (DISCARD ALL, say): prepared again below.
        if (!gone)
            return cancelledOr(answers, error);
        names_.remove(key);
    }
    makeRoom(connection);
    const QByteArray name = newName();
    std::optional<QSqlError> error;
    {
        Answers answers(connection);
        const Pipeline pipeline(connection);
        if (!pipeline.Entered())
            return errorOf(connection, nullptr);
        const QByteArray text = Numbered(sql).toUtf8();
        int sent = 0;
        if (PQsendPrepare(connection, name.constData(), text.constData(), 0, nullptr)) {
            ++sent;
            if (PQsendQueryPrepared(connection, name.constData(), bound.Count(), bound.Values(),
                                    bound.Lengths(), bound.Formats(), 0))
                ++sent;
        }
        const std::optional<QSqlError> unsent =
            sent < 2 ? std::optional<QSqlError>(errorOf(connection, nullptr)) : std::nullopt;
        if (!PQpipelineSync(connection) || !answers.Flush())
            return errorOf(connection, nullptr);
        bool prepared = false;
        error = readPipeline(connection, answers, sent, [&](int command, const PGresult* result) {
            if (command == 0)
                prepared = true;
            else
                rows(result);
        });
        if (prepared)
            names_.insert(key, name);
        if (!error)
            error = unsent;
        error = cancelledOr(answers, error);
    }
    return error;
}

std::optional<QSqlError> Session::RunTogether(PGconn* connection,
                                              const QList<Statement>& statements) {
    if (auto refused = cannotStart(connection))
        return refused;
    std::vector<std::unique_ptr<Bound>> bound;
    for (const Statement& statement : statements) {
        bound.push_back(std::make_unique<Bound>(statement.values));
        if (bound.back()->Invalid())
            return nulInText();
    }
    Answers answers(connection);
    const Pipeline pipeline(connection);
    if (!pipeline.Entered())
        return errorOf(connection, nullptr);
    int sent = 0;
    for (; sent < statements.size(); ++sent) {
        const QByteArray text = Numbered(statements[sent].sql).toUtf8();
        const Bound& values = *bound[sent];
        if (!PQsendQueryParams(connection, text.constData(), values.Count(), nullptr,
                               values.Values(), values.Lengths(), values.Formats(), 0))
            break;
    }
    const std::optional<QSqlError> unsent =
        sent < statements.size() ? std::optional<QSqlError>(errorOf(connection, nullptr))
                                 : std::nullopt;
    if (!PQpipelineSync(connection) || !answers.Flush())
        return errorOf(connection, nullptr);
    const std::optional<QSqlError> error =
        readPipeline(connection, answers, sent, [&](int command, const PGresult* result) {
            const Statement& statement = statements[command];
            if (statement.described)
                statement.described(result);
            for (int i = 0, n = PQntuples(result); i < n; ++i)
                statement.row(result, i);
        });
    return cancelledOr(answers, error ? error : unsent);
}

std::optional<QSqlError> Session::RunWrite(PGconn* connection, const QString& key,
                                           const QString& sql, const QVariantList& values,
                                           const Row& row, WriteOutcome& outcome) {
    outcome = {};
    if (auto refused = cannotStart(connection))
        return refused;
    const Bound bound(values);
    if (bound.Invalid())
        return nulInText();
    // A statement gone from the session (DISCARD ALL) fails the whole
    // transaction, so nothing was written: both are prepared again, once.
    for (int attempt = 0;; ++attempt) {
        makeRoom(connection);
        enum Command { PrepareId, PrepareWrite, AskId, Write };
        QList<Command> commands;
        const auto keptId = names_.constFind(transactionKey);
        const auto keptWrite = names_.constFind(key);
        const QByteArray idName = keptId != names_.constEnd() ? *keptId : newName();
        const QByteArray writeName = keptWrite != names_.constEnd() ? *keptWrite : newName();
        std::optional<QSqlError> error;
        bool synced = false, refused = false, gone = false;
        Answers answers(connection);
        {
            const Pipeline pipeline(connection);
            if (!pipeline.Entered())
                return errorOf(connection, nullptr);
            // The commands until the sync are one transaction, committed at
            // the sync; the flush request has the server send the id on at
            // once, before the write runs.
            bool queued = true;
            if (keptId == names_.constEnd()) {
                queued = PQsendPrepare(connection, idName.constData(),
                                       "SELECT pg_catalog.txid_current()", 0, nullptr);
                commands.append(PrepareId);
            }
            if (queued && keptWrite == names_.constEnd()) {
                const QByteArray text = Numbered(sql).toUtf8();
                queued =
                    PQsendPrepare(connection, writeName.constData(), text.constData(), 0, nullptr);
                commands.append(PrepareWrite);
            }
            if (queued) {
                queued = PQsendQueryPrepared(connection, idName.constData(), 0, nullptr, nullptr,
                                             nullptr, 0) &&
                         PQsendFlushRequest(connection);
                commands.append(AskId);
            }
            if (queued) {
                queued = PQsendQueryPrepared(connection, writeName.constData(), bound.Count(),
                                             bound.Values(), bound.Lengths(), bound.Formats(), 0);
                commands.append(Write);
            }
            // Without its sync the server never commits the transaction.
            if (!queued || !PQpipelineSync(connection))
                return errorOf(connection, nullptr);
            if (!answers.Flush()) {
                outcome.unsettled = true;
                return errorOf(connection, nullptr);
            }
            std::exception_ptr thrown;
            for (qsizetype command = 0; command <= commands.size() && !synced; ++command) {
                while (Result result{answers.Next()}) {
                    const ExecStatusType status = PQresultStatus(result.get());
                    if (status == PGRES_PIPELINE_SYNC) {
                        synced = true;
                        break;
                    }
                    if (status == PGRES_PIPELINE_ABORTED)
                        continue;
                    if (failed(result.get())) {
                        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
                        // The server's own refusal of one of the statements
                        // (a FATAL one included) ends the transaction
                        // unwritten; one after them all may be the commit's.
                        refused = refused || (state && command < commands.size());
                        gone = gone || (state && qstrcmp(state, "26000") == 0);
                        if (!error)
                            error = errorOf(connection, result.get());
                    } else if (command < commands.size()) {
                        if (commands[command] == PrepareId)
                            names_.insert(transactionKey, idName);
                        else if (commands[command] == PrepareWrite)
                            names_.insert(key, writeName);
                        else if (commands[command] == AskId && PQntuples(result.get()) > 0) {
                            outcome.transaction = Session::ValueAt(result.get(), 0, 0).toLongLong();
                            // The server runs the write now.
                            answers.Shortly();
                        } else if (commands[command] == Write && !error && !thrown)
                            try {
                                for (int i = 0, n = PQntuples(result.get()); i < n; ++i)
                                    row(result.get(), i);
                            } catch (...) {
                                thrown = std::current_exception();
                            }
                    }
                    if (PQstatus(connection) == CONNECTION_BAD)
                        break;
                }
                if (PQstatus(connection) == CONNECTION_BAD)
                    break;
            }
            if (thrown)
                std::rethrow_exception(thrown);
        }
        if (!synced) {
            outcome.unsettled = !refused;
            return error ? error : errorOf(connection, nullptr);
        }
        if (gone && attempt == 0) {
            names_.remove(transactionKey);
            names_.remove(key);
            continue;
        }
        return cancelledOr(answers, error);
    }
}

void Session::Forget() noexcept {
    names_.clear();
}

QVariant Session::ValueAt(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return {};
    const char* value = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (PQftype(result, column)) {
    case kBool:
        return QVariant(value[0] == 't');
    case kInt2:
    case kInt4:
        return QVariant(QByteArray::fromRawData(value, length).toInt());
    case kInt8:
        // Signed whatever the sign (Qt's driver reads one that is not
        // negative as unsigned), so a column's numbers align alike.
        return QVariant(QByteArray::fromRawData(value, length).toLongLong());
    case kBytea: {
        size_t size = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
        if (!bytes)
            throw std::bad_alloc();
        QByteArray array = size > 0
                               ? QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size))
                               : Data::EmptyBytes();
        PQfreemem(bytes);
        return QVariant(array);
    }
    default:
        return QVariant(length > 0 ? QString::fromUtf8(value, length) : QStringLiteral(""));
    }
}

} // namespace Postgres
