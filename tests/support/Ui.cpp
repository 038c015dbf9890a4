#include "Ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

namespace Ui {

QStringList& Failures()
{
    static QStringList failures;
    return failures;
}

void When(std::function<bool()> ready, std::function<void()> act, int tries)
{
    QTimer::singleShot(0, qApp, [ready = std::move(ready), act = std::move(act), tries]() mutable {
        if (ready()) {
            act();
        } else if (tries > 0) {
            When(std::move(ready), std::move(act), tries - 1);
        } else {
            Failures().append(QStringLiteral("gave up waiting"));
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
}

void AnswerMessage(const QString& button, SeenDialog* seen, std::function<void()> then)
{
    When([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
         [button, seen, then] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             SeenDialog dialog{box->windowTitle(), box->text(), box->icon(), {}};
             QAbstractButton* chosen = nullptr;
             for (QAbstractButton* b : box->buttons()) {
                 const QString text = b->text().remove(u'&');
                 dialog.buttons.append(text);
                 if (text == button)
                     chosen = b;
             }
             if (seen)
                 *seen = dialog;
             if (chosen) {
                 chosen->click();
             } else {
                 Failures().append(QStringLiteral("no button \"%1\" in \"%2\"").arg(button, dialog.text));
                 box->close();
             }
             if (then)
                 then();
         });
}

} // namespace Ui
