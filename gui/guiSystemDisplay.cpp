/*
 * Static helpers pick table colours and raise warnings and notices through the current prompter,
 * with the product name as caption. The instance methods reach the installed system:
 * GetInstalledBoxCopy looks up a box by serial number and returns a clone, and PeekBox records
 * which peek/poke dialog asked.
 */
#include "guiSystemDisplay.h"

#include "guiPeekPokeDialog.h"
#include "guiPrompter.h"

#include "OxBox.h"
#include "OxSystem.h"
#include "ProductInfo.h"

namespace {
// The volume colour is picked by number modulo 10, so volume 12 gets index 2, (255, 190, 150).
const QColor VOLUME_COLORS[10] = {{188, 165, 208}, {188, 211, 232}, {255, 190, 150},
    {170, 230, 170}, {240, 170, 200}, {200, 200, 140}, {150, 220, 220}, {230, 200, 250},
    {250, 230, 160}, {180, 180, 230}};
// Hot-spare colours alternate between two shades: even numbers get (210, 202, 48) and odd numbers
// (193, 249, 37).
const QColor HOT_SPARE_COLORS[10] = {{210, 202, 48}, {193, 249, 37}, {210, 202, 48},
    {193, 249, 37}, {210, 202, 48}, {193, 249, 37}, {210, 202, 48}, {193, 249, 37},
    {210, 202, 48}, {193, 249, 37}};
} // namespace

guiSystemDisplay::guiSystemDisplay(QWidget *parent) : QMainWindow(parent) {}
guiSystemDisplay::~guiSystemDisplay() = default;

// boxId is ignored and only number picks the colour, so the same volume number looks alike in
// every box.
QColor guiSystemDisplay::GetVolumeColor(int, quint32 number)
{
    return VOLUME_COLORS[number % 10];
}

QColor guiSystemDisplay::GetHotSpareColor(int, quint32 number)
{
    return HOT_SPARE_COLORS[number % 10];
}

void guiSystemDisplay::ShowWarningBox(const QString &text)
{
    // Both boxes go through guiPrompter::Instance(), so an installed prompter receives them; the
    // last string tags which kind of notice it is.
    guiPrompter::Instance()->Notice(QMessageBox::Warning, ProductInfo::GetProductName(), text,
                                    QStringLiteral("warning box"));
}

void guiSystemDisplay::ShowInfoBox(const QString &text)
{
    guiPrompter::Instance()->Notice(QMessageBox::Information, ProductInfo::GetProductName(),
                                    text, QStringLiteral("info box"));
}

OxBox *guiSystemDisplay::GetInstalledBoxCopy(const QString &serial)
{
    // Returns null when there is no installed configuration or no box with that serial; otherwise
    // returns the box's Clone(), not the installed box itself.
    OxBox *pBox = pInstalledConfig ? pInstalledConfig->FindBoxBySerialNumber(serial) : nullptr;
    return pBox ? pBox->Clone() : nullptr;
}

bool guiSystemDisplay::DownloadBox(OxBox *)
{
    return false;
}

void guiSystemDisplay::PeekBox(guiPeekPokeDialog *pDialog, const QString &, int, quint32, quint32)
{
    // Only the asking dialog is kept; the QPointer turns null if that dialog is destroyed before
    // it is used.
    pPeekPokeRequester = pDialog;
}

void guiSystemDisplay::PokeBox(const QString &, int, quint32, quint32, const QByteArray &) {}
