// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

namespace Postgres {

// Overwrites with zeros every copy of `secret` libpq can hold in the
// process's malloc memory (the heap and the anonymous private mappings that
// hold malloc's other arenas and large blocks): a block malloc made for the
// bytes and their terminating zero, or a password message. The same bytes
// anywhere else (a short password's letters inside other data) are left.
// The heap, where the main thread's blocks are, is read first; the other
// mappings only when it held none.
//
// libpq 15 keeps the password a SCRAM exchange was given in that exchange's
// state until the connection closes, and then frees it without clearing it;
// a cleartext password stays in its output buffer until a longer message
// overwrites it. It has no call that reaches either, so they are found by
// their bytes; neither is used again once the connect is done. The SCRAM
// copy is the password's SASLprep form: the same bytes unless the password
// holds characters that form normalises or maps (a ligature, a full-width
// letter, a soft hyphen), whose copy this does not find.
//
// Raises EDatabaseError when the process's memory cannot be read.
void ScrubCopies(QByteArrayView secret);

} // namespace Postgres
