// SPDX-License-Identifier: MIT
#include "ADOConnection.h"

#include "DataAccess.h"
#include "DataSet.h"
#include "Login.h"
#include "Provider.h"
#include "SqlProvider.h"
#include "Wipe.h"

#include <algorithm>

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

struct Settings : Data::ConnectionSettings {
    QString provider;
    bool persistSecurityInfo = false;
};

// The common keys here; the rest are the provider's, known once the
// Provider key is read (wherever it stands).
Settings settingsOf(const QList<Pair>& pairs, std::unique_ptr<Data::Provider>& provider) {
    Settings settings;
    const Pair* named = nullptr;
    for (const Pair& pair : pairs)
        if (canonical(pair.key) == u"provider")
            named = &pair;
    provider = Data::CreateProvider(named ? named->value : QString());
    if (!provider) {
        const QString names = Data::ProviderNames().join(QStringLiteral(" or "));
        throw EDatabaseError(
            named->maybePassword
                ? QStringLiteral("The Provider at position %1 is not supported; use %2")
                      .arg(QString::number(named->position), names)
                : QStringLiteral("Provider \"%1\" is not supported; use %2")
                      .arg(named->value, names));
    }
    const QStringList ownKeys = provider->Keys();
    for (const Pair& pair : pairs) {
        const QString key = canonical(pair.key);
        if (key == u"provider") {
            continue;
        } else if (ownKeys.contains(key)) {
            settings.options.insert(key, pair.value);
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

} // namespace

TADOConnection::TADOConnection(TComponent* Owner) : TComponent(Owner) {
    DataAccess::CheckReady();
    DataAccess::Register(this);
}

TADOConnection::~TADOConnection() {
    DataAccess::Unregister(this);
    release();
    Wipe(connectionString_);
}

void TADOConnection::release() {
    for (TDataSet* dataSet : QList<TDataSet*>(dataSets_)) {
        dataSet->ConnectionGone({});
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
    return provider_ && provider_->IsOpen();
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
    std::unique_ptr<Data::Provider> provider;
    settings = settingsOf(pairs, provider);
    QString userId = settings.userId;
    password = settings.password;
    if (loginPrompt_ && !DataAccess::Login(settings.dataSource, userId, password))
        throw EDatabaseError(QStringLiteral("Login cancelled"));
    {
        Data::ConnectionSettings asked = settings;
        WipeOnExit scrubAsked{&asked.password};
        asked.userId = userId;
        asked.password = password;
        provider->Open(asked);
    }
    // Asked when the connection is lost and opened again: the password kept
    // in the connection string, else the dialog, as a password was needed.
    const bool kept = settings.persistSecurityInfo;
    const bool hadPassword = !password.isEmpty();
    provider->SetRelogin([this, kept, hadPassword](Data::ConnectionSettings& again) {
        if (kept) {
            for (const Pair& pair : parse(connectionString_))
                if (canonical(pair.key) == u"password")
                    again.password = pair.value;
            return true;
        }
        return !hadPassword || DataAccess::Login(again.dataSource, again.userId, again.password);
    });
    provider_ = std::move(provider);
    fileName_ = settings.dataSource;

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
    if (provider_) {
        provider_->Close();
        provider_.reset();
    }
}

QSqlDatabase TADOConnection::Database() const {
    if (!Connected())
        throw EDatabaseError(QStringLiteral("The connection is not open"),
                             EDatabaseError::Kind::NotOpen);
    const auto* sql = dynamic_cast<const Data::SqlProvider*>(provider_.get());
    if (!sql)
        throw EDatabaseError(
            QStringLiteral("The %1 provider is not reached through SQL").arg(provider_->Name()));
    return sql->Database();
}

void TADOConnection::AttachDataSet(Badge<TADOTable>, TDataSet* dataSet) {
    if (!dataSets_.contains(dataSet))
        dataSets_.append(dataSet);
}

void TADOConnection::DetachDataSet(Badge<TADOTable>, TDataSet* dataSet) {
    dataSets_.removeAll(dataSet);
}

std::unique_ptr<Data::TableAccess> TADOConnection::OpenTable(Badge<TADOTable>,
                                                             const QString& name) {
    if (!Connected())
        throw EDatabaseError(QStringLiteral("The connection is not open"),
                             EDatabaseError::Kind::NotOpen);
    return provider_->OpenTable(name);
}

void TADOConnection::DataSetClosed(Badge<TADOTable>, TDataSet* dataSet) {
    if (keepConnection_ || closing_)
        return;
    const bool othersOpen =
        std::any_of(dataSets_.begin(), dataSets_.end(),
                    [dataSet](TDataSet* other) { return other != dataSet && other->Active(); });
    if (!othersOpen)
        closeDatabase();
}
