#pragma once

#include <QString>
#include <QStringList>

class QApplication;

// The manager's start-up, in two steps so tests can run each: reading the
// command line and running the program.
class guiStartup
{
public:
    struct Options
    {
        QString host = QStringLiteral("localhost");
        quint16 port = 51115;
        // Set when the port argument was unusable.
        QString warning;
    };

    // The application's arguments, the program name first.
    static Options ParseArguments(const QStringList &arguments);
    // Reads the settings file, applies branding and settings; returns the
    // settings-file status bits and the offending element.
    static int ApplySettings(QString &errorElement);
    // Everything after the application object exists; returns exec()'s value.
    static int Run(QApplication &application);
};
