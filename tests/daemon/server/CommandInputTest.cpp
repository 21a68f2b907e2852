// Requests whose values the daemon must not take at their word: numbers that
// do not convert, replies that must not carry stray memory, layouts the chip
// cannot hold, settings that cannot be stored.

#include "DaemonTestSupport.h"

#include "CommandSector.h"
#include "ConfigDatabase.h"
#include "DriveIdentityRecord.h"
#include "HardwareInterface.h"
#include "OxBlob.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxLogicalVolume.h"
#include "OxMicrocodeCmd.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyPolicyCmd.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPeekPokeCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxPolicy.h"
#include "OxRebuildDriveCmd.h"
#include "OxSystem.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTextStream>

#include <cstring>

using namespace DaemonTest;

namespace {

// Serializes an object through its own WriteXml into the Latin-1 bytes that go on the wire, with a
// newline after them; characters outside Latin-1 become '?' under toLatin1.
QByteArray SentenceOf(OxObject *pObject)
{
    QString text;
    QTextStream stream(&text);
    pObject->WriteXml(stream);
    // QTextStream buffers what it writes, so without this flush the text could still be missing
    // the end of the XML.
    stream.flush();
    return text.toLatin1() + '\n';
}

// The command's sentence with one attribute's value replaced as given.
QByteArray WithValue(OxObject *pObject, const char *name, const QString &value)
{
    // Works on the serialized form so that values the object's setters would never produce, such
    // as "abc" or "-1", can still reach the daemon.
    QString text = QString::fromLatin1(SentenceOf(pObject));
    // The leading space and the ='...' around the name make the match exact: for "Address" it hits
    // " Address='28672'" but not " AddressMode='1'", because '=' must follow the name at once;
    // every match is replaced, and an absent attribute leaves the text unchanged.
    text.replace(QRegularExpression(QStringLiteral(" %1='[^']*'").arg(QLatin1String(name))),
        QStringLiteral(" %1='%2'").arg(QLatin1String(name), value));
    return text.toLatin1();
}

// Fixture for requests whose fields the daemon must check itself; its helpers build peek and poke
// requests for BOX00001, send hand-edited sentences and read back the first bytes of the chip's
// data space, so a test can see that nothing was written.
class CommandInputTest : public DaemonFixture
{
protected:
    // Sends bytes as they are and waits for a reply of type iType; returns null when the send
    // fails, when no reply comes or when the reply is not an OxCommand.
    std::unique_ptr<OxCommand> SendRaw(TestClient &someClient, const QByteArray &sentence, int iType)
    {
        if (!someClient.SendRaw(sentence))
            return nullptr;
        std::unique_ptr<OxObject> pReply = someClient.WaitFor(iType);
        auto *pCommand = dynamic_cast<OxCommand *>(pReply.get());
        // Ownership passes to the returned pointer only when the cast succeeds; a reply of another
        // kind stays in pReply and is deleted when it goes out of scope.
        if (pCommand)
            pReply.release();
        return std::unique_ptr<OxCommand>(pCommand);
    }

    // A request for BOX00001 in address mode 1; a poke also gets iLength bytes of 0x5a as data, so
    // its length and its data size agree.
    static std::unique_ptr<OxPeekPokeCmd> Peek(quint32 uiAddress, int iLength, bool bRead = true)
    {
        auto pCommand = std::make_unique<OxPeekPokeCmd>();
        pCommand->SetBoxSN(QStringLiteral("BOX00001"));
        pCommand->SetAddressMode(1); // data area
        pCommand->SetAddress(uiAddress);
        pCommand->SetLength(iLength);
        pCommand->SetReadOp(bRead);
        if (!bRead)
            pCommand->SetData(QByteArray(iLength, '\x5a'));
        return pCommand;
    }

