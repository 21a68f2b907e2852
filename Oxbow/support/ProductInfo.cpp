/*
 * Holds the branding values in one function-local static struct, built with its defaults on first
 * use; each getter and setter reads or writes one field directly, without locking. SafeTitle turns
 * a user-supplied title into a product name fit for window titles, mail headers and file names,
 * and ApplyBranding overwrites six of the values at once.
 */
#include "ProductInfo.h"

namespace {

struct BrandingValues
{
    // These defaults hold until a setter or ApplyBranding replaces them.
    QString makerName = QStringLiteral("Oxbow");
    QString productName = QStringLiteral("Ox3100");
    QString legalNotice = QStringLiteral("Copyright (C) Drell Semiconductor. All rights reserved.");
    QString helpFileName = QStringLiteral("Ox3100.pdf");
    // The three paths and family start empty; the header defines an empty family as the platform's
    // default font.
    QString extraLogoPath;
    QString logoPath;
    QString appFontFamily;
    bool allowPolicyChanges = true;
    bool allowAdvancedConfig = false;
};

BrandingValues &Values()
{
    static BrandingValues values;
    return values;
}

} // namespace

QString ProductInfo::GetMakerName()
{
    return Values().makerName;
}

void ProductInfo::SetMakerName(const QString &name)
{
    Values().makerName = name;
}

QString ProductInfo::GetProductName()
{
    return Values().productName;
}

void ProductInfo::SetProductName(const QString &name)
{
    Values().productName = name;
}

QString ProductInfo::SafeTitle(const QString &titleText)
{
    QString title = titleText;
    // Line breaks and tabs are white space, which simplified() folds.
    title.removeIf([](QChar c) { return c.category() == QChar::Other_Control && !c.isSpace(); });
    // Trims both ends and turns each inner run of white space into one blank: "  Ox\t\n 3100 "
    // becomes "Ox 3100".
    title = title.simplified();
    if (title.size() > MAX_TITLE_LENGTH) {
        // The limit counts UTF-16 units; if unit 128 would start a surrogate pair, the title ends
        // up 127 units long.
        title.truncate(MAX_TITLE_LENGTH);
        // Never half a character.
        if (title.back().isHighSurrogate())
            title.chop(1);
        // Trimmed again because the cut can leave a blank at the end.
        title = title.trimmed();
    }
    return title;
}

void ProductInfo::ApplyUserTitle(const QString &titleText)
{
    const QString title = SafeTitle(titleText);
    // A title that cleans down to nothing, such as only blanks or control characters, leaves the
    // current product name.
    if (!title.isEmpty())
        SetProductName(title);
}

QString ProductInfo::GetLegalNotice()
{
    return Values().legalNotice;
}

void ProductInfo::SetLegalNotice(const QString &notice)
{
    Values().legalNotice = notice;
}

QString ProductInfo::GetHelpFileName()
{
    return Values().helpFileName;
}

void ProductInfo::SetHelpFileName(const QString &fileName)
{
    Values().helpFileName = fileName;
}

QString ProductInfo::GetExtraLogoPath()
{
    return Values().extraLogoPath;
}

void ProductInfo::SetExtraLogoPath(const QString &path)
{
    Values().extraLogoPath = path;
}

QString ProductInfo::GetLogoPath()
{
    return Values().logoPath;
}

void ProductInfo::SetLogoPath(const QString &path)
{
    Values().logoPath = path;
}

QString ProductInfo::GetVersion()
{
    // The version is fixed in code and has no setter.
    return QStringLiteral("4.0.0.10");
}

QString ProductInfo::GetAppFontFamily()
{
    return Values().appFontFamily;
}

void ProductInfo::SetAppFontFamily(const QString &family)
{
    Values().appFontFamily = family;
}

bool ProductInfo::GetAllowPolicyChanges()
{
    return Values().allowPolicyChanges;
}

void ProductInfo::SetAllowPolicyChanges(bool allow)
{
    Values().allowPolicyChanges = allow;
}

bool ProductInfo::GetAllowAdvancedConfig()
{
    return Values().allowAdvancedConfig;
}

void ProductInfo::SetAllowAdvancedConfig(bool allow)
{
    Values().allowAdvancedConfig = allow;
}

void ProductInfo::ApplyBranding()
{
    // The extra logo path and the two permission flags keep whatever values they already had.
    SetMakerName(QStringLiteral("Mardon"));
    SetProductName(QStringLiteral("Tovrim"));
    SetLegalNotice(QStringLiteral("Copyright (C) Mardon Storage Systems. All rights reserved."));
    SetHelpFileName(QStringLiteral("TovrimHelp.pdf"));
    SetAppFontFamily(QStringLiteral("Futura Medium"));
    SetLogoPath(QStringLiteral("Drell 8810 Config/UserLogo.xpm"));
}
