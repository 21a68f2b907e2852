/*
 * Tests the daemon's command sentences: the exact XML each command writes by default, and that
 * filled commands pass through OxXmlProcessor and come back byte for byte. It also covers how
 * readers treat odd attribute values, how peek/poke data is split into lines, who owns and deletes
 * a payload, and what copies and assignment carry. The rest checks what Send, Execute and
 * ServerSideExecute do with fake endpoints and without hardware. Parsing goes through ParseOne,
 * which feeds one sentence to a processor and keeps the single object it delivers; writing goes
 * through XmlOf.
 */
#include "OxBlob.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailStatusCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxMicrocodeCmd.h"
#include "OxModelFixtures.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxObjectFactory.h"
#include "OxPasswordInfoCmd.h"
#include "OxPeekPokeCmd.h"
#include "OxPhysDrive.h"
#include "OxRebuildDriveCmd.h"
#include "OxReplyChannel.h"
#include "OxRequestSender.h"
#include "OxScanDevicesCmd.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxTestEmailCmd.h"
#include "SentenceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace OxSentenceTest;

namespace {

OxObjectFactory *Factory()
{
    return OxObjectFactory::Instance();
}

// A reply channel that records each text sent to it. While bOpen is false it refuses sends, so a
// test can see the work done with the reply dropped.
class FakeChannel : public OxReplyChannel
{
public:
    bool Send(const QString &text) override
    {
        if (!bOpen)
            return false;
        sent.append(text);
        return true;
    }
    bool IsAuthenticated() const override { return bAuthenticated; }
    void SetAuthenticated(bool bValue) override { bAuthenticated = bValue; }

