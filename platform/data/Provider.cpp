// SPDX-License-Identifier: MIT
#include "Provider.h"

#include "ProviderModule.h"
#include "SqliteProvider.h"

namespace Data {
namespace {

// The providers in libraries of their own (see ProviderModule), named by
// the build.
ProviderModule& postgres() {
    static ProviderModule module("PostgreSQL", TOLVANE_POSTGRES_MODULE,
                                 "tolvane_new_postgres_provider");
    return module;
}

ProviderModule& jet() {
    static ProviderModule module("Jet", TOLVANE_JET_MODULE, "tolvane_new_jet_provider");
    return module;
}

struct Entry {
    const char* name;
    std::unique_ptr<Provider> (*create)();
    QString (*missing)();
    void (*prepare)();
};

// Every provider there is, in the order of ConnString::ProviderNames, whose
// first is the default.
constexpr Entry kProviders[] = {
    {SqliteProvider::ProviderName,
     []() -> std::unique_ptr<Provider> { return std::make_unique<SqliteProvider>(); },
     SqliteProvider::Missing, SqliteProvider::Prepare},
    {ConnString::PostgreSQL, [] { return postgres().Create(); },
     [] { return postgres().Missing(); }, nullptr},
    {ConnString::Jet, [] { return jet().Create(); }, [] { return jet().Missing(); }, nullptr},
};

constexpr bool sameNames() {
    if (std::size(kProviders) != std::size(ConnString::ProviderNames))
        return false;
    for (size_t i = 0; i < std::size(kProviders); ++i)
        if (kProviders[i].name != ConnString::ProviderNames[i])
            return false;
    return true;
}
static_assert(sameNames(), "a provider missing from the list of names, or out of its order");

const Entry* find(const QString& name) {
    if (name.trimmed().isEmpty())
        return &kProviders[0];
    for (const Entry& entry : kProviders)
        if (name.trimmed().compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

} // namespace

std::unique_ptr<Provider> CreateProvider(const QString& name) {
    const Entry* entry = find(name);
    return entry ? entry->create() : nullptr;
}

QString ProviderMissing(const QString& name) {
    const Entry* entry = find(name);
    return entry ? entry->missing() : QStringLiteral("There is no provider \"%1\"").arg(name);
}

void PrepareProvider(const QString& name) {
    if (const Entry* entry = find(name); entry && entry->prepare)
        entry->prepare();
}

QStringList ProviderNames() {
    QStringList names;
    for (const Entry& entry : kProviders)
        names.append(QString::fromLatin1(entry.name));
    return names;
}

} // namespace Data
