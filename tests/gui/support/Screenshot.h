#pragma once

#include <QString>

class QWidget;

// A PNG of the widget in $OX_SCREENSHOT_DIR, when that variable is set, so
// a person can look at the windows the tests made.
class Screenshot
{
public:
    // True when written (or when no folder is set).
    static bool Save(QWidget *pWidget, const QString &name);
    static QString Folder();
};
