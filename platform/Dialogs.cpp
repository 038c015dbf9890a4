#include "Dialogs.h"

#include "Application.h"

#include <QMessageBox>

namespace {
QString caption() {
    return Application ? Application->Title() : QString();
}
} // namespace

void ShowMessage(const AnsiString& Msg) {
    QMessageBox box(QMessageBox::NoIcon, caption(), Msg.ToQString(), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool ConfirmMessage(const QString& text) {
    QMessageBox box(QMessageBox::Question, caption(), text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok;
}
