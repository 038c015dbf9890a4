// SPDX-License-Identifier: MIT
#pragma once

#include "ADOConnection.h"
#include "DataSet.h"
#include "Provider.h"
#include "Strings.h"

#include <QPointer>

// One table of a database, opened through a connection, with optimistic
// locking: an update or delete finds its row by key plus the original
// values of what it changes, and fails without overwriting anything when
// another writer got there first.
//
// The connection's provider reads the table's schema and does the reading
// and writing: which key pages the records and finds a row again, and
// whether the table can be written, are the provider's (see its files).
// Records are read a page at a time, each page found by the key it follows.
class TADOTable : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(WideString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(TADOConnection* Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)

  public:
    explicit TADOTable(TComponent* Owner);
    ~TADOTable() override;
    bool CanModify() const override;
    QString Refusal(TChange change) const override;
    void DescribeFields() const override;
    bool FieldsDescribed() const override;
    void ConnectionGone(Badge<TADOConnection> badge) override;

    WideString TableName() const { return tableName_; }
    // Setting the value it holds does nothing; otherwise raises while open.
    void SetTableName(const WideString& name);
    TADOConnection* Connection() const { return connection_; }
    // Setting the connection it has does nothing; otherwise closes first and
    // keeps both connections' lists of datasets right.
    void SetConnection(TADOConnection* connection);
    // A connection of the table's own, used when Connection is empty.
    QString ConnectionString() const { return connectionString_; }
    void SetConnectionString(const QString& value);

  protected:
    void InternalOpen() override;
    void InternalClose() override;
    QList<TRecord> InternalFetch(TFetch how, const TRecord* anchor, qint64 offset,
                                 int limit) override;
    void InternalPost(TRecord& record, const TRecord* original, const QList<int>& changed) override;
    bool InternalDelete(const TRecord& record) override;
    void InternalStartCount() override;
    void InternalCancelCount() override;
    bool InternalColumnsChanged() override;
    bool InternalReread(TRecord& record) override;
    std::optional<std::pair<qint64, qint64>> InternalKeyRange() override;
    qint64 InternalCountBetween(const QVariantList& after, const QVariantList& before) override;

  private:
    // The fields' rules for writing, as the schema has them.
    void setFieldRules() const;
    // The connection given, else the table's own one, else null.
    TADOConnection* openingConnection();
    Data::TableAccess& access() const;

    WideString tableName_;
    QPointer<TADOConnection> connection_;
    QString connectionString_;
    std::unique_ptr<TADOConnection> ownConnection_;
    std::unique_ptr<Data::TableAccess> access_;
    Data::CancelFlag countCancel_;
};
