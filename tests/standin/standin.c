/* SPDX-License-Identifier: MIT */
/* A library under the connector's file name that lacks ADOConnect. */
int tolvane_standin_version(void) {
    return 1;
}
