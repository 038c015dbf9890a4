// SPDX-License-Identifier: MIT
#pragma once

#include "Provider.h"

#include <QLibrary>
#include <QString>
#include <memory>
#include <mutex>

namespace Data {

// What a provider's library exports, by C linkage under the name its
// ProviderModule gives: a new provider, owned by the caller.
using NewProvider = Provider* (*)();

// A provider built as a library of its own beside libplatform, loaded the
// first time a connection names it: its engine's libraries (libpq, libmdb,
// OpenSSL and what they pull in) then cost nothing to a program that never
// uses it. Loaded once and never unloaded, since the providers it made may
// live until the process ends.
class ProviderModule {
  public:
    // `title` names the provider in messages; `file` is the library's file
    // name, in libplatform's own folder; `entry` its exported NewProvider.
    ProviderModule(const char* title, const char* file, const char* entry)
        : title_(title), file_(file), entry_(entry) {}
    ProviderModule(const ProviderModule&) = delete;
    ProviderModule& operator=(const ProviderModule&) = delete;

    // Why the provider cannot be used (its library is not installed, or it
    // does not load), or empty. Loads the library on the first call.
    QString Missing();
    // A new provider; raises EDatabaseError with Missing() when there is one.
    std::unique_ptr<Provider> Create();

  private:
    void load();

    const char* title_;
    const char* file_;
    const char* entry_;
    std::once_flag loaded_;
    QLibrary library_;
    NewProvider create_ = nullptr;
    QString missing_;
};

} // namespace Data
