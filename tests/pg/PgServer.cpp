// SPDX-License-Identifier: MIT
#include "PgServer.h"

#include <QFile>
#include <QProcess>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

} // namespace

PgServer PgServer::FromEnvironment() {
    const QString state = qEnvironmentVariable("TOLVANE_PG_STATE");
    if (state.isEmpty())
        Fail(QStringLiteral("TOLVANE_PG_STATE is not set; run the test through ctest, which "
                            "starts the server"));
    return FromState(state);
}

PgServer PgServer::Start(const QString& state) {
    PgServer server;
    server.state_ = state;
    server.Control("start");
    return FromState(state);
}

void PgServer::Stop() const {
    Control("stop");
}

PgServer PgServer::FromState(const QString& state) {
    PgServer server;
    server.state_ = state;
    QFile file(server.state_ + QStringLiteral("/server.env"));
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("%1: %2 (is the pg_server_start test run first?)")
                 .arg(file.fileName(), file.errorString()));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "TOLVANE_PG_HOST")
            server.host = value;
        else if (key == "TOLVANE_PG_PORT")
            server.port = value.toInt();
        else if (key == "TOLVANE_PG_SOCKET")
            server.socket = value;
        else if (key == "TOLVANE_PG_USER")
            server.user = value;
        else if (key == "TOLVANE_PG_PASSWORD")
            server.password = value;
    }
    if (server.port <= 0 || server.user.isEmpty() || server.password.isEmpty())
        Fail(file.fileName() + QStringLiteral(" lacks the port, user or password"));
    return server;
}

QSqlDatabase PgServer::Connect(const QString& connectionName, const QString& database) const {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(host);
    db.setPort(port);
    db.setUserName(user);
    db.setPassword(password);
    db.setDatabaseName(database);
    if (!db.open())
        Fail(QStringLiteral("cannot connect to %1: %2").arg(database, db.lastError().text()));
    return db;
}

QString PgServer::ConnectionString(const QString& database) const {
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;"
                          "User ID=%4;Password=\"%5\"")
        .arg(socket)
        .arg(port)
        .arg(database, user, password);
}

void PgServer::FreshDatabase(const QString& database) const {
    const QString name = QStringLiteral("fresh-") + database;
    {
        QSqlDatabase db = Connect(name, QStringLiteral("postgres"));
        const QString quoted = db.driver()->escapeIdentifier(database, QSqlDriver::TableName);
        Exec(db, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoted));
        Exec(db, QStringLiteral("CREATE DATABASE %1").arg(quoted));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void PgServer::Exec(const QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    bool ok = true;
    if (values.isEmpty()) {
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        ok = ok && query.exec();
    }
    if (!ok)
        Fail(QStringLiteral("%1: %2").arg(sql, query.lastError().text()));
}

QVariant PgServer::Value(const QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    bool ok = query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!ok || !query.exec())
        Fail(QStringLiteral("%1: %2").arg(sql, query.lastError().text()));
    if (!query.next())
        Fail(QStringLiteral("%1: no row").arg(sql));
    return query.value(0);
}

pg_conn* PgServer::HandleOf(const QSqlDatabase& db) {
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Qt names the type by libpq's struct tag.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<pg_conn* const*>(handle.constData());
}

QStringList PgServer::Rows(const QSqlDatabase& db, const QString& sql) {
    QStringList rows;
    QSqlQuery query(db);
    if (!query.exec(sql))
        return {query.lastError().text()};
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i)
            values << (query.isNull(i) ? QStringLiteral("~") : query.value(i).toString());
        rows << values.join(u'|');
    }
    return rows;
}

void PgServer::Control(const char* command) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"),
                  {QStringLiteral(TOLVANE_PG_SERVER_SCRIPT), QString::fromLatin1(command), state_});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        Fail(QStringLiteral("server.sh %1 failed: %2")
                 .arg(QString::fromLatin1(command), QString::fromUtf8(process.readAll())));
}

void PgServer::Halt() const {
    Control("halt");
}

void PgServer::Resume() const {
    Control("resume");
}