    bool bOpen = true;
    bool bAuthenticated = false;
    QStringList sent;
};

// Records the XML of every object it is asked to send, even when bConnected is false, and returns
// bConnected as the result of the send.
class FakeSender : public OxRequestSender
{
public:
    bool Send(OxObject *pObject) override
    {
        sent.append(XmlOf(*pObject));
        return bConnected;
    }
    bool bConnected = true;
    QStringList sent;
};

// Counts its own destruction, to see who deletes a payload.
class Tracked : public OxEvent
{
public:
    // The counter is shared by pointer and must outlive every Tracked that holds it.
    explicit Tracked(int *pCount)
        : pDeleted(pCount)
    {
    }
    ~Tracked() override { ++*pDeleted; }
    int *pDeleted;
};

template <typename T> T *As(const std::unique_ptr<OxObject> &pObject)
{
    return dynamic_cast<T *>(pObject.get());
}

// ---- element texts --------------------------------------------------------

struct DefaultTextCase
{
    const char *name;
    // Builds a fresh object for each case; the loop owns it through a unique_ptr.
    std::function<OxObject *()> create;
    const char *text;
};

TEST(Commands, DefaultElementTextsAreExactAndReadBack)
{
    const DefaultTextCase cases[] = {
        { "test", [] { return Factory()->NewTestCmd(); },
            "<OxTestCmd eResult='0' ExecInfo=''>\n</OxTestCmd>\n" },
        { "config", [] { return Factory()->NewConfigCmd(); },
            "<OxConfigCmd eResult='0' ExecInfo='' RebuildPolicy='0'>\n</OxConfigCmd>\n" },
        { "microcode", [] { return Factory()->NewMicrocodeCmd(); },
            "<OxMicrocodeCmd BankNum='0' eResult='0' ExecInfo=''>\n</OxMicrocodeCmd>\n" },
        { "peek/poke", [] { return Factory()->NewPeekPokeCmd(); },
            "<OxPeekPokeCmd ReadOp='1' BoxSN='' AddressMode='4' Address='4294967295' Length='-1' "
            "eResult='0' ExecInfo=''>\n</OxPeekPokeCmd>\n" },
        { "notify policy", [] { return Factory()->NewNotifyPolicyCmd(); },
            "<OxNotifyPolicyCmd eResult='0' ExecInfo='' Install='0' RebuildPolicy='0' "
            "NotificationProgram=''>\n</OxNotifyPolicyCmd>\n" },
        { "password", [] { return Factory()->NewPasswordInfoCmd(); },
            "<OxPasswordInfoCmd  Password='' Length='0' ChangePassword='0' eResult='0' "
            "ExecInfo=''/>\n" },
        { "rebuild", [] { return Factory()->NewRebuildDriveCmd(); },
            "<OxRebuildDriveCmd  RebuildConfirm='0' BoxSerialNumber='' DriveID='-1' eResult='0' "
            "ExecInfo=''/>\n" },
        { "mount", [] { return Factory()->NewMountDriveCmd(); },
            "<OxMountDriveCmd  MountDrive='0' BoxSerialNumber='' DriveID='-1' eResult='0' "
            "ExecInfo=''/>\n" },
        { "scan", [] { return Factory()->NewScanDevicesCmd(); },
            "<OxScanDevicesCmd  eResult='0' ExecInfo=''>\n</OxScanDevicesCmd>\n" },
        { "event log", [] { return Factory()->NewEventLogCmd(); },
            "<OxEventLogCmd  eResult='0' ExecInfo=''>\n</OxEventLogCmd>\n" },
        { "exit", [] { return Factory()->NewExitDaemonCmd(); }, "<OxExitDaemonCmd />\n" },
        { "e-mail notify", [] { return Factory()->NewEmailNotifyCmd(); },
            "<OxEmailNotifyCmd SMTP_Server='' SMTP_Port='25' FromAddress='' ToAddress='' "
            "CCAddress='' eResult='0' ExecInfo=''>\n</OxEmailNotifyCmd>\n" },
        { "test e-mail", [] { return Factory()->NewTestEmailCmd(); },
            "<OxTestEmailCmd SMTP_Server='' SMTP_Port='25' FromAddress='' ToAddress='' "
            "CCAddress='' eResult='0' ExecInfo=''/>\n" },
        { "e-mail status", [] { return Factory()->NewEmailStatusCmd(); },
            "<OxEmailStatusCmd SMTP_Server='' eResult='0' ExecInfo=''/>\n" },
        { "notify event", [] { return Factory()->NewNotifyEvent(); },
            "\t<OxNotifyEvent Type='25' Message='' Schedule='0'/>\n" },
    };
    for (const DefaultTextCase &c : cases) {
        std::unique_ptr<OxObject> pObject(c.create());
        const QString text = QString::fromLatin1(c.text);
        // The text must match exactly, spaces included: several commands write two spaces after
        // the class name, and some elements close themselves with '/>'.
        EXPECT_EQ(XmlOf(*pObject), text) << c.name;
        // The default texts already end in a newline; the extra one is the blank line that ends a
        // sentence, just as Sentence adds it.
        auto pParsed = ParseOne(text.toLatin1() + '\n');
        ASSERT_TRUE(pParsed) << c.name;
        EXPECT_EQ(pParsed->GetType(), pObject->GetType()) << c.name;
        EXPECT_EQ(pParsed->GetClassName(), pObject->GetClassName()) << c.name;
        // Every case except the notify event is a command.
        EXPECT_EQ(pParsed->IsCommand(), pObject->GetType() != OxObject::TYPE_NOTIFY_EVENT);
        // Writing the parsed object must give back the original text, so reader and writer agree
        // on every default.
        EXPECT_EQ(XmlOf(*pParsed), text) << c.name;
    }
}

TEST(Commands, FilledCommandsRoundTripUnchanged)
{
    // Holds quotes, angle brackets, an ampersand, a percent sign and characters outside ASCII, to
    // test escaping on the way out and back in.
    const QString odd = QStringLiteral("a'b\"<c>&% \u00e9\u4e2d");
    std::vector<std::unique_ptr<OxObject>> commands;

    auto *pConfig = new OxConfigCmd;
    pConfig->SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
    pConfig->SetExecInfo(odd);
    pConfig->SetObject(Factory()->NewSystem(), true);
    commands.emplace_back(pConfig);

    auto *pPeek = new OxPeekPokeCmd;
    pPeek->SetReadOp(false);
    pPeek->SetBoxSN(QStringLiteral("BOX00042"));
    pPeek->SetAddressMode(2);
    pPeek->SetAddress(0x1234);
    pPeek->SetLength(201);
    // 201 bytes is one past a full 200-value data line, and the values i*3 wrap past 255.
    QByteArray bytes(201, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 3);
    pPeek->SetData(bytes);
    commands.emplace_back(pPeek);

    auto *pPolicy = new OxNotifyPolicyCmd;
    pPolicy->SetInstall(true);
    pPolicy->SetRebuildPolicy(1);
    pPolicy->SetNotificationProgram(QStringLiteral("/usr/bin/notify \"%e\" %bsn ") + odd);
    commands.emplace_back(pPolicy);

    auto *pPassword = new OxPasswordInfoCmd;
    pPassword->SetPassword(QStringLiteral("s3cr\u00e9t"));
    pPassword->SetChangePassword(true);
    commands.emplace_back(pPassword);

    auto *pRebuild = new OxRebuildDriveCmd;
    pRebuild->SetRebuildConfirm(true);
    pRebuild->SetBoxSerialNumber(QStringLiteral("ABCD1234"));
    pRebuild->SetDriveID(3);
    commands.emplace_back(pRebuild);

    auto *pMount = new OxMountDriveCmd;
    pMount->SetMountDrive(true);
    pMount->SetBoxSerialNumber(QStringLiteral("ABCD1234"));
    pMount->SetDriveID(0);
    commands.emplace_back(pMount);

    auto *pNotify = new OxEmailNotifyCmd;
    pNotify->SetSMTPServer(QStringLiteral("mail.example.org"));
    pNotify->SetSMTPPort(587);
    pNotify->SetFromAddress(QStringLiteral("daemon@example.org"));
    pNotify->SetToAddress(QStringLiteral("a@example.org,b@example.org"));
    // The default events give the command twelve child elements to round-trip.
    pNotify->CreateDefaultEvents();
    commands.emplace_back(pNotify);

    auto *pTestEmail = new OxTestEmailCmd;
    pTestEmail->SetToAddress(odd);
    pTestEmail->SetCCAddress(QStringLiteral("c@example.org"));
    commands.emplace_back(pTestEmail);

    auto *pStatus = new OxEmailStatusCmd;
    pStatus->SetSMTPServer(QStringLiteral("mx.example.org"));
    pStatus->SetResult(OxCommand::RESULT_FAILURE);
    pStatus->SetExecInfo(QStringLiteral("550 refused"));
    commands.emplace_back(pStatus);

    auto *pLogCmd = new OxEventLogCmd;
    auto *pLog = new OxEventLog;
    auto *pEvent = new OxEvent;
    pEvent->SetMessage(odd);
    pLog->AddEvent(pEvent);
    pLog->AddEvent(new OxEvent);
    // The event log, holding one event with the odd message and one default event, becomes the
    // command's owned payload.
    pLogCmd->SetObject(pLog, true);
    commands.emplace_back(pLogCmd);

    auto *pTest = new OxTestCmd;
    pTest->SetObject(new OxEvent, true);
    commands.emplace_back(pTest);

    for (const auto &pCommand : commands) {
        const QByteArray sentence = Sentence(*pCommand);
        auto pParsed = ParseOne(sentence);
        ASSERT_TRUE(pParsed) << qPrintable(pCommand->GetClassName());
        // The comparison is of wire bytes, so any change in escaping, attribute order or nesting
        // shows up.
        EXPECT_EQ(Sentence(*pParsed), sentence) << qPrintable(pCommand->GetClassName());
    }
}

TEST(Commands, ResultAttributesAreAlwaysWritten)
{
    OxConfigCmd command;
    command.SetExecInfo(QStringLiteral("AB"));
    // ExecInfo is written as the decimal codes of its characters joined by ', ', so 'A' and 'B'
    // give 65, 66.
    EXPECT_EQ(XmlOf(command),
        QStringLiteral("<OxConfigCmd eResult='0' ExecInfo='65, 66' "
                       "RebuildPolicy='0'>\n</OxConfigCmd>\n"));
}

// ---- readers --------------------------------------------------------------

struct ReaderCase
{
    const char *sentence;
    std::function<void(OxObject *)> check;
};

TEST(Commands, ReadersTakeTheirAttributesAsSpecified)
{
    const ReaderCase cases[] = {
        { "<OxConfigCmd RebuildPolicy='2' eResult='x' ExecInfo='72, 105'></OxConfigCmd>",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxConfigCmd *>(p);
                EXPECT_EQ(pCmd->GetRebuildPolicy(), 2u);
                // eResult='x' does not convert, so the result stays 0; ExecInfo '72, 105' is read
                // as character codes and gives 'Hi'.
                EXPECT_EQ(pCmd->GetResult(), 0u);
                EXPECT_EQ(pCmd->GetExecInfo(), QStringLiteral("Hi"));
            } },
        { "<OxExitDaemonCmd />",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxCommand *>(p);
                EXPECT_EQ(pCmd->GetResult(), 0u);
                EXPECT_TRUE(pCmd->GetExecInfo().isEmpty());
            } },
        { "<OxEventLogCmd eResult='6'></OxEventLogCmd>",
            [](OxObject *p) { EXPECT_EQ(static_cast<OxCommand *>(p)->GetResult(), 6u); } },
        { "<OxNotifyPolicyCmd Install='2'></OxNotifyPolicyCmd>",
            [](OxObject *p) { EXPECT_TRUE(static_cast<OxNotifyPolicyCmd *>(p)->GetInstall()); } },
        { "<OxRebuildDriveCmd DriveID='-1' RebuildConfirm='7'/>",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxRebuildDriveCmd *>(p);
                EXPECT_EQ(pCmd->GetDriveID(), -1);
                // Any nonzero value reads as true, here 7, and 2 for Install above.
                EXPECT_TRUE(pCmd->GetRebuildConfirm());
            } },
        { "<OxMountDriveCmd DriveID='4' BoxSerialNumber='65'/>",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxMountDriveCmd *>(p);
                EXPECT_EQ(pCmd->GetDriveID(), 4);
                // BoxSerialNumber is read as character codes too, so '65' gives 'A'; SMTP_Server
                // below reads '104' as 'h'.
                EXPECT_EQ(pCmd->GetBoxSerialNumber(), QStringLiteral("A"));
            } },
        { "<OxEmailNotifyCmd SMTP_Server='104'></OxEmailNotifyCmd>",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxEmailNotifyCmd *>(p);
                // The sentence has no SMTP_Port, so the default 25 remains.
                EXPECT_EQ(pCmd->GetSMTPPort(), 25u);
                EXPECT_EQ(pCmd->GetSMTPServer(), QStringLiteral("h"));
            } },
        { "<OxTestEmailCmd SMTP_Port='2525'/>",
            [](OxObject *p) {
                EXPECT_EQ(static_cast<OxTestEmailCmd *>(p)->GetSMTPPort(), 2525u);
            } },
        { "<OxMicrocodeCmd BankNum='-1'></OxMicrocodeCmd>",
            [](OxObject *p) { EXPECT_EQ(static_cast<OxMicrocodeCmd *>(p)->GetBankNum(), -1); } },
        { "<OxPasswordInfoCmd Length='30'/>",
            [](OxObject *p) { EXPECT_EQ(static_cast<OxPasswordInfoCmd *>(p)->GetLength(), 16); } },
        { "<OxPeekPokeCmd Length='16'>\n<Data value='0 1 2 3 4 5 6 7 8 9 a b c d e ff ' />\n"
          "</OxPeekPokeCmd>",
            [](OxObject *p) {
                // Each value is hex and followed by a space, including a trailing space before the
                // closing quote, as the writer produces it.
                QByteArray expected = QByteArray::fromHex("000102030405060708090a0b0c0d0eff");
                EXPECT_EQ(static_cast<OxPeekPokeCmd *>(p)->GetData(), expected);
            } },
        { "<OxPeekPokeCmd Length='3'><Data value='1ff zz 10 11 12'/></OxPeekPokeCmd>",
            [](OxObject *p) {
                // Low 8 bits; a value that does not convert is 0; the excess
                // beyond Length is dropped.
                EXPECT_EQ(
                    static_cast<OxPeekPokeCmd *>(p)->GetData(), QByteArray::fromHex("ff0010"));
            } },
        { "<OxPeekPokeCmd Length='0'><Data value='1 2'/></OxPeekPokeCmd>",
            [](OxObject *p) {
                // With Length 0, any Data values are dropped.
                EXPECT_TRUE(static_cast<OxPeekPokeCmd *>(p)->GetData().isEmpty());
            } },
        { "<OxPeekPokeCmd Length='2000000000' Address='-5' ReadOp='0'><Data value='1'/>"
          "</OxPeekPokeCmd>",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxPeekPokeCmd *>(p);
                EXPECT_EQ(pCmd->GetLength(), 2000000000); // kept for the daemon to refuse
                EXPECT_TRUE(pCmd->GetData().isEmpty());
                // Unsigned: a negative address is no address, noted for the daemon.
                EXPECT_EQ(pCmd->GetAddress(), 0u);
                EXPECT_EQ(pCmd->GetUnreadableValue(), QStringLiteral("Address='-5'"));
                EXPECT_FALSE(pCmd->GetReadOp());
            } },
        { "<OxPeekPokeCmd Length='512' Address='3000000000' AddressMode='1'/>",
            [](OxObject *p) {
                auto *pCmd = static_cast<OxPeekPokeCmd *>(p);
                // 3000000000 is above the signed 32-bit range but fits the unsigned address.
                EXPECT_EQ(pCmd->GetAddress(), 3000000000u);
                EXPECT_TRUE(pCmd->GetUnreadableValue().isEmpty());
                // Nothing is held before the bytes arrive.
                EXPECT_TRUE(pCmd->GetData().isEmpty());
                // The received count stays 0 because no Data element came.
                EXPECT_EQ(pCmd->GetReceivedDataCount(), 0);
            } },
        { "<OxPeekPokeCmd Length='4'><Data value='1 2'/><Data value='3 4'/><Other/>"
          "</OxPeekPokeCmd>",
            [](OxObject *p) {
                // Values from several Data elements are appended in order, and the unrelated Other
                // element is ignored.
                EXPECT_EQ(
                    static_cast<OxPeekPokeCmd *>(p)->GetData(), QByteArray::fromHex("01020304"));
            } },
    };
    for (const ReaderCase &c : cases) {
        // The two newlines end the last line and add the blank line that ends the sentence.
        auto pObject = ParseOne(QByteArray(c.sentence) + "\n\n");
        ASSERT_TRUE(pObject) << c.sentence;
        c.check(pObject.get());
    }
}

