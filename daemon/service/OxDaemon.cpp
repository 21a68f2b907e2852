/*
 * Runs the daemon process. run builds the Qt application, and StartUp opens the events and config
 * databases, loads the rebuild policy and notify program, scans the devices, and creates the
 * monitor, a periodic maintenance timer and the server. The event loop then runs until stopped;
 * FinishAlerts and ShutDown then release everything in reverse. The globals pDaemon and pServer
 * point at the service object and the server. The lock helpers record each mutex's owning thread
 * so assertions catch re-entry and wrong order, and OxDaemonLocks takes the locks snapshot first,
 * device list second, and releases them in reverse.
 */
#include "OxDaemon.h"

#include "ConfigDatabase.h"
#include "EventsDatabase.h"
#include "HardwareInterface.h"
#include "Logging.h"
#include "OxAssert.h"
#include "OxMonitor.h"
#include "OxServer.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "SystemEventLog.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <optional>

OxDaemon *pDaemon = nullptr;
// Created in StartUp with the application as parent and deleted and nulled in ShutDown;
// FinishMails, pause and resume check it for null.
OxServer *pServer = nullptr;

namespace {

const char BUILD_DATE[] = "2006-02-20";

QString TranslatedProductName()
{
    // tr takes the UTF-8 bytes of the product name as its source text, so the name is translated
    // like any literal.
    return QObject::tr(ProductInfo::GetProductName().toUtf8().constData());
}

// The file still works, but a program reading it holds up the daemon's writes.
void ReportJournalProblem(const QString &what, const QString &fileName, const QString &problem)
{
    // An empty problem leaves nothing to report.
    if (problem.isEmpty())
        return;
    SystemEventLog::Report(what + fileName + QObject::tr(") is not in write-ahead-log mode: ")
            + problem
            + QObject::tr("; a program reading it holds up its writes until an opening "
                          "switches it.\n"),
        SystemEventLog::Warning);
}

} // namespace

// The service name and its description both begin with the translated product name, and the
// description adds the build date. The rebuild policy holds the default until StartUp reads the
// stored one.
OxDaemon::OxDaemon()
    : OxServiceBase(TranslatedProductName(),
        TranslatedProductName() + QLatin1String(" daemon (build date: ") + QLatin1String(BUILD_DATE)
            + QLatin1String(")"),
        AUTO_STARTUP)
    , iRebuildPolicy(DEFAULT_REBUILD_POLICY)
{
    pDaemon = this;
}

OxDaemon::~OxDaemon()
{
    ShutDown();
    // The global is cleared only when it still points here, so destroying another OxDaemon leaves
    // the current one's pointer in place.
    if (pDaemon == this)
        pDaemon = nullptr;
}

// ---- start-up and shut-down ---------------------------------------------

int OxDaemon::run(int argc, char **argv)
{
    // Kept in a member because QCoreApplication holds argc by reference for its whole lifetime.
    iArgc = argc;
    QCoreApplication application(iArgc, argv);
    QStringList options;
    // argv[0] is skipped; the other words are decoded with the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);

    // Stays -1 when start-up fails; otherwise it is the event loop's exit code. FinishAlerts and
    // ShutDown run in both cases, so a partial start-up is still torn down.
    int iResult = -1;
    if (StartUp(options))
        iResult = QCoreApplication::exec();
    FinishAlerts();
    ShutDown();
    return iResult;
}

