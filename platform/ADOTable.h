#pragma once

#include "DataSet.h"
#include "Strings.h"

#include <QPointer>

class TADOConnection;

// One table of a database, opened through a connection, with optimistic
// locking: an update or delete finds its row by key plus the original
// values of what it changes, and fails without overwriting anything when
// another writer got there first.
class TADOTable : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(WideString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(TADOConnection* Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)

  public:
    explicit TADOTable(TComponent* Owner);
    ~TADOTable() override;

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

  private:
    WideString tableName_;
    QPointer<TADOConnection> connection_;
    QString connectionString_;
};
