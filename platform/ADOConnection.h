#pragma once

#include "Component.h"

#include <QSqlDatabase>

class TDataSet;
class TADOTable;
namespace DataAccess {
void Shutdown();
}

enum TCursorLocation { clUseServer, clUseClient };

// A connection to a database, described by ConnectionString:
//
//   Provider=SQLite;Data Source=/path/to/file.db;Mode=ReadWrite
//
// Pairs are Key=Value separated by ";"; keys are case-insensitive; a value
// holding ";" or starting with a quote is written in double quotes, with ""
// for a quote inside. Keys: Provider (SQLite, the default), Data Source (the
// database file), Mode (Read or ReadWrite, the default), User ID, Password,
// Persist Security Info (True or False, the default), Busy Timeout (how many
// milliseconds a statement waits for a database another connection has
// locked before it fails; 5000 by default). Unknown keys raise on Open.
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

    // For datasets: the open database. Raises when not connected.
    QSqlDatabase Database() const;
    // The database file of the last successful open, as Data Source gave
    // it; empty before the first.
    QString FileName() const { return fileName_; }

  private:
    friend class TADOTable;
    friend void DataAccess::Shutdown();
    void AttachDataSet(TDataSet* dataSet);
    void DetachDataSet(TDataSet* dataSet);
    // Closes every attached dataset (posting, and reporting a post that
    // fails), empties their Connection and closes the database.
    void release();
    void closeDatabase();
    // For datasets of this connection.
    bool readOnly() const { return readOnly_; }
    QString fileName() const { return fileName_; }
    int busyTimeout() const { return busyTimeout_; }

    QString connectionString_;
    bool readOnly_ = false;
    QString fileName_;
    int busyTimeout_ = 5000;
    bool closing_ = false;
    bool loginPrompt_ = true;
    bool keepConnection_ = true;
    TCursorLocation cursorLocation_ = clUseClient;
    QList<TDataSet*> dataSets_;
    QString databaseName_; // the Qt connection's unique name
};
