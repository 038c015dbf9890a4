// SPDX-License-Identifier: MIT
#pragma once

#include "Badge.h"
#include "Component.h"

#include <QSqlDatabase>
#include <memory>

class TDataSet;
class TADOTable;
namespace DataAccess {
class Runtime;
}
namespace Data {
class Provider;
class TableAccess;
} // namespace Data

enum TCursorLocation { clUseServer, clUseClient };

// A connection to a database through the provider its Provider key names
// (see Data::CreateProvider), described by ConnectionString:
//
//   Provider=SQLite;Data Source=/path/to/file.db;Mode=ReadWrite
//
// in the notation platform/core/ConnectionString.h describes (Key=Value
// pairs separated by ";", keys case-insensitive, a value holding ";" in
// double quotes); messages name keys and positions, never a value.
//
// Keys: Provider (SQLite, the default; PostgreSQL for a server, whose own
// keys the README lists; or Jet for an Access file, which opens read-only
// whatever the Mode), Data Source (the database file, or the server), Mode
// (Read or ReadWrite, the default), User ID, Password (for an Access file,
// its database password or that of its encrypted pages), Persist Security
// Info (True or False, the default), Busy Timeout (how many milliseconds a
// statement waits for a database another connection has locked before it
// fails; 5000 by default). Unknown keys raise on Open.
//
// Every connection enforces the foreign keys the schema declares. A file
// without any write permission bit opens as with Mode=Read, whoever runs
// the application.
//
// SQLite itself checks no user name or password; the pair travels with the
// connection all the same. Once connected, the password is dropped from
// ConnectionString unless Persist Security Info is True.
//
// Constructing one raises an Exception when the data-access runtime is not
// ready (Application->Initialize was not run) or the SQLite driver is missing.
// Keys other than these are the provider's own; those it does not know raise.
class TADOConnection : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)
    Q_PROPERTY(bool LoginPrompt READ LoginPrompt WRITE SetLoginPrompt)
    Q_PROPERTY(bool KeepConnection READ KeepConnection WRITE SetKeepConnection)
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)

  public:
    explicit TADOConnection(TComponent* Owner);
    // Closes the connection and empties the Connection of every attached
    // dataset; an open one is closed first, posting an edit it still holds
    // (a failure to post is reported through the application).
    ~TADOConnection() override;

    QString ConnectionString() const;
    // Raises while connected.
    void SetConnectionString(const QString& value);
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value) { keepConnection_ = value; }
    TCursorLocation CursorLocation() const { return cursorLocation_; }
    void SetCursorLocation(TCursorLocation value) { cursorLocation_ = value; }

    bool Connected() const;
    void SetConnected(bool value);
    // With LoginPrompt on, shows the modal "Database Login" dialog first;
    // Cancel makes the opening fail with an exception. Failures raise
    // EDatabaseError with the driver's reason and never a password.
    void Open();
    void Close();

    // The datasets whose Connection is this one.
    QList<TDataSet*> DataSets() const { return dataSets_; }
    int DataSetCount() const { return int(dataSets_.size()); }

    // For datasets: the open database of an SQL provider. Raises when not
    // connected.
    QSqlDatabase Database() const;
    // The database file of the last successful open, as Data Source gave
    // it; empty before the first.
    QString FileName() const { return fileName_; }
    // What the provider did on opening that the user should hear of (an
    // Access file's unfinished change rolled back); empty when nothing.
    QString Notice() const;

    // For tables of this connection.
    void AttachDataSet(Badge<TADOTable>, TDataSet* dataSet);
    void DetachDataSet(Badge<TADOTable>, TDataSet* dataSet);
    // Reads the table's schema through the provider. Raises when not connected.
    std::unique_ptr<Data::TableAccess> OpenTable(Badge<TADOTable>, const QString& name);
    // A dataset closed: without KeepConnection, the database closes with the
    // last of them.
    void DataSetClosed(Badge<TADOTable>, TDataSet* dataSet);

    // At shutdown, for a connection nobody deleted: as its deletion would.
    void Release(Badge<DataAccess::Runtime>) { release(); }

  private:
    // Closes every attached dataset (posting, and reporting a post that
    // fails), empties their Connection and closes the database.
    void release();
    void closeDatabase();

    QString connectionString_;
    std::unique_ptr<Data::Provider> provider_;
    QString fileName_;
    bool closing_ = false;
    bool loginPrompt_ = true;
    bool keepConnection_ = true;
    TCursorLocation cursorLocation_ = clUseClient;
    QList<TDataSet*> dataSets_;
};
