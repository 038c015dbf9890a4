// SPDX-License-Identifier: MIT
// Statements past Qt's driver, on its own libpq connection: values read and
// bound exactly as through the driver, placeholders numbered as it numbers
// them, and the connection left as it was found however a statement ends.
#include "PgConnection.h"
#include "PgScrub.h"
#include "PgServer.h"
#include "PgSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <optional>

using Postgres::Session;

namespace {

const QString database = QStringLiteral("tst_pg_session");

// What a statement read, NULL told apart from an empty value.
struct Read {
    bool null = true;
    QVariant value;
};

} // namespace

class TestPgSession : public QObject {
    Q_OBJECT

    std::optional<PgServer> server_;
    QSqlDatabase db_;
    PGconn* connection_ = nullptr;

    void Exec(const QString& sql) {
        try {
            PgServer::Exec(db_, sql);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    // The rows of `sql` as the session reads them, first column only.
    QList<Read> SessionRows(Session& session, const QString& sql, const QVariantList& values = {},
                            std::optional<QSqlError>* error = nullptr) {
        QList<Read> rows;
        const std::optional<QSqlError> failed =
            session.Run(connection_, sql, sql, values, [&](const PGresult* result, int row) {
                const QVariant value = Session::ValueAt(result, row, 0);
                rows.append({!value.isValid(), value});
            });
        if (error)
            *error = failed;
        return rows;
    }
    // The connection is out of pipeline mode and out of any transaction,
    // and Qt's driver can use it again.
    void CheckIdle() {
        QCOMPARE(PQpipelineStatus(connection_), PQ_PIPELINE_OFF);
        QCOMPARE(PQtransactionStatus(connection_), PQTRANS_IDLE);
        QSqlQuery query(db_);
        QVERIFY2(query.exec(QStringLiteral("SELECT 1")) && query.next(),
                 qPrintable(query.lastError().text()));
        query.finish();
    }

  private slots:
    void initTestCase() {
        try {
            server_ = PgServer::FromEnvironment();
            server_->FreshDatabase(database);
            db_ = server_->Connect(QStringLiteral("session"), database);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        connection_ = PgServer::HandleOf(db_);
        QVERIFY(connection_);
        QCOMPARE(PQstatus(connection_), CONNECTION_OK);
    }
    void cleanupTestCase() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("session"));
    }
    void init() { Exec(QStringLiteral("DROP TABLE IF EXISTS t")); }

    void numbered_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("numbered");
        QTest::newRow("in order") << "a = ? AND b > ? LIMIT ?"
                                  << "a = $1 AND b > $2 LIMIT $3";
        QTest::newRow("none") << "SELECT 1"
                              << "SELECT 1";
        QTest::newRow("inside a literal") << "'?' || ?"
                                          << "'?' || $1";
        QTest::newRow("inside a name") << "\"a?\" = ?"
                                       << "\"a?\" = $1";
        QTest::newRow("doubled quotes") << "'it''s ?' || \"x\"\"?\" || ?"
                                        << "'it''s ?' || \"x\"\"?\" || $1";
        QTest::newRow("a name holding an apostrophe") << "\"o'k\" = ? AND '?' = ?"
                                                      << "\"o'k\" = $1 AND '?' = $2";
    }
    // The scrub clears the copies libpq holds (a block of the password and
    // its end, a password message) and nothing else that holds its bytes.
    void scrubClearsOnlyCopies() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer's allocator lays blocks out otherwise than the C library's");
#endif
        const QByteArray secret = QByteArrayLiteral("pw");
        char* copy = strdup("pw");
        // On the heap, where the scrub looks.
        QByteArray message("p\0\0\0\x07pw", 7);
        message.append('\0');
        QByteArray inside("a pw and pw.");
        QByteArray word("pwd");
        try {
            Postgres::ScrubCopies(secret);
        } catch (const std::exception& e) {
            std::free(copy);
            QFAIL(e.what());
        }
        QCOMPARE(QByteArray(copy, 2), QByteArray(2, '\0'));
        std::free(copy);
        QCOMPARE(message.mid(5, 2), QByteArray(2, '\0'));
        QCOMPARE(inside, QByteArrayLiteral("a pw and pw."));
        QCOMPARE(word, QByteArrayLiteral("pwd"));
    }

    void numbered() {
        QFETCH(QString, sql);
        QFETCH(QString, numbered);
        QCOMPARE(Session::Numbered(sql), numbered);
    }

    // Each kind the table statements read without a cast, and text, reads
    // as Qt's driver reads it: the same type, the same value.
    void readAsTheDriverReads_data() {
        QTest::addColumn<QString>("expression");
        for (const char* e :
             {"true", "false", "NULL::boolean", "(-32768)::smallint", "2147483647",
              "(-9223372036854775808)::bigint", "9223372036854775807::bigint", "0::bigint",
              "NULL::bigint", "'\\x00ff275c22'::bytea", "''::bytea", "NULL::bytea", "''::text",
              "NULL::text", "'Бруно 🚀 \\ '' \"'::text", "'(0,1)'::tid", "12.50::numeric::text"})
            QTest::newRow(e) << QString::fromUtf8(e);
    }
    void readAsTheDriverReads() {
        QFETCH(QString, expression);
        const QString sql = QStringLiteral("SELECT ") + expression;
        QSqlQuery query(db_);
        query.setForwardOnly(true);
        QVERIFY2(query.exec(sql) && query.next(), qPrintable(query.lastError().text()));
        const bool null = query.isNull(0);
        const QVariant expected = query.value(0);
        // The driver reads a forward-only result row by row: until it is
        // finished, the connection is busy with it.
        query.finish();
        Session session;
        std::optional<QSqlError> error;
        const QList<Read> rows = SessionRows(session, sql, {}, &error);
        QVERIFY2(!error, qPrintable(error ? error->text() : QString()));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].null, null);
        if (null)
            return;
        // Where the driver reads a bigint that is not negative as unsigned,
        // it is read signed here, as a negative one is.
        const QVariant wanted =
            expected.typeId() == QMetaType::ULongLong ? QVariant(expected.toLongLong()) : expected;
        QCOMPARE(rows[0].value.metaType(), wanted.metaType());
        QCOMPARE(rows[0].value, wanted);
        // An empty value is an empty one, never a null one.
        if (expected.typeId() == QMetaType::QString)
            QVERIFY(!rows[0].value.toString().isNull());
        if (expected.typeId() == QMetaType::QByteArray)
            QVERIFY(!rows[0].value.toByteArray().isNull());
    }

    // A value bound here reaches the column as the driver's binding of it
    // does.
    void boundAsTheDriverBinds_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("NULL") << "text" << QVariant();
        QTest::newRow("null text") << "text" << QVariant(QString());
        QTest::newRow("empty text") << "text" << QVariant(QStringLiteral(""));
        QTest::newRow("quotes and backslashes")
            << "text" << QVariant(QString::fromUtf8("it's \\ \"x\" é 🚀"));
        QTest::newRow("text into numeric")
            << "numeric" << QVariant(QStringLiteral("12345678901234567890.5"));
        QTest::newRow("bigint lowest") << "bigint" << QVariant(qlonglong(INT64_MIN));
        QTest::newRow("bigint highest, unsigned") << "bigint" << QVariant(qulonglong(INT64_MAX));
        QTest::newRow("integer") << "integer" << QVariant(-7);
        QTest::newRow("true") << "boolean" << QVariant(true);
        QTest::newRow("false") << "boolean" << QVariant(false);
        QTest::newRow("double") << "double precision" << QVariant(0.1);
        QTest::newRow("double into numeric") << "numeric" << QVariant(2.5e-7);
        QTest::newRow("every kind of byte")
            << "bytea" << QVariant(QByteArray("\x00\x01\xff'\\\"x", 7));
        QTest::newRow("empty bytes") << "bytea" << QVariant(QByteArray(""));
        QTest::newRow("null bytes") << "bytea" << QVariant(QByteArray());
    }
    void boundAsTheDriverBinds() {
        QFETCH(QString, type);
        QFETCH(QVariant, value);
        Exec(QStringLiteral("CREATE TABLE t (k int, v %1)").arg(type));
        QSqlQuery query(db_);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t VALUES (1, ?)")));
        query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        query.finish();
        Session session;
        std::optional<QSqlError> error;
        SessionRows(session, QStringLiteral("INSERT INTO t VALUES (2, ?)"), {value}, &error);
        QVERIFY2(!error, qPrintable(error ? error->text() : QString()));
        QVERIFY(query.exec(QStringLiteral("SELECT v IS NULL, v::text FROM t ORDER BY k")));
        QVERIFY(query.next());
        const QString driver = query.value(0).toString() + u'|' + query.value(1).toString();
        QVERIFY(query.next());
        const QString ours = query.value(0).toString() + u'|' + query.value(1).toString();
        QCOMPARE(ours, driver);
    }

    // A text parameter ends at a NUL: such a text is refused whole instead
    // of being cut short unnoticed.
    void nulInTextIsRefused() {
        Exec(QStringLiteral("CREATE TABLE t (v text)"));
        Session session;
        std::optional<QSqlError> error;
        SessionRows(session, QStringLiteral("INSERT INTO t VALUES (?)"),
                    {QString(QStringLiteral("cut")) + QChar(0) + QStringLiteral("here")}, &error);
        QVERIFY(error);
        QCOMPARE(error->nativeErrorCode(), QStringLiteral("22021"));
        QCOMPARE(PgServer::Value(db_, QStringLiteral("SELECT count(*) FROM t")).toInt(), 0);
    }

    // The driver leaves the rest of a forward-only result it was told to
    // finish early with the connection; a statement here still runs next.
    void afterTheDriversUnfinishedRead() {
        Exec(QStringLiteral("CREATE TABLE t (v int); INSERT INTO t SELECT generate_series(1, 5)"));
        QSqlQuery query(db_);
        query.setForwardOnly(true);
        QVERIFY(query.prepare(QStringLiteral("SELECT v FROM t WHERE v > ? ORDER BY v")));
        query.addBindValue(0);
        QVERIFY(query.exec() && query.next());
        QCOMPARE(query.value(0).toInt(), 1);
        query.finish();
        Session session;
        std::optional<QSqlError> error;
        const QList<Read> rows =
            SessionRows(session, QStringLiteral("SELECT count(*) FROM t"), {}, &error);
        QVERIFY2(!error, qPrintable(error ? error->text() : QString()));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value.toInt(), 5);
        CheckIdle();
    }

    // Kept statements run again without preparing; one that failed to
    // prepare is not kept, and fails the same way again.
    void keptAndNotKept() {
        Exec(QStringLiteral("CREATE TABLE t (v int); INSERT INTO t VALUES (1), (2)"));
        Session session;
        const QString sum = QStringLiteral("SELECT sum(v) + ? FROM t");
        for (int i = 0; i < 3; ++i) {
            const QList<Read> rows = SessionRows(session, sum, {i});
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].value.toInt(), 3 + i);
        }
        QCOMPARE(PgServer::Value(db_, QStringLiteral("SELECT count(*) FROM pg_prepared_statements "
                                                     "WHERE statement LIKE 'SELECT sum(v)%'"))
                     .toInt(),
                 1);
        // Let go by the session itself: prepared again.
        Exec(QStringLiteral("DEALLOCATE ALL"));
        const QList<Read> again = SessionRows(session, sum, {10});
        QCOMPARE(again.size(), 1);
        QCOMPARE(again[0].value.toInt(), 13);
        for (int i = 0; i < 2; ++i) {
            std::optional<QSqlError> error;
            SessionRows(session, QStringLiteral("SELECT nosuch FROM t"), {}, &error);
            QVERIFY(error);
            QCOMPARE(error->nativeErrorCode(), QStringLiteral("42703"));
            CheckIdle();
        }
    }

    // An answer that comes at once is taken without a turn of the event
    // loop, whose set-up per wait costs more than the round trip itself;
    // only a longer wait turns it (see tst_pg_provider's
    // waitKeepsTheEventLoopTurning).
    void quickAnswerTurnsNoEventLoop() {
        Session session;
        const QString sql = QStringLiteral("SELECT ?::int + 1");
        QCOMPARE(SessionRows(session, sql, {1}).size(), 1); // prepared and kept
        bool turned = false;
        QMetaObject::invokeMethod(
            this, [&turned] { turned = true; }, Qt::QueuedConnection);
        QElapsedTimer timer;
        timer.start();
        const QList<Read> rows = SessionRows(session, sql, {2});
        const qint64 took = timer.elapsed();
        const bool turnedDuringTheWait = turned;
        QCoreApplication::processEvents();
        QVERIFY(turned);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value.toInt(), 3);
        if (turnedDuringTheWait && took >= Postgres::QuickPollMs)
            QSKIP("the server took longer than a wait's quick start");
        QVERIFY(!turnedDuringTheWait);
    }

    // What the reading of a row throws goes to the caller once every answer
    // is read: the connection is left in step for the next statement.
    void throwingReaderLeavesTheConnectionIdle() {
        Exec(QStringLiteral("CREATE TABLE t (v int); INSERT INTO t VALUES (1), (2)"));
        const Session::Row throwing = [](const PGresult*, int) {
            throw std::runtime_error("reader failed");
        };
        Session session;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 session.Run(connection_, QStringLiteral("read"),
                                             QStringLiteral("SELECT v FROM t"), {}, throwing));
        CheckIdle();
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            Session::RunTogether(connection_, {{QStringLiteral("SELECT v FROM t"), {}, throwing},
                                               {QStringLiteral("SELECT 1"), {}, throwing}}));
        CheckIdle();
        const QList<Read> rows = SessionRows(session, QStringLiteral("SELECT count(*) FROM t"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value.toInt(), 2);
    }

    // However a statement fails (preparing, running, or one of several
    // sent together), the error is the server's, and the connection is
    // left idle for the next, the driver's included.
    void failureLeavesTheConnectionIdle_data() {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("state");
        QTest::newRow("prepare") << QStringList{"SELECT FROM WHERE"} << "42601";
        QTest::newRow("run") << QStringList{"SELECT 1 / (v - 1) FROM t"} << "22012";
        QTest::newRow("one of several")
            << QStringList{"SELECT v FROM t", "SELECT 1 / (v - 1) FROM t", "SELECT 2"} << "22012";
        QTest::newRow("a write, then a failing one")
            << QStringList{"INSERT INTO t VALUES (5)", "SELECT 1 / 0"} << "22012";
    }
    void failureLeavesTheConnectionIdle() {
        QFETCH(QStringList, statements);
        QFETCH(QString, state);
        Exec(QStringLiteral("CREATE TABLE t (v int); INSERT INTO t VALUES (1)"));
        std::optional<QSqlError> error;
        if (statements.size() == 1) {
            Session session;
            SessionRows(session, statements[0], {}, &error);
        } else {
            QList<Session::Statement> together;
            for (const QString& sql : statements)
                together.append({sql, {}, [](const PGresult*, int) {}});
            error = Session::RunTogether(connection_, together);
        }
        QVERIFY(error);
        QCOMPARE(error->nativeErrorCode(), state);
        // The server's words alone: no frame of libpq's, no code in them.
        QVERIFY2(!error->databaseText().contains(state) &&
                     !error->databaseText().startsWith(QStringLiteral("ERROR")),
                 qPrintable(error->databaseText()));
        CheckIdle();
        // Sent together, they were one transaction: the write went with it.
        QCOMPARE(PgServer::Value(db_, QStringLiteral("SELECT count(*) FROM t")).toInt(), 1);
        Session session;
        const QList<Read> rows = SessionRows(session, QStringLiteral("SELECT ?::int + 1"), {41});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value.toInt(), 42);
    }
};

QTEST_MAIN(TestPgSession)
#include "tst_pg_session.moc"
