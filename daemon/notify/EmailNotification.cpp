// OxMonitor's e-mail notifications: the schedule check, the message codes
// and the hand-over to the main thread.

#include "OxMonitor.h"

#include "AlertHandOff.h"
#include "MonitorSupport.h"

#include "ConfigDatabase.h"
#include "EventsDatabase.h"
#include "HardwareInterface.h"
#include "Logging.h"
#include "NotifyCommandLine.h"
#include "NotifySchedule.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxBroadcastEvent.h"
#include "OxClock.h"
#include "OxCommand.h"
#include "OxConfigCmd.h"
#include "OxDaemon.h"
#include "OxEmailEvent.h"
#include "OxLogicalVolume.h"
#include "OxNotifyEvent.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxServer.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "RebuildStatusRecord.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdlib>

using namespace MonitorSupport;

// Returns false and sends nothing when either database is unavailable, the type's text and
// schedule cannot be read, or the schedule is SCHEDULE_NEVER. Otherwise it logs the sent record,
// passes the expanded message to SendEmail and returns true.
bool OxMonitor::SendEventNotification(unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive,
    OxLogicalVolume *pVolume, EventsConnection *pGivenEventsDB, QSqlDatabase *pGivenConfigDB)
{
    EventsConnection *pEvents = EventsDB(pGivenEventsDB);
    QSqlDatabase *pConfig = ConfigDB(pGivenConfigDB);
    if (!pEvents || !pConfig)
        return false;
    QString text;
    unsigned uiSchedule = OxNotifyEvent::SCHEDULE_NEVER;
    if (!ReadNotifyEventInfo(pConfig, uiEventType, text, uiSchedule)
        || uiSchedule == OxNotifyEvent::SCHEDULE_NEVER)
        return false;

    // The record of the last mail of this very notification is what the
    // schedule looks at.
    const QString sent = GetSentEmailText(uiEventType, pBox, pDrive, pVolume);
    // SCHEDULE_ALWAYS skips the date lookup. Any other schedule checks the newest row holding this
    // exact text: with SCHEDULE_HOUR, a last row at 10:00:00 and now 10:30:00 give 1800 seconds,
    // under 3600, so no mail.
    if (uiSchedule != OxNotifyEvent::SCHEDULE_ALWAYS
        && !NotifySchedule::AllowsMail(
            uiSchedule, pEvents->ReadLastEventDate(sent), OxClock::CurrentDateTime()))
        return false;

    // The record comes first and is committed with the rows before it as
    // the mail is handed over: a crash never leaves a mail sent that the
    // schedule knows nothing of.
    LogMessage(pEvents, sent);
    SendEmail(ExpandMessageCodes(uiEventType, text, pBox, pDrive, pVolume), pConfig, pEvents);
    return true;
}

void OxMonitor::SendEmail(
    const QString &message, QSqlDatabase *pGivenConfigDB, EventsConnection *pGivenEventsDB)
{
    QString server;
    // Port 25 stands unless ReadSmtpSettings changes it. A missing From or To address, or no
    // server object, drops the mail without a trace.
    unsigned uiPort = 25;
    QString from;
    QString to;
    QString cc;
    ReadSmtpSettings(ConfigDB(pGivenConfigDB), server, uiPort, from, to, cc);
    if (from.isEmpty() || to.isEmpty() || !pServer)
        return;
    // Sent on the main thread, whose server reports the outcome to the
    // clients.
    const QString subject = ProductInfo::GetProductName() + QStringLiteral(" Event Message");
    // HandOver runs the lambda before returning, under its mutex, so the locals captured by
    // reference are still alive when it runs. postEvent gives Qt ownership of the OxEmailEvent,
    // and the main thread delivers it to pServer.
    AlertHandOff::HandOver(EventsDB(pGivenEventsDB), [&] {
        QCoreApplication::postEvent(
            pServer, new OxEmailEvent(server, int(uiPort), from, to, cc, subject, message));
    });
}

// Keys one notification to one set of objects, so each box, drive and volume combination keeps its
// own schedule. For example, box B12, a drive with no serial and id 3, and volume 2 give the type
// name followed by B12:3:2.
QString OxMonitor::GetSentEmailText(
    unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive, OxLogicalVolume *pVolume)
{
    QString text = QStringLiteral("Sent Email for '") + OxNotifyEvent::TypeName(uiEventType)
        + QStringLiteral("': ");
    if (pBox)
        text += pBox->GetSerialNumber();
    if (pDrive) {
        text += QLatin1Char(':');
        text += pDrive->GetSerialNumber().isEmpty() ? QString::number(pDrive->GetId())
                                                    : pDrive->GetSerialNumber();
    }
    if (pVolume)
        text += QLatin1Char(':') + QString::number(pVolume->GetId());
    return text;
}

QString OxMonitor::ExpandMessageCodes(
    unsigned, const QString &text, OxBox *pBox, OxPhysDrive *pDrive, OxLogicalVolume *pVolume)
{
    QString message = text;
    // Without a box no code is replaced, not even the drive or volume codes.
    if (!pBox)
        return message;
    const auto speed = [](bool bOK) {
        return bOK ? QStringLiteral("Good Speed") : QStringLiteral("Speed Too Slow");
    };
    message.replace(QLatin1String("$B"), pBox->GetSerialNumber());
    message.replace(QLatin1String("$T"),
        QString::number(pBox->GetTemperature()) + QStringLiteral(" degrees C"));
    message.replace(QLatin1String("$SF"), speed(pBox->GetSystemFanSpeedOK()));
    message.replace(QLatin1String("$PSF"), speed(pBox->GetPowerSupplyFanSpeedOK()));
    if (pVolume)
        message.replace(QLatin1String("$V"), QString::number(pVolume->GetId()));
    // Drive codes stay in the text when no drive is given, as $V does without a volume. $DS falls
    // back to the expected serial when the drive reports none.
    if (pDrive) {
        message.replace(QLatin1String("$DS"),
            pDrive->GetSerialNumber().isEmpty() ? pDrive->GetExpectedSerialNumber()
                                                : pDrive->GetSerialNumber());
        message.replace(QLatin1String("$DN"), QString::number(pDrive->GetId()));
    }
    return message;
}
