#include "ADOConnection.h"

#include "ADOTable.h"
#include "DataAccess.h"
#include "LoginDialog.h"
#include "Wipe.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Pair {
    QString key;
    QString value;
    qsizetype position = 0; // of the key, from 1
    // It follows a password written without quotes, so it may be a piece of
    // that password cut off at a ";": messages name its position only.
    bool maybePassword = false;
};

// The words of a message for a key or a value that may be a piece of a
// password.
QString shownKey(const Pair& pair) {
    return pair.maybePassword ? QStringLiteral("at position %1").arg(pair.position)
                              : QStringLiteral("\"%1\"").arg(pair.key);
}

QString canonical(const QString& key) {
    return key.simplified().toLower();
}

// Messages name keys and positions, never values: a value may be a password.
// Once a password without quotes was read, what follows may be the rest of
// it ("Password=a;b=c" meant "a;b=c"), so later keys are not named either.
QList<Pair> parseInto(const QString& text, QList<Pair>& pairs) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool afterBarePassword = false;
    while (i < n) {
        while (i < n && (text[i].isSpace() || text[i] == u';'))
            ++i;
        if (i >= n)
            break;
        const qsizetype keyStart = i;
        while (i < n && text[i] != u'=' && text[i] != u';')
            ++i;
        if (i >= n || text[i] != u'=')
            throw EDatabaseError(
                QStringLiteral("Invalid connection string: expected Key=Value at position %1")
                    .arg(keyStart + 1));
        const QString key = text.mid(keyStart, i - keyStart).trimmed();
        const auto named = [&](const QString& what) {
            return afterBarePassword ? QStringLiteral("the value at position %1 %2")
                                           .arg(QString::number(keyStart + 1), what)
                                     : QStringLiteral("the value of %1 %2").arg(key, what);
        };
        if (key.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Invalid connection string: a value without a key at position %1")
                    .arg(keyStart + 1));
        ++i;
        while (i < n && text[i] == u' ')
            ++i;
        QString value;
        const bool quoted = i < n && text[i] == u'"';
        if (quoted) {
            // Reserved once: growing would leave copies in freed memory.
            value.reserve(n - i);
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        value += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) {
                Wipe(value);
                throw EDatabaseError(QStringLiteral("Invalid connection string: %1")
                                         .arg(named(QStringLiteral("has no closing quote"))));
            }
            while (i < n && text[i].isSpace())
                ++i;
            if (i < n && text[i] != u';') {
                Wipe(value);
                throw EDatabaseError(QStringLiteral("Invalid connection string: text after %1")
                                         .arg(named(QStringLiteral("in quotes"))));
            }
        } else {
            qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            qsizetype end = i;
            while (start < end && text[start].isSpace())
                ++start;
            while (end > start && text[end - 1].isSpace())
                --end;
            value = text.mid(start, end - start);
        }
        pairs.append({key, value, keyStart + 1, afterBarePassword});
        if (canonical(key) == u"password" && !quoted)
            afterBarePassword = true;
    }
    return std::move(pairs);
}

void wipe(QList<Pair>& pairs) {
    for (Pair& pair : pairs) {
        Wipe(pair.key);
        Wipe(pair.value);
    }
    pairs.clear();
}

QList<Pair> parse(const QString& text) {
    QList<Pair> pairs;
    try {
        return parseInto(text, pairs);
    } catch (...) {
        wipe(pairs);
        throw;
    }
}

QString format(const QList<Pair>& pairs) {
    QStringList parts;
    for (const Pair& pair : pairs) {
        QString value = pair.value;
        if (value.contains(u';') || value.startsWith(u'"') || value != value.trimmed())
            value = u'"' + value.replace(u'"', QStringLiteral("\"\"")) + u'"';
        parts.append(pair.key + u'=' + value);
    }
    return parts.join(u';');
}

bool parseBool(const Pair& pair, const QString& name) {
    if (pair.value.compare(u"true", Qt::CaseInsensitive) == 0 ||
        pair.value.compare(u"yes", Qt::CaseInsensitive) == 0)
        return true;
    if (pair.value.compare(u"false", Qt::CaseInsensitive) == 0 ||
        pair.value.compare(u"no", Qt::CaseInsensitive) == 0)
        return false;
    throw EDatabaseError(
        QStringLiteral("Invalid connection string: %1 must be True or False").arg(name));
}

struct Settings {
    QString dataSource;
    bool readOnly = false;
    QString userId;
    QString password;
    bool persistSecurityInfo = false;
    int busyTimeout = 5000;
};

