#pragma once

#include <QDialog>

// Product name, version and legal notice; deletes itself when closed.
class guiAbout : public QDialog
{
    Q_OBJECT

public:
    explicit guiAbout(QWidget *pParent);

public Q_SLOTS:
    void Close();

private:
    void BuildUserInterface();
};
