// SPDX-License-Identifier: MIT
#pragma once

#include "Wait.h"

#include <QDialog>
#include <QPointer>

// What the user sees of a long wait (see Wait::Presenter): the wait cursor
// from CursorAfterMs on, then a small application-modal box saying what is
// waited for, whose Cancel button (or Escape, or closing it) ends the wait.
// The forms layer registers it at start-up.
class TWaitBox : public QDialog {
    Q_OBJECT
  public:
    TWaitBox(const QString& what, std::function<void()> cancel, QWidget* parent = nullptr);
};

class TWaitPresenter : public Wait::Presenter {
  public:
    ~TWaitPresenter() override;
    void Begin(const QString& what) override;
    void OfferCancel(const QString& what, std::function<void()> cancel) override;
    void Finish() override;

  private:
    bool cursor_ = false;
    QPointer<TWaitBox> box_;
};
