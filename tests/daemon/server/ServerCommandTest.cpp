// Every command the manager sends, driven over a loopback connection against
// a daemon on emulated boxes.

#include "DaemonTestSupport.h"

#include "ConfigDatabase.h"
#include "FakeSmtpServer.h"
#include "HardwareInterface.h"
#include "OxBlob.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailStatusCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxLogicalVolume.h"
#include "OxMicrocodeCmd.h"
#include "OxMonitor.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxObjectFactory.h"
#include "OxPasswordInfoCmd.h"
#include "OxPeekPokeCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxPolicy.h"
#include "OxRebuildDriveCmd.h"
#include "OxReplyChannel.h"
#include "OxScanDevicesCmd.h"
#include "OxServerObjectFactory.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxTestEmailCmd.h"
#include "ProductInfo.h"
#include "ServerCommands.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

#include <functional>

using namespace DaemonTest;

namespace {

// Reply text for a password-gated command sent on a connection that has not authenticated.
// Configuration installs use their own "no password supplied" text, and a password change its own.
const QString RESTRICTED
    = QStringLiteral("Restricted operation - a valid password must be supplied.");
// Exec info with which e-mail commands answer on success, whether they read, store or send a test
// mail. It names a server method, not a readable message, so the tests compare it exactly.
const QString EMAIL_DONE = QStringLiteral("OxServerEmailNotifyCmd::ServerSideExecute(B)");

// Version bytes handed to MakeFirmwareImage for every image these tests build. The install test
// then checks the version the chips report and the one the event lines name.
quint8 VERSION_410_9A[4] = { 0x04, 0x10, 0x00, 0x9A };

// Blob filled with the raw bytes from the library factory. The blob is handed to SetImage and is
// not freed here.
OxBlob *NewBlob(const QByteArray &data)
{
    OxBlob *pBlob = OxObjectFactory::Instance()->NewBlob();
    pBlob->SetData(data);
    return pBlob;
}

// Serializes an object through its own WriteXml. Two objects that write the same text are treated
// as equal field for field. The stream buffers, so it is flushed before the string is returned, or
// the text could come back short.
QString XmlOf(OxObject *pObject)
{
    QString text;
    QTextStream stream(&text);
    pObject->WriteXml(stream);
    stream.flush();
    return text;
}

// Snapshot of the daemon's boxes, wrapped so the caller owns it and frees it unless it calls
// release().
std::unique_ptr<OxSystem> DaemonSnapshot()
{
    return std::unique_ptr<OxSystem>(pDaemon->GetSystemSnapshot(true));
}

// Clone of one box from a fresh snapshot. Returns nullptr when there is no snapshot or no box with
// that serial number. The caller owns the clone.
OxBox *BoxCopy(const QString &serial)
{
    std::unique_ptr<OxSystem> pSystem = DaemonSnapshot();
    // The snapshot can be null, for example after a scan that found nothing, so it is checked
    // before the lookup.
    OxBox *pBox = pSystem ? pSystem->FindBoxBySerialNumber(serial) : nullptr;
    // The box belongs to pSystem, which is freed when this function returns, so a clone is the
    // only thing that may leave it.
    return pBox ? pBox->Clone() : nullptr;
}

// Firmware install request carrying the image. With bWithSystem false no system object is
// attached, which the refusal rows use to get "No OxSystem object supplied."
OxMicrocodeCmd *Microcode(const QByteArray &image, bool bWithSystem)
{
    auto *pCommand = new OxMicrocodeCmd;
    pCommand->SetImage(NewBlob(image));
    // release() gives the snapshot to the command so the unique_ptr does not free it at the end of
    // the statement.
    if (bWithSystem)
        pCommand->SetObject(DaemonSnapshot().release(), true);
    return pCommand;
}

// Memory read of iLength bytes at address in the given address mode, on BOX00001 unless told
// otherwise. The read flag keeps the command's default; the peek test relies on that default being
// a read.
OxPeekPokeCmd *Peek(unsigned uiMode, qint32 address, int iLength,
    const QString &serial = QStringLiteral("BOX00001"))
{
    auto *pCommand = new OxPeekPokeCmd;
    pCommand->SetBoxSN(serial);
    pCommand->SetAddressMode(uiMode);
    pCommand->SetAddress(address);
    pCommand->SetLength(iLength);
    return pCommand;
}

// Write built on Peek with address mode 1, then switched from read to write. iLength and
// data.size() are set apart on purpose: the "fewer bytes than its length" row asks for 4 and
// supplies 3.
OxPeekPokeCmd *Poke(qint32 address, int iLength, const QByteArray &data,
    const QString &serial = QStringLiteral("BOX00001"))
{
    OxPeekPokeCmd *pCommand = Peek(1, address, iLength, serial);
    pCommand->SetReadOp(false);
    pCommand->SetData(data);
    return pCommand;
}

// Test-mail request with server and addresses only. The port keeps its default unless the caller
// sets it, as the sending test does with the fake server's port.
OxTestEmailCmd *TestEmail(const QString &server, const QString &from, const QString &to)
{
    auto *pCommand = new OxTestEmailCmd;
    pCommand->SetSMTPServer(server);
    pCommand->SetFromAddress(from);
    pCommand->SetToAddress(to);
    return pCommand;
}

// Settings-store request with a fixed To address and one event (id 3). Only From and the port
// vary, so a row can hit either the address check or the 1 to 65535 port check.
OxEmailNotifyCmd *EmailStore(const QString &from, unsigned uiPort = 25)
{
    auto *pCommand = new OxEmailNotifyCmd;
    pCommand->SetSMTPPort(uiPort);
    pCommand->SetFromAddress(from);
    pCommand->SetToAddress(QStringLiteral("admin@example.com"));
    pCommand->SetEvent(new OxNotifyEvent(3, QStringLiteral("Box $B"), 1));
    return pCommand;
}

// Works for any command with SetPassword and SetChangePassword. bChange false only authenticates
// with the password; true asks to replace the stored one, which the daemon accepts only on an
// authenticated connection.
template <typename Command> OxCommand *Password(const QString &password, bool bChange)
{
    auto *pCommand = new Command;
    pCommand->SetPassword(password);
    pCommand->SetChangePassword(bChange);
    return pCommand;
}

// Builds either a rebuild or a mount request. An empty serial or a drive id of -1 stands for a
// missing parameter in the refusal rows.
template <typename Command> OxCommand *DriveCommand(const QString &serial, int iDrive)
{
    auto *pCommand = new Command;
    pCommand->SetBoxSerialNumber(serial);
    pCommand->SetDriveID(iDrive);
    return pCommand;
}

// Number of rebuilds queued for the device with this box id, read while the daemon's device list
// is locked. There is no early return, so the unlock is reached on every path.
int QueueCount(OxDaemon *pDaemonUnderTest, int iBoxId)
{
    pDaemonUnderTest->LockDeviceList();
    HardwareInterface *pDevice = pDaemonUnderTest->FindDeviceByBoxId(iBoxId);
    // -1 means no device with that id. It is kept apart from 0, which is a device with an empty
    // queue.
    const int iCount = pDevice ? pDevice->GetRebuildQueueCount() : -1;
    pDaemonUnderTest->UnlockDeviceList();
    return iCount;
}

// Keeps what a command sends, in its wire form.
class RecordingChannel : public OxReplyChannel
{
public:
    // Appends each text as a UTF-8 line, the way it would go on the wire. It always reports
    // success, so the command never takes a send-failure path.
    bool Send(const QString &text) override
    {
        wire += (text + QLatin1Char('\n')).toUtf8();
        return true;
    }
    // Raw bytes are kept as given, without a line end.
    bool SendBytes(const QByteArray &bytes) override
    {
        wire += bytes;
        return true;
    }
    // The channel always says unauthenticated and ignores attempts to change that, so a command
    // run on it answers as for a client without a password.
    bool IsAuthenticated() const override { return false; }
    void SetAuthenticated(bool) override { }

