// SPDX-License-Identifier: MIT
#include "ADOConnection.h"

#include "ConnectionString.h"
#include "DataAccess.h"
#include "DataSet.h"
#include "Login.h"
#include "Provider.h"
#include "SqlProvider.h"
#include "Wipe.h"

#include <algorithm>

namespace {

using ConnString::Pair;
using ConnString::Pairs;

bool parseBool(const Pair& pair, const QString& name) {
    if (pair.value.compare(u"true", Qt::CaseInsensitive) == 0 ||
        pair.value.compare(u"yes", Qt::CaseInsensitive) == 0)
        return true;
    if (pair.value.compare(u"false", Qt::CaseInsensitive) == 0 ||
        pair.value.compare(u"no", Qt::CaseInsensitive) == 0)
        return false;
    throw ConnString::EConnectionString(QStringLiteral("%1 must be True or False").arg(name));
}

struct Settings : Data::ConnectionSettings {
    QString provider;
    bool persistSecurityInfo = false;
};

// The common keys here; the rest are the provider's, known once the
// Provider key is read (wherever it stands).
Settings settingsOf(const Pairs& pairs, std::unique_ptr<Data::Provider>& provider) {
    Settings settings;
    const Pair* named = ConnString::Find(pairs, u"Provider");
    provider = Data::CreateProvider(named ? named->value : QString());
    if (!provider)
        throw ConnString::UnknownProvider(*named);
    const QStringList ownKeys = provider->Keys();
    for (const Pair& pair : pairs) {
        const QString key = ConnString::Canonical(pair.key);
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
                throw ConnString::EConnectionString(
                    QStringLiteral("the Mode at position %1 is not supported; use Read or "
                                   "ReadWrite")
                        .arg(pair.valuePosition));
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
                throw ConnString::EConnectionString(
                    QStringLiteral("Busy Timeout must be a number of milliseconds"));
        } else {
            throw ConnString::EConnectionString(
                pair.afterBarePassword
                    ? QStringLiteral("unknown key %1 (a \";\" in a password must be inside "
                                     "double quotes)")
                          .arg(ConnString::Named(pair))
                    : QStringLiteral("unknown key %1").arg(ConnString::Named(pair)));
        }
    }
    if (settings.dataSource.isEmpty())
        throw EDatabaseError(QStringLiteral("The connection string names no Data Source"));
    return settings;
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
    Pairs pairs;
    Settings settings;
    QString password;
    // Every copy of the password made here is wiped, whichever way Open ends.
    struct Scrub {
        Pairs& pairs;
        Settings& settings;
        QString& password;
        ~Scrub() {
            Wipe(password);
            Wipe(settings.password);
            ConnString::Wipe(pairs);
        }
    } scrub{pairs, settings, password};
    pairs = ConnString::Parse(connectionString_);
    std::unique_ptr<Data::Provider> provider;
    settings = settingsOf(pairs, provider);
    QString userId = settings.userId;
    password = settings.password;
    if (loginPrompt_ && !DataAccess::Login(provider->LoginName(settings), userId, password))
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
            Pairs pairs = ConnString::Parse(connectionString_);
            again.password = ConnString::ValueOf(pairs, u"Password");
            ConnString::Wipe(pairs);
            return true;
        }
        return !hadPassword ||
               DataAccess::Login(provider_->LoginName(again), again.userId, again.password);
    });
    provider_ = std::move(provider);
    fileName_ = settings.dataSource;

    if (userId != settings.userId)
        ConnString::Set(pairs, QStringLiteral("User ID"), userId);
    if (settings.persistSecurityInfo) {
        if (password != settings.password)
            ConnString::Set(pairs, QStringLiteral("Password"), password);
    } else {
        ConnString::Remove(pairs, u"Password");
    }
    QString scrubbed = ConnString::Format(pairs);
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

QString TADOConnection::Notice() const {
    return provider_ && provider_->IsOpen() ? provider_->Notice() : QString();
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
