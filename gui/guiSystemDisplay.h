/*
 * Declares the main window interface the box editor uses. It has static colour and message helpers
 * that need no window, and access to the installed system and its boxes by serial number. It also
 * has box download and peek/poke requests addressed by box serial, address mode, address and
 * length.
 */
#pragma once

// Interim main window: only what the box editor needs until the real frame
// is merged (the merge replaces this file).
#include <QColor>
#include <QMainWindow>
#include <QPointer>

class OxBox;
class OxSystem;
class guiPeekPokeDialog;

class guiSystemDisplay : public QMainWindow
{
    Q_OBJECT
public:
    explicit guiSystemDisplay(QWidget *parent = nullptr);
    ~guiSystemDisplay() override;

    // These are static, so tables can call them without a window; the colour depends only on
    // number.
    static QColor GetVolumeColor(int boxId, quint32 number);
    static QColor GetHotSpareColor(int boxId, quint32 number);
    static void ShowWarningBox(const QString &text);
    static void ShowInfoBox(const QString &text);

    OxSystem *GetInstalledSystem() const { return pInstalledConfig; }
    OxBox *GetInstalledBoxCopy(const QString &serial);
    bool DownloadBox(OxBox *pBox);
    void PeekBox(guiPeekPokeDialog *pDialog, const QString &boxSerial, int addressMode,
                 quint32 address, quint32 length);
    void PokeBox(const QString &boxSerial, int addressMode, quint32 address, quint32 length,
                 const QByteArray &data);

private:
    // Null by default, so GetInstalledSystem returns null and GetInstalledBoxCopy finds nothing
    // until this is set.
    OxSystem *pInstalledConfig = nullptr;
    // A QPointer, so a deleted peek/poke dialog leaves this null rather than dangling.
    QPointer<guiPeekPokeDialog> pPeekPokeRequester;
};
