#include "GridForm.h"

void TGridForm::FormCreate(TObject*) {
    DBConnection = new TADOConnection(this);
}

void TGridForm::FormClose(TObject*, TCloseAction&) {
    delete DBConnection;
    DBConnection = nullptr;
}

void TGridForm::OpenTable(const QString& path, const QString& table) {
    DBConnection->SetLoginPrompt(false);
    DBConnection->SetConnectionString(
        QStringLiteral("Provider=SQLite;Data Source=\"%1\";Busy Timeout=200")
            .arg(QString(path).replace(u'"', QStringLiteral("\"\""))));
    ADOTable1->SetTableName(table);
    ADOTable1->SetConnection(DBConnection);
    ADOTable1->SetActive(true);
}