    // Every byte sent, in order. Two channels are compared whole.
    QByteArray wire;
};

class ServerCommandTest : public DaemonFixture
{
protected:
    // Sends over the fixture's client and waits for the reply. The request stays the caller's.
    std::unique_ptr<OxCommand> Send(OxCommand *pCommand)
    {
        return client.ExchangeAs<OxCommand>(pCommand);
    }

    // The daemon reads the boxes again (the scan's snapshot counts as fresh
    // once).
    void Refresh()
    {
        // Both returned snapshots are owned here and dropped at scope end. Only the second call's
        // reread of the boxes matters to the tests.
        std::unique_ptr<OxSystem> pFresh(pTheDaemon->UpdateSystemSnapshot(true));
        std::unique_ptr<OxSystem> pRead(pTheDaemon->UpdateSystemSnapshot(true));
    }
};

// ---- the factory ------------------------------------------------------------------

TEST(ServerObjectFactoryTest, TwelveCommandsAreCreatedAndCopiedAsServerClasses)
{
    // The commands are created through the library's factory. The test checks that what comes back
    // is the server's subclass.
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    // create and copy go through the factory. isServerClass says whether an object is the OxServer
    // subclass. iType is the type number the object must report.
    struct Row
    {
        std::function<OxCommand *()> create;
        std::function<OxCommand *(OxCommand *)> copy;
        std::function<bool(OxCommand *)> isServerClass;
        int iType;
    };
// Token pasting gives New<Name>, Copy<Name> (with the argument cast to the library class) and a
// dynamic_cast test against OxServer<Name>, so one line per command covers all three.
#define OX_ROW(Name, Type)                                                                         \
    Row                                                                                            \
    {                                                                                              \
        [pFactory] { return pFactory->New##Name(); },                                              \
            [pFactory](                                                                            \
                OxCommand *p) { return pFactory->Copy##Name(*static_cast<Ox##Name *>(p)); },       \
            [](OxCommand *p) { return dynamic_cast<OxServer##Name *>(p) != nullptr; }, Type        \
    }
    // The type numbers run 14 to 25, in the order of the rows.
    const Row rows[] = {
        OX_ROW(ConfigCmd, 14),
        OX_ROW(MicrocodeCmd, 15),
        OX_ROW(NotifyPolicyCmd, 16),
        OX_ROW(PasswordInfoCmd, 17),
        OX_ROW(RebuildDriveCmd, 18),
        OX_ROW(MountDriveCmd, 19),
        OX_ROW(ScanDevicesCmd, 20),
        OX_ROW(EventLogCmd, 21),
        OX_ROW(ExitDaemonCmd, 22),
        OX_ROW(PeekPokeCmd, 23),
        OX_ROW(EmailNotifyCmd, 24),
        OX_ROW(TestEmailCmd, 25),
    };
#undef OX_ROW
    // For each row, the created object must be a server class of the listed type. Its copy must be
    // one too and must write identical XML.
    for (const Row &row : rows) {
        std::unique_ptr<OxCommand> pCreated(row.create());
        // ASSERT ends the test at the first factory that hands back a plain library object. The
        // streamed type number shows which row failed.
        ASSERT_TRUE(row.isServerClass(pCreated.get())) << row.iType;
        EXPECT_EQ(pCreated->GetType(), row.iType);
        // The exec info is set on the original only, so finding it on the copy shows the copy
        // takes base-class fields as well as the command's own.
        pCreated->SetExecInfo(QStringLiteral("kept"));
        std::unique_ptr<OxCommand> pCopy(row.copy(pCreated.get()));
        EXPECT_TRUE(row.isServerClass(pCopy.get())) << row.iType;
        EXPECT_EQ(pCopy->GetExecInfo(), QStringLiteral("kept"));
        EXPECT_EQ(XmlOf(pCopy.get()), XmlOf(pCreated.get()));
    }
    // The two commands the manager does not send stay the library's.
    std::unique_ptr<OxObject> pTest(pFactory->NewTestCmd());
    // No server check is made for these two; only their type numbers, 13 and 26, are.
    std::unique_ptr<OxObject> pStatus(pFactory->NewEmailStatusCmd());
    EXPECT_EQ(pTest->GetType(), 13);
    EXPECT_EQ(pStatus->GetType(), 26);
    // The server factory's instance is the very object the library's Instance() returns. That is
    // how plain library calls end up making server classes.
    EXPECT_EQ(OxServerObjectFactory::Instance(), pFactory);
}

TEST(ServerObjectFactoryTest, CopyKeepsTheCommandsOwnFields)
{
    // The source is a plain library object, not one from the factory. The copy must still come
    // back as the server class.
    OxPeekPokeCmd source;
    source.SetBoxSN(QStringLiteral("BOX1"));
    source.SetAddress(0x40);
    source.SetLength(2);
    // The length is passed explicitly, so the bytes are taken as given, including any zero byte.
    source.SetData(QByteArray("\x01\x02", 2));
    std::unique_ptr<OxPeekPokeCmd> pCopy(OxObjectFactory::Instance()->CopyPeekPokeCmd(source));
    ASSERT_NE(dynamic_cast<OxServerPeekPokeCmd *>(pCopy.get()), nullptr);
    EXPECT_EQ(XmlOf(pCopy.get()), XmlOf(&source));
}

// ---- refusals ---------------------------------------------------------------------------

struct RefusalRow
{
    // The row's label, shown by SCOPED_TRACE when one of its checks fails.
    const char *name;
    // Builds a fresh request on the heap. Check owns it through a unique_ptr.
    std::function<OxCommand *()> build;
    // Whether the row's connection authenticates before sending.
    bool bAuthenticate;
    unsigned uiResult;
    QString message;
};

class ServerCommandRefusalTest : public ServerCommandTest
{
protected:
    // Each row gets its own connection, because authentication holds per connection. A row that
    // authenticates cannot then affect the next row or the fixture's client.
    void Check(const RefusalRow &row)
    {
        SCOPED_TRACE(row.name);
        TestClient other;
        ASSERT_TRUE(other.Connect(Port()));
        if (row.bAuthenticate) {
            ASSERT_TRUE(Authenticate(other));
        }
        std::unique_ptr<OxCommand> pRequest(row.build());
        // The reply is checked for result and message in one step by IsReply.
        std::unique_ptr<OxCommand> pReply = other.ExchangeAs<OxCommand>(pRequest.get());
        EXPECT_TRUE(IsReply(pReply.get(), row.uiResult, row.message));
        // A refused configuration travels back without its payload.
        if (pReply && pReply->GetType() == OxObject::TYPE_CONFIG_CMD) {
            EXPECT_EQ(pReply->GetObject(), nullptr);
        }
    }
};

TEST_F(ServerCommandRefusalTest, CommandsThatNeedAPasswordRefuseAnUnauthenticatedConnection)
{
    // Installs of a box or a system answer this text instead of RESTRICTED.
    const QString noPassword = QStringLiteral("Restricted operation - no password supplied.");
    // Every row sends without authenticating. Even reading the e-mail settings is gated.
    const RefusalRow rows[] = {
        { "install box",
            [] {
                auto *pCommand = new OxConfigCmd;
                pCommand->SetObject(BoxCopy(QStringLiteral("BOX00001")), true);
                return pCommand;
            },
            false, 2, noPassword },
        { "install system",
            [] {
                auto *pCommand = new OxConfigCmd;
                pCommand->SetObject(DaemonSnapshot().release(), true);
                return pCommand;
            },
            false, 2, noPassword },
        { "install firmware", [] { return Microcode(MakeFirmwareImage(VERSION_410_9A), true); },
            false, 2, RESTRICTED },
        { "peek", [] { return Peek(1, 0, 4); }, false, 2, RESTRICTED },
        { "poke", [] { return Poke(0x7000, 2, QByteArray("\x01\x02", 2)); }, false, 2, RESTRICTED },
        { "store policy",
            [] {
                auto *pCommand = new OxNotifyPolicyCmd;
                pCommand->SetInstall(true);
                return pCommand;
            },
            false, 2, RESTRICTED },
        { "change password",
            [] { return Password<OxPasswordInfoCmd>(QStringLiteral("newsecret"), true); }, false, 2,
            QStringLiteral("User must be authenticated before password can be changed.") },
        { "mount", [] { return DriveCommand<OxMountDriveCmd>(QStringLiteral("BOX00001"), 0); },
            false, 2, RESTRICTED },
        { "read e-mail settings", [] { return new OxEmailNotifyCmd; }, false, 2, RESTRICTED },
        { "store e-mail settings", [] { return EmailStore(QStringLiteral("daemon@example.com")); },
            false, 2, RESTRICTED },
        { "test e-mail",
            [] {
                return TestEmail(QStringLiteral("127.0.0.1"), QStringLiteral("a@example.com"),
                    QStringLiteral("b@example.com"));
            },
            false, 2, RESTRICTED },
    };
    // All rows run on their own connections in one daemon. The checks after the loop therefore
    // cover all of them together.
    for (const RefusalRow &row : rows)
        Check(row);
    // Nothing reached a chip.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
    // Still the two emulated boxes: no refused command closed or reopened a device.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
}

TEST_F(ServerCommandRefusalTest, BadParametersAreRefusedWithTheirMessages)
{
    QByteArray badChecksum = MakeFirmwareImage(VERSION_410_9A);
    // Changing a single byte of an otherwise valid image is expected to fail the data checksum,
    // not the product id check.
    badChecksum[0x10] = char(badChecksum.at(0x10) + 1);
    // The same text answers a peek and a poke with a bad length or address.
    const QString badParameters
        = QStringLiteral("Invalid parameters specified for reading device.  Abort.");
    const QString badAddress = QStringLiteral(
        "Invalid e-mail address - it holds a line break, a control character or an angle bracket.");
    // The range in this text is the one the port rows test from both sides: 0 and 70000.
    const QString badPort
        = QStringLiteral("Invalid SMTP port number - it must be from 1 to 65535.");
    // The boundaries tested here are length 0 and 513; the peek test shows 512 is accepted. The
    // rows that do not authenticate show that a password attempt and a rebuild request are checked
    // without one. Result 6 comes back for an unknown box, 3 for a missing drive or box.
    const RefusalRow rows[] = {
        { "configuration of the wrong kind",
            [] {
                // An event log is a valid object of the wrong kind for a configuration install.
                auto *pCommand = new OxConfigCmd;
                pCommand->SetObject(OxObjectFactory::Instance()->NewEventLog(), true);
                return pCommand;
            },
            true, 4, QStringLiteral("OxSystem or OxBox object expected") },
        { "firmware without a system",
            [] { return Microcode(MakeFirmwareImage(VERSION_410_9A), false); }, true, 3,
            QStringLiteral("No OxSystem object supplied.\n") },
        { "firmware data checksum", [badChecksum] { return Microcode(badChecksum, true); }, true, 5,
            QStringLiteral("Invalid microcode data checksum.") },
        { "firmware image too short",
            [] { return Microcode(MakeFirmwareImage(VERSION_410_9A).left(0xFFFF), true); }, true, 5,
            QStringLiteral("Invalid microcode data checksum.") },
        { "firmware product id",
            [] { return Microcode(MakeFirmwareImage(VERSION_410_9A, 0x1234), true); }, true, 4,
            QStringLiteral("Invalid microcode product ID.") },
        { "peek address mode 4", [] { return Peek(4, 0, 4); }, true, 4,
            QStringLiteral("Unknown address mode.  Abort.") },
        { "peek length 0", [] { return Peek(1, 0, 0); }, true, 4, badParameters },
        { "peek length 513", [] { return Peek(1, 0, 513); }, true, 4, badParameters },
        { "peek negative address", [] { return Peek(1, -1, 4); }, true, 4, badParameters },
        { "poke length 513", [] { return Poke(0, 513, QByteArray(513, 'x')); }, true, 4,
            badParameters },
        { "poke with fewer bytes than its length",
            [] { return Poke(0x7000, 4, QByteArray("\x01\x02\x03", 3)); }, true, 4,
            QStringLiteral("Not enough data supplied for writing to the device.  Abort.") },
        { "peek of an unknown box", [] { return Peek(1, 0, 4, QStringLiteral("NOSUCH")); }, true, 6,
            QStringLiteral("Unable to read from the device") },
        { "poke of an unknown box",
            [] { return Poke(0, 2, QByteArray("\x01\x02", 2), QStringLiteral("NOSUCH")); }, true, 6,
            QStringLiteral("Unable to write to the device") },
        { "wrong password",
            [] { return Password<OxPasswordInfoCmd>(QStringLiteral("wrong"), false); }, false, 2,
            QStringLiteral("Invalid password supplied.") },
        { "new password of 4 characters",
            [] { return Password<OxPasswordInfoCmd>(QStringLiteral("abcd"), true); }, true, 2,
            QStringLiteral("Invalid password - not enough characters.") },
        { "new password of 4 characters once blanks are gone",
            [] { return Password<OxPasswordInfoCmd>(QStringLiteral(" ab cd \n"), true); }, true, 2,
            QStringLiteral("Invalid password - not enough characters.") },
        { "rebuild without a drive",
            [] { return DriveCommand<OxRebuildDriveCmd>(QStringLiteral("BOX00001"), -1); }, false,
            3, QString() },
        { "rebuild without a box", [] { return DriveCommand<OxRebuildDriveCmd>(QString(), 0); },
            false, 3, QString() },
        { "rebuild of an unknown box",
            [] { return DriveCommand<OxRebuildDriveCmd>(QStringLiteral("NOSUCH"), 0); }, false, 6,
            QString() },
        { "mount without a drive",
            [] { return DriveCommand<OxMountDriveCmd>(QStringLiteral("BOX00001"), -1); }, true, 3,
            QString() },
        { "test e-mail without a To address",
            [] { return TestEmail(QString(), QStringLiteral("a@example.com"), QString()); }, true,
            4, QStringLiteral("Invalid 'From' address or 'To' address.  Unable to test email.") },
        { "test e-mail with a line break in an address",
            [] {
                // The To address smuggles a CRLF and a second recipient line. It must be refused
                // on the line break even with no server named.
                return TestEmail(QString(), QStringLiteral("a@example.com"),
                    QStringLiteral("b@example.com\r\nRCPT TO:<c@example.com>"));
            },
            true, 4, badAddress },
        { "test e-mail with a bad server name",
            [] {
                // A line feed in the server name is refused by the same kind of check as the
                // addresses.
                return TestEmail(QStringLiteral("mail\nexample"), QStringLiteral("a@example.com"),
                    QStringLiteral("b@example.com"));
            },
            true, 4,
            QStringLiteral("Invalid SMTP server name - it holds a line break, a control "
                           "character or an angle bracket.") },
        { "e-mail settings with an angle bracket",
            [] { return EmailStore(QStringLiteral("<daemon@example.com>")); }, true, 4,
            badAddress },
        { "e-mail settings with port 0",
            [] { return EmailStore(QStringLiteral("daemon@example.com"), 0); }, true, 4, badPort },
        { "e-mail settings with port 70000",
            [] { return EmailStore(QStringLiteral("daemon@example.com"), 70000); }, true, 4,
            badPort },
    };
    // The same Check as the first refusal test, so each row again has a connection of its own.
    for (const RefusalRow &row : rows)
        Check(row);
    // No firmware or configuration row got as far as the pause that follows a chip restart.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
    // The refused settings were not stored.
    QString server, from, to, cc;
    // Given a value so the check does not depend on whether ReadSmtpSettings writes the port.
    unsigned uiPort = 0;
    // Read straight from the configuration database, not through a command, so the check sees what
    // was stored.
    ReadSmtpSettings(pTheDaemon->GetConfigDatabase(), server, uiPort, from, to, cc);
    // The From address is checked because every settings row set one; an empty one shows none was
    // stored.
    EXPECT_TRUE(from.isEmpty());
}

TEST_F(ServerCommandTest, ConfigurationThatFailsTheChecksIsRefusedBeforeAnyChip)
{
    ASSERT_TRUE(Authenticate(client));
    // A clone of the live box, so its layout is valid except for the one change below.
    OxBox *pBox = BoxCopy(QStringLiteral("BOX00001"));
    ASSERT_NE(pBox, nullptr);
    OxPhysPartition *pPartition = pBox->GetDrive(0)->GetPartitionAt(0);
    ASSERT_NE(pPartition, nullptr);
    pPartition->SetStartLBA(pPartition->GetStartLBA() + 1); // no longer whole chunks
    // Restart count before the request. An unchanged count afterwards shows the chip was not
    // written.
    const quint32 uiRestarts = LoadBox(0).GetChip().GetCounters().uiRestarts;

    OxConfigCmd command;
    command.SetObject(pBox, true);
    std::unique_ptr<OxCommand> pReply = Send(&command);
    ASSERT_NE(pReply, nullptr);
    // The daemon's own checks reject the layout before any box is written, and the reply has the
    // invalid-data result.
    EXPECT_EQ(pReply->GetResult(), unsigned(OxCommand::RESULT_INVALID_DATA));
    EXPECT_TRUE(pReply->GetExecInfo().startsWith(QStringLiteral("Invalid configuration - ")))
        << pReply->GetExecInfo().toStdString();
    // As with other refused configurations, the payload is not echoed back.
    EXPECT_EQ(pReply->GetObject(), nullptr);
    EXPECT_EQ(LoadBox(0).GetChip().GetCounters().uiRestarts, uiRestarts);
    // The devices were not closed and listed again.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
}

// ---- configuration ------------------------------------------------------------------------

TEST_F(ServerCommandTest, ConfigurationReplyCarriesTheSystemAndTheCurrentRebuildPolicy)
{
    // Set directly on the daemon; the reply must report the current value, not a stored default.
    pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
    OxConfigCmd command;
    // The client has not authenticated: reading the configuration needs no password.
    auto pReply = client.ExchangeAs<OxConfigCmd>(&command);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Retrieved configuration.")));
    EXPECT_EQ(pReply->GetRebuildPolicy(), unsigned(OxCommand::REBUILD_IMMEDIATE));
    auto *pSystem = dynamic_cast<OxSystem *>(pReply->GetObject());
    ASSERT_NE(pSystem, nullptr);
    ASSERT_EQ(pSystem->GetNumBoxes(), 2u);
    OxBox *pMirror = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00001"));
    ASSERT_NE(pMirror, nullptr);
    // The mirror box's three drives in the emulation.
    EXPECT_EQ(pMirror->GetNumPluggedInDrives(), 3u);
    EXPECT_EQ(pMirror->GetNumLogicalVolumes(), 1u);
    EXPECT_NE(pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00002")), nullptr);
}

// The configuration and the event log are answered with texts the daemon
// keeps or makes without objects; each must be what the reply written from
// its objects was, after every kind of change.
TEST_F(ServerCommandTest, ReadsAreAnsweredWithTheTextsTheirObjectsWrite)
{
    // The server's config and event-log commands, the two reads answered from kept or made text.
    const std::function<OxCommand *()> makers[] = {
        [] { return new OxServerConfigCmd; },
        [] { return new OxServerEventLogCmd; },
    };
    // Runs both commands twice, on two recording channels. The served path is compared byte for
    // byte with the path that writes from objects.
    const auto check = [&makers](const char *pWhen) {
        for (const auto &make : makers) {
            std::unique_ptr<OxCommand> pServed(make());
            std::unique_ptr<OxCommand> pWritten(make());
            RecordingChannel served;
            RecordingChannel written;
            // The virtual call takes the server's override, which answers from the daemon's text.
            ASSERT_TRUE(pServed->Execute(&served));
            // A qualified call runs OxCommand's own Execute without virtual dispatch, so this
            // channel gets the reply written from objects.
            ASSERT_TRUE(pWritten->OxCommand::Execute(&written));
            // The class name tells which of the two commands differed when a check fails.
            EXPECT_EQ(served.wire, written.wire)
                << pWhen << ": " << pServed->GetClassName().toStdString();
        }
    };
    check("at start");
    // The rebuild policy is part of the configuration reply, so changing it must change the served
    // text too.
    pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
    check("with another rebuild policy");
    // A new drive in slot 0, read by a refresh, then mounted.
    ChangeBox(0, [](EmulatedBoxState &state) {
        state.GetChip().ReplaceDrive(0, Drive(QStringLiteral("NEWDRIVE"), 8ULL << 20));
    });
    // The daemon must read the replaced drive before it can mount it.
    Refresh();
    // Called on the daemon directly, not through a client, so the check sees a snapshot changed in
    // place without a refresh.
    ASSERT_TRUE(pTheDaemon->MountDrive(QStringLiteral("BOX00001"), 0));
    check("after a mount changed the snapshot in place");
    // Firmware also changes the snapshot in place, by way of the box's versions.
    ASSERT_TRUE(pTheDaemon->InstallMicrocode(
        MakeFirmwareImage(VERSION_410_9A), QStringLiteral("BOX00001"), 1));
    check("after a firmware install changed the snapshot in place");
    // A drive pulled from the second box is not seen until the refresh below.
    ChangeBox(1, [](EmulatedBoxState &state) { state.GetChip().PullDrive(1); });
    // Clients read the configuration before: the refresh writes the next reply.
    std::unique_ptr<OxSystem>(pTheDaemon->UpdateSystemSnapshot(true));
    // If the kept text were not rewritten by the refresh, it would still show the pulled drive.
    check("after a refresh");
    ChangeBox(1, [](EmulatedBoxState &state) { state.GetChip().PullDrive(0); });
    // The temporary frees the snapshot at the end of the statement; only the refresh's effect on
    // the daemon matters.
    std::unique_ptr<OxSystem>(pTheDaemon->UpdateSystemSnapshot(true));
    check("after another refresh");
    // With the Events table emptied, the served log must still match an empty one written from
    // objects.
    ASSERT_TRUE(ExecuteStatement(
        pTheDaemon->GetEventsDatabase()->Database(), QStringLiteral("DELETE FROM Events")));
    check("with no events");
}

TEST_F(ServerCommandTest, BoxInstallWritesTheChipPausesAndMarksOnlyThatBox)
{
    // The daemon rereads the boxes first, so the box copied below matches what the chip holds.
    Refresh();
    ASSERT_TRUE(Authenticate(client));
    OxBox *pBox = BoxCopy(QStringLiteral("BOX00002"));
    ASSERT_NE(pBox, nullptr);
    OxPolicy policy;
    QString error;
    // The box is changed to safe mode before it is sent. The mode must survive the install, as
    // checked below.
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE, error)) << error.toStdString();
    // Baseline of chip restarts, so the install can be shown to have restarted this box.
    const quint32 uiRestarts = LoadBox(1).GetChip().GetCounters().uiRestarts;

    OxConfigCmd command;
    command.SetObject(pBox, true);
    std::unique_ptr<OxCommand> pReply = Send(&command);
    // An install answers with this text and, as the next check shows, without an object.
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("System snapshot obtained.")));
    EXPECT_EQ(pReply->GetObject(), nullptr);
    // One pause after the restart for the one box written.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 1);
    EXPECT_GT(LoadBox(1).GetChip().GetCounters().uiRestarts, uiRestarts);
    // Every device was closed and listed again before the reply; the next
    // probe reports them as new ones.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
    EXPECT_TRUE(HasEvent(QStringLiteral("New map table installed.\n")));
    EXPECT_TRUE(HasEvent(QStringLiteral("Closing all devices.\n")));

    // Both devices were closed and listed again, so the probe finds two new ones, not just the
    // installed box.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 2);
    std::unique_ptr<OxSystem> pFirst(pTheDaemon->UpdateSystemSnapshot(true));
    ASSERT_NE(pFirst, nullptr);
    OxBox *pInstalled = pFirst->FindBoxBySerialNumber(QStringLiteral("BOX00002"));
    ASSERT_NE(pInstalled, nullptr);
    // The first snapshot after the install marks only the installed box as reconfigured, and gives
    // it command id 0.
    EXPECT_TRUE(pInstalled->IsReconfigured());
    EXPECT_EQ(pInstalled->GetCommandID(), 0);
    ASSERT_EQ(pInstalled->GetNumLogicalVolumes(), 1u);
    // The safe mode applied before sending is what the chip now holds for the box's volume.
    EXPECT_EQ(policy.GetVolumeMode(pInstalled->GetLogicalVolumeAt(0)), int(OxPolicy::MODE_SAFE));
    // The box that was not in the request is not marked.
    EXPECT_FALSE(pFirst->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->IsReconfigured());

    // The mark lasts for one snapshot only; the next one clears it.
    std::unique_ptr<OxSystem> pSecond(pTheDaemon->UpdateSystemSnapshot(true));
    ASSERT_NE(pSecond, nullptr);
    EXPECT_FALSE(pSecond->FindBoxBySerialNumber(QStringLiteral("BOX00002"))->IsReconfigured());
}

TEST_F(ServerCommandTest, SystemInstallWithOneFailingBoxFailsButStillPausesAndMarksEveryBox)
{
    Refresh();
    ASSERT_TRUE(Authenticate(client));
    // The fixture's snapshot, released because the command below takes it.
    OxSystem *pSystem = Snapshot().release();
    ASSERT_NE(pSystem, nullptr);
    // The second box's next transfer fails: its write cannot happen.
    ChangeBox(1, [](EmulatedBoxState &state) { state.SetFailNextTransfers(1); });

    OxConfigCmd command;
    command.SetObject(pSystem, true);
    std::unique_ptr<OxCommand> pReply = Send(&command);
    // One box failing turns the whole reply into a failure.
    ASSERT_TRUE(IsReply(pReply.get(), 6, QStringLiteral("Could not install configuration.")));
    // The box that was written still gets its restart pause, which is taken once.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 1);
    // The daemon marks every box as reconfigured, the failed one included.
    EXPECT_TRUE(pTheDaemon->GetAllBoxesReconfigured());
    // Each box has its own event, so the failure is logged against the box that failed and success
    // against the other.
    EXPECT_TRUE(HasEvent(QStringLiteral("BOX00002|Map table installation failure.\n")));
    EXPECT_TRUE(HasEvent(QStringLiteral("BOX00001|New map table installed.\n")));

    pTheDaemon->ProbeForNewDevices();
    std::unique_ptr<OxSystem> pMarked(pTheDaemon->UpdateSystemSnapshot(true));
    ASSERT_NE(pMarked, nullptr);
    ASSERT_EQ(pMarked->GetNumBoxes(), 2u);
    // Both boxes are marked in the first snapshot after the probe, though only one install
    // succeeded.
    EXPECT_TRUE(pMarked->GetBoxAt(0)->IsReconfigured());
    EXPECT_TRUE(pMarked->GetBoxAt(1)->IsReconfigured());
    std::unique_ptr<OxSystem> pNext(pTheDaemon->UpdateSystemSnapshot(true));
    // The mark is cleared by the next snapshot, as in the single-box install.
    EXPECT_FALSE(pNext->GetBoxAt(0)->IsReconfigured());
}

// ---- scan, firmware, memory ------------------------------------------------------------------

TEST_F(ServerCommandTest, ScanRebuildsTheSnapshot)
{
    OxScanDevicesCmd command;
    // A scan needs no password and answers with the snapshot it built.
    auto pReply = client.ExchangeAs<OxCommand>(&command);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Device re-scan complete.")));
    auto *pSystem = dynamic_cast<OxSystem *>(pReply->GetObject());
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(pSystem->GetNumBoxes(), 2u);

    // The next scan finds no devices.
    pTheDaemon->SetNumDevicesToScan(0);
    pReply = client.ExchangeAs<OxCommand>(&command);
    ASSERT_TRUE(
        IsReply(pReply.get(), 6, QStringLiteral("Device re-scan did not find any devices.")));
    EXPECT_EQ(pReply->GetObject(), nullptr);
    // An empty scan also drops the daemon's kept snapshot, not just the reply's object.
    EXPECT_EQ(Snapshot(), nullptr);
}

TEST_F(ServerCommandTest, FirmwareVersionsReplyHoldsBoxesWithoutDrivesOrVolumes)
{
    OxMicrocodeCmd command;
    // An empty system is the request for versions only, sent without authenticating.
    command.SetObject(OxObjectFactory::Instance()->NewSystem(), true);
    auto pReply = client.ExchangeAs<OxMicrocodeCmd>(&command);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Microcode version obtained.")));
    auto *pSystem = dynamic_cast<OxSystem *>(pReply->GetObject());
    ASSERT_NE(pSystem, nullptr);
    ASSERT_EQ(pSystem->GetNumBoxes(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        // Each box is reported with its versions only: no drives and no volumes.
        EXPECT_EQ(pSystem->GetBoxAt(int(i))->GetNumDrives(), 0u);
        EXPECT_EQ(pSystem->GetBoxAt(int(i))->GetNumLogicalVolumes(), 0u);
        // Bank 0's version as the emulated chips report it before any install.
        EXPECT_EQ(pSystem->GetBoxAt(int(i))->GetMicrocodeVersion0(), QStringLiteral("1.0"));
    }
}

TEST_F(ServerCommandTest, FirmwareInstallReachesEveryBoxOfTheRequest)
{
    ASSERT_TRUE(Authenticate(client));
    OxMicrocodeCmd command;
    // Only bank 1 is written; bank 0 keeps its version.
    command.SetBankNum(1);
    command.SetImage(NewBlob(MakeFirmwareImage(VERSION_410_9A)));
    command.SetObject(Snapshot().release(), true);
    auto pReply = client.ExchangeAs<OxMicrocodeCmd>(&command);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Microcode installed.")));
    // The reply leaves the image out but keeps the system object.
    EXPECT_EQ(pReply->GetImage(), nullptr);
    EXPECT_NE(dynamic_cast<OxSystem *>(pReply->GetObject()), nullptr);
    // One restart pause per box in the request.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 2);
    EXPECT_EQ(LoadBox(0).GetChip().GetFirmwareVersion(1), QStringLiteral("410.9a"));
    EXPECT_EQ(LoadBox(1).GetChip().GetFirmwareVersion(1), QStringLiteral("410.9a"));
    // Writing bank 1 leaves bank 0 as it was.
    EXPECT_EQ(LoadBox(1).GetChip().GetFirmwareVersion(0), QStringLiteral("1.0"));
    EXPECT_TRUE(HasEvent(QStringLiteral("BOX00001|Microcode, version 410.9a, installed.\n")));
    EXPECT_TRUE(HasEvent(QStringLiteral("BOX00002|Microcode, version 410.9a, installed.\n")));
}

TEST_F(ServerCommandTest, FirmwareInstallForAnUnknownBoxFailsWithoutTouchingAChip)
{
    ASSERT_TRUE(Authenticate(client));
    // A system holding one box whose serial matches no device.
    OxSystem *pSystem = OxObjectFactory::Instance()->NewSystem();
    // The box is made with pSystem as its argument; the reply below still carries the system
    // object.
    OxBox *pBox = OxObjectFactory::Instance()->NewBox(pSystem);
    pBox->SetSerialNumber(QStringLiteral("NOSUCH"));
    OxMicrocodeCmd command;
    command.SetImage(NewBlob(MakeFirmwareImage(VERSION_410_9A)));
    command.SetObject(pSystem, true);
    auto pReply = client.ExchangeAs<OxMicrocodeCmd>(&command);
    ASSERT_TRUE(IsReply(pReply.get(), 6, QStringLiteral("Microcode installation failure.")));
    // Even on failure the reply keeps the system object.
    EXPECT_NE(pReply->GetObject(), nullptr);
    // No pause: no chip was written.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
    // The failure event is logged under the serial from the request.
    EXPECT_TRUE(HasEvent(QStringLiteral("NOSUCH|Microcode, version 410.9a, failed to install.\n")));
    // The two real devices stay open.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
}

TEST_F(ServerCommandTest, FirmwareWithACorruptedTransmissionIsRefused)
{
    ASSERT_TRUE(Authenticate(client));
    OxMicrocodeCmd command;
    command.SetImage(NewBlob(MakeFirmwareImage(VERSION_410_9A)));
    command.SetObject(Snapshot().release(), true);
    // The command's XML as it would go on the wire, so it can be changed before sending.
    QString text = XmlOf(&command);
    // Every checksum attribute in the text is set to 1. The receiving side must then reject the
    // transmission.
    text.replace(
        QRegularExpression(QStringLiteral("checksum=\"\\d+\"")), QStringLiteral("checksum=\"1\""));
    // Sent raw so the altered text is not serialized again. The trailing newline ends the message.
    ASSERT_TRUE(client.SendRaw(text.toLatin1() + "\n"));
    // The reply is awaited by its type, since no Exchange call pairs it with the request.
    auto pReply = client.WaitFor(OxObject::TYPE_MICROCODE_CMD);
    EXPECT_TRUE(IsReply(dynamic_cast<OxCommand *>(pReply.get()), 5,
        QStringLiteral("Invalid microcode transmission checksum.")));
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
}

TEST_F(ServerCommandTest, PokeAndPeekMoveChipMemoryInTheChipsByteOrder)
{
    ASSERT_TRUE(Authenticate(client));
    OxPeekPokeCmd poke;
    poke.SetReadOp(false);
    poke.SetBoxSN(QStringLiteral("BOX00001"));
    // Same address mode that Poke uses by default.
    poke.SetAddressMode(1); // data area
    poke.SetAddress(0x7000);
    poke.SetLength(4);
    poke.SetData(QByteArray("\x01\x02\x03\x04", 4));
    ASSERT_TRUE(IsReply(Send(&poke).get(), 0, QString()));
    // The chip holds each pair of bytes swapped: 01 02 03 04 is stored as 02 01 04 03.
    EXPECT_EQ(LoadBox(0).GetChip().ReadMemory(EmulatedChip::SPACE_DATA, 0x7000, 4),
        QByteArray("\x02\x01\x04\x03", 4));

    OxPeekPokeCmd peek;
    peek.SetBoxSN(QStringLiteral("BOX00001"));
    peek.SetAddressMode(1);
    peek.SetAddress(0x7000);
    peek.SetLength(4);
    auto pReply = client.ExchangeAs<OxPeekPokeCmd>(&peek);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QString()));
    // A read swaps the pairs back, so the client gets what it wrote.
    EXPECT_EQ(pReply->GetData(), QByteArray("\x01\x02\x03\x04", 4));

