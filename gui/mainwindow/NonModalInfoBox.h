#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// A small dialog with a line of text beside the information icon and one
// button, that blocks nothing; a click is reported, the owner decides.
class NonModalInfoBox : public QDialog
{
    Q_OBJECT

public:
    NonModalInfoBox(const QString &text, QWidget *pParent);

    QString GetText() const;
    void SetText(const QString &text);
    QString GetButtonText() const;
    void SetButtonText(const QString &text);

Q_SIGNALS:
    void ButtonClickedSignal();

private Q_SLOTS:
    void ButtonClickedSlot();

private:
    QLabel *pTextLabel = nullptr;
    QPushButton *pButton = nullptr;
};
