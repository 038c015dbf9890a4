// SPDX-License-Identifier: MIT
#pragma once

#include "Component.h"
#include "Dispatch.h"
#include "Exception.h"
#include "InitProc.h"

#include <QIcon>
#include <functional>

class TForm;

// A class reference, so that CreateForm reads as "create a form of this class".
template <class T> struct TClassRef {};
template <class T> inline constexpr TClassRef<T> classid{};

// The one application object. It exists before the system's entry runs
// (the process entry creates it) and is destroyed after the entry returns,
// together with the forms it owns. While it exists, the layer's exceptions
// are reported and its handlers dispatched through it (see Dispatch.h).
class TApplication : public TComponent, private TExceptionHandler {
    Q_OBJECT
  public:
    TApplication();
    ~TApplication() override;

    // Initialize runs the start-up procedures (see InitProc.h); the
    // application's destruction runs the shutdown steps of those that ran.
    using InitProc = TInitProc;
    static void RegisterInitProc(InitProc proc) { ::RegisterInitProc(std::move(proc)); }

    void Initialize();

    // Constructs a form owned by the application, built from its form
    // resource, and stores it in *Reference. The first form created becomes
    // the main form. An exception building the form leaves CreateForm with
    // nothing stored and nothing left behind.
    template <class T> void CreateForm(TClassRef<T>, T** Reference);

    // Shows the main form and runs the message loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const override { return terminated_; }

    // The error box: the message, an error icon and OK, captioned with Title.
    void ShowException(const Exception* E);
    // Reports the exception being handled: must be called from a catch block.
    // EAbort is silent; everything else is shown.
    void HandleException(TObject* Sender) override;

    // As the layer's Dispatch (see Dispatch.h).
    void Dispatch(TObject* Sender, const std::function<void()>& handler) {
        ::Dispatch(Sender, handler);
    }

    QString Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }
    TForm* MainForm() const { return mainForm_; }
    QIcon Icon() const { return icon_; }

    // The executable's file name without folder and without everything from
    // its first ".", first letter as it is and the rest lower case.
    static QString DefaultTitle(const QString& executablePath);
    // A non-empty message whose last character sorts above "." gets one.
    static QString WithFinalPeriod(const QString& message);

  private:
    void AddForm(TForm* form);

    QString title_;
    QIcon icon_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    QList<std::function<void()>> shutdownSteps_;
};

extern TApplication* Application;

// Forms finish building after their most-derived constructor has run; see
// TForm::AfterConstruction.
void FinishFormConstruction(TForm* form);

template <class T> void TApplication::CreateForm(TClassRef<T>, T** Reference) {
    T* form = new T(this);
    try {
        FinishFormConstruction(form);
    } catch (...) {
        delete form;
        throw;
    }
    *Reference = form;
    AddForm(form);
}
