// SPDX-License-Identifier: MIT
#include "GridForm.h"

void TGridForm::FormCreate(TObject*) {
    DBConnection = new TADOConnection(this);
}

void TGridForm::FormClose(TObject*, TCloseAction&) {
    delete DBConnection;
    DBConnection = nullptr;
}

void TGridForm::OpenTable(const QString& path, const QString& table, const QString& provider,
                          int busyTimeoutMs) {
    OpenTableThrough(QStringLiteral("Provider=%1;Data Source=\"%2\";Busy Timeout=%3")
                         .arg(provider, QString(path).replace(u'"', QStringLiteral("\"\"")))
                         .arg(busyTimeoutMs),
                     table);
}

void TGridForm::OpenTableThrough(const QString& connectionString, const QString& table) {
    DBConnection->SetLoginPrompt(false);
    DBConnection->SetConnectionString(connectionString);
    ADOTable1->SetTableName(table);
    ADOTable1->SetConnection(DBConnection);
    ADOTable1->SetActive(true);
}
