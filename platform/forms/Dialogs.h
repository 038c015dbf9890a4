// SPDX-License-Identifier: MIT
#pragma once

#include "Strings.h"

class QMessageBox;

// The modal message box: the text, no icon, one "OK" button, captioned with
// the application's title. Returns when the user dismisses it.
void ShowMessage(const AnsiString& Msg);

// A modal question with "OK" and "Cancel", captioned with the application's
// title. True when the user chose OK.
bool ConfirmMessage(const QString& text);

// Widens a message box to at least its caption, with room for the title
// bar's buttons: every message box of the platform gets this.
void FitCaption(QMessageBox& box);
