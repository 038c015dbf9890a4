// SPDX-License-Identifier: MIT
#pragma once

#include "Component.h"
#include "Font.h"

#include <QPointer>
#include <QWidget>

// A visual component. It owns one Qt widget; its Parent is the control whose
// client area it sits in, which need not be its Owner. Left, Top, Width and
// Height are in the parent's client area; in a right-to-left parent Left
// counts from its right edge to the control's, so a form's stored positions
// are mirrored within it.
class TControl : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)
    Q_PROPERTY(TFont* Font READ Font)

  public:
    TControl(TComponent* Owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }
    TControl* Parent() const { return parent_; }
    void SetParent(TControl* parent);

    int Left() const { return bounds().x(); }
    int Top() const { return bounds().y(); }
    int Width() const { return bounds().width(); }
    int Height() const { return bounds().height(); }
    void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
    void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
    void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
    void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }
    virtual void SetBounds(int left, int top, int width, int height);

    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool Enabled() const;
    void SetEnabled(bool value);
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int value) { tabOrder_ = value; }
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);
    TFont* Font() const { return font_; }

    // Controls whose Parent is this one, in creation order.
    QList<TControl*> Controls() const;

    // Chains the children's keyboard focus in TabOrder.
    void Loaded() override;

  protected:
    virtual QRect bounds() const;
    virtual void applyFont();
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The widget's x for a Left (and back, the same sum) under the parent.
    int mirroredX(int x, int width) const;
    void placeChildren();

    QPointer<QWidget> widget_;
    TControl* parent_ = nullptr;
    QList<TControl*> controls_;
    TFont* font_;
    bool visible_ = true;
    int tabOrder_ = -1;
    bool tabStop_ = true;
    // The width and direction the children's widget positions were placed
    // for: Qt sends a hidden widget's resize only when it is shown.
    int placedWidth_ = 0;
    bool placedRightToLeft_ = false;
};