Settings settingsOf(const QList<Pair>& pairs) {
    Settings settings;
    for (const Pair& pair : pairs) {
        const QString key = canonical(pair.key);
        if (key == u"provider") {
            if (pair.value.compare(u"SQLite", Qt::CaseInsensitive) != 0)
                throw EDatabaseError(
                    pair.maybePassword
                        ? QStringLiteral("The Provider at position %1 is not supported; use SQLite")
                              .arg(pair.position)
                        : QStringLiteral("Provider \"%1\" is not supported; use SQLite")
                              .arg(pair.value));
        } else if (key == u"data source") {
            settings.dataSource = pair.value;
        } else if (key == u"mode") {
            if (pair.value.compare(u"Read", Qt::CaseInsensitive) == 0)
                settings.readOnly = true;
            else if (pair.value.compare(u"ReadWrite", Qt::CaseInsensitive) == 0)
                settings.readOnly = false;
            else
                throw EDatabaseError(
                    pair.maybePassword
                        ? QStringLiteral("The Mode at position %1 is not supported; use Read or "
                                         "ReadWrite")
                              .arg(pair.position)
                        : QStringLiteral("Mode \"%1\" is not supported; use Read or ReadWrite")
                              .arg(pair.value));
        } else if (key == u"user id") {
            settings.userId = pair.value;
        } else if (key == u"password") {
            settings.password = pair.value;
        } else if (key == u"persist security info") {
            settings.persistSecurityInfo = parseBool(pair, QStringLiteral("Persist Security Info"));
        } else if (key == u"busy timeout") {
            bool ok = false;
            settings.busyTimeout = pair.value.toInt(&ok);
            if (!ok || settings.busyTimeout < 0)
                throw EDatabaseError(QStringLiteral(
                    "Invalid connection string: Busy Timeout must be a number of milliseconds"));
        } else {
            throw EDatabaseError(
                pair.maybePassword
                    ? QStringLiteral("Invalid connection string: unknown key %1 (a \";\" in a "
                                     "password must be inside double quotes)")
                          .arg(shownKey(pair))
                    : QStringLiteral("Invalid connection string: unknown key %1")
                          .arg(shownKey(pair)));
        }
    }
    if (settings.dataSource.isEmpty())
        throw EDatabaseError(QStringLiteral("The connection string names no Data Source"));
    return settings;
}

void setPair(QList<Pair>& pairs, const QString& key, const QString& value) {
    for (Pair& pair : pairs)
        if (canonical(pair.key) == canonical(key)) {
            pair.value = value;
            return;
        }
    pairs.append({key, value});
}

void removePair(QList<Pair>& pairs, const QString& key) {
    pairs.removeIf([&key](const Pair& pair) { return canonical(pair.key) == canonical(key); });
}

// "file:" and the path with every byte that could end or change it
// percent-encoded; an empty authority keeps a path starting "//" a path.
QString sqliteUri(const QString& file, bool readOnly) {
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(file, "/"));
    return (file.startsWith(u'/') ? QStringLiteral("file://") : QStringLiteral("file:")) + path +
           (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw"));
}

// SQLite leaves the schema's foreign keys unchecked unless each connection
// asks; a build without them, or a pragma that did not take, is refused
// rather than letting rows point at nothing. Returns the reason, or "".
QString enforceForeignKeys(QSqlDatabase& db) {
    QSqlQuery pragma(db);
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return pragma.lastError().databaseText();
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys")) || !pragma.next())
        return pragma.lastError().databaseText();
    const bool on = pragma.value(0).toInt() == 1;
    pragma.finish();
    return on ? QString() : QStringLiteral("this SQLite cannot enforce foreign keys");
}

// A file without any write permission bit is opened read-only, also for
// root, whom the system would let write it anyway. Asked of the file itself,
// opened without blocking: a read-only open by the engine would block on a
// pipe put in the file's place, where a read-write one fails at once.
bool writeProtected(const QString& file) {
    if (file == u":memory:")
        return false;
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
}

} // namespace

TADOConnection::TADOConnection(TComponent* Owner) : TComponent(Owner) {
    DataAccess::CheckReady();
    databaseName_ = DataAccess::NewConnectionName("connection");
    DataAccess::Register(this);
}

TADOConnection::~TADOConnection() {
    DataAccess::Unregister(this);
    release();
    Wipe(connectionString_);
}

void TADOConnection::release() {
    for (TDataSet* dataSet : QList<TDataSet*>(dataSets_)) {
        auto* table = qobject_cast<TADOTable*>(dataSet);
        if (dataSet->Active()) {
            try {
                dataSet->Close();
            } catch (...) {
                // What the user typed cannot be kept once its connection is
                // gone; at least they are told what failed.
                DataAccess::ReportCurrentException(dataSet);
                if (table)
                    table->forceClose();
            }
        }
        if (table)
            table->connectionGone();
        dataSets_.removeAll(dataSet);
    }
    closeDatabase();
}

