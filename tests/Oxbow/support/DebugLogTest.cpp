/*
 * Tests of DebugLog and DebugScope: muting, echoing to standard error with the current indent, how
 * named values are formatted, level tracking, and silence past the maximum depth. Most cases go
 * through Echoed, which builds an unmuted, echoing log with a maximum depth of 20 and returns
 * whatever a write callback sends to standard error.
 */
#include "DebugLog.h"
#include "DebugScope.h"
#include "DebugLogView.h"

#include <gtest/gtest.h>

namespace {

// Captures standard error only around the callback, so anything the log writes after the callback
// returns is not in the result.
std::string Echoed(const std::function<void(DebugLog &)> &write)
{
    DebugLog log;
    log.SetMuted(false);
    log.SetEcho(true);
    log.SetMaxDepth(20);
    testing::internal::CaptureStderr();
    write(log);
    return testing::internal::GetCapturedStderr();
}

TEST(DebugLog, MutedAsTheProgramsStartProducesNothing)
{
    int windowsMade = 0;
    // Counts calls to the view maker, to prove a muted log never asks for a window even with
    // window output on.
    DebugLogView::SetMaker([&windowsMade]() -> DebugLogView * {
        ++windowsMade;
        return nullptr;
    });
    DebugLog log;
    log.SetEcho(false);
    log.SetMaxDepth(20);
    log.SetWindowOutput(true);
    log.SetMuted(true);
    testing::internal::CaptureStderr();
    log << "text\n" << 42 << '\n';
    log.LogValue("answer", 42, __FILE__, __LINE__);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(windowsMade, 0);
    DebugLogView::SetMaker(nullptr);
}

TEST(DebugLog, EchoesEveryLinePieceWithTheIndent)
{
    const std::string output = Echoed([](DebugLog &log) {
        log.Indent();
        log << "a\nb\n";
    });
    // The text holds two newlines, and each is followed by the one-blank indent of level 2; the
    // further newline and indent come from the log itself.
    EXPECT_EQ(output, "a\n b\n \n ");
}

TEST(DebugLog, NamedValuesShowTheirHexForm)
{
    EXPECT_EQ(Echoed([](DebugLog &log) { log.LogValue("status", 255, "f.cpp", 1); }),
              "\nstatus: 255 (0xff)\n");
    EXPECT_EQ(Echoed([](DebugLog &log) { log.LogValue("flag", true, "f.cpp", 1); }),
              "\nflag: true\n");
    EXPECT_EQ(Echoed([](DebugLog &log) { log.LogValue("minus", -1, "f.cpp", 1); }),
              "\nminus: -1 (0xffffffff)\n");
}

TEST(DebugLog, IndentAndUnindentKeepTheLevel)
{
    DebugLog log;
    log.Indent();
    log.Indent();
    // The level starts at 1, and the indent has one blank fewer than the level.
    EXPECT_EQ(log.GetLevel(), 3);
    EXPECT_EQ(log.GetIndent(), QStringLiteral("  "));
    log.Unindent();
    log.Unindent();
    EXPECT_EQ(log.GetIndent(), QString());
    // A third Unindent at level 1 leaves the level at 1.
    log.Unindent();
    EXPECT_EQ(log.GetLevel(), 1);
}

TEST(DebugLog, NothingIsWrittenBelowTheMaximumDepth)
{
    const std::string output = Echoed([](DebugLog &log) {
        // Level 21 is past the maximum of 20, so "hidden" is dropped; one Unindent brings the
        // level back to 20, where writing is allowed.
        log.SetLevel(21);
        log << "hidden";
        log.Unindent();
        log << "shown";
    });
    EXPECT_EQ(output, "shown");
}

TEST(DebugLog, ScopeAnnouncesAndIndents)
{
    const std::string output = Echoed([](DebugLog &log) {
        DebugScope scope(QStringLiteral("Probe"), &log);
        EXPECT_EQ(log.GetLevel(), 2);
    });
    EXPECT_EQ(output, "Probe called\n\n");
}

} // namespace
