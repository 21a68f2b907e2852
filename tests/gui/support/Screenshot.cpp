/*
 * Saves PNG pictures of widgets into the folder named by OX_SCREENSHOT_DIR. When the variable is
 * unset it does nothing and reports success.
 */
#include "Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

QString Screenshot::Folder()
{
    return qEnvironmentVariable("OX_SCREENSHOT_DIR");
}

bool Screenshot::Save(QWidget *pWidget, const QString &name)
{
    const QString folder = Folder();
    if (folder.isEmpty() || !pWidget)
        return true;
    QDir().mkpath(folder);
    // Processing events first lets pending layout and paint work finish before the grab.
    QApplication::processEvents();
    QString file = name;
    // A name such as "dialogs/email" becomes dialogs_email.png, kept in that one folder.
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return pWidget->grab().save(QDir(folder).filePath(file + QStringLiteral(".png")), "PNG");
}
