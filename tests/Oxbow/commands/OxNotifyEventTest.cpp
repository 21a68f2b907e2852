/*
 * Tests the notify-event name table and OxEmailNotifyCmd's event list. OxNotifyEvent maps each
 * type number to a stored name and back, and every unrecognised name or number lands on
 * EVENT_UNKNOWN; names can also be streamed into QString and std::ostream. OxEmailNotifyCmd holds
 * at most one event per type, whether events arrive through AddEvent or SetEvent,
 * CreateDefaultEvents or a parsed sentence. The product name from ProductInfo is substituted into
 * the default messages, and tests that change this shared name restore it afterwards.
 */
#include "OxNotifyEvent.h"
#include "OxEmailNotifyCmd.h"
#include "ProductInfo.h"
#include "SentenceTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace OxSentenceTest;

namespace {

TEST(OxNotifyEvent, NamesAreTheStoredTexts)
{
    // The list is indexed by type number, so its order must match the enum; text is compared
    // exactly, spelling included.
    const char *const names[] = {
        "No boxes found.",
        "Box Removed",
        "Box Added",
        "Box Reconfigured",
        "Drive Unplugged",
        "Drive ReInserted",
        "New Drive Inserted",
        "Drive Inserted",
        "New Drive Mounted",
        "Drive Has Error",
        "Partition Rebuild Start",
        "Partition Rebuild Resume",
        "Partition Rebuild Complete",
        "Rebuild Stopped",
        "Rebuild Failed: Disk plugged in",
        "Rebuild Failed: Disk plugged out",
        "Rebuid Failed: Eprom Error",
        "Partition Verify Start",
        "Partition Verify Resume",
        "Partition Verify Complete",
        "Partition Verify Failed",
        "Volume Is Full",
        "Temperature Too High",
        "Power Supply Fan Too Slow",
        "System Fan Too Slow",
        "Unknown Event",
    };
    // Covers every type from 0 up to and including EVENT_UNKNOWN, which is 26 types.
    for (unsigned type = 0; type <= OxNotifyEvent::EVENT_UNKNOWN; ++type) {
        OxNotifyEvent event(type, QString(), 0);
        EXPECT_EQ(event.GetTypeName(), QLatin1String(names[type])) << type;
        OxNotifyEvent named;
        // Every name is accepted except "Unknown Event", which returns false yet still leaves the
        // type at EVENT_UNKNOWN, as the next check shows.
        EXPECT_EQ(named.SetTypeFromName(QLatin1String(names[type])),
            type != OxNotifyEvent::EVENT_UNKNOWN);
        EXPECT_EQ(named.GetEventType(), type);
    }
    OxNotifyEvent event;
    // Matching is case-sensitive, and a refused name resets the type to EVENT_UNKNOWN.
    EXPECT_FALSE(event.SetTypeFromName(QStringLiteral("box added")));
    EXPECT_EQ(event.GetEventType(), unsigned(OxNotifyEvent::EVENT_UNKNOWN));
    // Only the stored spelling is accepted, and this text differs from the table entry, so it is
    // refused.
    EXPECT_FALSE(event.SetTypeFromName(QStringLiteral("Rebuild Failed: Eprom Error")));

    QString appended = QStringLiteral("-> ");
    // operator<< on QString appends the event's name, not its number.
    appended << OxNotifyEvent::EVENT_BOX_ADDED;
    EXPECT_EQ(appended, QStringLiteral("-> Box Added"));
    std::ostringstream stream;
    stream << OxNotifyEvent::EVENT_VOLUME_FULL;
    EXPECT_EQ(stream.str(), "Volume Is Full");
}

TEST(OxNotifyEvent, UnknownTypeReadFromXml)
{
    // A type number beyond the table reads as unknown; the Message attribute is a comma-separated
    // list of numbers that the parser turns into "hi".
    auto pParsed = ParseOne("\t<OxNotifyEvent Type='99' Message='104, 105' Schedule='3'/>\n");
    ASSERT_TRUE(pParsed);
    auto *pEvent = static_cast<OxNotifyEvent *>(pParsed.get());
    EXPECT_EQ(pEvent->GetTypeName(), QStringLiteral("Unknown Event"));
    EXPECT_EQ(pEvent->GetMessage(), QStringLiteral("hi"));
    EXPECT_EQ(pEvent->GetSchedule(), 3);
}

TEST(OxEmailNotifyCmd, DefaultEventsInTableOrderWithTheProductName)
{
    // The product name is global, so it is saved here and restored straight after the defaults are
    // built.
    const QString savedName = ProductInfo::GetProductName();
    ProductInfo::SetProductName(QStringLiteral("Tovrim"));
    OxEmailNotifyCmd command;
    command.CreateDefaultEvents();
    ProductInfo::SetProductName(savedName);

    // The expected default order by type number, with each event's schedule at the same position.
    const unsigned types[] = { 10, 12, 17, 19, 11, 22, 24, 23, 0, 1, 4, 7 };
    const int schedules[] = { 1, 1, 1, 1, 1, 2, 3, 3, 0, 1, 0, 0 };
    ASSERT_EQ(command.GetNumEvents(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(command.GetEvent(i)->GetEventType(), types[i]) << i;
        EXPECT_EQ(command.GetEvent(i)->GetSchedule(), schedules[i]) << i;
    }
    // The product name replaces the placeholder in the text, while the $-codes stay as written.
    EXPECT_EQ(command.GetEvent(0)->GetMessage(),
        QStringLiteral("Tovrim: $B\nDrive: $DS (Slot #$DN)\nVolume: $V\nTemperature: $T\n"
                       "System Fan Speed: $SF\nPower-Supply Fan Speed: $PSF\n\n\t"
                       "Partition needed to start rebuilding."));
    EXPECT_TRUE(command.GetEvent(6)->GetMessage().endsWith(
        QLatin1String("too slow.  This will likely lead to a temperature increase.")));
    // The no-boxes message contains no product name.
    EXPECT_EQ(command.GetEvent(8)->GetMessage(),
        QStringLiteral("There were no boxes found on the system.\n"));
    EXPECT_TRUE(command.GetEvent(10)->GetMessage().startsWith(
        QLatin1String("Tovrim: $B\nDrive: Slot #$DN\n")));

    // Settings already present of the same types are replaced, others stay.
    OxEmailNotifyCmd partial;
    // Type 2 is not among the defaults, while type 10 is.
    partial.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_BOX_ADDED, QStringLiteral("x"), 4));
    partial.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_REBUILD_START, QStringLiteral("y"), 4));
    partial.CreateDefaultEvents();
    // This is the 12 defaults plus the kept Box Added event; the preset rebuild-start event is
    // replaced where it stood, at index 1, and takes the default schedule of 1.
    EXPECT_EQ(partial.GetNumEvents(), 13);
    EXPECT_EQ(partial.GetEvent(1)->GetEventType(), unsigned(OxNotifyEvent::EVENT_REBUILD_START));
    EXPECT_EQ(partial.GetEvent(1)->GetSchedule(), 1);
}

