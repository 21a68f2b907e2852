/*
 * Supplies the parts of in-process daemon tests: a clock that records sleeps, builders for
 * emulated box specs and firmware images, and a TestClient that drives an OxClientConnex by
 * spinning a local event loop. DaemonFixture runs an OxDaemon inside the test process against box
 * images in a temporary folder. It changes the working directory, the device and port variables
 * and the installed clock before starting the daemon, and undoes them in TearDown, so tests using
 * it share process-wide state. The free functions turn process ends and command replies into gtest
 * assertion results with a report.
 */
#include "DaemonTestSupport.h"

#include "EmulatedStateFile.h"
#include "EventsDatabase.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxPasswordInfoCmd.h"
#include "OxServer.h"
#include "OxServerObjectFactory.h"
#include "OxSystem.h"
#include "ProcessEnd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Parsed commands must be the daemon's: the factory is installed before any
// test (or anything else) asks for one.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

} // namespace

namespace DaemonTest {

// ---- clock --------------------------------------------------------------------

QList<int> CountingClock::Sleeps() const
{
    // The mutex guards sleeps across threads; the list is returned as a copy taken under the lock.
    QMutexLocker locker(&mutex);
    return sleeps;
}

int CountingClock::CountSleeps(int iMilliseconds) const
{
    QMutexLocker locker(&mutex);
    return int(sleeps.count(iMilliseconds));
}

void CountingClock::Clear()
{
    QMutexLocker locker(&mutex);
    sleeps.clear();
}

void CountingClock::DoSleep(int iMilliseconds)
{
    QMutexLocker locker(&mutex);
    // The chip's 1 ms transaction pauses are not worth keeping.
    if (iMilliseconds > 1)
        sleeps.append(iMilliseconds);
}

// ---- emulated boxes ---------------------------------------------------------------

EmulatedDrive Drive(const QString &serial, quint64 uiCapacity)
{
    EmulatedDrive drive;
    drive.bPluggedIn = true;
    drive.strSerialNumber = serial;
    // The model name is built from the serial, so each slot's drive can be told apart.
    drive.strModelName = QStringLiteral("Test Model ") + serial;
    drive.strFirmware = QStringLiteral("FW1");
    drive.uiCapacity = uiCapacity;
    return drive;
}

EmulatedBoxSpec MirrorSpec(const QString &serial)
{
    EmulatedBoxSpec spec;
    spec.strBoxSerialNumber = serial;
    // Three drives with serials such as BOX00001-0 to BOX00001-2, each with capacity 8 << 20 =
    // 8388608, and slot 2 as the hot spare.
    for (int i = 0; i < 3; ++i)
        spec.aDrives[i] = Drive(serial + QLatin1Char('-') + QString::number(i), 8ULL << 20);
    spec.eLayout = EmulatedBoxSpec::LAYOUT_MIRROR;
    spec.iHotSpareSlot = 2;
    return spec;
}

EmulatedBoxSpec JbodSpec(const QString &serial, int iDrives)
{
    EmulatedBoxSpec spec;
    spec.strBoxSerialNumber = serial;
    // Slots 0 to iDrives-1 are filled with capacity 4 << 20 = 4194304; aDrives must have room for
    // iDrives entries, and the later slots stay as the spec constructs them.
    for (int i = 0; i < iDrives; ++i)
        spec.aDrives[i] = Drive(serial + QLatin1Char('-') + QString::number(i), 4ULL << 20);
    spec.eLayout = EmulatedBoxSpec::LAYOUT_JBOD;
    return spec;
}

QByteArray MakeFirmwareImage(quint8 aVersion[4], quint16 uiProductId)
{
    // A 0x10000-byte image. Bytes 0 to 0xDFFF follow (i*7+3)&0xFF (0x03, 0x0A, 0x11, ...), and the
    // rest stays zero until the trailer.
    QByteArray image(0x10000, '\0');
    quint32 uiSum = 0;
    for (int i = 0; i < 0xE000; ++i) {
        image[i] = char((i * 7 + 3) & 0xFF);
        uiSum += uchar(image.at(i));
    }
    // The product id is stored big-endian at 0xFFF6 and 0xFFF7, and the four version bytes at
    // 0xFFF8 to 0xFFFB.
    image[0xFFF6] = char(uiProductId >> 8);
    image[0xFFF7] = char(uiProductId & 0xFF);
    for (int i = 0; i < 4; ++i)
        image[0xFFF8 + i] = char(aVersion[i]);
    // The sum covers only the patterned bytes, so id and version do not change it. The low 24 bits
    // are 0x1000000 minus the sum's low 24 bits; e.g. a sum ending 0x123456 gives 0xEDCBAA under
    // the fixed top byte.
    const quint32 uiExpected = 0x5A000000u | (0x1000000u - (uiSum & 0xFFFFFFu));
    for (int i = 0; i < 4; ++i)
        image[0xFFFC + i] = char((uiExpected >> (24 - 8 * i)) & 0xFF);
    return image;
}

// ---- client -----------------------------------------------------------------------------

TestClient::TestClient()
{
    // Handlers only set flags and store objects, and received takes ownership of each one; nothing
    // arrives until an event loop runs, which WaitUntil provides.
    QObject::connect(
        &connex, &OxClientConnex::ConnectionEstablished, [this] { bConnected = true; });
    QObject::connect(&connex, &OxClientConnex::ConnectionClosed, [this](bool) { bClosed = true; });
    QObject::connect(&connex, &OxClientConnex::SentenceReady,
        [this](OxObject *pObject) { received.emplace_back(pObject); });
}

TestClient::~TestClient()
{
    Close();
}

// Spins a nested event loop, testing done every 2 ms until it holds or iTimeoutMs passes. It
// returns done's final value, so a condition met just as time ran out still counts.
bool TestClient::WaitUntil(const std::function<bool()> &done, int iTimeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Checked before the timers start, so a condition already true returns without entering the
    // loop.
    if (done())
        return true;
    poll.start(2);
    limit.start(iTimeoutMs);
    loop.exec();
    return done();
}

bool TestClient::Connect(quint16 port)
{
    bConnected = false;
    bClosed = false;
    if (!connex.Connect(QStringLiteral("127.0.0.1"), port))
        return false;
    // Waits for either signal, so a refused connection ends the wait early; success needs
    // bConnected.
    return WaitUntil([this] { return bConnected || bClosed; }, WAIT_MS) && bConnected;
}

void TestClient::Close()
{
    connex.Close();
    // Objects received and not taken are dropped.
    received.clear();
}

bool TestClient::IsConnected() const
{
    return connex.GetSocket() && connex.GetSocket()->state() == QAbstractSocket::ConnectedState;
}

std::unique_ptr<OxObject> TestClient::TakeFirst(int iType)
{
    // Takes the oldest matching object and leaves the rest in order; nullptr when none matches.
    for (auto it = received.begin(); it != received.end(); ++it) {
        if ((*it)->GetType() == iType) {
            std::unique_ptr<OxObject> pFound = std::move(*it);
            received.erase(it);
            return pFound;
        }
    }
    return nullptr;
}

bool TestClient::Has(int iType) const
{
    for (const auto &pObject : received) {
        if (pObject->GetType() == iType)
            return true;
    }
    return false;
}

std::unique_ptr<OxObject> TestClient::WaitFor(int iType, int iTimeoutMs)
{
    // A closed connection ends the wait early; the result is then whatever matching object already
    // arrived, or nullptr.
    WaitUntil([&] { return Has(iType) || bClosed; }, iTimeoutMs);
    return TakeFirst(iType);
}

std::unique_ptr<OxObject> TestClient::Exchange(OxObject *pRequest)
{
    // The reply is matched by type alone: an untaken object of the same type that arrived earlier
    // would be returned instead.
    if (!connex.Send(pRequest))
        return nullptr;
    return WaitFor(pRequest->GetType());
}

bool TestClient::SendRaw(const QByteArray &bytes)
{
    QTcpSocket *pSocket = connex.GetSocket();
    // Succeeds only when the whole buffer was queued and flush reported writing some data.
    return pSocket && pSocket->write(bytes) == bytes.size() && pSocket->flush();
}

bool TestClient::WaitClosed(int iTimeoutMs)
{
    return WaitUntil([this] { return bClosed; }, iTimeoutMs);
}

::testing::AssertionResult TestClient::LogIn(const QString &password)
{
    OxPasswordInfoCmd login;
    login.SetPassword(password);
    // Needs both the success result and this exact message.
    return IsReply(ExchangeAs<OxCommand>(&login).get(), OxCommand::RESULT_SUCCESS,
        QStringLiteral("Valid password supplied."));
}

// ---- fixture --------------------------------------------------------------------------------

void DaemonFixture::SetUp()
{
    ASSERT_TRUE(tempDir.isValid());
    strBoxDir = tempDir.filePath(QStringLiteral("boxes"));
    ASSERT_TRUE(QDir().mkpath(strBoxDir));
    strOldCurrent = QDir::currentPath();
    // Moves the whole process into the temporary folder; TearDown restores strOldCurrent.
    ASSERT_TRUE(QDir::setCurrent(tempDir.path()));
    qputenv("OXDAEMON_DEVICES", (QStringLiteral("emu:") + strBoxDir).toLocal8Bit());
    qputenv("OXDAEMON_PORT", "0");
    // Installed before the daemon exists, so the daemon's sleeps go through the counting clock.
    OxClock::Install(&clock);

    CreateBoxes();
    // An ASSERT inside CreateBox returns only from CreateBox; checking here stops SetUp so no
    // daemon starts on missing images.
    if (HasFatalFailure())
        return;
    pTheDaemon = std::make_unique<OxDaemon>();
    ASSERT_TRUE(pTheDaemon->StartUp(Options(), RunsMonitor()));
    ASSERT_NE(pServer, nullptr);
    ASSERT_TRUE(client.Connect(Port()));
}

void DaemonFixture::TearDown()
{
    client.Close();
    // The client is closed before the daemon is destroyed, and the clock is uninstalled only once
    // the daemon is gone.
    pTheDaemon.reset();
    OxClock::Install(nullptr);
    qunsetenv("OXDAEMON_DEVICES");
    qunsetenv("OXDAEMON_PORT");
    QDir::setCurrent(strOldCurrent);
}

void DaemonFixture::CreateBoxes()
{
    // By default box0 is a mirror and box1 a two-drive JBOD.
    CreateBox(0, MirrorSpec(QStringLiteral("BOX00001")));
    CreateBox(1, JbodSpec(QStringLiteral("BOX00002"), 2));
}

QStringList DaemonFixture::Options() const
{
    return { QStringLiteral("-num-devices-to-scan"), QStringLiteral("6") };
}

QString DaemonFixture::BoxPath(int iIndex) const
{
    return strBoxDir + QStringLiteral("/box") + QString::number(iIndex) + QStringLiteral(".img");
}

void DaemonFixture::CreateBox(int iIndex, const EmulatedBoxSpec &spec)
{
    EmulatedBoxState state;
    QString error;
    ASSERT_TRUE(state.GetChip().Build(spec, &error)) << error.toStdString();
    ASSERT_TRUE(EmulatedStateFile::Create(BoxPath(iIndex), state, true, &error))
        << error.toStdString();
}

void DaemonFixture::ChangeBox(int iIndex, const std::function<void(EmulatedBoxState &)> &edit)
{
    QString error;
    // The edit always reports success, so Update fails only on errors of its own.
    EXPECT_TRUE(EmulatedStateFile::Update(
        BoxPath(iIndex),
        [&edit](EmulatedBoxState &state, QStringList &) {
            edit(state);
            return true;
        },
        &error))
        << error.toStdString();
}

EmulatedBoxState DaemonFixture::LoadBox(int iIndex) const
{
    EmulatedBoxState state;
    QString error;
    // EXPECT does not return, so on a failed load the test goes on with a default-constructed
    // state.
    EXPECT_TRUE(EmulatedStateFile::Load(BoxPath(iIndex), state, &error)) << error.toStdString();
    return state;
}

quint16 DaemonFixture::Port() const
{
    // 0 when no server exists.
    return pServer ? pServer->serverPort() : 0;
}

bool DaemonFixture::Authenticate(TestClient &someClient, const QString &password)
{
    OxPasswordInfoCmd command;
    command.SetPassword(password);
    std::unique_ptr<OxCommand> pReply = someClient.ExchangeAs<OxCommand>(&command);
    // Checks only the result code, unlike LogIn, which also needs the exact message.
    return pReply && pReply->GetResult() == OxCommand::RESULT_SUCCESS;
}

std::unique_ptr<OxSystem> DaemonFixture::Snapshot() const
{
    // The unique_ptr deletes the snapshot when the caller is done with it.
    return std::unique_ptr<OxSystem>(pTheDaemon->GetSystemSnapshot(true));
}

QStringList DaemonFixture::EventTexts() const
{
    QStringList texts;
    std::unique_ptr<OxEventLog> pLog = ReadEventLog(pTheDaemon->GetEventsDatabase()->Database());
    // A null log gives an empty list; each text is "serial|message".
    for (unsigned i = 0; pLog && i < pLog->GetNumEvents(); ++i) {
        const OxEvent *pEvent = pLog->GetEventAt(int(i));
        texts << pEvent->GetBoxSN() + QLatin1Char('|') + pEvent->GetMessage();
    }
    return texts;
}

bool DaemonFixture::HasEvent(const QString &message) const
{
    for (const QString &text : EventTexts()) {
        // section(..., 1) keeps everything after the first '|', so a test may pass either
        // "BOX00001|text" or just the text.
        if (text.section(QLatin1Char('|'), 1) == message || text == message)
            return true;
    }
    return false;
}

::testing::AssertionResult TerminateCleanly(QProcess &daemon)
{
    const ProcessEnd end = ProcessEnd::Terminate(daemon, WAIT_MS);
    if (end.IsClean())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << end.Report(QStringLiteral("the daemon"),
                  QString::fromLocal8Bit(daemon.readAllStandardError()))
               .toStdString();
}

::testing::AssertionResult RefusedStart(QProcess &daemon, int iStatus, QString &output)
{
    if (daemon.state() != QProcess::NotRunning)
        daemon.waitForFinished(WAIT_MS);
    // A daemon still running gets WAIT_MS to end before ProcessEnd::Check classifies it; stderr is
    // read separately only when it is not merged.
    const ProcessEnd end = ProcessEnd::Check(daemon);
    output += QString::fromLocal8Bit(daemon.readAllStandardOutput());
    if (daemon.processChannelMode() != QProcess::MergedChannels)
        output += QString::fromLocal8Bit(daemon.readAllStandardError());
    // A sanitizer ends a crash with a status of its own, not with a signal.
    const bool bReport = output.contains(QLatin1String("Sanitizer"))
        || output.contains(QLatin1String("runtime error:"));
    // Needs a normal exit with exactly iStatus and no sanitizer report; e.g. the right code with
    // "runtime error:" in the output still fails.
    if (end.HasEnded() && daemon.exitStatus() == QProcess::NormalExit
        && daemon.exitCode() == iStatus && !bReport)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "a refused start ends with exit code " << iStatus << ", not as this one: "
        << end.Report(QStringLiteral("the daemon"), output).toStdString();
}

::testing::AssertionResult IsReply(
    const OxCommand *pReply, unsigned uiResult, const QString &message)
{
    if (!pReply)
        return ::testing::AssertionFailure() << "no reply";
    // Both the result code and the exact message must match; the failure shows both pairs.
    if (pReply->GetResult() != uiResult || pReply->GetExecInfo() != message) {
        return ::testing::AssertionFailure()
            << "reply " << pReply->GetResult() << " '" << pReply->GetExecInfo().toStdString()
            << "', expected " << uiResult << " '" << message.toStdString() << "'";
    }
    return ::testing::AssertionSuccess();
}

} // namespace DaemonTest
