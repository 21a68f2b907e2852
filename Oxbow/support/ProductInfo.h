#ifndef PRODUCTINFO_H
#define PRODUCTINFO_H

#include <QString>

// Process-wide branding values. Set on the main thread during start-up, read
// anywhere afterwards (the product name also from the daemon's monitor thread).
// The logo pixmap and the application font are widget matters; OxManager's
// ProductArtwork applies them from these values.
class ProductInfo
{
public:
    // Room for any real product name; a mail's Subject line stays far below
    // the line limit and a file named after it below the file system's.
    static constexpr int MAX_TITLE_LENGTH = 128;

    ProductInfo() = delete;

    static QString GetMakerName();
    static void SetMakerName(const QString &name);
    static QString GetProductName();
    static void SetProductName(const QString &name);
    // The title from the user-settings file as a product name: blanks and
    // line breaks around it go, every run of them inside it becomes one
    // blank, other control characters are dropped, and it is cut to
    // MAX_TITLE_LENGTH characters. It goes into window titles, mail headers
    // and file names.
    static QString SafeTitle(const QString &titleText);
    // The product name becomes the title's safe form, unless that is empty.
    static void ApplyUserTitle(const QString &titleText);
    static QString GetLegalNotice();
    static void SetLegalNotice(const QString &notice);
    static QString GetHelpFileName();
    static void SetHelpFileName(const QString &fileName);
    static QString GetExtraLogoPath();
    static void SetExtraLogoPath(const QString &path);
    static QString GetLogoPath();
    static void SetLogoPath(const QString &path);
    static QString GetVersion();
    // The family the application font should have; empty means the platform's default.
    static QString GetAppFontFamily();
    static void SetAppFontFamily(const QString &family);
    static bool GetAllowPolicyChanges();
    static void SetAllowPolicyChanges(bool allow);
    static bool GetAllowAdvancedConfig();
    static void SetAllowAdvancedConfig(bool allow);

    // Installs the values of the firm this build is made for.
    static void ApplyBranding();
};

#endif // PRODUCTINFO_H
