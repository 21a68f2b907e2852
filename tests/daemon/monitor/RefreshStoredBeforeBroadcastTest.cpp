// A refresh's events are in the file before its status broadcast leaves the
// monitor: a manager told of a change by the broadcast finds the change in
// the event log, even when the daemon is killed at once.

#include "MonitorTestSupport.h"
#include "ServerStandIn.h"

#include "EventsDatabase.h"
#include "EventsFileSupport.h"
#include "OxMonitor.h"

#include <QDir>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

class RefreshStoredBeforeBroadcastTest : public MonitorFixture
{
protected:
    // The events table as another program reads it.
    static QStringList StoredMessages()
    {
        return Messages(Rows(QDir::current().filePath(EVENTS_DATABASE_FILE)));
    }
};

// A drive pulled: at the moment the monitor posts the broadcast that shows
// it, another program already reads every row the refresh recorded.
TEST_F(RefreshStoredBeforeBroadcastTest, EveryEventOfTheRefreshIsInTheFileWhenItsBroadcastIsPosted)
{
    Monitor()->SetNumSkipCycles(0);
    Monitor()->StartWatching();
    const QStringList before = StoredMessages();
    QList<QStringList> storedAtEachPost;
    {
        const ServerStandIn standIn([&] { storedAtEachPost << StoredMessages(); });
        ASSERT_TRUE(standIn.IsStarted());
        ChangeBox(1, [](EmulatedBoxState &box) { box.GetChip().PullDrive(1); });
        ASSERT_TRUE(Monitor()->RunCycle());
    }
    const QStringList after = StoredMessages();
    ASSERT_GT(after.size(), before.size()) << "the pull recorded nothing";
    ASSERT_EQ(storedAtEachPost.size(), 1) << "one broadcast, nothing else posted";
    EXPECT_EQ(Text(storedAtEachPost.first()), Text(after));
}

} // namespace
