// SPDX-License-Identifier: MIT
#pragma once

#include "ConnectionString.h"
#include "ConnectorConfig.h"
#include "DrivePath.h"

#include <QByteArray>
#include <QString>

class TADOConnection;

namespace tolvane {

// A path the configuration does not map: the file its drive holds is found,
// checked and opened. A connection already open stays as it is.
void PrepareFile(const QByteArray& given, TADOConnection* connection, Finding& found);

// An SQLite file a line of the configuration file maps (`pairs` is its
// connection string taken apart; `mappedBy` names the line for a message):
// the same checks as a file found through a drive, then the mapped string.
void PrepareMappedFile(const Mapping& mapping, const ConnString::Pairs& pairs,
                       const QString& configFile, const QString& mappedBy,
                       TADOConnection* connection, Finding& found);

} // namespace tolvane