TEST(Commands, PeekPokeDataLinesHold200Bytes)
{
    struct Case
    {
        int size;
        // The expected number of values on each Data line, in order.
        QList<int> valuesPerLine;
    };
    const Case cases[]
        = { { 512, { 200, 200, 112 } }, { 200, { 200 } }, { 201, { 200, 1 } }, { 0, {} } };
    for (const Case &c : cases) {
        OxPeekPokeCmd command;
        // Each byte is 0x0a, which is written as 'a ', so counting spaces counts values.
        command.SetData(QByteArray(c.size, '\x0a'));
        const QStringList lines = XmlOf(command).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QList<int> counts;
        for (const QString &line : lines) {
            const QString prefix = QStringLiteral("<Data value='");
            if (line.startsWith(prefix)) {
                EXPECT_TRUE(line.endsWith(QLatin1String(" ' />")));
                // Cuts off the prefix and the final four characters "' />", leaving the values
                // with their trailing spaces.
                const QString values = line.mid(prefix.size(), line.size() - prefix.size() - 4);
                counts.append(int(values.count(QLatin1Char(' '))));
            }
        }
        // For example, 512 bytes give lines of 200, 200 and 112 values, and 0 bytes give no Data
        // line.
        EXPECT_EQ(counts, c.valuesPerLine) << c.size;
    }
    OxPeekPokeCmd zero;
    zero.SetData(QByteArray(1, '\0'));
    // A zero byte is written as '0', without padding.
    EXPECT_TRUE(XmlOf(zero).contains(QLatin1String("<Data value='0 ' />\n")));
}

