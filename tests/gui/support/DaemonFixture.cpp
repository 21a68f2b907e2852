/*
 * Runs the OxDaemon program as a child process for GUI tests, serving box image files that
 * oxboxsim creates inside a temporary folder. Start passes the box folder and wanted port through
 * the environment, then watches the merged output until the daemon reports the port it listens on.
 * All output read is gathered into strOutput, which Stop, Kill and Output extend. Stop and Kill
 * act only after a successful Start, so they can be called more than once. SetRebuildPolicy
 * connects to the reported port as a client, checks the password, then sends the policy.
 */
#include "DaemonFixture.h"

#include "OxClientConnex.h"
#include "OxCommand.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPasswordInfoCmd.h"
#include "ProcessEnd.h"
#include "ProcessFreeze.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {
// Upper limit in milliseconds for each process start, finish or reply wait.
constexpr int WAIT_MS = 20000;
} // namespace

QString DaemonFixture::DaemonProgram()
{
    return QStringLiteral(OX_BINARY_DIR "/daemon/OxDaemon");
}

QString DaemonFixture::SimProgram()
{
    return QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim");
}

DaemonFixture::DaemonFixture()
{
    // The box folder is made up front so oxboxsim can create images in it before the daemon
    // starts.
    QDir().mkpath(BoxDir());
    daemon.setWorkingDirectory(dir.path());
    daemon.setProcessChannelMode(QProcess::MergedChannels);
}

DaemonFixture::~DaemonFixture()
{
    Stop();
}

QString DaemonFixture::BoxDir() const
{
    return dir.filePath(QStringLiteral("boxes"));
}

QString DaemonFixture::BoxPath(int iIndex) const
{
    return BoxDir() + QStringLiteral("/box") + QString::number(iIndex) + QStringLiteral(".img");
}

// A port below the kernel's ephemeral range: the port is only reserved once
// the daemon listens, and meanwhile any connection of the tests running
// alongside may take an ephemeral port as its own.
quint16 DaemonFixture::FreePort()
{
    // The file holds the first and last ephemeral ports; the first number is kept. If it cannot be
    // opened 32768 is assumed, and unreadable text gives 0.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    int iFirstEphemeral = 32768;
    if (range.open(QIODevice::ReadOnly))
        iFirstEphemeral
            = QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt();
    // Only a first ephemeral port above 12000 leaves room; e.g. 32768 gives random tries in
    // 10000..32767, the upper bound being excluded. Each server closes at the end of its pass, so
    // a port is only probed, not held.
    if (iFirstEphemeral > 12000) {
        for (int i = 0; i < 100; ++i) {
            const auto usPort
                = quint16(QRandomGenerator::global()->bounded(10000, iFirstEphemeral));
            QTcpServer server;
            if (server.listen(QHostAddress::LocalHost, usPort))
                return usPort;
        }
    }
    // Port 0 lets the kernel pick a free port, which lies in the ephemeral range.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool DaemonFixture::CreateBox(int iIndex, const QStringList &arguments)
{
    return Sim(QStringLiteral("create"), iIndex, arguments);
}

// A timeout returns false with pOutput left unset; a normal finish stores the output even when the
// exit code marks failure.
bool DaemonFixture::Sim(
    const QString &command, int iIndex, const QStringList &arguments, QString *pOutput)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(SimProgram(), QStringList { command, BoxPath(iIndex) } + arguments);
    if (!sim.waitForFinished(WAIT_MS))
        return false;
    const QString output = QString::fromLocal8Bit(sim.readAll());
    if (pOutput)
        *pOutput = output;
    if (sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 0) {
        qWarning("oxboxsim %s: %s", qPrintable(command), qPrintable(output));
        return false;
    }
    return true;
}

