#include "ADOConnection.h"

#include "DataAccess.h"
#include "DataSet.h"
#include "LoginDialog.h"
#include "Provider.h"
#include "SqlProvider.h"

#include <algorithm>

namespace {

struct Pair {
    QString key;
    QString value;
};

QString canonical(const QString& key) {
    return key.simplified().toLower();
}

// Messages name keys and positions, never values: a value may be a password.
QList<Pair> parse(const QString& text) {
    QList<Pair> pairs;
    const qsizetype n = text.size();
    qsizetype i = 0;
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
        if (key.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Invalid connection string: a value without a key at position %1")
                    .arg(keyStart + 1));
        ++i;
        while (i < n && text[i] == u' ')
            ++i;
        QString value;
        if (i < n && text[i] == u'"') {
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
            if (!closed)
                throw EDatabaseError(
                    QStringLiteral(
                        "Invalid connection string: the value of %1 has no closing quote")
                        .arg(key));
            while (i < n && text[i].isSpace())
                ++i;
            if (i < n && text[i] != u';')
                throw EDatabaseError(
                    QStringLiteral("Invalid connection string: text after the quoted value of %1")
                        .arg(key));
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            value = text.mid(start, i - start).trimmed();
        }
        pairs.append({key, value});
    }
    return pairs;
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

bool parseBool(const Pair& pair) {
    const QString value = pair.value.toLower();
    if (value == u"true" || value == u"yes")
        return true;
    if (value == u"false" || value == u"no")
        return false;
    throw EDatabaseError(
        QStringLiteral("Invalid connection string: %1 must be True or False").arg(pair.key));
}

struct Settings : Data::ConnectionSettings {
    QString provider;
    bool persistSecurityInfo = false;
};

// The common keys here; the rest are the provider's, known once the
// Provider key is read (wherever it stands).
Settings settingsOf(const QList<Pair>& pairs, std::unique_ptr<Data::Provider>& provider) {
    Settings settings;
    for (const Pair& pair : pairs)
        if (canonical(pair.key) == u"provider")
            settings.provider = pair.value;
    provider = Data::CreateProvider(settings.provider);
    if (!provider)
        throw EDatabaseError(
            QStringLiteral("Provider \"%1\" is not supported; use %2")
                .arg(settings.provider, Data::ProviderNames().join(QStringLiteral(" or "))));
    const QStringList ownKeys = provider->Keys();
    for (const Pair& pair : pairs) {
        const QString key = canonical(pair.key);
        if (key == u"provider") {
            continue;
        } else if (key == u"data source") {
            settings.dataSource = pair.value;
        } else if (key == u"mode") {
            if (pair.value.compare(u"Read", Qt::CaseInsensitive) == 0)
                settings.readOnly = true;
            else if (pair.value.compare(u"ReadWrite", Qt::CaseInsensitive) == 0)
                settings.readOnly = false;
            else
                throw EDatabaseError(
                    QStringLiteral("Mode \"%1\" is not supported; use Read or ReadWrite")
                        .arg(pair.value));
        } else if (key == u"user id") {
            settings.userId = pair.value;
        } else if (key == u"password") {
            settings.password = pair.value;
        } else if (key == u"persist security info") {
            settings.persistSecurityInfo = parseBool(pair);
        } else if (key == u"busy timeout") {
            bool ok = false;
            settings.busyTimeout = pair.value.toInt(&ok);
            if (!ok || settings.busyTimeout < 0)
                throw EDatabaseError(QStringLiteral(
                    "Invalid connection string: Busy Timeout must be a number of milliseconds"));
        } else if (ownKeys.contains(key)) {
            settings.options.insert(key, pair.value);
        } else {
            throw EDatabaseError(
                QStringLiteral("Invalid connection string: unknown key \"%1\"").arg(pair.key));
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
    QList<Pair> pairs = parse(connectionString_);
    std::unique_ptr<Data::Provider> provider;
    Settings settings = settingsOf(pairs, provider);
    const QString givenUserId = settings.userId;
    const QString givenPassword = settings.password;
    if (loginPrompt_ &&
        !TLoginDialog::Execute(settings.dataSource, settings.userId, settings.password))
        throw EDatabaseError(QStringLiteral("Login cancelled"));
    provider->Open(settings);
    provider_ = std::move(provider);

    const QString& userId = settings.userId;
    const QString& password = settings.password;
    if (userId != givenUserId)
        setPair(pairs, QStringLiteral("User ID"), userId);
    if (settings.persistSecurityInfo) {
        if (password != givenPassword)
            setPair(pairs, QStringLiteral("Password"), password);
    } else {
        removePair(pairs, QStringLiteral("Password"));
    }
    connectionString_ = format(pairs);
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
