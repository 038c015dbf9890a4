// SPDX-License-Identifier: MIT
#include "Ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>

namespace Ui {

QStringList& Failures() {
    static QStringList failures;
    return failures;
}

namespace {
void whenBefore(std::function<bool()> ready, std::function<void()> act, QDeadlineTimer limit) {
    QTimer::singleShot(0, qApp, [ready = std::move(ready), act = std::move(act), limit]() mutable {
        if (ready()) {
            act();
        } else if (!limit.hasExpired()) {
            whenBefore(std::move(ready), std::move(act), limit);
        } else {
            Failures().append(QStringLiteral("gave up waiting"));
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
}
} // namespace

void When(std::function<bool()> ready, std::function<void()> act, int limitMs) {
    whenBefore(std::move(ready), std::move(act), QDeadlineTimer(limitMs));
}

namespace {
SeenDialog describe(QMessageBox* box) {
    SeenDialog dialog{box->windowTitle(), box->text(), box->icon(), {}};
    for (QAbstractButton* b : box->buttons())
        dialog.buttons.append(b->text().remove(u'&'));
    return dialog;
}

QAbstractButton* buttonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove(u'&') == text)
            return b;
    return nullptr;
}
} // namespace

MessageRecorder::MessageRecorder(QString button) : button_(std::move(button)) {
    qApp->installEventFilter(this);
}

MessageRecorder::~MessageRecorder() {
    qApp->removeEventFilter(this);
}

QStringList MessageRecorder::Texts(const QString& except) const {
    QStringList texts;
    for (const SeenDialog& seen : seen_)
        if (seen.text != except)
            texts << seen.text;
    return texts;
}

bool MessageRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            seen_.append(describe(box));
            QAbstractButton* chosen = buttonWithText(box, button_);
            if (!chosen)
                chosen = box->escapeButton();
            // Pressed once the box's own loop runs.
            QTimer::singleShot(0, box, [box, chosen] {
                if (chosen)
                    chosen->click();
                else
                    box->close();
            });
        }
    }
    return false;
}

void AnswerMessage(const QString& button, SeenDialog* seen, std::function<void()> then) {
    When([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
         [button, seen, then] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             const SeenDialog dialog = describe(box);
             QAbstractButton* chosen = buttonWithText(box, button);
             if (seen)
                 *seen = dialog;
             if (chosen) {
                 chosen->click();
             } else {
                 Failures().append(
                     QStringLiteral("no button \"%1\" in \"%2\"").arg(button, dialog.text));
                 box->close();
             }
             if (then)
                 then();
         });
}

} // namespace Ui
