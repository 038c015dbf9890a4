// SPDX-License-Identifier: MIT
#include "Dialogs.h"

#include "Application.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>

namespace {
QString caption() {
    return Application ? Application->Title() : QString();
}
} // namespace

void FitCaption(QMessageBox& box) {
    // QMessageBox sizes itself to its text and buttons only; a window
    // manager then cuts a longer caption short. A strut in its layout keeps
    // room for the caption and the title bar's buttons beside it.
    auto* layout = qobject_cast<QGridLayout*>(box.layout());
    if (!layout || box.windowTitle().isEmpty())
        return;
    const QFontMetrics title(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    const int buttons = 6 * title.height();
    const int width = title.horizontalAdvance(box.windowTitle()) + buttons;
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    layout->rowCount(), 0, 1, layout->columnCount());
}

void ShowMessage(const AnsiString& Msg) {
    QMessageBox box(QMessageBox::NoIcon, caption(), Msg.ToQString(), QMessageBox::Ok);
    FitCaption(box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool ConfirmMessage(const QString& text) {
    QMessageBox box(QMessageBox::Question, caption(), text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    FitCaption(box);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok;
}
