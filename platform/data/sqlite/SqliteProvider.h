#pragma once

#include "SqlProvider.h"

class QSqlDriver;

namespace Data {

// SQLite through Qt's QSQLITE driver: one file (or ":memory:") per
// connection. Everything that is SQLite's own lives here: its open options,
// its schema tables, its row identifier, its quoting rule, its error codes.
class SqliteProvider : public SqlProvider {
  public:
    static constexpr const char* ProviderName = "SQLite";
    // Why SQLite cannot be used here (Qt's driver is missing), or empty.
    static QString Missing();
    // Loads Qt's driver plugin.
    static void Prepare();

    QString Name() const override { return QString::fromLatin1(ProviderName); }
    void Open(const ConnectionSettings& settings) override;
    QString ReadOnlyReason() const override;
    std::unique_ptr<TableAccess> OpenTable(const QString& name) override;

    SqlDialect Dialect() const override;
    EDatabaseError::Kind KindOf(const QSqlError& error) const override;
    QString ReasonOf(const QSqlError& error) const override;
    ReaderFactory Reader() const override;

    // The dialect, quoting through `driver` where it quotes by SQLite's rule
    // (null: by that rule alone), for a file keeping its texts in `encoding`.
    static SqlDialect DialectFor(const QSqlDriver* driver,
                                 QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // The field type a declared column type gives (`strict`: in a STRICT table).
    static TFieldType FieldTypeOf(const QString& declared, bool strict);

  private:
    QString file_;
    QStringConverter::Encoding encoding_ = QStringConverter::Utf8;
    bool readOnly_ = false;
    bool protectedFile_ = false;
    int busyTimeout_ = 5000;
};

} // namespace Data
