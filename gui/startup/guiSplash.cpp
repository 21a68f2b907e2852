#include "guiSplash.h"

#include "ProductArtwork.h"

#include <QTimer>

namespace {
int s_iShowTimeMs = 2000;

// A logo file that is missing would leave an empty splash: the built-in image stands in.
QPixmap SplashLogo()
{
    const QPixmap logo = ProductArtwork::GetLogo();
    return logo.isNull() ? ProductArtwork::GetBuiltInLogo() : logo;
}
} // namespace

void guiSplash::SetShowTime(int iMilliseconds)
{
    s_iShowTimeMs = iMilliseconds;
}

guiSplash::guiSplash()
    : QSplashScreen(SplashLogo(), Qt::WindowStaysOnTopHint)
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
