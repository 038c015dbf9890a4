// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include "ADOConnect.h"
#include "ADOConnection.h"
#include "Dialogs.h"

TForm1* Form1;

namespace {
TADOConnection* DBConnection = nullptr;
}

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {}

void TForm1::Button1Click(TObject*) {
    if (ADOConnect(1, AnsiString("D:\\testdb.mdb").c_str(), DBConnection) != 0) {
        ShowMessage("Connect Failure");
        return;
    }
    ADOTable1->SetTableName(L"test1");
    ADOTable1->SetConnection(DBConnection);
    ADOTable1->SetActive(true);
}

void TForm1::FormCreate(TObject*) {
    DBConnection = new TADOConnection(this);
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    if (DBConnection) {
        delete DBConnection;
        // Late input may still arrive before the loop ends; leave nothing dangling.
        DBConnection = nullptr;
    }
}
