// SPDX-License-Identifier: MIT
#include "Provider.h"

#include "JetProvider.h"
#include "PostgresProvider.h"
#include "SqliteProvider.h"

namespace Data {
namespace {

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
    {PostgresProvider::ProviderName,
     []() -> std::unique_ptr<Provider> { return std::make_unique<PostgresProvider>(); },
     PostgresProvider::Missing, nullptr},
    {JetProvider::ProviderName,
     []() -> std::unique_ptr<Provider> { return std::make_unique<JetProvider>(); },
     JetProvider::Missing, nullptr},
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
