#ifndef DAEMONTESTSUPPORT_H
#define DAEMONTESTSUPPORT_H

// A daemon started in-process on emulated boxes in a temporary working
// directory, served on a loopback port and driven through a real client
// connection.

#include "EmulatedBoxSpec.h"
#include "EmulatedBoxState.h"
#include "OxClientConnex.h"
#include "OxClock.h"
#include "OxCommand.h"
#include "OxDaemon.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

class OxBox;
class OxSystem;
class QProcess;

namespace DaemonTest {

// How long a test waits for the daemon or a peer before it gives up.
constexpr int WAIT_MS = 20000;

// Sleeps cost nothing; each requested pause is recorded.
class CountingClock : public OxClock
{
public:
    QList<int> Sleeps() const;
    int CountSleeps(int iMilliseconds) const;
    void Clear();

protected:
    void DoSleep(int iMilliseconds) override;

private:
    mutable QMutex mutex;
    QList<int> sleeps;
};

EmulatedDrive Drive(const QString &serial, quint64 uiCapacity);
// Drives in slots 0 to 2, volume 0 mirrored over slots 0 and 1, slot 2 its
// hot spare.
EmulatedBoxSpec MirrorSpec(const QString &serial);
// iDrives drives, one bypass volume each.
EmulatedBoxSpec JbodSpec(const QString &serial, int iDrives);

// One sentence connection to a server, waiting (bounded) for what comes back.
class TestClient
{
public:
    TestClient();
    ~TestClient();

    bool Connect(quint16 port);
    void Close();
    bool IsConnected() const;
    // Sends and returns the first sentence of the request's type; null when
    // nothing came in time. Other sentences stay queued.
    std::unique_ptr<OxObject> Exchange(OxObject *pRequest);
    template <typename T> std::unique_ptr<T> ExchangeAs(OxObject *pRequest)
    {
        std::unique_ptr<OxObject> pReply = Exchange(pRequest);
        T *pTyped = dynamic_cast<T *>(pReply.get());
        if (pTyped)
            pReply.release();
        return std::unique_ptr<T>(pTyped);
    }
    bool SendRaw(const QByteArray &bytes);
    // The first sentence of the type, waiting for it when needed.
    std::unique_ptr<OxObject> WaitFor(int iType, int iTimeoutMs = WAIT_MS);
    // Waits until the server closes the connection.
    bool WaitClosed(int iTimeoutMs = WAIT_MS);
    // Sends the password and checks that the daemon took it.
    ::testing::AssertionResult LogIn(const QString &password = QStringLiteral("ketch"));

    OxClientConnex connex;

private:
    bool WaitUntil(const std::function<bool()> &done, int iTimeoutMs);
    bool Has(int iType) const;
    std::unique_ptr<OxObject> TakeFirst(int iType);

    std::deque<std::unique_ptr<OxObject>> received;
    bool bConnected = false;
    bool bClosed = false;
};

// A firmware image that passes every check: the version bytes at 0xFFF8,
// the product id 0x8810 and a correct data checksum.
QByteArray MakeFirmwareImage(quint8 aVersion[4], quint16 uiProductId = 0x8810);

// The daemon started on emulated boxes (box0 a mirror "BOX00001", box1 a
// two-drive JBOD "BOX00002" unless CreateBoxes says otherwise), its server
// on a free loopback port and one unauthenticated client.
class DaemonFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    virtual void CreateBoxes();
    virtual QStringList Options() const;
    // Whether the monitor thread runs; without it the daemon's snapshot and
    // devices change only through what the test does.
    virtual bool RunsMonitor() const { return false; }

    QString BoxPath(int iIndex) const;
    void CreateBox(int iIndex, const EmulatedBoxSpec &spec);
    void ChangeBox(int iIndex, const std::function<void(EmulatedBoxState &)> &edit);
    EmulatedBoxState LoadBox(int iIndex) const;

    quint16 Port() const;
    // Gives the password on the client's connection; true when accepted.
    bool Authenticate(TestClient &someClient, const QString &password = QStringLiteral("ketch"));
    std::unique_ptr<OxSystem> Snapshot() const;
    // Events of the daemon's database, newest first, as "box|message" texts.
    QStringList EventTexts() const;
    bool HasEvent(const QString &message) const;

    QTemporaryDir tempDir;
    QString strBoxDir;
    QString strOldCurrent;
    CountingClock clock;
    std::unique_ptr<OxDaemon> pTheDaemon;
    TestClient client;
};

// SIGTERM to a daemon run as a child process: success when it ended with
// status 0; otherwise how it ended, with the end of its standard error.
::testing::AssertionResult TerminateCleanly(QProcess &daemon);

// The status of a start the daemon refuses once it runs (its run hook
// returns -1); a second daemon in the folder is refused with 1.
constexpr int REFUSED_START_STATUS = 255;

// Waits (bounded) for a daemon run as a child process that is to refuse its
// start: success when it exited with iStatus and wrote no sanitizer report.
// A crash is told apart from a refusal, with the end of what it wrote, which
// is added to output.
::testing::AssertionResult RefusedStart(QProcess &daemon, int iStatus, QString &output);

// The reply's result and message.
::testing::AssertionResult IsReply(
    const OxCommand *pReply, unsigned uiResult, const QString &message);

} // namespace DaemonTest

#endif // DAEMONTESTSUPPORT_H
