/*
 * Supplies the branding visuals from the ProductInfo values: a logo loaded from a configured path
 * or painted in code, and the application-wide font family. Each function reads ProductInfo afresh
 * on every call.
 */
#include "ProductArtwork.h"

#include "ProductInfo.h"

#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>

QPixmap ProductArtwork::GetLogo()
{
    const QString path = ProductInfo::GetLogoPath();
    if (path.isEmpty())
        return GetBuiltInLogo();
    QPixmap logo;
    // A failed load returns the null pixmap; it does not fall back to the built-in image.
    logo.load(path);
    return logo;
}

QPixmap ProductArtwork::GetBuiltInLogo()
{
    QPixmap logo(600, 248);
    QLinearGradient gradient(0, 0, 0, 248);
    gradient.setColorAt(0.0, QColor(100, 134, 148));
    gradient.setColorAt(1.0, QColor(32, 48, 56));
    QPainter painter(&logo);
    painter.fillRect(logo.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    // The 600x248 rect loses 40 pixels at the bottom, so the name centres at y 104. The maker line
    // is centred in the band from y 120 to 248, at y 184.
    painter.drawText(logo.rect().adjusted(0, 0, 0, -40), Qt::AlignCenter,
                     ProductInfo::GetProductName());
    font.setPixelSize(20);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(logo.rect().adjusted(0, 120, 0, 0), Qt::AlignCenter,
                     ProductInfo::GetMakerName());
    return logo;
}

void ProductArtwork::ApplyAppFontFamily()
{
    const QString family = ProductInfo::GetAppFontFamily();
    if (family.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setFamily(family);
    QApplication::setFont(font);
}