// ---- payload, copying, sending ---------------------------------------------

TEST(Commands, PayloadBelongsToTheCommand)
{
    int deleted = 0;
    {
        OxTestCmd command;
        auto *pFirst = new Tracked(&deleted);
        command.SetObject(pFirst, true);
        EXPECT_EQ(command.SetObject(pFirst, true), pFirst); // same object: kept
        EXPECT_EQ(deleted, 0);
        command.SetObject(new Tracked(&deleted), true); // the first goes
        EXPECT_EQ(deleted, 1);
        // A null payload set with ownership deletes the current one, so the counter now reads 2.
        command.SetObject(nullptr, true);
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(command.GetObject(), nullptr);

        auto *pKept = new Tracked(&deleted);
        command.SetObject(pKept, true);
        command.SetObject(nullptr, false); // detached: the caller keeps it
        EXPECT_EQ(deleted, 2);
        delete pKept;
        EXPECT_EQ(deleted, 3);
        // Left in place for the destructor to delete.
        command.SetObject(new Tracked(&deleted), true);
    }
    EXPECT_EQ(deleted, 4); // the destructor deletes the payload
}

TEST(Commands, CopiesTakeFieldsButNeverThePayload)
{
    // The source has both fields and a payload, so the copy can show which of them it takes.
    OxRebuildDriveCmd source;
    source.SetBoxSerialNumber(QStringLiteral("SN"));
    source.SetDriveID(2);
    source.SetExecInfo(QStringLiteral("info"));
    source.SetModified(true);
    source.SetObject(new OxEvent, true);

    // The copy takes the fields, ExecInfo and the modified flag, but its payload is null.
    std::unique_ptr<OxRebuildDriveCmd> pCopy(Factory()->CopyRebuildDriveCmd(source));
    EXPECT_EQ(pCopy->GetObject(), nullptr);
    EXPECT_TRUE(pCopy->IsModified());
    EXPECT_EQ(pCopy->GetDriveID(), 2);
    EXPECT_EQ(pCopy->GetBoxSerialNumber(), QStringLiteral("SN"));
    EXPECT_EQ(pCopy->GetExecInfo(), QStringLiteral("info"));

    int deleted = 0;
    OxRebuildDriveCmd target;
    target.SetObject(new Tracked(&deleted), true);
    // Assignment first deletes the target's own payload and takes none from the source.
    target = source;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(target.GetObject(), nullptr);
    EXPECT_EQ(target.GetDriveID(), 2);

    OxRebuildDriveCmd &alias = target;
    target.SetObject(new Tracked(&deleted), true);
    target = alias; // self-assignment changes nothing
    EXPECT_EQ(deleted, 1);
    EXPECT_NE(target.GetObject(), nullptr);
}

