// SPDX-License-Identifier: MIT
#pragma once

#include "ADOTable.h"
#include "Button.h"
#include "DBGrid.h"
#include "DataSource.h"
#include "Form.h"

class TForm1 : public TForm {
    Q_OBJECT
    // Published: the form reader fills these fields and binds these handlers
    // by name from the form resource TFORM1.
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TADOTable* ADOTable1 MEMBER ADOTable1)
    Q_PROPERTY(TDBGrid* DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)

  public:
    TButton* Button1 = nullptr;
    TADOTable* ADOTable1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    Q_INVOKABLE void Button1Click(TObject* Sender);
    Q_INVOKABLE void FormCreate(TObject* Sender);
    Q_INVOKABLE void FormClose(TObject* Sender, TCloseAction& Action);

    explicit TForm1(TComponent* Owner);
};

extern TForm1* Form1;
