/*
 * Report strips the text's trailing newlines, then under one mutex echoes it to standard error
 * when that is switched on, and hands it either to the test sink or to syslog at facility daemon.
 * The priority comes from the entry type, and SetIdentity keeps the identity bytes alive for
 * openlog.
 */
#include "SystemEventLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <syslog.h>

namespace {

QMutex s_mutex;
// openlog keeps the pointer, so the identity must outlive every syslog call.
QByteArray s_identity;
bool s_bAlsoStandardError = false;
SystemEventLog::Sink s_sink;

// Success maps to notice, one step above Information's info, so successes rank higher in syslog;
// any value outside the enum also falls through to info.
int SyslogPriority(SystemEventLog::MessageType type)
{
    switch (type) {
    case SystemEventLog::Error:
        return LOG_ERR;
    case SystemEventLog::Warning:
        return LOG_WARNING;
    case SystemEventLog::Success:
        return LOG_NOTICE;
    case SystemEventLog::Information:
        break;
    }
    return LOG_INFO;
}

} // namespace

void SystemEventLog::Report(
    const QString &text, MessageType type, int id, uint category, const QByteArray &data)
{
    Q_UNUSED(data);
    QString line = text;
    // Each entry stays one line: "done\n\n" becomes "done", and the echo adds exactly one newline
    // back.
    while (line.endsWith(u'\n'))
        line.chop(1);

    QMutexLocker locker(&s_mutex);
    if (s_bAlsoStandardError) {
        std::fputs(line.toLocal8Bit().append('\n').constData(), stderr);
        std::fflush(stderr);
    }
    if (s_sink) {
        // The sink is copied and the lock released before the call, so a sink that reports or
        // calls SetSink does not block on this mutex.
        const Sink sink = s_sink;
        locker.unlock();
        sink(line, type, id, category);
        return;
    }
    // The text is data, never the format.
    syslog(LOG_DAEMON | SyslogPriority(type), "%s", line.toUtf8().constData());
}

void SystemEventLog::SetIdentity(const QString &identity)
{
    QMutexLocker locker(&s_mutex);
    s_identity = identity.toUtf8();
    openlog(s_identity.constData(), LOG_PID, LOG_DAEMON);
}

void SystemEventLog::SetAlsoStandardError(bool bAlso)
{
    QMutexLocker locker(&s_mutex);
    s_bAlsoStandardError = bAlso;
}

bool SystemEventLog::GetAlsoStandardError()
{
    QMutexLocker locker(&s_mutex);
    return s_bAlsoStandardError;
}

void SystemEventLog::SetSink(Sink sink)
{
    QMutexLocker locker(&s_mutex);
    s_sink = std::move(sink);
}