bool OxDaemon::StartUp(const QStringList &options, bool bStartMonitor)
{
    // The default is set before the options are read, so -num-devices-to-scan can replace it.
    SetNumDevicesToScan(DEFAULT_DEVICES_TO_SCAN);
    ReadOptions(options);

    QString problem;
    QString journalProblem;
    // Only a null connection object stops start-up; a connection whose Database() is null is
    // handled below.
    pEventsDB = EventsConnection::Open(
        QStringLiteral("daemon-events"), QString(), &problem, &journalProblem);
    if (!pEventsDB) {
        ReportMissingDatabase(
            QObject::tr("Could not open events database ("), EVENTS_DATABASE_FILE, problem);
        return false;
    }
    // Not yet open (another program held it a moment, or it cannot be
    // opened now), it is tried later.
    if (pEventsDB->Database()) {
        ReportUnwritableDatabase(pEventsDB->Database(), QObject::tr("The events database ("),
            EVENTS_DATABASE_FILE,
            QObject::tr("the events wait in memory, and are written as soon as it takes them"));
    } else if (!problem.isEmpty()) {
        SystemEventLog::Report(QObject::tr("Could not open events database (%1) now: %2. The "
                                           "daemon monitors all the same: the events wait in "
                                           "memory, and are written as soon as it opens.\n")
                                   .arg(EVENTS_DATABASE_FILE, problem),
            SystemEventLog::Warning);
    }
    ReportJournalProblem(
        QObject::tr("The events database ("), EVENTS_DATABASE_FILE, journalProblem);
    // The events of the start-up (a line for each box found) are written
    // together, before the daemon says it listens.
    std::optional<EventsConnection::Batch> batch(std::in_place, pEventsDB.get());
    LogMessage(pEventsDB.get(), TranslatedProductName() + QObject::tr(" starting up...\n"));

    pConfigDB
        = OpenConfigDatabase(QStringLiteral("daemon-config"), QString(), &problem, &journalProblem);
    if (!pConfigDB) {
        ReportMissingDatabase(
            QObject::tr("Could not open config database ("), CONFIG_DATABASE_FILE, problem);
        return false;
    }
    // A copy means the file itself could not be opened, and problem says why; only a real file is
    // checked for writability.
    if (IsConfigCopy(pConfigDB.get())) {
        SystemEventLog::Report(
            QObject::tr("Could not open config database (%1) now: %2. The daemon runs on the "
                        "settings the file holds, refuses every change to them, and opens it "
                        "again at each polling interval.\n")
                .arg(CONFIG_DATABASE_FILE, problem),
            SystemEventLog::Warning);
    } else {
        ReportUnwritableDatabase(pConfigDB.get(), QObject::tr("The config database ("),
            CONFIG_DATABASE_FILE, QObject::tr("no setting can be changed"));
    }
    ReportJournalProblem(
        QObject::tr("The config database ("), CONFIG_DATABASE_FILE, journalProblem);
    // The current values act as defaults that ReadNotifyPolicy replaces with what the database
    // stores. The program is assigned under mtxNotifyProgram, which guards it.
    int iPolicy = GetRebuildPolicy();
    QString program = GetNotifyProgram();
    ReadNotifyPolicy(pConfigDB.get(), iPolicy, program);
    iRebuildPolicy = iPolicy;
    {
        QMutexLocker locker(&mtxNotifyProgram);
        strNotifyProgram = program;
    }

    // Scans without clearing the list, with the call taking the device-list lock itself; the
    // returned system is released when StartUp returns.
    std::unique_ptr<OxSystem> pScanned(ScanForDevices(false, true));

    pMonitor = std::make_unique<OxMonitor>();
    // -1 skip cycles and a polling time of 0 are ReadOptions' defaults for an absent option, so
    // the monitor keeps its own values.
    if (iOptionNumSkipCycles >= 0)
        pMonitor->SetNumSkipCycles(unsigned(iOptionNumSkipCycles));
    if (iOptionPollingTime > 0)
        pMonitor->SetPollingTime(unsigned(iOptionPollingTime));

    pWaitingEventsTimer = std::make_unique<QTimer>();
    // Runs on the main thread at each timeout: it writes waiting events rows, rewrites the pid
    // file and retries the config database. A report is made only when the reopen succeeds.
    QObject::connect(pWaitingEventsTimer.get(), &QTimer::timeout, [this] {
        pEventsDB->Maintain();
        WritePidFile();
        if (ReopenConfigDatabase(pConfigDB)) {
            SystemEventLog::Report(QObject::tr("The config database (%1) is open again: "
                                               "settings can be changed.\n")
                                       .arg(CONFIG_DATABASE_FILE),
                SystemEventLog::Information);
        }
    });
    // Uses the monitor's polling time after the options were applied; for example, -polling-time
    // 5000 gives both an interval of 5000 ms.
    pWaitingEventsTimer->start(int(pMonitor->GetPollingTime()));

    // Parented to the application, but ShutDown deletes it explicitly before run's local
    // application is destroyed.
    pServer = new OxServer(OxServer::GetDefaultPort(), QCoreApplication::instance());
    // The managers connected at that moment are told too; the log is what
    // an administrator with none open reads.
    QObject::connect(pServer, &OxServer::MailUndelivered,
        [](const QString &text) { SystemEventLog::Report(text, SystemEventLog::Error); });
    // Started once the server exists, which it posts its broadcasts and
    // mails to; no client is served before the event loop runs.
    if (bStartMonitor)
        pMonitor->start();
    const QString listening = QObject::tr("listening on port %1...\n").arg(pServer->serverPort());
    LogMessage(pEventsDB.get(), listening);
    // Ends the batch, so the start-up rows, the listening line included, are written before that
    // line goes to stdout.
    batch.reset();
    if (isForeground())
        QTextStream(stdout) << listening << Qt::flush;
    return true;
}

