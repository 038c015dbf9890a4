// SPDX-License-Identifier: MIT
#include "LoginDialog.h"

#include "InitProc.h"
#include "Login.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

TLoginDialog::TLoginDialog(const QString& databaseName, const QString& userName, QWidget* parent)
    : QDialog(parent), userName_(new QLineEdit(userName, this)), password_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Database Login"));
    setWindowModality(Qt::ApplicationModal);
    userName_->setObjectName(QStringLiteral("UserName"));
    password_->setObjectName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);

    auto* database = new QLabel(databaseName, this);
    database->setObjectName(QStringLiteral("Database"));
    database->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Database:"), database);
    form->addRow(QStringLiteral("&User Name:"), userName_);
    form->addRow(QStringLiteral("&Password:"), password_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    (userName.isEmpty() ? userName_ : password_)->setFocus();
}

QString TLoginDialog::UserName() const {
    return userName_->text();
}

QString TLoginDialog::Password() const {
    const QString field = password_->text();
    return QString(field.constData(), field.size());
}

TLoginDialog::~TLoginDialog() {
    // text() shares the field's buffer, so writing through it reaches the
    // buffer itself. Only a buffer the field allocated and no one else holds
    // is wiped: text set from a literal is read-only data, and text another
    // string still holds is that string's.
    QString field = password_->text();
    QString::DataPointer& data = field.data_ptr();
    if (!field.isEmpty() && data.isMutable() && data.d_ptr()->ref_.loadRelaxed() == 2)
        ::explicit_bzero(const_cast<QChar*>(field.constData()),
                         size_t(field.size()) * sizeof(QChar));
    password_->clear();
}

bool TLoginDialog::Execute(const QString& databaseName, QString& userName, QString& password) {
    TLoginDialog dialog(databaseName, userName, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    userName = dialog.UserName();
    password = dialog.Password();
    return true;
}

namespace {

// The data layer shows no windows itself: from start-up on, its connections
// ask for a login through this dialog, on opening and after a lost connection.
const bool registered = [] {
    RegisterInitProc({"login dialog", [] { DataAccess::SetLoginFunction(&TLoginDialog::Execute); },
                      [] { DataAccess::SetLoginFunction({}); }});
    return true;
}();

} // namespace
