#pragma once

#include <QDialog>

class QTextEdit;

// Edits one notification event's mail text; shows the legend of the codes
// the daemon replaces. Works on a copy of the text: the caller stores it.
class guiEmailEditMessage : public QDialog
{
    Q_OBJECT

public:
    guiEmailEditMessage(const QString &typeName, const QString &message, QWidget *parent = nullptr);
    ~guiEmailEditMessage() override;

    QString GetMessage() const;
    QTextEdit *Editor() const { return pTextEdit; }

public Q_SLOTS:
    void Accept();

private:
    void BuildUserInterface(const QString &typeName, const QString &message);

    QTextEdit *pTextEdit = nullptr;
};
