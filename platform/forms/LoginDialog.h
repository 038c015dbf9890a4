// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QLineEdit;

// The modal "Database Login" dialog a connection shows before it opens while
// its LoginPrompt is on: user name and password (never echoed), OK and Cancel.
class TLoginDialog : public QDialog {
    Q_OBJECT
  public:
    TLoginDialog(const QString& databaseName, const QString& userName, QWidget* parent = nullptr);

    // Wipes the password field's own buffer, which Qt frees unwiped.
    ~TLoginDialog() override;

    QString UserName() const;
    // A copy of its own, not shared with the field.
    QString Password() const;

    // Shows the dialog and waits for the user. False when cancelled; on OK
    // the user name and password are what the user left in the fields.
    static bool Execute(const QString& databaseName, QString& userName, QString& password);

  private:
    QLineEdit* userName_;
    QLineEdit* password_;
};
