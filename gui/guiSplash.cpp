#include "guiSplash.h"

#include "ProductArtwork.h"

#include <QTimer>

namespace {
int s_iShowTimeMs = 2000;
} // namespace

void guiSplash::SetShowTime(int iMilliseconds)
{
    s_iShowTimeMs = iMilliseconds;
}

guiSplash::guiSplash() : QSplashScreen(ProductArtwork::GetLogo(), Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Splash"));
    // Nobody else holds the splash: it goes once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    QTimer::singleShot(s_iShowTimeMs, this, &guiSplash::closeWindow);
}

void guiSplash::closeWindow()
{
    close();
}