    // The first 16 bytes of box 0's data space, read straight from the emulated chip; tests
    // compare them before and after their requests to show nothing was written there.
    QByteArray DataAreaStart() const
    {
        return LoadBox(0).GetChip().ReadMemory(EmulatedChip::SPACE_DATA, 0, 16);
    }
};

// ---- peek and poke --------------------------------------------------------------------

TEST_F(CommandInputTest, ARefusedOrFailedPeekCarriesNoBytes)
{
    // One refusal case: whether to log in first, a callable that builds the raw sentence, and the
    // result code the reply must carry.
    struct Row
    {
        const char *name;
        bool bAuthenticate;
        std::function<QByteArray()> sentence;
        unsigned uiResult;
    };
    // The last row overflows 32 bits: 0xFFFFFF00 + 512 = 0x100000100, so the end of the stretch
    // would wrap round to 0x100 if the daemon added without checking.
    const Row rows[] = {
        { "without a password", false, [] { return SentenceOf(Peek(0x7000, 512).get()); }, 2 },
        { "unknown address mode", true,
            [] { return WithValue(Peek(0x7000, 512).get(), "AddressMode", QStringLiteral("4")); },
            4 },
        { "unknown box", true,
            [] {
                auto pPeek = Peek(0x7000, 512);
                pPeek->SetBoxSN(QStringLiteral("NOSUCH"));
                return SentenceOf(pPeek.get());
            },
            6 },
        { "a stretch past the last address", true,
            [] { return SentenceOf(Peek(0xFFFFFF00u, 512).get()); }, 4 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh connection for each row, so a login made for one row cannot carry over to the
        // next, and the first row really goes without a password.
        TestClient other;
        ASSERT_TRUE(other.Connect(Port()));
        if (row.bAuthenticate) {
            ASSERT_TRUE(Authenticate(other));
        }
        std::unique_ptr<OxCommand> pReply
            = SendRaw(other, row.sentence(), OxObject::TYPE_PEEK_POKE_CMD);
        ASSERT_NE(pReply, nullptr);
        EXPECT_EQ(pReply->GetResult(), row.uiResult);
        // Whatever the refusal, the reply must not bring back data bytes, so nothing read or left
        // in a buffer can leak to the client.
        EXPECT_EQ(static_cast<OxPeekPokeCmd *>(pReply.get())->GetReceivedDataCount(), 0);
    }
}

// Every address mode reaches a 16-bit space of the chip, which keeps only
// the low 16 bits of an address: a stretch past its end would reach other
// bytes, such as the box serial number at 0xFFEC of the first EEPROM bank.
TEST_F(CommandInputTest, APeekOrPokeThatLeavesTheChipsSpaceIsRefusedBeforeTheChip)
{
    ASSERT_TRUE(Authenticate(client));
    // A copy of the whole box state taken before any request, so that every space of the chip can
    // be compared in full at the end.
    const EmulatedBoxState before = LoadBox(0);
    // bFits holds when address + length stays within 0x10000: 0xFE00 + 512 = 0x10000 just fits,
    // 0xFE01 + 512 = 0x10001 does not, and 0x1FFEC and 0xABCDFFEC share the low 16 bits 0xFFEC, so
    // truncation would land on the serial number.
    const struct
    {
        unsigned uiMode;
        quint32 uiAddress;
        int iLength;
        bool bFits;
    } rows[] = {
        { 0, 0xFFEC, 8, true },
        { 0, 0x1FFEC, 8, false },
        { 0, 0xABCDFFECu, 8, false },
        { 0, 0xFFF9, 8, false },
        { 1, 0xFE00, 512, true },
        { 1, 0xFE01, 512, false },
        { 2, 0x10000, 1, false },
        { 3, 0xFFFF, 1, true },
        { 3, 0xFFFFFFFFu, 1, false },
    };
    for (const auto &row : rows) {
        // Each row is tried both as a read and as a write, since the range check must cover both
        // directions.
        for (const bool bRead : { true, false }) {
            SCOPED_TRACE(QStringLiteral("mode %1 address %2 length %3 %4")
                             .arg(row.uiMode)
                             .arg(row.uiAddress, 0, 16)
                             .arg(row.iLength)
                             .arg(bRead ? "peek" : "poke")
                             .toStdString());
            // A poke that fits writes back what is there.
            auto pRequest = Peek(row.uiAddress, row.iLength, bRead);
            pRequest->SetAddressMode(row.uiMode);
            // The bytes at a place that fits are read first and then written back, so an accepted
            // poke changes nothing and the full comparison at the end still holds.
            if (!bRead && row.bFits) {
                std::unique_ptr<OxPeekPokeCmd> pRead(Peek(row.uiAddress, row.iLength).release());
                pRead->SetAddressMode(row.uiMode);
                auto pWas = client.ExchangeAs<OxPeekPokeCmd>(pRead.get());
                ASSERT_TRUE(IsReply(pWas.get(), 0, QString()));
                // Without this the poke would write the 0x5a fill from Peek into the chip.
                pRequest->SetData(pWas->GetData());
            }
            auto pReply = client.ExchangeAs<OxPeekPokeCmd>(pRequest.get());
            ASSERT_NE(pReply, nullptr);
            if (row.bFits) {
                EXPECT_TRUE(IsReply(pReply.get(), 0, QString()));
                // A read returns exactly iLength bytes; a write returns none.
                EXPECT_EQ(pReply->GetData().size(), bRead ? row.iLength : 0);
            } else {
                EXPECT_TRUE(IsReply(pReply.get(), 4,
                    QStringLiteral("Invalid parameters specified for reading device.  Abort.")));
                // Refused writes still carry their 0x5a data in the request, and none of it may
                // come back.
                EXPECT_TRUE(pReply->GetData().isEmpty());
            }
        }
    }
    const EmulatedBoxState after = LoadBox(0);
    // The serial number at 0xFFEC of the first bank is the bytes the truncated addresses would
    // have reached.
    EXPECT_EQ(after.GetChip().GetBoxSerialNumber(), QStringLiteral("BOX00001"));
    // Each listed space is compared over all 65536 bytes, so a stray write anywhere in them fails
    // the test.
    for (int iSpace : { 0, 1, 8, 16 })
        EXPECT_EQ(after.GetChip().ReadMemory(iSpace, 0, 0x10000),
            before.GetChip().ReadMemory(iSpace, 0, 0x10000))
            << iSpace;
}

TEST_F(CommandInputTest, AWriteAnswersWithoutItsBytes)
{
    ASSERT_TRUE(Authenticate(client));
    auto pReply = client.ExchangeAs<OxPeekPokeCmd>(Peek(0x7000, 4, false).get());
    ASSERT_TRUE(IsReply(pReply.get(), 0, QString()));
    // The four written bytes are not echoed back in the reply.
    EXPECT_EQ(pReply->GetReceivedDataCount(), 0);
}

TEST_F(CommandInputTest, FieldsThatChooseWhatToTouchMustBeNumbersThatFit)
{
    ASSERT_TRUE(Authenticate(client));
    // Taken before any request, so the comparison after all the rows shows that none of them wrote
    // to the start of the data area.
    const QByteArray before = DataAreaStart();
    struct Row
    {
        QByteArray sentence;
        int iType;
        const char *expected; // the start of the refusal
    };
    // Rebuild and mount requests for drive 1 of BOX00001 serve as well-formed bases whose DriveID
    // is then edited in the text.
    auto rebuild = std::make_unique<OxRebuildDriveCmd>();
    rebuild->SetBoxSerialNumber(QStringLiteral("BOX00001"));
    rebuild->SetDriveID(1);
    auto mount = std::make_unique<OxMountDriveCmd>();
    mount->SetBoxSerialNumber(QStringLiteral("BOX00001"));
    mount->SetDriveID(1);
    // The firmware request gets an image built from these version bytes and a current snapshot, so
    // that only the edited BankNum can make it fail.
    auto firmware = std::make_unique<OxMicrocodeCmd>();
    quint8 version[4] = { 0x04, 0x10, 0x00, 0x9A };
    OxBlob *pImage = OxObjectFactory::Instance()->NewBlob();
    pImage->SetData(MakeFirmwareImage(version));
    firmware->SetImage(pImage);
    firmware->SetObject(Snapshot().release(), true);
    // A two-byte poke and peek at 0x7000 are the bases for the peek and poke rows.
    const auto poke = Peek(0x7000, 2, false);
    const auto peek = Peek(0x7000, 2);
    // Two kinds of refusal are expected: "Invalid parameter Name='value'" when the text is not a
    // number that fits the field, as with 4294967296, one past the largest 32-bit value, and a
    // range message such as "Invalid drive id 7" when it parses but names nothing that exists.
    const Row rows[] = {
        { WithValue(poke.get(), "Address", QStringLiteral("abc")), OxObject::TYPE_PEEK_POKE_CMD,
            "Invalid parameter Address='abc'" },
        { WithValue(poke.get(), "Address", QStringLiteral("-1")), OxObject::TYPE_PEEK_POKE_CMD,
            "Invalid parameter Address='-1'" },
        { WithValue(poke.get(), "Address", QStringLiteral("4294967296")),
            OxObject::TYPE_PEEK_POKE_CMD, "Invalid parameter Address='4294967296'" },
        { WithValue(poke.get(), "AddressMode", QStringLiteral("1x")), OxObject::TYPE_PEEK_POKE_CMD,
            "Invalid parameter AddressMode='1x'" },
        { WithValue(poke.get(), "Length", QStringLiteral("99999999999")),
            OxObject::TYPE_PEEK_POKE_CMD, "Invalid parameter Length='99999999999'" },
        { WithValue(peek.get(), "BoxSN", QStringLiteral("B, O, X")), OxObject::TYPE_PEEK_POKE_CMD,
            "Invalid parameter BoxSN='B, O, X'" },
        { WithValue(rebuild.get(), "DriveID", QStringLiteral("one")),
            OxObject::TYPE_REBUILD_DRIVE_CMD, "Invalid parameter DriveID='one'" },
        { WithValue(rebuild.get(), "DriveID", QStringLiteral("7")),
            OxObject::TYPE_REBUILD_DRIVE_CMD, "Invalid drive id 7" },
        { WithValue(mount.get(), "DriveID", QStringLiteral("4294967296")),
            OxObject::TYPE_MOUNT_DRIVE_CMD, "Invalid parameter DriveID='4294967296'" },
        { WithValue(firmware.get(), "BankNum", QStringLiteral("x")), OxObject::TYPE_MICROCODE_CMD,
            "Invalid parameter BankNum='x'" },
        { WithValue(firmware.get(), "BankNum", QStringLiteral("2")), OxObject::TYPE_MICROCODE_CMD,
            "Invalid EEPROM bank 2" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        // Each row sends the edited text raw, since the object model would not carry a value such
        // as "abc" in a numeric field.
        std::unique_ptr<OxCommand> pReply = SendRaw(client, row.sentence, row.iType);
        ASSERT_NE(pReply, nullptr);
        EXPECT_EQ(pReply->GetResult(), unsigned(OxCommand::RESULT_INVALID_DATA));
        // Only the start of the message is fixed, so a row passes whatever detail follows.
        EXPECT_TRUE(pReply->GetExecInfo().startsWith(QLatin1String(row.expected)))
            << pReply->GetExecInfo().toStdString();
    }
    // Nothing was written, restarted or queued.
    EXPECT_EQ(DataAreaStart(), before);
    // No sleep of the chip-restart pause length was recorded on the test clock, so no row got as
    // far as restarting a chip.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);

    // An address above 2^31 reads as that number, and lies outside the
    // chip's 16-bit space.
    std::unique_ptr<OxCommand> pHigh = SendRaw(client,
        WithValue(poke.get(), "Address", QStringLiteral("3000000000")),
        OxObject::TYPE_PEEK_POKE_CMD);
    // 3000000000 is above 2^31 = 2147483648 but below 2^32, so it must parse as an unsigned number
    // and not be refused as malformed.
    ASSERT_NE(pHigh, nullptr);
    // The echoed address shows that the value was read without wrapping to a negative number.
    EXPECT_EQ(static_cast<OxPeekPokeCmd *>(pHigh.get())->GetAddress(), 3000000000u);
    // It is still refused, because it lies far above the 16-bit space that every address mode
    // reaches.
    EXPECT_EQ(pHigh->GetResult(), unsigned(OxCommand::RESULT_INVALID_DATA));
    EXPECT_EQ(DataAreaStart(), before);
}

// ---- settings -------------------------------------------------------------------------

TEST_F(CommandInputTest, EmailSettingsWithOnlyUnknownEventsAreStillStored)
{
    ASSERT_TRUE(Authenticate(client));
    // Only the SMTP fields are set before the extra event is spliced into the text.
    OxEmailNotifyCmd store;
    store.SetSMTPServer(QStringLiteral("mail.example.com"));
    store.SetFromAddress(QStringLiteral("daemon@example.com"));
    store.SetToAddress(QStringLiteral("admin@example.com"));
    QByteArray sentence = SentenceOf(&store);
    // An event of a type a newer manager may know and this daemon does not.
    sentence.replace("</OxEmailNotifyCmd>",
        "\t<OxNotifyEvent Type='40' Message='' Schedule='1'/>\n</OxEmailNotifyCmd>");
    // Sent raw because the hand-made event element with Type='40' exists only in the text, not in
    // the object.
    std::unique_ptr<OxCommand> pReply = SendRaw(client, sentence, OxObject::TYPE_EMAIL_NOTIFY_CMD);
    ASSERT_NE(pReply, nullptr);
    // An event type the daemon does not know must not make it reject the whole request.
    EXPECT_EQ(pReply->GetResult(), 0u);

    QString server, from, to, cc;
    unsigned uiPort = 0;
    // The stored values are read back from the daemon's configuration database, not from the
    // reply.
    ReadSmtpSettings(pTheDaemon->GetConfigDatabase(), server, uiPort, from, to, cc);
    EXPECT_EQ(server, QStringLiteral("mail.example.com"));
    EXPECT_EQ(from, QStringLiteral("daemon@example.com"));
}

TEST_F(CommandInputTest, APolicyThatCannotBeStoredAnswersFailureAndKeepsTheOldOne)
{
    ASSERT_TRUE(Authenticate(client));
    // A SQLite trigger on the daemon's own database aborts every INSERT into SystemInfo with an
    // error, so storing the policy fails inside the database.
    QSqlQuery refuse(*pTheDaemon->GetConfigDatabase());
    ASSERT_TRUE(refuse.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON SystemInfo "
                                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
    OxNotifyPolicyCmd store;
    // The request sets values unlike the daemon's current ones, so the checks below can tell
    // whether any of them were taken over.
    store.SetInstall(true);
    store.SetRebuildPolicy(OxCommand::REBUILD_MANUAL);
    store.SetNotificationProgram(QStringLiteral("/usr/local/bin/notify %e"));
    std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&store);
    ASSERT_NE(pReply, nullptr);
    EXPECT_EQ(pReply->GetResult(), unsigned(OxCommand::RESULT_FAILURE));
    // A failure must come with an explanation in the reply.
    EXPECT_FALSE(pReply->GetExecInfo().isEmpty());
    // The daemon's values in memory stay as they were, so memory and the database do not disagree
    // after the store failed.
    EXPECT_EQ(pTheDaemon->GetRebuildPolicy(), int(OxCommand::REBUILD_IF_NEEDED));
    EXPECT_TRUE(pTheDaemon->GetNotifyProgram().isEmpty());
}

// ---- configurations -------------------------------------------------------------------

TEST_F(CommandInputTest, ALayoutTheChipCannotHoldIsRefusedBeforeAnyRebuildOrChip)
{
    ASSERT_TRUE(Authenticate(client));
    // BOX00001: drives of 8 chunks in slots 0 to 2, volume 0 mirrored over
    // slots 0 and 1, slot 2 its hot spare; slots 3 and 4 are empty.
    struct Row
    {
        // Each row names a case, an edit made to a clone of the box, and a phrase that must appear
        // in the refusal.
        const char *name;
        std::function<void(OxBox *)> edit;
        const char *reason;
    };
    // The member at the given position of partial volume 0 of volume 0.
    const auto member = [](OxBox *pBox, int slot) {
        return pBox->GetLogicalVolumeAt(0)->GetPartialVolume(0)->GetMember(unsigned(slot));
    };
    // Adds a logical volume with one partial volume of the given mode, and on each listed drive a
    // partition from startChunk spanning chunks chunks, each made a member.
    const auto newVolume = [](OxBox *pBox, int id, int mode, std::initializer_list<int> driveSlots,
                               quint64 startChunk, quint64 chunks) {
        auto *pVolume = new OxLogicalVolume;
        pVolume->SetId(id);
        pBox->AddLogicalVolume(pVolume);
        auto *pPartial = new OxPartialVolume;
        pPartial->SetId(0);
        pPartial->SetMode(mode);
        pVolume->AddPartialVolume(pPartial);
        for (int slot : driveSlots) {
            auto *pPartition = new OxPhysPartition;
            pPartition->SetStartLBA(ChunksToSectors(startChunk));
            pPartition->SetCapacity(ChunksToSectors(chunks));
            // The client-side model accepts these partitions, so any refusal below has to come
            // from the daemon's own checks.
            EXPECT_TRUE(pBox->GetDrive(slot)->AddPartition(pPartition));
            EXPECT_TRUE(pPartial->SetMember(pPartition, -1));
        }
        return pPartial;
    };
    const Row rows[] = {
        { "a present drive called unplugged, its chunks given twice",
            [&](OxBox *pBox) {
                // The client calls drive 2 unplugged, yet the daemon still checks it: chunks 0 to
                // 1 of volume 1 and chunk 1 of volume 2 share chunk 1.
                pBox->GetDrive(2)->SetPluggedIn(false);
                newVolume(pBox, 1, OxPartialVolume::MODE_NORMAL, { 2 }, 0, 2);
                newVolume(pBox, 2, OxPartialVolume::MODE_NORMAL, { 2 }, 1, 1);
            },
            "volume members overlap on drive 2" },
        { "a member past the real end of its drive",
            [&](OxBox *pBox) {
                // The client claims 2000 chunks, but the drive really holds 8, so a member at
                // chunk 1000 lies past its end.
                pBox->GetDrive(2)->SetActualCapacity(ChunksToSectors(2000));
                newVolume(pBox, 1, OxPartialVolume::MODE_NORMAL, { 2 }, 1000, 1);
            },
            "a volume member extends past the end of drive 2" },
        { "a member on an empty slot",
            [&](OxBox *pBox) {
                ASSERT_NE(pBox->GetDrive(3), nullptr);
                pBox->GetDrive(3)->SetPluggedIn(true);
                pBox->GetDrive(3)->SetActualCapacity(ChunksToSectors(8));
                newVolume(pBox, 1, OxPartialVolume::MODE_NORMAL, { 3 }, 0, 1);
            },
            "a volume member lies on slot 3, where no drive is present" },
        { "a stripe of three",
            [&](OxBox *pBox) { newVolume(pBox, 1, OxPartialVolume::MODE_RAID0, { 0, 1, 2 }, 7, 1); },
            "with 3 members" },
        { "a mirror of three",
            [&](OxBox *pBox) { newVolume(pBox, 1, OxPartialVolume::MODE_RAID1, { 0, 1, 2 }, 7, 1); },
            "with 3 members" },
        { "a mirrored stripe of two",
            [&](OxBox *pBox) { newVolume(pBox, 1, OxPartialVolume::MODE_RAID10, { 0, 1 }, 7, 1); },
            "with 2 members" },
        { "mirror members of different sizes",
            [&](OxBox *pBox) {
                OxPhysPartition *pSecond = member(pBox, 1);
                // Shrinking the second mirror member by one chunk leaves the two members of volume
                // 0 unequal in size.
                pSecond->SetCapacity(pSecond->GetCapacity() - SECTORS_PER_CHUNK);
            },
            "differ in size" },
        { "a status out of range",
            [&](OxBox *pBox) { member(pBox, 0)->SetStatus(5); }, "has the status 5" },
        { "a concatenation member beyond position 0",
            [&](OxBox *pBox) {
                OxPartialVolume *pPartial
                    = newVolume(pBox, 1, OxPartialVolume::MODE_NORMAL, { 2 }, 0, 1);
                OxPhysPartition *pMember = pPartial->GetMember(0);
                // The only member is moved from position 0 to position 2, leaving positions 0 and
                // 1 empty.
                pPartial->RemoveMember(pMember);
                pPartial->SetMember(pMember, 2);
            },
            "after an empty position" },
        { "a bypass volume under another volume's id",
            [&](OxBox *pBox) { newVolume(pBox, 1, OxPartialVolume::MODE_BYPASS, { 2 }, 0, 8); },
            "bypass volume 1 must be" },
        { "a partial volume of mode 7",
            [&](OxBox *pBox) { pBox->GetLogicalVolumeAt(0)->GetPartialVolume(0)->SetMode(7); },
            "the unknown mode 7" },
        { "a piece without members",
            [&](OxBox *pBox) { newVolume(pBox, 1, OxPartialVolume::MODE_NORMAL, {}, 0, 1); },
            "with 0 members" },
        { "no volume at all", [](OxBox *pBox) { pBox->DeleteAllLogicalVolumes(); }, "no volume" },
        { "a hot spare on an empty slot",
            [&](OxBox *pBox) {
                pBox->GetDrive(3)->SetPluggedIn(true);
                pBox->GetDrive(3)->SetActualCapacity(ChunksToSectors(8));
                pBox->GetLogicalVolumeAt(0)->SetHotSpareDrive(pBox->GetDrive(3));
            },
            "volume 0 has its hot spare on slot 3, where no drive is present" },
        { "a hot spare on a drive of its own volume",
            [&](OxBox *pBox) { pBox->GetLogicalVolumeAt(0)->SetHotSpareDrive(pBox->GetDrive(1)); },
            "volume 0 has its hot spare on drive 1, which holds a member of the volume" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh snapshot and clone for each row, so the edits of one row never reach the next.
        std::unique_ptr<OxSystem> pSystem = Snapshot();
        ASSERT_NE(pSystem, nullptr);
        OxBox *pBox = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->Clone();
        row.edit(pBox);
        OxConfigCmd command;
        command.SetObject(pBox, true);
        std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&command);
        ASSERT_NE(pReply, nullptr);
        EXPECT_EQ(pReply->GetResult(), unsigned(OxCommand::RESULT_INVALID_DATA));
        // Every refusal starts with the same prefix, and the row's phrase may appear anywhere
        // after it.
        EXPECT_TRUE(pReply->GetExecInfo().startsWith(QLatin1String("Invalid configuration - ")));
        EXPECT_TRUE(pReply->GetExecInfo().contains(QLatin1String(row.reason)))
            << pReply->GetExecInfo().toStdString();
    }
    // Nothing came as far as a rebuild cancel or a chip.
    EXPECT_FALSE(HasEvent(QStringLiteral("BOX00001|Getting ready to write Box config\n")));
    // Together with the missing event, this shows that no row got as far as a restarted chip.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
    // Both boxes are still listed as devices after all the refused installs.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
}

TEST_F(CommandInputTest, AnInstallJudgesTheDrivesByTheSnapshotNotByTheClient)
{
    ASSERT_TRUE(Authenticate(client));
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    OxBox *pBox = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00002"))->Clone();
    OxPolicy policy;
    QString error;
    // Builds a layout for BOX00002 on the clone under the policy's mode constant; the error text
    // is printed if it fails.
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE, error)) << error.toStdString();
    // A client that thinks a drive is gone still gets its drive identities
    // written: the daemon knows better.
    pBox->GetDrive(1)->SetPluggedIn(false);
    OxConfigCmd command;
    command.SetObject(pBox, true);
    ASSERT_TRUE(IsReply(client.ExchangeAs<OxCommand>(&command).get(), 0,
        QStringLiteral("System snapshot obtained.")));

    // Probing again after the install is expected to find 2 devices, and the snapshot taken next
    // must show the installed layout.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 2);
    std::unique_ptr<OxSystem> pFirst(pTheDaemon->UpdateSystemSnapshot(true));
    ASSERT_NE(pFirst, nullptr);
    OxBox *pInstalled = pFirst->FindBoxBySerialNumber(QStringLiteral("BOX00002"));
    ASSERT_NE(pInstalled, nullptr);
    ASSERT_EQ(pInstalled->GetNumLogicalVolumes(), 1u);
    EXPECT_EQ(policy.GetVolumeMode(pInstalled->GetLogicalVolumeAt(0)), int(OxPolicy::MODE_SAFE));
    // The drive the client called unplugged is present in the daemon's own reading.
    EXPECT_TRUE(pInstalled->GetDrive(1)->IsPluggedIn());
}

// A stale or forged view of the drives must not become the chip's expected
// drives: under rebuild policy 1 a healthy drive would be mounted as a new
// one and rebuilt at the next start.
TEST_F(CommandInputTest, AnInstallRecordsTheDrivesTheDaemonReadNotTheClientsClaims)
{
    ASSERT_TRUE(Authenticate(client));
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    OxBox *pBox = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->Clone();
    // Serial numbers, expected serial numbers and model names of slots 0 and 1 are all replaced
    // with values no emulated drive has.
    for (int iSlot = 0; iSlot < 2; ++iSlot) {
        pBox->GetDrive(iSlot)->SetSerialNumber(QStringLiteral("FOREIGN-D%1").arg(iSlot));
        pBox->GetDrive(iSlot)->SetExpectedSerialNumber(QStringLiteral("FOREIGN-D%1").arg(iSlot));
        pBox->GetDrive(iSlot)->SetModelName(QStringLiteral("Forged Model"));
    }
    OxConfigCmd command;
    command.SetObject(pBox, true);
    ASSERT_TRUE(IsReply(client.ExchangeAs<OxCommand>(&command).get(), 0,
        QStringLiteral("System snapshot obtained.")));

    const EmulatedBoxState state = LoadBox(0);
    for (int iSlot = 0; iSlot < 2; ++iSlot) {
        SCOPED_TRACE(iSlot);
        // Each slot's identity record sits at the drive identity block in EEPROM bank 0, one
        // record size apart per slot.
        QByteArray bytes = state.GetChip().ReadMemory(SPACE_EEPROM_BANK0,
            ChipMap::DRIVE_IDENTITY_BLOCK + DriveIdentityRecord::SIZE * iSlot,
            DriveIdentityRecord::SIZE);
        ASSERT_EQ(bytes.size(), DriveIdentityRecord::SIZE);
        // The chip holds each pair of bytes in the order opposite to the record's layout, so pairs
        // are swapped back before the copy; with an odd size the last byte stays as it is.
        for (int i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        DriveIdentityRecord identity;
        std::memcpy(identity.Data(), bytes.constData(), DriveIdentityRecord::SIZE);
        // The recorded serial is the one the daemon read from the emulated drive, not the
        // "FOREIGN" one the client sent.
        EXPECT_EQ(identity.GetExpectedSerialNumber(), QStringLiteral("BOX00001-%1").arg(iSlot));
        EXPECT_EQ(identity.GetModelName(), state.GetChip().GetDrive(iSlot).strModelName);
    }
}

// The hot spare a volume has is kept while its drive is out, as members are.
TEST_F(CommandInputTest, AHotSpareWhoseDriveIsOutMayStay)
{
    ASSERT_TRUE(Authenticate(client));
    // Drive 2, volume 0's hot spare, is pulled from the emulated chip before the daemon looks
    // again.
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
    // The temporary unique_ptr deletes this first snapshot at the end of the statement; the test
    // uses only the second one.
    std::unique_ptr<OxSystem>(pTheDaemon->UpdateSystemSnapshot(true)); // the scan's own
    std::unique_ptr<OxSystem> pSystem(pTheDaemon->UpdateSystemSnapshot(true));
    ASSERT_NE(pSystem, nullptr);
    OxBox *pBox = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->Clone();
    // Both preconditions hold in the daemon's own view: the hot spare is still drive 2, and drive
    // 2 is out.
    ASSERT_EQ(pBox->GetLogicalVolumeAt(0)->GetHotSpareDrive(), pBox->GetDrive(2));
    ASSERT_FALSE(pBox->GetDrive(2)->IsPluggedIn());
    OxConfigCmd command;
    command.SetObject(pBox, true);
    // Accepted, unlike a hot spare placed on an empty slot in the layout test, which is refused.
    EXPECT_TRUE(IsReply(client.ExchangeAs<OxCommand>(&command).get(), 0,
        QStringLiteral("System snapshot obtained.")));
}

// Listed but not read yet: there is no reading of its drives to go by.
TEST_F(CommandInputTest, ABoxTheSnapshotDoesNotHoldYetIsNotWritten)
{
    ASSERT_TRUE(Authenticate(client));
    // The new box is found by the probe but has not been read yet, so no snapshot holds its
    // drives.
    CreateBox(3, JbodSpec(QStringLiteral("BOX00004"), 2));
    ASSERT_EQ(pTheDaemon->ProbeForNewDevices(), 1);
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    OxBox *pBox = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00002"))->Clone();
    // BOX00002's layout is relabelled as BOX00004 at id 3, so the request names the new box.
    pBox->SetSerialNumber(QStringLiteral("BOX00004"));
    pBox->SetId(3);
    // The chip's restart count before the install, to show afterwards that it was not restarted.
    const quint32 uiRestarts = LoadBox(3).GetChip().GetCounters().uiRestarts;

    OxConfigCmd command;
    command.SetObject(pBox, true);
    // The install is refused with result 6 and this message.
    EXPECT_TRUE(IsReply(client.ExchangeAs<OxCommand>(&command).get(), 6,
        QStringLiteral("Could not install configuration.")));
    EXPECT_EQ(LoadBox(3).GetChip().GetCounters().uiRestarts, uiRestarts);
    // No restart pause was slept either, so no chip was touched.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
}

} // namespace
