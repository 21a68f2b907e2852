#pragma once

#include <QDialog>

class QLineEdit;

// Asks for the new administrator password twice; accepts only two equal
// entries of 1 to 16 characters.
class guiNewPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MAX_PASSWORD_LENGTH = 16;

    explicit guiNewPasswordDialog(QWidget *pParent);

    // Empty until Accept succeeded.
    QString GetPassword() const { return strPassword; }

public Q_SLOTS:
    void Accept();

private:
    void BuildUserInterface();

    QLineEdit *pPassword1 = nullptr;
    QLineEdit *pPassword2 = nullptr;
    QString strPassword;
};
