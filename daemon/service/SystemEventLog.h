#ifndef SYSTEMEVENTLOG_H
#define SYSTEMEVENTLOG_H

#include <QByteArray>
#include <QString>

#include <functional>

// The operating system's event log: syslog (facility daemon), and standard
// error as well while the daemon runs in the foreground. Used for what the
// events database cannot take, such as failing to open it.
class SystemEventLog
{
public:
    // The service framework's entry types.
    enum MessageType { Success = 0, Error = 1, Warning = 2, Information = 3 };

    // Receives what would go to syslog.
    using Sink = std::function<void(const QString &text, MessageType type, int id, uint category)>;

    SystemEventLog() = delete;

    // One entry. Syslog lines are text only, so the data is not recorded.
    static void Report(const QString &text, MessageType type = Information, int id = 0,
        uint category = 0, const QByteArray &data = QByteArray());

    // The name that starts every syslog line (the service name); the program
    // name until set.
    static void SetIdentity(const QString &identity);
    static void SetAlsoStandardError(bool bAlso);
    static bool GetAlsoStandardError();
    // Replaces syslog, for tests; an empty sink restores it.
    static void SetSink(Sink sink);
};

#endif // SYSTEMEVENTLOG_H
