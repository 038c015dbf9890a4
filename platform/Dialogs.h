#pragma once

#include "Strings.h"

// The modal message box: the text, no icon, one "OK" button, captioned with
// the application's title. Returns when the user dismisses it.
void ShowMessage(const AnsiString& Msg);

// A modal question with "OK" and "Cancel", captioned with the application's
// title. True when the user chose OK.
bool ConfirmMessage(const QString& text);
