#pragma once

#include <QSize>

class QWidget;

// Keeps a top-level window within the available area of its screen: it
// takes the size wanted where the screen allows and never more, and is moved
// so that all of it, its frame too, is on the screen. What does not fit then
// scrolls inside the window, so its buttons stay in sight.
class guiScreenFit
{
public:
    static void Fit(QWidget *pWindow, const QSize &wanted);
    // The largest size the window itself (without its frame) may take.
    static QSize Room(const QWidget *pWindow);
};
