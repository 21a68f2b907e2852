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
    ProductInfo() = delete;

    static QString GetMakerName();
    static void SetMakerName(const QString &name);
    static QString GetProductName();
    static void SetProductName(const QString &name);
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
