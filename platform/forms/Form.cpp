// SPDX-License-Identifier: MIT
#include "Form.h"

#include "Application.h"
#include "DataSet.h"
#include "Dispatch.h"
#include "FormLoader.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>

class TFormWindow : public QWidget {
  public:
    explicit TFormWindow(TForm* form) : form_(form) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        // The form decides; the window stays up until the form says otherwise.
        event->ignore();
        form_->Close();
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The window manager adds its frame after mapping; refit the outer size then.
        QTimer::singleShot(0, form_, [form = form_] { form->applyOuterSize(); });
    }

  private:
    TForm* form_;
};

TForm::TForm(TComponent* Owner) : TControl(Owner, new TFormWindow(this)) {
    Widget()->setAttribute(Qt::WA_DeleteOnClose, false);
    Widget()->setAutoFillBackground(true);
    SetVisible(false);
    SetColor(color_);
    if (!Application->Icon().isNull())
        Widget()->setWindowIcon(Application->Icon());
}

TForm::~TForm() {
    // Components may still use the window (child widgets, focus); they go first.
    DestroyComponents();
}

void FinishFormConstruction(TForm* form) {
    form->AfterConstruction();
}

void TForm::AfterConstruction() {
    if (constructed_)
        return;
    constructed_ = true;
    LoadFormResource(this, QString::fromLatin1(metaObject()->className()).toUpper());
    if (OnCreate)
        Dispatch(this, [this] { OnCreate(this); });
}

QString TForm::Caption() const {
    return Widget() ? Widget()->windowTitle() : QString();
}

void TForm::SetCaption(const QString& caption) {
    if (Widget())
        Widget()->setWindowTitle(caption);
}

void TForm::SetColor(TColor color) {
    color_ = color;
    if (!Widget())
        return;
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Window, ColorToQColor(color));
    Widget()->setPalette(palette);
}

QSize TForm::frameExtra() const {
    if (!Widget() || !Widget()->isVisible())
        return QSize(0, 0);
    return Widget()->frameGeometry().size() - Widget()->size();
}

QRect TForm::bounds() const {
    if (!Widget())
        return QRect();
    return QRect(Widget()->frameGeometry().topLeft(), Widget()->size() + frameExtra());
}

void TForm::SetBounds(int left, int top, int width, int height) {
    if (!Widget())
        return;
    outerSize_ = QSize(width, height);
    Widget()->move(left, top);
    applyOuterSize();
}

void TForm::applyOuterSize() {
    if (Widget() && outerSize_.isValid())
        Widget()->resize((outerSize_ - frameExtra()).expandedTo(QSize(0, 0)));
}

int TForm::ClientWidth() const {
    return Widget() ? Widget()->width() : 0;
}
int TForm::ClientHeight() const {
    return Widget() ? Widget()->height() : 0;
}

void TForm::SetClientWidth(int value) {
    if (Widget())
        SetBounds(Left(), Top(), value + frameExtra().width(), Height());
}

void TForm::SetClientHeight(int value) {
    if (Widget())
        SetBounds(Left(), Top(), Width(), value + frameExtra().height());
}

void TForm::fitToScreen() {
    // Positions are stored for one screen; a smaller one, or a scale factor,
    // would put part of the window out of reach.
    const QRect frame = bounds();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = Widget()->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    if (available.contains(frame))
        return;
    const QSize size = frame.size().boundedTo(available.size());
    SetBounds(std::clamp(frame.x(), available.left(), available.right() + 1 - size.width()),
              std::clamp(frame.y(), available.top(), available.bottom() + 1 - size.height()),
              size.width(), size.height());
}

void TForm::Show() {
    SetVisible(true);
    if (Widget()) {
        if (!Widget()->isVisible())
            fitToScreen();
        Widget()->show();
        Widget()->activateWindow();
    }
}

namespace {
// Posts every edit the form's datasets hold, taking in what their controls'
// editors still hold; raises when one cannot be posted.
void postEdits(const TComponent* owner) {
    for (TComponent* component : owner->Components()) {
        if (auto* dataSet = qobject_cast<TDataSet*>(component))
            if (dataSet->State() == dsEdit || dataSet->State() == dsInsert)
                dataSet->CheckBrowseMode();
        postEdits(component);
    }
}
} // namespace

void TForm::Close() {
    // A record that cannot be posted keeps the window open on it, with the
    // reason shown and the values kept, before OnClose can free anything.
    bool posted = true;
    Dispatch(this, [&] {
        posted = false;
        postEdits(this);
        posted = true;
    });
    if (!posted)
        return;
    TCloseAction action = caHide;
    bool handled = true;
    if (OnClose) {
        handled = false;
        Dispatch(this, [&] {
            OnClose(this, action);
            handled = true;
        });
    }
    // A handler that failed, or late input once the application ends, keeps
    // the window as it is.
    if (!handled || action == caNone)
        return;
    if (Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide:
        Widget()->hide();
        break;
    case caMinimize:
        Widget()->showMinimized();
        break;
    case caFree:
        deleteLater();
        break;
    case caNone:
        break;
    }
}
