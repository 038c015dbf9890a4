/* SPDX-License-Identifier: MIT */
/* The declaration as a C caller sees it: the types the application passes. */
#include "ADOConnect.h"

int32_t (*const connector_entry)(int32_t, const char*, TADOConnection*) = ADOConnect;

typedef char connector_ok_is_zero[TOLVANE_OK == 0 ? 1 : -1];
