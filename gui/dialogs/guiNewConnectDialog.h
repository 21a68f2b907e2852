#pragma once

#include <QDialog>

class QLineEdit;

// Names another host and port on which a daemon listens.
class guiNewConnectDialog : public QDialog
{
    Q_OBJECT

public:
    guiNewConnectDialog(QWidget *pParent, const QString &host, quint16 port);

    // As typed.
    QString GetHostName() const;
    // 0 for a text that is no number from 0 to 65535.
    quint16 GetPortNumber() const;

private:
    void BuildUserInterface(const QString &host, quint16 port);

    QLineEdit *pHostName = nullptr;
    QLineEdit *pPortNumber = nullptr;
};