TEST(Commands, CopiesOfOwnedChildrenAreDeep)
{
    OxMicrocodeCmd microcode;
    microcode.SetBankNum(1);
    microcode.SetImage(new OxBlob);
    microcode.GetImage()->SetData(QByteArray("image"));
    std::unique_ptr<OxMicrocodeCmd> pCopy(Factory()->CopyMicrocodeCmd(microcode));
    ASSERT_TRUE(pCopy->GetImage());
    // The copy holds a different blob with equal contents, so it does not share the source's
    // image.
    EXPECT_NE(pCopy->GetImage(), microcode.GetImage());
    EXPECT_EQ(pCopy->GetImage()->GetData(), QByteArray("image"));
    EXPECT_EQ(pCopy->GetBankNum(), 1);

    OxEmailNotifyCmd email;
    email.SetSMTPServer(QStringLiteral("mx"));
    email.CreateDefaultEvents();
    OxEmailNotifyCmd assigned;
    // This event is dropped by the assignment, and none of the twelve copied defaults has its
    // type, so FindEvent finds nothing.
    assigned.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_BOX_ADDED, QString(), 1));
    assigned = email;
    // Assignment replaces the target's events with the source's twelve defaults.
    ASSERT_EQ(assigned.GetNumEvents(), 12);
    // The events are new objects with the same contents, so both commands write the same XML.
    EXPECT_NE(assigned.GetEvent(0), email.GetEvent(0));
    EXPECT_EQ(XmlOf(assigned), XmlOf(email));
    EXPECT_EQ(assigned.FindEvent(unsigned(OxNotifyEvent::EVENT_BOX_ADDED)), nullptr);
}