    // 512 is the largest length accepted; 513 is refused among the refusal rows.
    peek.SetLength(512);
    pReply = client.ExchangeAs<OxPeekPokeCmd>(&peek);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QString()));
    EXPECT_EQ(pReply->GetData().size(), 512);
}

// ---- settings ------------------------------------------------------------------------------

TEST_F(ServerCommandTest, PolicyIsReadAndStored)
{
    OxNotifyPolicyCmd read;
    // Reading the policy needs no password.
    auto pReply = client.ExchangeAs<OxNotifyPolicyCmd>(&read);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Notification program retrieved.")));
    // The daemon's default rebuild policy before anything is stored.
    EXPECT_EQ(pReply->GetRebuildPolicy(), unsigned(OxCommand::REBUILD_IF_NEEDED));
    EXPECT_TRUE(pReply->GetNotificationProgram().isEmpty());
    // The reply to a read has the install flag cleared.
    EXPECT_FALSE(pReply->GetInstall());

    // A store, unlike a read, needs a password.
    ASSERT_TRUE(Authenticate(client));
    OxNotifyPolicyCmd store;
    store.SetInstall(true);
    store.SetRebuildPolicy(OxCommand::REBUILD_MANUAL);
    store.SetNotificationProgram(QStringLiteral("/usr/local/bin/notify %e %bsn"));
    ASSERT_TRUE(IsReply(Send(&store).get(), 0, QStringLiteral("Notification program installed.")));
    EXPECT_EQ(pTheDaemon->GetRebuildPolicy(), int(OxCommand::REBUILD_MANUAL));
    EXPECT_EQ(pTheDaemon->GetNotifyProgram(), QStringLiteral("/usr/local/bin/notify %e %bsn"));
    int iPolicy = -1;
    QString program;
    // Read from the configuration database itself, to show the values were stored and not only
    // kept in memory.
    ReadNotifyPolicy(pTheDaemon->GetConfigDatabase(), iPolicy, program);
    EXPECT_EQ(iPolicy, int(OxCommand::REBUILD_MANUAL));
    EXPECT_EQ(program, QStringLiteral("/usr/local/bin/notify %e %bsn"));
}

