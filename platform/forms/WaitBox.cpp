// SPDX-License-Identifier: MIT
#include "WaitBox.h"

#include "Application.h"
#include "InitProc.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TWaitBox::TWaitBox(const QString& what, std::function<void()> cancel, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(Application ? Application->Title() : QString());
    setWindowModality(Qt::ApplicationModal);
    auto* text = new QLabel(what, this);
    text->setObjectName(QStringLiteral("What"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Escape and the window's close button reject it too.
    connect(this, &QDialog::rejected, this, std::move(cancel));
}

TWaitPresenter::~TWaitPresenter() {
    Finish();
}

void TWaitPresenter::Begin(const QString&) {
    if (cursor_)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    cursor_ = true;
}

void TWaitPresenter::OfferCancel(const QString& what, std::function<void()> cancel) {
    if (box_)
        return;
    // The box takes clicks: the cursor says "busy" without refusing them.
    if (cursor_)
        QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
    box_ = new TWaitBox(what, std::move(cancel), QApplication::activeWindow());
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->show();
}

void TWaitPresenter::Finish() {
    if (box_) {
        // Hidden without rejecting: the wait is over, not cancelled.
        box_->blockSignals(true);
        box_->close();
        box_ = nullptr;
    }
    if (cursor_) {
        QGuiApplication::restoreOverrideCursor();
        cursor_ = false;
    }
}

namespace {

// The wait's presenter for every connection from start-up on.
const bool registered = [] {
    RegisterInitProc({"wait box",
                      [] { Wait::SetPresenter([] { return std::make_unique<TWaitPresenter>(); }); },
                      [] { Wait::SetPresenter({}); }});
    return true;
}();

} // namespace