TEST(Commands, SendGoesThroughTheClientConnection)
{
    OxScanDevicesCmd command;
    FakeSender sender;
    EXPECT_FALSE(command.Send(nullptr));
    EXPECT_TRUE(command.Send(&sender));
    EXPECT_EQ(sender.sent, QStringList { XmlOf(command) });
    sender.bConnected = false;
    // The text was still recorded, but a disconnected sender makes Send fail.
    EXPECT_FALSE(command.Send(&sender));
}

TEST(Commands, ExecuteRunsTheWorkAndSendsTheReply)
{
    OxTestCmd command;
    // Without a channel, Execute fails before the work is done, so no payload is set.
    EXPECT_FALSE(command.Execute(nullptr));
    EXPECT_EQ(command.GetObject(), nullptr);

    FakeChannel channel;
    EXPECT_TRUE(command.Execute(&channel));
    ASSERT_EQ(channel.sent.size(), 1);
    EXPECT_EQ(channel.sent.front(), XmlOf(command));
    // The reply is written after ServerSideExecute, which gave the empty test command an OxSystem
    // payload.
    EXPECT_TRUE(channel.sent.front().contains(QLatin1String("<OxSystem ")));

    // A sentence already in its wire form reaches a channel that only takes
    // texts as the same text.
    EXPECT_TRUE(channel.SendBytes(QByteArray("<OxTestCmd>\n\xc3\xa9</OxTestCmd>\n\n")));
    // The trailing blank line is dropped and the bytes are decoded as UTF-8.
    EXPECT_EQ(channel.sent.back(), QString::fromUtf8("<OxTestCmd>\n\xc3\xa9</OxTestCmd>\n"));

    channel.bOpen = false; // the reply is dropped, the work still done
    OxEventLogCmd log;
    EXPECT_FALSE(log.Execute(&channel));
    // ExecInfo shows that ServerSideExecute ran, even though the reply could not be sent.
    EXPECT_EQ(log.GetExecInfo(), QStringLiteral("OxEventLogCmd::ServerSideExecute()"));
}

