// SPDX-License-Identifier: MIT
#pragma once

#include "DrivePath.h"

#include <QByteArray>

namespace tolvane {

// The one line ADOConnect writes to standard error on failure:
//
//   ADOConnect: "<path as given>" -> "<file looked at>": <reason>
//
// "(null)" for a null path, "(no file)" when no file was looked at. The line
// stays one line of valid UTF-8 whatever it names: control characters show
// as \xNN, bytes of a path that is no UTF-8 as \xNN, and a quote inside a
// quoted name as \". Ends with a newline.
QByteArray ReportLine(const char* path, const Finding& found);

} // namespace tolvane