TEST(OxEmailNotifyCmd, SubstitutionIgnoresCaseAndLeavesOtherTextAlone)
{
    const QString savedName = ProductInfo::GetProductName();
    ProductInfo::SetProductName(QStringLiteral("Tovrim"));
    // Every occurrence is replaced regardless of case, and the surrounding text is left untouched.
    EXPECT_EQ(OxEmailNotifyCmd::SubstituteProductName(QStringLiteral("oxmanager: $B / OXMANAGER")),
        QStringLiteral("Tovrim: $B / Tovrim"));
    // Text without the name yields a null QString rather than the input.
    EXPECT_TRUE(OxEmailNotifyCmd::SubstituteProductName(QStringLiteral("no name")).isNull());
    ProductInfo::SetProductName(savedName);
}

TEST(OxEmailNotifyCmd, EventListKeepsOnePerType)
{
    OxEmailNotifyCmd command;
    // A null event is refused.
    EXPECT_FALSE(command.AddEvent(nullptr));
    command.AddEvent(new OxNotifyEvent(2, QStringLiteral("a"), 1));
    command.AddEvent(new OxNotifyEvent(4, QStringLiteral("b"), 1));
    // SetEvent replaces the event of the same type in place instead of adding another.
    command.SetEvent(new OxNotifyEvent(2, QStringLiteral("c"), 3));
    ASSERT_EQ(command.GetNumEvents(), 2);
    EXPECT_EQ(command.GetEvent(0)->GetMessage(), QStringLiteral("c"));
    // Indices past the end give nullptr.
    EXPECT_EQ(command.GetEvent(2), nullptr);
    // Name lookup returns the list index: "Drive Unplugged" is type 4, which is second in the
    // list.
    EXPECT_EQ(command.FindEventIndex(QStringLiteral("Drive Unplugged")), 1);
    EXPECT_EQ(command.FindEvent(QStringLiteral("Box Removed")), nullptr);
    EXPECT_TRUE(command.RemoveEvent(QStringLiteral("Box Added")));
    // Type 5 was never added, so nothing is removed.
    EXPECT_FALSE(command.RemoveEvent(5));
    EXPECT_EQ(command.GetNumEvents(), 1);
}

TEST(OxEmailNotifyCmd, ReadEventsKeepOnePerTypeAndDropUnknownTypes)
{
    // Type 3 appears twice, type 25 is EVENT_UNKNOWN, 99 lies beyond the table, and the last event
    // has no Type attribute.
    const QByteArray sentence = "<OxEmailNotifyCmd SMTP_Port='26'>\n"
                                "\t<OxNotifyEvent Type='3' Message='97' Schedule='1'/>\n"
                                "\t<OxNotifyEvent Type='5' Message='98' Schedule='1'/>\n"
                                "\t<OxNotifyEvent Type='3' Message='99' Schedule='2'/>\n"
                                "\t<OxNotifyEvent Type='25' Message='100' Schedule='1'/>\n"
                                "\t<OxNotifyEvent Type='99' Message='101' Schedule='1'/>\n"
                                "\t<OxNotifyEvent Message='102'/>\n"
                                "</OxEmailNotifyCmd>\n\n";
    auto pParsed = ParseOne(sentence);
    ASSERT_TRUE(pParsed);
    auto *pCommand = static_cast<OxEmailNotifyCmd *>(pParsed.get());
    // Only types 3 and 5 survive; the three events without a usable type are dropped.
    ASSERT_EQ(pCommand->GetNumEvents(), 2);
    EXPECT_EQ(pCommand->GetEvent(0)->GetEventType(), 3u);
    // The later type-3 event wins, with message "c" and schedule 2, but it keeps the first one's
    // place before type 5.
    EXPECT_EQ(pCommand->GetEvent(0)->GetMessage(), QStringLiteral("c"));
    EXPECT_EQ(pCommand->GetEvent(0)->GetSchedule(), 2);
    EXPECT_EQ(pCommand->GetEvent(1)->GetEventType(), 5u);
    // SMTP_Port is read from the command's own attribute.
    EXPECT_EQ(pCommand->GetSMTPPort(), 26u);
}

} // namespace