TEST_F(ServerCommandTest, PasswordAuthenticatesItsConnectionOnlyAndCanBeChanged)
{
    TestClient second;
    // A second connection that never authenticates, to show authentication is per connection.
    ASSERT_TRUE(second.Connect(Port()));
    ASSERT_TRUE(Authenticate(client));
    // A wrong password later leaves the connection authenticated.
    EXPECT_FALSE(Authenticate(client, QStringLiteral("wrong")));

    OxPasswordInfoCmd change;
    change.SetPassword(QStringLiteral(" new pass\n"));
    change.SetChangePassword(true);
    // The new password keeps blanks and a line feed, which are stripped before storing.
    ASSERT_TRUE(IsReply(Send(&change).get(), 0, QStringLiteral("Password changed.")));

    OxNotifyPolicyCmd store;
    store.SetInstall(true);
    // Changing the password did not authenticate the other connection.
    EXPECT_TRUE(IsReply(second.ExchangeAs<OxCommand>(&store).get(), 2, RESTRICTED));
    // Stored as it is checked: without the blanks and the line feed.
    EXPECT_FALSE(Authenticate(second, QStringLiteral("ketch")));
    EXPECT_TRUE(Authenticate(second, QStringLiteral("newpass")));
    EXPECT_TRUE(IsReply(second.ExchangeAs<OxCommand>(&store).get(), 0,
        QStringLiteral("Notification program installed.")));
}

