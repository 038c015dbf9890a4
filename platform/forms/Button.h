// SPDX-License-Identifier: MIT
#pragma once

#include "Control.h"
#include "Events.h"

#include <QPushButton>

class TButton : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TNotifyEvent OnClick READ onClick WRITE setOnClick)

  public:
    explicit TButton(TComponent* Owner);

    QString Caption() const;
    void SetCaption(const QString& caption);

    // What a press does: runs OnClick through the application's handling.
    void Click();

    TNotifyEvent OnClick;

  private:
    TNotifyEvent onClick() const { return OnClick; }
    void setOnClick(const TNotifyEvent& handler) { OnClick = handler; }
    QPushButton* button() const { return static_cast<QPushButton*>(Widget()); }
};
