// SPDX-License-Identifier: MIT
#pragma once

#include "ConnectionString.h"
#include "Provider.h"

#include <QByteArrayView>
#include <cstdint>
#include <memory>

namespace jet {
class MdbFile;
class MdbWriter;
} // namespace jet

namespace Data {

// Access database files (Jet 3, Jet 4, ACE) read through Debian's libmdb;
// values of existing rows are changed in place by our own writer
// (jet::MdbWriter), where it can do so safely: columns no index covers, in
// files of the formats it was proved on. Everything else is refused up front
// with the reason: rows added or deleted (every index would need entries),
// indexed columns, encrypted files, a file the original engine has open,
// a write-protected one. Tables page by position in their stored order; a
// worker counts the rows on a file handle of its own, since libmdb's
// handles are not shared across threads.
class JetProvider : public Provider {
  public:
    static constexpr const char* ProviderName = ConnString::Jet;

    JetProvider();
    ~JetProvider() override;

    QString Name() const override { return QString::fromLatin1(ProviderName); }
    void Open(const ConnectionSettings& settings) override;
    void Close() noexcept override;
    bool IsOpen() const override;
    QString ReadOnlyReason() const override;
    QString Notice() const override { return notice_; }
    std::unique_ptr<TableAccess> OpenTable(const QString& name) override;

    // The file open, or empty.
    const QString& File() const { return file_; }
    // Pages read on this connection's own handle (the worker's count reads
    // on one of its own), for tests and the benchmark.
    std::uint64_t PageReads() const;

    // A database password, or pages encrypted in a layout this reader
    // decrypts.
    bool AsksPassword(QByteArrayView firstPage) const override;

  private:
    QString file_;
    std::shared_ptr<jet::MdbFile> db_;
    std::shared_ptr<jet::MdbWriter> writer_; // null while the file is read-only
    QString readOnly_;                       // why it is, a sentence
    QString notice_;
};

} // namespace Data
