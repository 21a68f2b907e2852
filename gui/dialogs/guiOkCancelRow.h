#pragma once

class QDialog;
class QHBoxLayout;
class QPushButton;

// The row of fixed-size "OK" (the default) and "Cancel" buttons at the foot
// of the manager's small dialogs; Cancel rejects, the caller connects OK.
class guiOkCancelRow
{
public:
    static QHBoxLayout *Create(QDialog *pDialog, QPushButton *&pOk);
};
