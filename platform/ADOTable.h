#pragma once

#include "ADOConnection.h"
#include "DataSet.h"
#include "Strings.h"

#include <QPointer>

// One table of a database, opened through a connection, with optimistic
// locking: an update or delete finds its row by key plus the original
// values of what it changes, and fails without overwriting anything when
// another writer got there first.
//
// The row is found by the declared primary key; without one, by the rowid;
// where neither can be reached (a view, or a table whose rowid names are
// all taken by columns), by all its original values, and a change that
// would touch more than one row is rolled back.
//
// Records are read a page at a time in the order of the rowid, or of the
// primary key for WITHOUT ROWID tables, each page found by the key it
// follows; sources with neither are paged by position in the order of all
// their columns, which suits small results only. Views and virtual tables
// open read-only.
class TADOTable : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(WideString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(TADOConnection* Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)

  public:
    explicit TADOTable(TComponent* Owner);
    ~TADOTable() override;
    bool CanModify() const override;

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
    void InternalDelete(const TRecord& record) override;
    void InternalStartCount() override;
    void InternalCancelCount() override;
    bool InternalReread(TRecord& record) override;

  private:
    friend class TADOConnection;
    struct Access;
    // The connection given, else the table's own one, else null.
    TADOConnection* openingConnection();
    // For the connection: its post on the way out failed, or it is gone.
    void forceClose() { CloseDiscarding(); }
    void connectionGone() { connection_ = nullptr; }
    Access& access() const;

    WideString tableName_;
    QPointer<TADOConnection> connection_;
    QString connectionString_;
    std::unique_ptr<TADOConnection> ownConnection_;
    std::unique_ptr<Access> access_;
};