TEST_F(ServerCommandTest, RebuildQueuesOnlyTheDrivesBadPartitions)
{
    // Member 1 of the mirror is failed on the chip.
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().FailMirrorMember(1); });
    // The daemon sees the failure only after a refresh. The refresh alone queues nothing, as the
    // next line checks.
    Refresh();
    EXPECT_EQ(QueueCount(pTheDaemon.get(), 0), 0);

    OxRebuildDriveCmd rebuild;
    rebuild.SetBoxSerialNumber(QStringLiteral("BOX00001"));
    rebuild.SetDriveID(0);
    // A healthy drive is answered with success, but nothing is queued.
    ASSERT_TRUE(IsReply(Send(&rebuild).get(), 0, QString()));
    EXPECT_EQ(QueueCount(pTheDaemon.get(), 0), 0);

    rebuild.SetDriveID(1);
    ASSERT_TRUE(IsReply(Send(&rebuild).get(), 0, QString()));
    // Drive 1 has the failed partition, so one rebuild is queued.
    EXPECT_EQ(QueueCount(pTheDaemon.get(), 0), 1);
}

TEST_F(ServerCommandTest, MountMarksMirroredPartitionsAndRecordsTheDrive)
{
    // A drive with a new serial goes into slot 0 of the mirror.
    ChangeBox(0, [](EmulatedBoxState &state) {
        state.GetChip().ReplaceDrive(0, Drive(QStringLiteral("NEWDRIVE"), 8ULL << 20));
    });
    // The daemon must see the new drive before it can mount it.
    Refresh();
    ASSERT_TRUE(Authenticate(client));
    OxMountDriveCmd mount;
    mount.SetBoxSerialNumber(QStringLiteral("BOX00001"));
    mount.SetDriveID(0);
    ASSERT_TRUE(IsReply(Send(&mount).get(), 0, QString()));

    std::unique_ptr<OxSystem> pSystem = Snapshot();
    OxPhysDrive *pDrive = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->GetDrive(0);
    ASSERT_GT(pDrive->GetNumPartitions(), 0u);
    // The first partition of the mounted drive now has status 2.
    EXPECT_EQ(pDrive->GetPartitionAt(0)->GetStatus(), 2);
    // One rebuild is queued after the mount.
    EXPECT_EQ(QueueCount(pTheDaemon.get(), 0), 1);
    // The chip counted exactly one mount.
    EXPECT_EQ(LoadBox(0).GetChip().GetDrive(0).uiMountCount, 1u);
    // The slot's expected serial is now the new drive's.
    EXPECT_EQ(LoadBox(0).GetChip().GetExpectedSerialNumber(0), QStringLiteral("NEWDRIVE"));

    // Asked again, as by a manager whose view came before the first mount,
    // once the mirror is whole: its member is not failed again.
    ChangeBox(0, [](EmulatedBoxState &state) {
        // Writes the live map word that the test reads back below.
        state.GetChip().SetMapWord(EmulatedChip::MAP_LIVE, 0, 6, 0x1Cu);
    });
    // The refresh lets the daemon see the drive accepted and the slot's map as it now is.
    Refresh();
    // The repeated request fails with a reason instead of mounting again.
    EXPECT_TRUE(IsReply(Send(&mount).get(), OxCommand::RESULT_FAILURE,
        QStringLiteral(
            "The drive in slot 0 was not mounted: it is the slot's own drive already.")));
    const EmulatedBoxState after = LoadBox(0);
    // The map word written above is left alone.
    EXPECT_EQ(after.GetChip().GetMapWord(EmulatedChip::MAP_LIVE, 0, 6), 0x1Cu);
    // Still one mount on the chip, and the queue is unchanged.
    EXPECT_EQ(after.GetChip().GetDrive(0).uiMountCount, 1u);
    EXPECT_EQ(QueueCount(pTheDaemon.get(), 0), 1);
}