void OxDaemon::ShutDown()
{
    // The order matters. The monitor stops before the server it posts to is deleted, and the timer
    // goes before the databases its slot uses.
    StopMonitor();
    delete pServer;
    pServer = nullptr;
    pWaitingEventsTimer.reset();
    pConfigDB.reset();
    pEventsDB.reset();
}

void OxDaemon::StopMonitor()
{
    // The monitor uses the daemon's devices and snapshot: it ends first.
    if (pMonitor) {
        // RequestStop does not wait; Join blocks until the thread ends, so reset never destroys a
        // running thread.
        pMonitor->RequestStop();
        pMonitor->Join();
        pMonitor.reset();
    }
}

void OxDaemon::FinishAlerts()
{
    // The monitor's last refresh ends with its alerts handed over, and no
    // change is seen after it; then its mails go before the server does.
    StopMonitor();
    FinishMails();
}

void OxDaemon::FinishMails()
{
    if (!pServer)
        return;
    // Each returned text names a mail still undelivered after MAIL_STOP_WAIT_MS, and each gets its
    // own error entry.
    for (const QString &mail : pServer->FinishMails(MAIL_STOP_WAIT_MS)) {
        SystemEventLog::Report(
            QObject::tr("The daemon stopped before a mail was delivered (%1).").arg(mail),
            SystemEventLog::Error);
    }
}

void OxDaemon::ExitAtOnce(int iStatus)
{
    SystemEventLog::Report(QObject::tr("The exit command ends the daemon once the alerts under "
                                       "way are handed over and their mails delivered.\n"),
        SystemEventLog::Information);
    // As a signal's stop does, so that no change is stored without its
    // alerts.
    FinishAlerts();
    // std::_Exit ends the process without destructors or atexit handlers, which is why the alerts,
    // mails and waiting rows are finished first.
    if (pEventsDB)
        pEventsDB->WriteEveryWaitingRowAndExit(iStatus);
    std::_Exit(iStatus);
}

void OxDaemon::ReportMissingDatabase(
    const QString &what, const QString &fileName, const QString &problem)
{
    // An empty problem is reported as "unknown cause", so the entry always gives a reason.
    ReportServiceError(what + fileName + QLatin1String("): ")
        + (problem.isEmpty() ? QObject::tr("unknown cause") : problem) + QLatin1String("\n"));
}

void OxDaemon::ReportUnwritableDatabase(QSqlDatabase *pDatabase, const QString &what,
    const QString &fileName, const QString &consequence)
{
    const QString problem = DatabaseWriteProblem(pDatabase);
    // DatabaseWriteProblem's empty text means nothing is reported.
    if (problem.isEmpty())
        return;
    SystemEventLog::Report(what + fileName + QObject::tr(") is not writable: ") + problem
            + QLatin1String("; ") + consequence + QLatin1String(".\n"),
        SystemEventLog::Warning);
}

