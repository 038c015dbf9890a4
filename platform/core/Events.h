// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>
#include <functional>

class TObject;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// Event properties hold a handler bound to an object, as the form reader
// binds them to the form's published methods.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

Q_DECLARE_METATYPE(TNotifyEvent)
Q_DECLARE_METATYPE(TCloseEvent)
