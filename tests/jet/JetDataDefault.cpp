// SPDX-License-Identifier: MIT
// A test program started by hand, from any folder, reads the fixtures the
// build's set-up wrote, as CTest's TOLVANE_JET_DATA would have it; the
// variable still wins where it is set.
#include <QByteArray>

namespace {

const bool jetDataDefaulted = [] {
    if (!qEnvironmentVariableIsSet("TOLVANE_JET_DATA"))
        qputenv("TOLVANE_JET_DATA", TOLVANE_JET_DATA_DEFAULT);
    return true;
}();

} // namespace
