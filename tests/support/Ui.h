#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

// Drives real modal dialogs from inside their own event loops. Nothing
// sleeps: a zero-delay timer looks again on each turn of whichever loop runs.
namespace Ui {

// Runs `act` on the first turn of an event loop where `ready` holds. Gives up
// after `tries` turns and records a failure (see Failures).
void When(std::function<bool()> ready, std::function<void()> act, int tries = 20000);

struct SeenDialog {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // texts without accelerator marks
};

// Answers the next message box by pressing the button with `button`'s text;
// records what it saw into *seen when given.
void AnswerMessage(const QString& button, SeenDialog* seen = nullptr,
                   std::function<void()> then = {});

// Things When and AnswerMessage could not do; a test checks it is empty.
QStringList& Failures();

} // namespace Ui