// ---- the library's own execution --------------------------------------------

TEST(ServerSideExecute, ConfigurationCommand)
{
    FakeChannel channel;
    OxConfigCmd request;
    // With no payload, the command answers with an OxSystem payload.
    EXPECT_EQ(request.ServerSideExecute(&channel), OxCommand::RESULT_SUCCESS);
    ASSERT_NE(request.GetObject(), nullptr);
    EXPECT_EQ(request.GetObject()->GetType(), OxObject::TYPE_SYSTEM);
    // ExecInfo is set to a fixed message naming the method.
    EXPECT_EQ(request.GetExecInfo(), QStringLiteral("OxConfigCmd::ServerSideExecute()"));

    OxConfigCmd install;
    auto *pBox = new OxBox;
    pBox->SetSerialNumber(QStringLiteral("BOX1"));
    OxTest::AddDrive(pBox, 10);
    pBox->SetModified(true);
    install.SetObject(pBox, true);
    // A box payload is replaced by a system holding that box, which is marked reconfigured and no
    // longer modified, with its serial number and drives kept.
    EXPECT_EQ(install.ServerSideExecute(&channel), OxCommand::RESULT_SUCCESS);
    ASSERT_EQ(install.GetObject()->GetType(), OxObject::TYPE_SYSTEM);
    auto *pSystem = static_cast<OxSystem *>(install.GetObject());
    ASSERT_EQ(pSystem->GetNumBoxes(), 1u);
    EXPECT_TRUE(pSystem->GetBoxAt(0)->IsReconfigured());
    EXPECT_FALSE(pSystem->GetBoxAt(0)->IsModified());
    EXPECT_EQ(pSystem->GetBoxAt(0)->GetSerialNumber(), QStringLiteral("BOX1"));
    EXPECT_EQ(pSystem->GetBoxAt(0)->GetNumDrives(), 1u);

    OxConfigCmd wrong;
    auto *pEvent = new OxEvent;
    wrong.SetObject(pEvent, true);
    // Any other payload is rejected with RESULT_INVALID_DATA and left in place.
    EXPECT_EQ(wrong.ServerSideExecute(&channel), OxCommand::RESULT_INVALID_DATA);
    EXPECT_EQ(wrong.GetExecInfo(), QStringLiteral("System or box object expected"));
    EXPECT_EQ(wrong.GetObject(), pEvent);
}

TEST(ServerSideExecute, TestCommand)
{
    OxTestCmd withPayload;
    withPayload.SetObject(new OxEvent, true);
    // A payload already present is kept, and the message differs from the one in the empty case
    // below.
    EXPECT_EQ(withPayload.ServerSideExecute(nullptr), OxCommand::RESULT_SUCCESS);
    EXPECT_EQ(withPayload.GetExecInfo(), QStringLiteral("OxTestCmd::ServerSideExecute()"));
    EXPECT_EQ(withPayload.GetObject()->GetType(), OxObject::TYPE_EVENT);

    OxTestCmd empty;
    empty.ServerSideExecute(nullptr);
    EXPECT_EQ(empty.GetExecInfo(), QStringLiteral("OxTestCmd::ServerSideExecute(B)"));
    // An empty test command is given an OxSystem payload.
    EXPECT_EQ(empty.GetObject()->GetType(), OxObject::TYPE_SYSTEM);
}

TEST(ServerSideExecute, ScanBuildsASimulatedBox)
{
    OxScanDevicesCmd command;
    // Scanning is expected to produce one simulated box 0 with five drives, each with its own
    // serial number.
    EXPECT_EQ(command.ServerSideExecute(nullptr), OxCommand::RESULT_SUCCESS);
    auto *pSystem = dynamic_cast<OxSystem *>(command.GetObject());
    ASSERT_TRUE(pSystem);
    EXPECT_FALSE(pSystem->IsModified());
    ASSERT_EQ(pSystem->GetNumBoxes(), 1u);
    OxBox *pBox = pSystem->GetBoxAt(0);
    EXPECT_EQ(pBox->GetId(), 0);
    EXPECT_EQ(pBox->GetSerialNumber(), QStringLiteral("41"));
    EXPECT_EQ(pBox->GetMicrocodeVersion0(), QStringLiteral("1.1874"));
    ASSERT_EQ(pBox->GetNumDrives(), 5u);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_NE(pBox->GetDrive(slot), nullptr);
    EXPECT_NE(pBox->GetDrive(0)->GetSerialNumber(), pBox->GetDrive(1)->GetSerialNumber());
}

