// SPDX-License-Identifier: MIT
#pragma once

#include "ConnectionString.h"
#include "DrivePath.h"

#include <QString>

class TADOConnection;

namespace tolvane {

// A database server a line of the configuration file maps: the connection
// gets `connectionString` (taken apart in `pairs`; `mappedBy` names the line
// for a message) and asks who connects unless it holds a password. A
// connection already open on the same database stays as it is.
void PrepareServer(const QString& connectionString, const ConnString::Pairs& pairs,
                   const QString& mappedBy, TADOConnection* connection, Finding& found);

} // namespace tolvane
