// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

// Drives real modal dialogs from inside their own event loops. Nothing
// sleeps: a zero-delay timer looks again on each turn of whichever loop runs.
namespace Ui {

// Runs `act` on the first turn of an event loop where `ready` holds. Gives up
// after `limitMs` and records a failure (see Failures): a bound in time, not
// in turns, since a wait's own loop turns many times a millisecond.
void When(std::function<bool()> ready, std::function<void()> act, int limitMs = 60000);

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

// While alive, records every message box that is shown and answers it at
// once with the button of the given text (the box's escape button when it
// has no such button), so code that may or may not show one can be run
// without anything waiting.
class MessageRecorder : public QObject {
  public:
    explicit MessageRecorder(QString button = QStringLiteral("OK"));
    ~MessageRecorder() override;
    const QList<SeenDialog>& Seen() const { return seen_; }
    // What the boxes seen said, but for those that said `except`.
    QStringList Texts(const QString& except = {}) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString button_;
    QList<SeenDialog> seen_;
};

// Things When and AnswerMessage could not do; a test checks it is empty.
QStringList& Failures();

} // namespace Ui