TEST(ServerSideExecute, SmallCommandsSetTheirMessages)
{
    OxEventLogCmd log;
    EXPECT_EQ(log.ServerSideExecute(nullptr), OxCommand::RESULT_SUCCESS);
    // The event log command leaves its payload null here.
    EXPECT_EQ(log.GetObject(), nullptr);

    OxNotifyPolicyCmd policy;
    policy.SetInstall(true);
    policy.SetRebuildPolicy(2);
    EXPECT_EQ(policy.ServerSideExecute(nullptr), OxCommand::RESULT_SUCCESS);
    // Install and the rebuild policy stay as set, while the notification program is filled in.
    EXPECT_EQ(policy.GetNotificationProgram(), QStringLiteral("/path/to/notification/program"));
    EXPECT_TRUE(policy.GetInstall());
    EXPECT_EQ(policy.GetRebuildPolicy(), 2u);

    OxPasswordInfoCmd password;
    password.SetPassword(QStringLiteral("ketch"));
    password.ServerSideExecute(nullptr);
    // The password and drive commands only set their fixed messages.
    EXPECT_EQ(password.GetExecInfo(), QStringLiteral("OxPasswordInfoCmd::ServerSideExecute()"));

    OxRebuildDriveCmd rebuild;
    rebuild.ServerSideExecute(nullptr);
    EXPECT_EQ(rebuild.GetExecInfo(), QStringLiteral("OxRebuildDriveCmd::ServerSideExecute()"));
    OxMountDriveCmd mount;
    mount.ServerSideExecute(nullptr);
    EXPECT_EQ(mount.GetExecInfo(), QStringLiteral("OxMountDriveCmd::ServerSideExecute()"));

    OxEmailStatusCmd status;
    status.ServerSideExecute(nullptr);
    // The status command fills in a server name of its own.
    EXPECT_FALSE(status.GetSMTPServer().isEmpty());
    EXPECT_EQ(status.GetExecInfo(), QStringLiteral("OxEmailStatusCmd::ServerSideExecute(B)"));

    OxTestEmailCmd testEmail;
    testEmail.ServerSideExecute(nullptr);
    EXPECT_EQ(testEmail.GetExecInfo(), QStringLiteral("OxTestEmailCmd::ServerSideExecute(B)"));
}

TEST(ServerSideExecute, PeekPokeWithoutHardware)
{
    OxPeekPokeCmd peek;
    EXPECT_EQ(peek.ServerSideExecute(nullptr), OxCommand::RESULT_SUCCESS);
    // A read returns 16 bytes; the loop checks the first 15 against 0 to 14.
    ASSERT_EQ(peek.GetData().size(), 16);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(peek.GetData().at(i), char(i));

    OxPeekPokeCmd poke;
    poke.SetReadOp(false);
    poke.SetData(QByteArray("\x01\x02\x03", 3));
    poke.ServerSideExecute(nullptr);
    // A write clears the data it was given.
    EXPECT_TRUE(poke.GetData().isEmpty());
    EXPECT_EQ(poke.GetExecInfo(), QStringLiteral("OxPeekPokeCmd::ServerSideExecute(B)"));
}

TEST(ServerSideExecute, EmailSettingsWithoutADatabase)
{
    OxEmailNotifyCmd read;
    read.ServerSideExecute(nullptr);
    // With no events set, the command reads back port 101 and twelve events.
    EXPECT_EQ(read.GetSMTPPort(), 101u);
    EXPECT_EQ(read.GetNumEvents(), 12);
    EXPECT_EQ(read.GetExecInfo(), QStringLiteral("OxEmailNotifyCmd::ServerSideExecute(B)"));

    OxEmailNotifyCmd store;
    store.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_BOX_ADDED, QStringLiteral("m"), 1));
    store.ServerSideExecute(nullptr);
    // With an event given, the command keeps its single event and the default port 25.
    EXPECT_EQ(store.GetNumEvents(), 1);
    EXPECT_EQ(store.GetSMTPPort(), 25u);
}

TEST(ServerSideExecuteDeathTest, ExitEndsTheProcessAtOnce)
{
    // EXPECT_EXIT runs the block in a child process, so the exit ends only that child; exit status
    // 255 with any output is expected.
    EXPECT_EXIT(
        {
            OxExitDaemonCmd command;
            FakeChannel channel;
            command.Execute(&channel);
        },
        ::testing::ExitedWithCode(255), "");
}

} // namespace
