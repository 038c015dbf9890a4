// SPDX-License-Identifier: MIT
#pragma once

#include "Exception.h"

namespace Data {

// The kind of failure an SQLite result code (primary or extended) stands for.
EDatabaseError::Kind SqliteErrorKind(int code);

} // namespace Data
