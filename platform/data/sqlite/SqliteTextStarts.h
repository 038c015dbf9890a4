// SPDX-License-Identifier: MIT
#pragma once

#include "SqlProvider.h"

#include <QSqlDatabase>
#include <QString>
#include <memory>

namespace Data {

// Reads the start of texts apart where the page statement can leave them
// out: the rows are found by their rowid, the columns are stored ones
// (a generated column has no value to open), and the file keeps its
// texts in UTF-8 (`utf8`), as blob I/O hands them over; null otherwise.
// `database` and `table` as the schema spells them.
std::unique_ptr<TextStarts> SqliteTextStartsFor(const QSqlDatabase& db, const TableSchema& schema,
                                                const QString& database, const QString& table,
                                                bool utf8);

} // namespace Data
