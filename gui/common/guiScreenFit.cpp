#include "guiScreenFit.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

QSize guiScreenFit::Room(const QWidget *pWindow)
{
    const QScreen *pScreen = pWindow->screen();
    if (!pScreen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The window manager's frame is known once the window is shown.
    const QSize frame = pWindow->isVisible()
        ? pWindow->frameGeometry().size() - pWindow->geometry().size()
        : QSize(0, 0);
    return pScreen->availableGeometry().size() - frame;
}

void guiScreenFit::Fit(QWidget *pWindow, const QSize &wanted)
{
    const QSize size = wanted.boundedTo(Room(pWindow));
    if (size != pWindow->size())
        pWindow->resize(size);
    const QScreen *pScreen = pWindow->screen();
    if (!pScreen || !pWindow->isVisible())
        return; // placed by the window system when shown
    const QRect available = pScreen->availableGeometry();
    const QRect frame = pWindow->frameGeometry();
    // Left and top edges win when the window is larger than the screen.
    const int iX = qMax(available.left(), qMin(frame.left(), available.right() + 1 - frame.width()));
    const int iY = qMax(available.top(), qMin(frame.top(), available.bottom() + 1 - frame.height()));
    if (iX != frame.left() || iY != frame.top())
        pWindow->move(iX, iY);
}
