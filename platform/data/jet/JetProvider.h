// SPDX-License-Identifier: MIT
#pragma once

#include "ConnectionString.h"
#include "Provider.h"

#include <QByteArrayView>
#include <cstdint>
#include <memory>

namespace jet {
class MdbFile;
}

namespace Data {

// Access database files (Jet 3, Jet 4, ACE) read through Debian's libmdb,
// never written: no reader on this system checks a written file's indexes
// the way the original engine does, so a user's file is not put at risk.
// Tables page by position in their stored order; a worker counts the rows
// on a file handle of its own, since libmdb's handles are not shared across
// threads.
class JetProvider : public Provider {
  public:
    static constexpr const char* ProviderName = ConnString::Jet;
    static QString Missing() { return {}; } // libmdb is linked in

    JetProvider();
    ~JetProvider() override;

    QString Name() const override { return QString::fromLatin1(ProviderName); }
    void Open(const ConnectionSettings& settings) override;
    void Close() noexcept override;
    bool IsOpen() const override;
    QString ReadOnlyReason() const override;
    std::unique_ptr<TableAccess> OpenTable(const QString& name) override;

    // The file open, or empty.
    const QString& File() const { return file_; }
    // Pages read on this connection's own handle (the worker's count reads
    // on one of its own), for tests and the benchmark.
    std::uint64_t PageReads() const;

    // Whether an Access file whose first page is `firstPage` opens only with
    // its password (a database password, or pages encrypted in a layout this
    // reader decrypts), so that the login prompt asks for it.
    static bool AsksPassword(QByteArrayView firstPage);

  private:
    QString file_;
    std::shared_ptr<jet::MdbFile> db_;
};

} // namespace Data
