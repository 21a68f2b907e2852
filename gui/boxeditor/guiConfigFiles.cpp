// The editor's configuration files: one box element, as on the wire.
#include "guiConfig.h"

#include "guiPrompter.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxPolicy.h"
#include "OxXmlProcessor.h"
#include "ProductInfo.h"

#include <QSaveFile>
#include <QTextStream>

namespace {
// The filter text is only marked for translation here; each dialog passes it through tr() at the
// point of use.
const char *const FILE_FILTER = QT_TRANSLATE_NOOP("guiConfig", "Configuration files (*.xml)");
} // namespace

// Builds the confirmation callable that the policy runs while copying a layout. The callable
// returns true only when the user picks Yes.
OxPolicy::ConfirmFunction guiConfig::ConfirmWithUser()
{
    // "No" is the default: Enter must not replace the layout being edited.
    return [](const QString &question) {
        // Ask returns the index of the chosen button, so only index 0, Yes, confirms. Any other
        // answer refuses.
        return guiPrompter::Instance()->Ask(nullptr, QMessageBox::Question,
                                            ProductInfo::GetProductName(), question,
                                            {tr("Yes"), tr("No")}, 1)
            == 0;
    };
}

void guiConfig::SaveToFile()
{
    const QString caption = ProductInfo::GetProductName();
    // With no working copy, which is the case while a download is pending, there is nothing to
    // serialise.
    if (!pBox) {
        guiPrompter::Instance()->Warning(this, caption,
                                         tr("There is no data to write to a file.  Abort."));
        return;
    }
    QString path = guiPrompter::Instance()->GetSaveFileName(
        this, tr("Specify a Configuration File"), QStringLiteral("."), tr(FILE_FILTER));
    if (path.isEmpty())
        return;
    // Only a name without any dot gets the default suffix: "conf" becomes "conf.xml", while
    // "conf.txt" stays as typed. The check looks at the whole path, so "my.dir/conf" is also left
    // alone.
    if (!path.contains(QLatin1Char('.')))
        path += QStringLiteral(".xml");
    // Written aside and renamed: a failed write leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        guiPrompter::Instance()->Warning(
            this, caption,
            tr("Unable to open file '") + path + tr("' to save configuration.  Abort"));
        return;
    }
    QTextStream stream(&file);
    pBox->WriteXml(stream);
    stream.flush();
    // The flush pushes buffered text into the file before its status is judged. QSaveFile replaces
    // the target only when commit succeeds; without a commit the temporary file is discarded.
    if (stream.status() != QTextStream::Ok || !file.commit()) {
        guiPrompter::Instance()->Warning(
            this, caption,
            tr("Unable to write the configuration to file '") + path + tr("'.  Abort"));
    }
}

void guiConfig::ReadFromFile()
{
    // The user is asked only when a working copy exists and holds changes. Without a box the file
    // dialog opens at once, and the result is later dropped in ReadFileSuccess.
    if (pBox && pBox->IsModified()
        && !guiPrompter::Instance()->Question(
            this, ProductInfo::GetProductName(),
            tr("There have been changes since the last download to\n")
                + tr("the hardware.  Reading a new configuration \n")
                + tr("may lose these changes.  Do you still want to continue?"),
            QMessageBox::Information))
        return;
    // The name is kept in a member so the error and success messages can quote it later.
    strFileName = guiPrompter::Instance()->GetOpenFileName(
        this, tr("Select a Configuration File"), QStringLiteral("."), tr(FILE_FILTER));
    if (strFileName.isEmpty())
        return;
    OxXmlProcessor reader;
    // Both handlers are connected before reading starts, so every outcome of ReadFromFile reaches
    // one of them.
    connect(&reader, &OxXmlProcessor::Error, this, &guiConfig::ReadFileError);
    connect(&reader, &OxXmlProcessor::SentenceReady, this, &guiConfig::ReadFileSuccess);
    reader.ReadFromFile(strFileName);
}

void guiConfig::ReadFileError(int code)
{
    if (code == OxXmlProcessor::XML_ERROR_FILE_OPEN)
        guiSystemDisplay::ShowWarningBox(
            tr("There was a probelm either locating or opening the file '") + strFileName
            + QStringLiteral("'."));
    else
        guiSystemDisplay::ShowWarningBox(
            tr("There was a problem reading the XML configuration file '") + strFileName
            + QStringLiteral("'."));
}

void guiConfig::ReadFileSuccess(OxObject *pObject)
{
    // The parsed object is owned here and freed on every return path. Only its configuration is
    // copied into the working copy.
    std::unique_ptr<OxObject> pRead(pObject); // only the source of the copy
    if (!pRead || pRead->GetType() != OxObject::TYPE_BOX) {
        guiSystemDisplay::ShowWarningBox(
            tr("There was a problem reading the XML configuration file '") + strFileName
            + QStringLiteral("'."));
        return;
    }
    // While a download is pending there is no working copy to merge into, so a file read then is
    // silently ignored.
    if (!pBox)
        return;
    // The merge runs on a clone, so a refused or failed copy leaves the working copy exactly as it
    // was.
    std::unique_ptr<OxBox> pCopy(pBox->Clone());
    OxPolicy policy;
    QString errorText;
    // The policy may ask the user through ConfirmWithUser. When it returns false, errorText
    // explains why.
    if (!policy.CopyBoxConfiguration(static_cast<OxBox *>(pRead.get()), pCopy.get(), errorText,
                                     ConfirmWithUser())) {
        guiSystemDisplay::ShowWarningBox(errorText);
        return;
    }
    SetBox(pCopy.get());
    guiSystemDisplay::ShowInfoBox(tr("The configuration file '") + strFileName
                                  + tr("'\nhas been sucessfully read in.\n"));
}
