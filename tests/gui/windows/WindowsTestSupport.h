#pragma once

#include <QApplication>
#include <QRadioButton>
#include <QWidget>

// Finding the secondary windows the main window opens.
namespace WindowsTestSupport {

constexpr int WAIT = 20000;

template <class T> T *TopLevel(const QString &name)
{
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget->objectName() == name)
            if (auto *pWindow = qobject_cast<T *>(pWidget))
                return pWindow;
    return nullptr;
}

// The visible one, for tests that open the same window in two managers.
template <class T> QList<T *> TopLevels(const QString &name)
{
    QList<T *> found;
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget->objectName() == name)
            if (auto *pWindow = qobject_cast<T *>(pWidget))
                found.append(pWindow);
    return found;
}

inline QRadioButton *Radio(QWidget *pParent, const QString &text)
{
    if (!pParent)
        return nullptr;
    for (QRadioButton *pButton : pParent->findChildren<QRadioButton *>())
        if (pButton->text() == text)
            return pButton;
    return nullptr;
}

} // namespace WindowsTestSupport
