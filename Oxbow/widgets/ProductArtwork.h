#ifndef PRODUCTARTWORK_H
#define PRODUCTARTWORK_H

#include <QPixmap>

// The widget side of the branding values: the logo and the application font.
class ProductArtwork
{
public:
    ProductArtwork() = delete;

    // The image at the logo path (format from the file; empty when it cannot
    // be loaded), or the built-in logo when no path is set.
    static QPixmap GetLogo();
    static QPixmap GetBuiltInLogo();
    // Gives the application font the family that the branding asks for.
    static void ApplyAppFontFamily();
};

#endif // PRODUCTARTWORK_H
