/*
 * Tests for OxEvent and OxEventLog. An event written with quotes, markup, non-ASCII text and
 * newlines must read back unchanged. A log ignores null events, walks its events with a
 * FirstEvent/NextEvent cursor, and deep-copies them. It writes a TotalEvents attribute only when
 * it holds fewer events than that total.
 */
#include "OxModelFixtures.h"

#include <gtest/gtest.h>

using namespace OxTest;

namespace {

TEST(OxEvent, WritesItsExactElementAndReadsBackAnyText)
{
    OxEvent event;
    EXPECT_EQ(Xml(event),
        QStringLiteral("\t<OxEvent\n \t\tDate='' \t\tBoxSN='' \t\tManufacturer='' "
                       "\t\tDriveSN='' \t\tMessage=''\t/>\n"));

    // Each value holds characters that XML attributes must escape, or non-ASCII text, so the round
    // trip proves that both writing and reading keep them.
    event.SetDate(QStringLiteral("2024-01-02 03:04:05"));
    event.SetBoxSN(QStringLiteral("'quoted'"));
    event.SetManufacturer(QStringLiteral("<b>&amp;"));
    event.SetDriveSN(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"));
    event.SetMessage(QStringLiteral("line\nnext"));
    bool bOk = false;
    auto pRead = ReadAs<OxEvent>(Xml(event), &bOk);
    ASSERT_TRUE(bOk && pRead);
    EXPECT_EQ(pRead->GetDate(), event.GetDate());
    EXPECT_EQ(pRead->GetBoxSN(), event.GetBoxSN());
    EXPECT_EQ(pRead->GetManufacturer(), event.GetManufacturer());
    EXPECT_EQ(pRead->GetDriveSN(), event.GetDriveSN());
    EXPECT_EQ(pRead->GetMessage(), event.GetMessage());
}

TEST(OxEventLog, OwnsItsEventsAndCopiesThemDeep)
{
    OxEventLog log;
    EXPECT_EQ(Xml(log), QStringLiteral("<OxEventLog>\n\t</OxEventLog>\n"));
    // A null event is ignored rather than stored.
    log.AddEvent(nullptr);
    EXPECT_EQ(log.GetNumEvents(), 0u);
    for (const char *message : { "A", "B" }) {
        OxEvent *pEvent = Factory()->NewEvent();
        pEvent->SetMessage(QLatin1String(message));
        log.AddEvent(pEvent);
    }
    // FirstEvent resets the cursor and NextEvent advances it, giving null after the last event.
    EXPECT_EQ(log.FirstEvent()->GetMessage(), QStringLiteral("A"));
    EXPECT_EQ(log.NextEvent()->GetMessage(), QStringLiteral("B"));
    EXPECT_EQ(log.NextEvent(), nullptr);

    const QString text = Xml(log);
    EXPECT_TRUE(text.startsWith(QLatin1String("<OxEventLog>\n\t<OxEvent\n")));
    {
        // The copy is destroyed inside this scope, so the check below shows that the copy owned
        // separate events.
        std::unique_ptr<OxEventLog> pCopy(Factory()->CopyEventLog(log));
        ASSERT_EQ(pCopy->GetNumEvents(), 2u);
        EXPECT_NE(pCopy->FirstEvent(), log.FirstEvent());
        EXPECT_EQ(Xml(*pCopy), text);
    }
    // The copy is gone; the original's events are intact.
    EXPECT_EQ(Xml(log), text);
    bool bOk = false;
    auto pRead = ReadAs<OxEventLog>(text, &bOk);
    ASSERT_TRUE(bOk && pRead);
    EXPECT_EQ(Xml(*pRead), text);
}

// The daemon sends its newest events; a cut log says how many it holds, and
// only a cut log, so every other log's text is as it always was.
TEST(OxEventLog, SaysHowManyEventsTheDaemonHoldsOnlyWhenCut)
{
    OxEventLog log;
    for (const char *message : { "A", "B" }) {
        OxEvent *pEvent = Factory()->NewEvent();
        pEvent->SetMessage(QLatin1String(message));
        log.AddEvent(pEvent);
    }
    const QString uncut = Xml(log);
    // A total of 0, or one equal to the two events held, does not count as cut, so the text stays
    // the same.
    for (const quint64 uiTotal : { 0ULL, 2ULL }) {
        log.SetTotalEvents(uiTotal);
        EXPECT_FALSE(log.IsCut());
        EXPECT_EQ(Xml(log), uncut);
    }
    log.SetTotalEvents(200000);
    EXPECT_TRUE(log.IsCut());
    const QString cut = Xml(log);
    // mid(13) drops "<OxEventLog>\n" (12 characters plus the newline), so only the opening tag
    // changes.
    EXPECT_EQ(cut, QStringLiteral("<OxEventLog TotalEvents='200000'>\n") + uncut.mid(13));
    std::unique_ptr<OxEventLog> pCopy(Factory()->CopyEventLog(log));
    EXPECT_EQ(pCopy->GetTotalEvents(), 200000u);

    bool bOk = false;
    auto pRead = ReadAs<OxEventLog>(cut, &bOk);
    ASSERT_TRUE(bOk && pRead);
    EXPECT_EQ(pRead->GetTotalEvents(), 200000u);
    EXPECT_EQ(pRead->GetNumEvents(), 2u);
    EXPECT_EQ(Xml(*pRead), cut);
    // An older daemon's log says nothing of the rest.
    pRead = ReadAs<OxEventLog>(uncut, &bOk);
    ASSERT_TRUE(bOk && pRead);
    EXPECT_EQ(pRead->GetTotalEvents(), 0u);
    EXPECT_FALSE(pRead->IsCut());
}

} // namespace
