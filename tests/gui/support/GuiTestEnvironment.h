#pragma once

#include <QColor>
#include <QString>

#include <memory>

class guiBoxConfigWindow;
class guiScriptedPrompter;
class guiStatusConfig;
class guiSystemDisplay;
class QTableWidget;

// What every manager test shares: the style and fonts CI uses, the
// branding, short timings, and a main window connected to a daemon.
class GuiTestEnvironment
{
public:
    // Fusion, DejaVu Sans, the product branding, retries every 100 ms.
    static void Prepare();

    // A main window for host and port, shown; the first-refusal flag reset.
    static std::unique_ptr<guiSystemDisplay> OpenManager(
        quint16 port, const QString &host = QStringLiteral("127.0.0.1"));
    static guiStatusConfig *Tab(guiSystemDisplay *pDisplay, const QString &serial);
    static QString Text(QTableWidget *pTable, int iRow, int iColumn);
    static QColor Color(QTableWidget *pTable, int iRow, int iColumn);
    // The status cell of a drive slot.
    static QString DriveState(guiSystemDisplay *pDisplay, const QString &serial, int iSlot);
    // Configure Box on the box's tab, answering the password when one is
    // given; the visible window, or null when none came.
    static guiBoxConfigWindow *OpenBoxWindow(guiSystemDisplay &display,
        guiScriptedPrompter &prompter, const QString &serial, const QString &password = QString());
};
