// SPDX-License-Identifier: MIT
#include "Control.h"

#include <QEvent>
#include <algorithm>

TControl::TControl(TComponent* Owner, QWidget* widget)
    : TComponent(Owner), widget_(widget), font_(new TFont(this)) {
    connect(font_, &TFont::Changed, this, [this] { applyFont(); });
    if (widget_) {
        placedWidth_ = widget_->width();
        placedRightToLeft_ = widget_->isRightToLeft();
        widget_->installEventFilter(this);
    }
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
    const QRect r = TControl::bounds();
    if (parent_)
        parent_->controls_.removeOne(this);
    parent_ = parent;
    if (parent_)
        parent_->controls_.append(this);
    if (widget_) {
        widget_->setParent(parent_ ? parent_->Widget() : nullptr);
        widget_->setGeometry(mirroredX(r.x(), r.width()), r.y(), r.width(), r.height());
        widget_->setVisible(visible_ && parent_);
    }
}

QList<TControl*> TControl::Controls() const {
    return controls_;
}

int TControl::mirroredX(int x, int width) const {
    if (!parent_ || !parent_->placedRightToLeft_ || !widget_ ||
        widget_->parentWidget() != parent_->Widget())
        return x;
    return parent_->placedWidth_ - x - width;
}

QRect TControl::bounds() const {
    if (!widget_)
        return QRect();
    QRect r = widget_->geometry();
    r.moveLeft(mirroredX(r.x(), r.width()));
    return r;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    if (!widget_)
        return;
    width = std::max(width, 0);
    widget_->setGeometry(mirroredX(left, width), top, width, std::max(height, 0));
}

// Qt places child widgets from the parent's left edge whatever the layout
// direction; here a right-to-left parent keeps each control's distance from
// its right edge as it grows, shrinks or changes direction.
void TControl::placeChildren() {
    const int width = widget_->width();
    const bool rightToLeft = widget_->isRightToLeft();
    if (width == placedWidth_ && rightToLeft == placedRightToLeft_)
        return;
    if (!rightToLeft && !placedRightToLeft_) {
        placedWidth_ = width;
        return;
    }
    QList<QRect> logical;
    for (TControl* child : controls_)
        logical.append(child->bounds());
    placedWidth_ = width;
    placedRightToLeft_ = rightToLeft;
    for (qsizetype i = 0; i < controls_.size(); ++i)
        if (QWidget* w = controls_[i]->widget_)
            w->move(controls_[i]->mirroredX(logical[i].x(), logical[i].width()), logical[i].y());
}

bool TControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange))
        placeChildren();
    return TComponent::eventFilter(watched, event);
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
