// SPDX-License-Identifier: MIT
#include "Dispatch.h"

#include <QtGlobal>
#include <exception>

namespace {
TExceptionHandler* installed = nullptr;
} // namespace

void SetExceptionHandler(TExceptionHandler* handler) {
    installed = handler;
}

TExceptionHandler* ExceptionHandler() {
    return installed;
}

void ReportException(TObject* Sender) {
    if (installed) {
        installed->HandleException(Sender);
        return;
    }
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    } catch (...) {
        qWarning("unknown exception");
    }
}

void Dispatch(TObject* Sender, const std::function<void()>& handler) {
    if ((installed && installed->Terminated()) || !handler)
        return;
    try {
        handler();
    } catch (...) {
        ReportException(Sender);
    }
}
