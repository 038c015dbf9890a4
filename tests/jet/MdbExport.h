// SPDX-License-Identifier: MIT
#pragma once

#include "MdbFile.h"

#include <QList>
#include <QString>
#include <QStringList>

// mdb-export (Debian's mdbtools) as a second reader of Access files: its rows
// of a table, and the comparison with ours that allows for what it cannot
// show. Shared by the reader's tests and the comparison of three readers.
namespace mdbexport {

// A value as a message shows it.
QString describe(const jet::Value& v);
// mdb-export's rows of `table`: tab-separated, C escapes (-e), quoted text doubled.
QList<QStringList> exportRows(const QString& file, const QString& table);
// Empty when mdb-export's text `theirs` shows our value `ours` of column `col`.
QString crossCheck(const jet::ColumnInfo& col, const jet::Value& ours, const QString& theirs);
// Our rows of `table` against mdb-export's as multisets; empty when they agree.
QString sameRows(jet::MdbTable& table, const QList<QStringList>& theirs);
// mdb-tables' list, system tables included; empty when it cannot read the file.
QStringList exportTables(const QString& file);

} // namespace mdbexport
