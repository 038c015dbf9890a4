// SPDX-License-Identifier: MIT
#pragma once

// A small form for testing the application entry; the product's own form
// lives in forms/.
#include "Button.h"
#include "Form.h"

// What the test form did; the tests set the knobs and read the counts.
struct ShellProbe {
    bool throwOnCreate = false;
    bool failBuild = false;
    int creates = 0;
    int clicks = 0;
    int closes = 0;
};
extern ShellProbe Probe;

// A component whose construction fails on demand.
class TFragile : public TComponent {
    Q_OBJECT
  public:
    explicit TFragile(TComponent* Owner);
};

class TForm1 : public TForm {
    Q_OBJECT
    Q_PROPERTY(TButton* Button1 MEMBER Button1)

  public:
    TButton* Button1 = nullptr;
    Q_INVOKABLE void Button1Click(TObject* Sender);
    Q_INVOKABLE void FormCreate(TObject* Sender);
    Q_INVOKABLE void FormClose(TObject* Sender, TCloseAction& Action);

    explicit TForm1(TComponent* Owner);
};

extern TForm1* Form1;
