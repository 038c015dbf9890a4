// SPDX-License-Identifier: MIT
#pragma once

// A form wired like the product's main window: a grid, a table and a data
// source from a form resource, and a connection the form creates when it is
// created and deletes when it closes.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "DBGrid.h"
#include "DataSource.h"
#include "Form.h"

class TGridForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TDBGrid* DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TADOTable* ADOTable1 MEMBER ADOTable1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)

  public:
    TDBGrid* DBGrid1 = nullptr;
    TADOTable* ADOTable1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TADOConnection* DBConnection = nullptr;

    Q_INVOKABLE void FormCreate(TObject* Sender);
    Q_INVOKABLE void FormClose(TObject* Sender, TCloseAction& Action);

    explicit TGridForm(TComponent* Owner) : TForm(Owner) {}

    // Opens table `table` of the file `path` through DBConnection, with the
    // provider named (SQLite, or Jet for an Access file), waiting for a
    // locked file up to `busyTimeoutMs`.
    void OpenTable(const QString& path, const QString& table,
                   const QString& provider = QStringLiteral("SQLite"), int busyTimeoutMs = 200);
    // The same through a connection string of the caller's (a server's).
    void OpenTableThrough(const QString& connectionString, const QString& table);
};
