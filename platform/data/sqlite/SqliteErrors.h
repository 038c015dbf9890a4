// SPDX-License-Identifier: MIT
#pragma once

#include "Exception.h"

#include <QString>

namespace Data {

// The kind of failure an SQLite result code (primary or extended) stands for.
EDatabaseError::Kind SqliteErrorKind(int code);
// The driver text that marks the error of a statement whose wait for a lock
// the user cancelled.
QString SqliteCancelledWait();

} // namespace Data