void OxDaemon::ReadOptions(const QStringList &words)
{
    // Reset on each call so earlier options do not linger; the scan count is not reset here.
    iOptionPollingTime = 0;
    iOptionNumSkipCycles = -1;
    // Every word is examined, values included; a value option that is the
    // last word has no value and is ignored.
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        // The value word is not skipped, so it is examined as an option too. For example,
        // "-polling-time -show-debug" sets the polling time to 0, since toInt fails, and still
        // turns on debug output.
        const bool bHasValue = i + 1 < words.size();
        if (word == QLatin1String("-num-devices-to-scan")) {
            if (bHasValue)
                SetNumDevicesToScan(words.at(i + 1).toUInt());
        } else if (word == QLatin1String("-polling-time")) {
            if (bHasValue)
                iOptionPollingTime = words.at(i + 1).toInt();
        } else if (word == QLatin1String("-num-skip-cycles")) {
            if (bHasValue)
                iOptionNumSkipCycles = words.at(i + 1).toInt();
        } else if (word == QLatin1String("-show-debug")) {
            HardwareInterface::SetShowDebug(true);
        } else if (word == QLatin1String("-use-HLBA")) {
            bUseHLBA = true;
        }
    }
}

unsigned OxDaemon::GetNumDevicesToScan() const
{
    return uiNumDevicesToScan;
}

void OxDaemon::SetNumDevicesToScan(unsigned uiCount)
{
    // Larger counts are dropped without a report and the previous count stays; 0 is accepted.
    if (uiCount <= MAX_DEVICES_TO_SCAN)
        uiNumDevicesToScan = uiCount;
}

void OxDaemon::pause()
{
    // pause and resume do nothing before StartUp creates the server or after ShutDown deletes it.
    if (pServer)
        pServer->Pause();
}

void OxDaemon::resume()
{
    if (pServer)
        pServer->Resume();
}

// ---- locks ----------------------------------------------------------------

void OxDaemon::LockSnapshot()
{
    // Taking it again, or after the device-list lock, would deadlock.
    OX_ASSERT(!HoldsSnapshotLock());
    OX_ASSERT(!HoldsDeviceListLock());
    mtxSnapshot.lock();
    // The owner is stored after the mutex is taken and cleared before it is released, so only the
    // thread inside the lock sees itself as owner.
    pSnapshotOwner = QThread::currentThread();
}

void OxDaemon::UnlockSnapshot()
{
    OX_ASSERT(HoldsSnapshotLock());
    pSnapshotOwner = nullptr;
    mtxSnapshot.unlock();
}

void OxDaemon::LockDeviceList()
{
    OX_ASSERT(!HoldsDeviceListLock());
    mtxDeviceList.lock();
    pDeviceListOwner = QThread::currentThread();
}

void OxDaemon::UnlockDeviceList()
{
    OX_ASSERT(HoldsDeviceListLock());
    pDeviceListOwner = nullptr;
    mtxDeviceList.unlock();
}

bool OxDaemon::HoldsSnapshotLock() const
{
    // The load is atomic because other threads store owners. Only the owning thread can store its
    // own pointer, so the comparison cannot match falsely.
    return pSnapshotOwner.load() == QThread::currentThread();
}

bool OxDaemon::HoldsDeviceListLock() const
{
    return pDeviceListOwner.load() == QThread::currentThread();
}

OxDaemonLocks::OxDaemonLocks(OxDaemon *pDaemonToLock, int iWhich, bool bTake)
    : pLocked(pDaemonToLock)
    , iHeld(bTake ? iWhich : 0)
{
    // The snapshot lock comes before the device-list lock, as LockSnapshot's assertion requires.
    if (iHeld & SNAPSHOT)
        pLocked->LockSnapshot();
    if (iHeld & DEVICE_LIST)
        pLocked->LockDeviceList();
}

OxDaemonLocks::~OxDaemonLocks()
{
    // The locks are released in the reverse order.
    if (iHeld & DEVICE_LIST)
        pLocked->UnlockDeviceList();
    if (iHeld & SNAPSHOT)
        pLocked->UnlockSnapshot();
}

EventsConnection *OxDaemon::EventsDB(EventsConnection *pGiven) const
{
    // A null pGiven falls back to the main thread's own connection.
    return pGiven ? pGiven : pEventsDB.get();
}
