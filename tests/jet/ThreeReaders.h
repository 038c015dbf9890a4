// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// One Access file read by three independent readers: ours (MdbFile), Debian's
// mdb-export and the npm package mdb-reader (tests/jet/mdb-reader, installed
// by scripts/setup), every table, system tables included, cell by cell.
namespace threereaders {

struct Comparison {
    QStringList differences; // "table T: ..." for every cell where they disagree
    QStringList unseen;      // tables or columns a reader cannot show, and why
    int tables = 0, cells = 0;
};

// Why the npm reader cannot run here (no node, the package not installed);
// empty when it can.
QString thirdReaderProblem();

// Compares the three on `path`, opened with `password` where it has one.
// mdb-export is left out of files it cannot read (an encrypted one) and
// said so in `unseen`.
Comparison compare(const QString& path, const QString& password = {});

} // namespace threereaders