bool DaemonFixture::Start(const QStringList &extraOptions)
{
    if (!QFileInfo::exists(DaemonProgram())) {
        qWarning("no %s: build the OxDaemon target", qPrintable(DaemonProgram()));
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + BoxDir());
    // usPort is cleared below so a port from an earlier run is never reported for this one.
    environment.insert(QStringLiteral("OXDAEMON_PORT"), QString::number(usWantedPort));
    // Removed so a value in the host environment cannot change how the daemon behaves.
    environment.remove(QStringLiteral("OXDAEMON_DEFAULT_PASSWORD"));
    daemon.setProcessEnvironment(environment);
    strOutput.clear();
    usPort = 0;
    daemon.start(DaemonProgram(),
        QStringList { QStringLiteral("-e"), QStringLiteral("-num-devices-to-scan"),
            QStringLiteral("4"), QStringLiteral("-polling-time"), QStringLiteral("200"),
            QStringLiteral("-num-skip-cycles"), QStringLiteral("0") }
            + extraOptions);
    bStarted = daemon.waitForStarted(WAIT_MS);
    if (!bStarted)
        return false;
    // Matched against all output gathered so far, so a line split across reads still matches. The
    // loop ends early if the daemon exits.
    static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)\\.\\.\\."));
    QDeadlineTimer deadline(WAIT_MS);
    while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
        // Keep the test's own event loop turning meanwhile.
        QTest::qWait(20);
        strOutput += QString::fromLocal8Bit(daemon.readAll());
        const QRegularExpressionMatch match = listening.match(strOutput);
        if (match.hasMatch()) {
            usPort = quint16(match.captured(1).toUInt());
            return true;
        }
    }
    qWarning("the daemon did not start: %s", qPrintable(strOutput));
    return false;
}

// Returns true when nothing was started; otherwise the flag is cleared first, so later calls do
// nothing. Output left after the end is kept for the report.
bool DaemonFixture::Stop()
{
    if (!bStarted)
        return true;
    bStarted = false;
    const ProcessEnd end = ProcessEnd::Terminate(daemon, WAIT_MS);
    strOutput += QString::fromLocal8Bit(daemon.readAll());
    if (!end.IsClean())
        qWarning("%s", qPrintable(end.Report(QStringLiteral("the daemon"), strOutput)));
    return end.IsClean();
}

// Success means the kill itself ended the daemon; a daemon that had already ended is reported and
// counts as failure.
bool DaemonFixture::Kill()
{
    if (!bStarted)
        return true;
    bStarted = false;
    const ProcessEnd end = ProcessEnd::Kill(daemon, WAIT_MS);
    strOutput += QString::fromLocal8Bit(daemon.readAll());
    if (end.GetKind() == ProcessEnd::Kind::EndedBefore)
        qWarning("%s", qPrintable(end.Report(QStringLiteral("the daemon"), strOutput)));
    return end.GetKind() == ProcessEnd::Kind::Killed;
}

bool DaemonFixture::Freeze()
{
    return FreezeProcess(daemon, WAIT_MS);
}

bool DaemonFixture::IsRunning() const
{
    return daemon.state() == QProcess::Running;
}

QString DaemonFixture::Output()
{
    strOutput += QString::fromLocal8Bit(daemon.readAll());
    return strOutput;
}

// Uses usPort, so Start must have succeeded first. Returns false on a failed connection, a refused
// password, a failed send or a reply that does not arrive in time.
bool DaemonFixture::SetRebuildPolicy(unsigned uiPolicy, const QString &password)
{
    OxClientConnex connex;
    bool bConnected = false;
    std::unique_ptr<OxCommand> pReply;
    int iWanted = -1;
    QObject::connect(&connex, &OxClientConnex::ConnectionEstablished, [&] { bConnected = true; });
    // Each object received is owned here: it is deleted unless it is a command of the type now
    // awaited, in which case it moves into pReply; iWanted is set before each send so other
    // replies are dropped.
    QObject::connect(&connex, &OxClientConnex::SentenceReady, [&](OxObject *pObject) {
        std::unique_ptr<OxObject> pOwned(pObject);
        if (pObject->IsCommand() && pObject->GetType() == iWanted)
            pReply.reset(static_cast<OxCommand *>(pOwned.release()));
    });
    connex.Connect(QStringLiteral("127.0.0.1"), usPort);
    if (!QTest::qWaitFor([&] { return bConnected; }, WAIT_MS))
        return false;

    OxPasswordInfoCmd check;
    check.SetPassword(password);
    iWanted = check.GetType();
    if (!check.Send(&connex) || !QTest::qWaitFor([&] { return bool(pReply); }, WAIT_MS)
        || pReply->GetResult() != OxCommand::RESULT_SUCCESS)
        return false;
    // Cleared so the wait below sees only the policy reply, not the password reply.
    pReply.reset();

    OxNotifyPolicyCmd policy;
    policy.SetRebuildPolicy(uiPolicy);
    policy.SetInstall(true);
    iWanted = policy.GetType();
    if (!policy.Send(&connex) || !QTest::qWaitFor([&] { return bool(pReply); }, WAIT_MS))
        return false;
    const bool bAccepted = pReply->GetResult() == OxCommand::RESULT_SUCCESS;
    connex.Close();
    return bAccepted;
}
