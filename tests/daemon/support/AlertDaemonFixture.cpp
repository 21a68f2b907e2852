#include "AlertDaemonFixture.h"

#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "MonitorTestSupport.h"

#include "ConfigDatabase.h"
#include "EmulatedStateFile.h"
#include "EventsDatabase.h"
#include "OxCharCodes.h"
#include "OxCommand.h"
#include "OxNotifyEvent.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>

namespace DaemonTest {

const QStringList HALF_SECOND = { QStringLiteral("-polling-time"), QStringLiteral("500"),
    QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };

// Writing to .tmp and then moving to .txt means ProgramRuns, which lists only run.*.txt, never
// reads a half-written file; $$ keeps each run's file apart.
const char NOTIFY_SCRIPT[] = "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/run.$$\"\n"
                             "echo \"$@\" > \"$out.tmp\"\n"
                             "mv \"$out.tmp\" \"$out.txt\"\n";

const QString PULL_MAIL = QStringLiteral("Drive Unplugged on BOX00001 slot 1");
const QString PULL_RUN = QStringLiteral("ReplaceDrive BOX00001 1");
const QString SENT_PREFIX = QStringLiteral("Sent Email for '");
// Built on SENT_PREFIX, so a check for any sent mail and one for this pull share the same start.
const QString PULL_SENT = SENT_PREFIX + QStringLiteral("Drive Unplugged': BOX00001:");

void AlertDaemonFixture::MakeBox()
{
    ASSERT_TRUE(boxFolder.isValid());
    EmulatedBoxState state;
    QString error;
    ASSERT_TRUE(state.GetChip().Build(MirrorSpec(QStringLiteral("BOX00001")), &error))
        << error.toStdString();
    strBox = boxFolder.filePath(QStringLiteral("box0.img"));
    ASSERT_TRUE(EmulatedStateFile::Create(strBox, state, false, &error)) << error.toStdString();
    // This replaces the value DaemonProcess's constructor set, so the daemon scans this box folder
    // instead of its own default one.
    daemon.SetEnvironmentValue(
        QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + boxFolder.path());
}

QString AlertDaemonFixture::WriteScript(const char *pScript)
{
    const QString script = boxFolder.filePath(QStringLiteral("notify.sh"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // $WORK in the script text becomes the daemon's working directory, encoded as a file name,
    // before writing; a failed open gives an empty path.
    file.write(QByteArray(pScript).replace("$WORK", QFile::encodeName(daemon.WorkDir())));
    file.close();
    // Owner-only read, write and execute, so the file can be run directly; a failed chmod also
    // gives an empty path.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QString();
    return script;
}

void AlertDaemonFixture::StoreSettings(quint16 mailPort, const QString &program)
{
    DatabaseConnection pConfig
        = OpenConfigDatabase(UniqueConnectionName("alert-daemon-"), daemon.WorkDir());
    ASSERT_TRUE(pConfig);
    // Mail for every event goes to whatever listens on mailPort on the loopback address.
    MonitorTest::StoreEveryEvent(pConfig.get(), OxNotifyEvent::SCHEDULE_ALWAYS,
        QStringLiteral("%1 on $B slot $DN"), QStringLiteral("daemon@example.com"),
        QStringLiteral("admin@example.com"), QStringLiteral("127.0.0.1"), mailPort);
    // With NOTIFY_SCRIPT as the program, the three placeholders become the words one run writes,
    // as PULL_RUN shows for a pull of slot 1.
    ASSERT_TRUE(StoreNotifyPolicy(
        pConfig.get(), OxCommand::REBUILD_IF_NEEDED, program + QStringLiteral(" %e %bsn %slot")));
}

void AlertDaemonFixture::ChangeDrive(const char *pCommand, int iSlot, const QStringList &options)
{
    QProcess tool;
    // oxboxsim takes the command, the box image and the slot, then any options; a nonzero exit
    // fails the test with the tool's standard error.
    tool.start(QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim"),
        QStringList { QLatin1String(pCommand), strBox, QString::number(iSlot) } + options);
    ASSERT_TRUE(tool.waitForFinished(WAIT_MS));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

QString AlertDaemonFixture::EventsPath() const
{
    return QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
}

QStringList AlertDaemonFixture::EventMessages() const
{
    QStringList messages;
    DatabaseConnection pEvents = OpenRawConnection(EventsPath());
    QSqlQuery query(*pEvents);
    // A failed query, e.g. no Events table yet, yields an empty list rather than a failure; each
    // message passes through DecodeCharCodes.
    if (query.exec(QStringLiteral("SELECT Message FROM Events ORDER BY rowid"))) {
        while (query.next())
            messages << DecodeCharCodes(query.value(0).toString());
    }
    return messages;
}

QStringList AlertDaemonFixture::ProgramRuns() const
{
    QStringList runs;
    const QDir folder(boxFolder.path());
    // entryList sorts by name by default, so run.100.txt comes before run.99.txt: the order is
    // that of the pid text, not of start times.
    for (const QString &name : folder.entryList({ QStringLiteral("run.*.txt") }, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            runs << QString::fromUtf8(file.readAll()).trimmed();
    }
    return runs;
}

QString AlertDaemonFixture::Mails() const
{
    return QString::fromUtf8(smtp.UnstuffedData());
}

} // namespace DaemonTest
