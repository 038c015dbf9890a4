// SPDX-License-Identifier: MIT
#include "Button.h"

#include "Dispatch.h"

TButton::TButton(TComponent* Owner) : TControl(Owner, new QPushButton) {
    SetBounds(0, 0, 75, 25);
    connect(button(), &QPushButton::clicked, this, [this] { Click(); });
}

QString TButton::Caption() const {
    return button() ? button()->text() : QString();
}

void TButton::SetCaption(const QString& caption) {
    if (button())
        button()->setText(caption);
}

void TButton::Click() {
    if (OnClick)
        Dispatch(this, [this] { OnClick(this); });
}
