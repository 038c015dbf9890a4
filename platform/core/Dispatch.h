// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class TObject;

// What the application object does with an exception the layer cannot let
// out, and whether it still takes input. It installs itself while it exists;
// the layers below it reach it only through this.
class TExceptionHandler {
  public:
    // Reports the exception being handled: called from a catch block.
    virtual void HandleException(TObject* Sender) = 0;
    virtual bool Terminated() const = 0;

  protected:
    ~TExceptionHandler() = default;
};

// Null removes it; the application object passes itself.
void SetExceptionHandler(TExceptionHandler* handler);
TExceptionHandler* ExceptionHandler();

// The one way the layer reports an exception it cannot let out (a handler
// of its own, a destructor, a change that already happened): call it in a
// catch block. Through the application's HandleException, or on standard
// error when there is no application.
void ReportException(TObject* Sender);

// Runs an event handler on behalf of Sender. Exceptions are reported
// through ReportException; once the application is terminating, late
// input is dropped so that no handler runs against a torn-down form.
void Dispatch(TObject* Sender, const std::function<void()>& handler);