TEST_F(ServerCommandTest, EventLogHoldsTheStartUpLines)
{
    OxEventLogCmd command;
    auto pReply = client.ExchangeAs<OxCommand>(&command);
    // The event log is read without authenticating.
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Retrieved event log.")));
    auto *pLog = dynamic_cast<OxEventLog *>(pReply->GetObject());
    ASSERT_NE(pLog, nullptr);
    QStringList messages;
    for (unsigned i = 0; i < pLog->GetNumEvents(); ++i)
        messages << pLog->GetEventAt(int(i))->GetMessage();
    // The start-up line carries the port the daemon listens on.
    EXPECT_TRUE(messages.contains(QStringLiteral("listening on port %1...\n").arg(Port())));
    EXPECT_TRUE(messages.contains(QStringLiteral("Device 0/BOX00001 found...\n")));
    // The daemon's own trace texts are not events.
    EXPECT_FALSE(messages.join(QString()).contains(QStringLiteral("OxDaemon::")));
}

TEST_F(ServerCommandTest, EmailSettingsAreReadAndStored)
{
    ASSERT_TRUE(Authenticate(client));
    OxEmailNotifyCmd read;
    auto pDefaults = client.ExchangeAs<OxEmailNotifyCmd>(&read);
    ASSERT_TRUE(IsReply(pDefaults.get(), 0, EMAIL_DONE));
    // The defaults list 12 events and port 25.
    EXPECT_EQ(pDefaults->GetNumEvents(), 12);
    EXPECT_EQ(pDefaults->GetSMTPPort(), 25u);

    OxEmailNotifyCmd store;
    store.SetSMTPServer(QStringLiteral("mail.example.com"));
    store.SetSMTPPort(2525);
    store.SetFromAddress(QStringLiteral("daemon@example.com"));
    store.SetToAddress(QStringLiteral("admin@example.com, ops@example.com"));
    // Event 3's message is replaced. The read below must return the new text.
    store.SetEvent(new OxNotifyEvent(3, QStringLiteral("Box $B was reconfigured"), 1));
    ASSERT_TRUE(IsReply(Send(&store).get(), 0, EMAIL_DONE));

    // The same read request is sent again; it reads the stored values.
    auto pStored = client.ExchangeAs<OxEmailNotifyCmd>(&read);
    ASSERT_TRUE(IsReply(pStored.get(), 0, EMAIL_DONE));
    EXPECT_EQ(pStored->GetSMTPServer(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(pStored->GetSMTPPort(), 2525u);
    EXPECT_EQ(pStored->GetToAddress(), QStringLiteral("admin@example.com, ops@example.com"));
    ASSERT_NE(pStored->FindEvent(3u), nullptr);
    EXPECT_EQ(pStored->FindEvent(3u)->GetMessage(), QStringLiteral("Box $B was reconfigured"));
}

TEST_F(ServerCommandTest, EmailSettingsThatCannotBeStoredAnswerFailure)
{
    ASSERT_TRUE(Authenticate(client));
    // The query runs on the daemon's own configuration database.
    QSqlQuery drop(*pTheDaemon->GetConfigDatabase());
    // With the table gone, the store cannot be written, and the reply must say so.
    ASSERT_TRUE(drop.exec(QStringLiteral("DROP TABLE SystemInfo")));
    OxEmailNotifyCmd store;
    store.SetFromAddress(QStringLiteral("daemon@example.com"));
    store.SetToAddress(QStringLiteral("admin@example.com"));
    store.SetEvent(new OxNotifyEvent(3, QStringLiteral("Box $B"), 1));
    // The failure is reported with result 6 and its own message.
    EXPECT_TRUE(
        IsReply(Send(&store).get(), 6, QStringLiteral("The e-mail settings could not be stored.")));
}

TEST_F(ServerCommandTest, TestEmailIsSentAfterTheReplyAndItsOutcomeGoesToAuthenticatedClients)
{
    // A local SMTP server that records what it receives.
    FakeSmtpServer smtp;
    ASSERT_TRUE(Authenticate(client));
    TestClient bystander;
    // Connected but never authenticated.
    ASSERT_TRUE(bystander.Connect(Port()));

    OxTestEmailCmd command;
    command.SetSMTPServer(QStringLiteral("127.0.0.1"));
    command.SetSMTPPort(smtp.Port());
    command.SetFromAddress(QStringLiteral("daemon@example.com"));
    command.SetToAddress(QStringLiteral("admin@example.com"));
    // The reply comes before the mail is sent.
    ASSERT_TRUE(IsReply(Send(&command).get(), 0, EMAIL_DONE));

    // The outcome arrives later as a status message to the authenticated client.
    auto pStatus = client.WaitFor(OxObject::TYPE_EMAIL_STATUS_CMD);
    ASSERT_NE(pStatus, nullptr);
    // The exec info is printed when the mail did not go.
    EXPECT_EQ(static_cast<OxCommand *>(pStatus.get())->GetResult(), 0u)
        << static_cast<OxCommand *>(pStatus.get())->GetExecInfo().toStdString();
    // Only authenticated clients hear how a mail went (it names the server and
    // the addresses). The bystander's stream is ordered: a status sent to it
    // would come before this reply.
    OxConfigCmd probe;
    // A full round trip on the bystander. Because the stream is ordered, any status sent to it
    // would have arrived first.
    EXPECT_NE(bystander.ExchangeAs<OxConfigCmd>(&probe), nullptr);
    EXPECT_EQ(bystander.WaitFor(OxObject::TYPE_EMAIL_STATUS_CMD, 0), nullptr);
    // The fake server saw the mail's data end, and the test text is in it.
    EXPECT_TRUE(smtp.bDataEnded);
    EXPECT_TRUE(smtp.data.contains(
        (ProductInfo::GetProductName() + QStringLiteral(" Test Event Message")).toUtf8()));
    EXPECT_TRUE(smtp.data.contains("This is a test message to verify email notification"));
    // The stored settings are neither read nor changed.
    QString server, from, to, cc;
    unsigned uiPort = 0;
    // The test mail used its request's settings; the stored ones stay empty.
    ReadSmtpSettings(pTheDaemon->GetConfigDatabase(), server, uiPort, from, to, cc);
    EXPECT_TRUE(from.isEmpty());
}

// ---- exit -------------------------------------------------------------------------------------

TEST_F(ServerCommandTest, ExitFromAnUnauthenticatedConnectionIsIgnored)
{
    // The exit element carries no result: the refusal shows only in that the
    // daemon goes on serving.
    OxExitDaemonCmd command;
    // The daemon still answers the exit request.
    EXPECT_NE(client.Exchange(&command), nullptr);
    // The daemon still serves after the refused exit.
    OxConfigCmd request;
    EXPECT_TRUE(IsReply(client.ExchangeAs<OxCommand>(&request).get(), 0,
        QStringLiteral("Retrieved configuration.")));
}

TEST_F(ServerCommandTest, ExitEndsTheProcessAtOnce)
{
    ASSERT_TRUE(Authenticate(client));
    // The exit runs in a child process that gtest forks for the death test. Code 0 shows the
    // daemon ended the process at once and cleanly.
    EXPECT_EXIT(
        {
            OxExitDaemonCmd command;
            client.Exchange(&command);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