QString TADOConnection::ConnectionString() const {
    return connectionString_;
}

void TADOConnection::SetConnectionString(const QString& value) {
    if (value == connectionString_)
        return;
    if (Connected())
        throw EDatabaseError(
            QStringLiteral("Cannot change the connection string of an open connection"));
    Wipe(connectionString_);
    connectionString_ = value;
}

bool TADOConnection::Connected() const {
    return QSqlDatabase::contains(databaseName_) &&
           QSqlDatabase::database(databaseName_, false).isOpen();
}

void TADOConnection::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void TADOConnection::Open() {
    if (Connected())
        return;
    DataAccess::CheckReady();
    QList<Pair> pairs;
    Settings settings;
    QString password;
    // Every copy of the password made here is wiped, whichever way Open ends.
    struct Scrub {
        QList<Pair>& pairs;
        Settings& settings;
        QString& password;
        ~Scrub() {
            Wipe(password);
            Wipe(settings.password);
            wipe(pairs);
        }
    } scrub{pairs, settings, password};
    pairs = parse(connectionString_);
    settings = settingsOf(pairs);
    QString userId = settings.userId;
    password = settings.password;
    if (loginPrompt_ && !TLoginDialog::Execute(settings.dataSource, userId, password))
        throw EDatabaseError(QStringLiteral("Login cancelled"));

    const QString file = settings.dataSource;
    // Qt would create a missing file; a mistyped path must not open as an
    // empty database.
    if (file != u":memory:" && !QFileInfo::exists(file))
        throw EDatabaseError(
            QStringLiteral("Cannot open database \"%1\": the file does not exist").arg(file));
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busyTimeout);
    const bool readOnly = settings.readOnly || writeProtected(file);
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    QString name = file;
    if (file != u":memory:") {
        // Named as a URI with mode rw or ro, the engine itself refuses to
        // create the file, so a file that vanishes after the check above
        // fails to open instead of opening as a new empty database.
        options += QStringLiteral(";QSQLITE_OPEN_URI");
        name = sqliteUri(file, readOnly);
    }
    QString reason;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), databaseName_);
        db.setDatabaseName(name);
        db.setConnectOptions(options);
        if (!db.open()) {
            reason = db.lastError().databaseText();
        } else {
            // SQLite reads the file only when asked to: ask now, so that a
            // file that is no database fails here and not at the first table.
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_schema")))
                reason = probe.lastError().databaseText();
            probe.finish();
            if (reason.isEmpty())
                reason = enforceForeignKeys(db);
        }
        if (!reason.isEmpty())
            db.close();
    }
    if (!reason.isEmpty()) {
        QSqlDatabase::removeDatabase(databaseName_);
        throw EDatabaseError(QStringLiteral("Cannot open database \"%1\": %2").arg(file, reason));
    }
    readOnly_ = readOnly;
    fileName_ = file;
    busyTimeout_ = settings.busyTimeout;

    if (userId != settings.userId)
        setPair(pairs, QStringLiteral("User ID"), userId);
    if (settings.persistSecurityInfo) {
        if (password != settings.password)
            setPair(pairs, QStringLiteral("Password"), password);
    } else {
        removePair(pairs, QStringLiteral("Password"));
    }
    QString scrubbed = format(pairs);
    Wipe(connectionString_);
    connectionString_ = std::move(scrubbed);
}

void TADOConnection::Close() {
    if (closing_)
        return;
    closing_ = true;
    try {
        for (TDataSet* dataSet : QList<TDataSet*>(dataSets_))
            if (dataSet->Active())
                dataSet->Close();
    } catch (...) {
        closing_ = false;
        throw;
    }
    closing_ = false;
    closeDatabase();
}

void TADOConnection::closeDatabase() {
    if (!QSqlDatabase::contains(databaseName_))
        return;
    QSqlDatabase::database(databaseName_, false).close();
    QSqlDatabase::removeDatabase(databaseName_);
}

QSqlDatabase TADOConnection::Database() const {
    if (!Connected())
        throw EDatabaseError(QStringLiteral("The connection is not open"));
    return QSqlDatabase::database(databaseName_, false);
}

void TADOConnection::AttachDataSet(TDataSet* dataSet) {
    if (!dataSets_.contains(dataSet))
        dataSets_.append(dataSet);
}

void TADOConnection::DetachDataSet(TDataSet* dataSet) {
    dataSets_.removeAll(dataSet);
}
