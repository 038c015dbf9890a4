// SPDX-License-Identifier: MIT
#include "Control.h"

#include <algorithm>

TControl::TControl(TComponent* Owner, QWidget* widget)
    : TComponent(Owner), widget_(widget), font_(new TFont(this)) {
    connect(font_, &TFont::Changed, this, [this] { applyFont(); });
}

TControl::~TControl() {
    for (TControl* child : controls_)
        child->parent_ = nullptr;
    if (parent_)
        parent_->controls_.removeOne(this);
    // Deleted where it stands: moving a dying widget to another parent would
    // send it events the subclass's half-destroyed state cannot take.
    delete widget_.data();
}

void TControl::SetParent(TControl* parent) {
    if (parent == parent_)
        return;
    if (parent_)
        parent_->controls_.removeOne(this);
    parent_ = parent;
    if (parent_)
        parent_->controls_.append(this);
    if (widget_) {
        const QRect r = widget_->geometry();
        widget_->setParent(parent_ ? parent_->Widget() : nullptr);
        widget_->setGeometry(r);
        widget_->setVisible(visible_ && parent_);
    }
}

QList<TControl*> TControl::Controls() const {
    return controls_;
}

QRect TControl::bounds() const {
    return widget_ ? widget_->geometry() : QRect();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    if (widget_)
        widget_->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

void TControl::SetVisible(bool value) {
    visible_ = value;
    if (widget_ && (parent_ || !value))
        widget_->setVisible(value);
}

bool TControl::Enabled() const {
    return widget_ && widget_->isEnabled();
}

void TControl::SetEnabled(bool value) {
    if (widget_)
        widget_->setEnabled(value);
}

void TControl::SetTabStop(bool value) {
    tabStop_ = value;
    if (widget_)
        widget_->setFocusPolicy(value ? Qt::StrongFocus : Qt::NoFocus);
}

void TControl::applyFont() {
    if (!widget_)
        return;
    widget_->setFont(font_->ToQFont());
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::WindowText, font_->ToQColor());
    palette.setColor(QPalette::ButtonText, font_->ToQColor());
    palette.setColor(QPalette::Text, font_->ToQColor());
    widget_->setPalette(palette);
}

void TControl::Loaded() {
    QList<TControl*> chain;
    for (TControl* child : controls_)
        if (child->Widget() && child->TabStop())
            chain.append(child);
    std::stable_sort(chain.begin(), chain.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
}
