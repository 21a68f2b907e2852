// Stores of settings against what a client can read back and against a
// configuration database that another connection holds locked.

#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"

#include "ConfigDatabase.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxXmlProcessor.h"

#include <QTextStream>

#include <atomic>
#include <thread>

using namespace DaemonTest;

namespace {

const QString EMAIL_DONE = QStringLiteral("OxServerEmailNotifyCmd::ServerSideExecute(B)");
const QString TOO_LARGE = QStringLiteral(
    "Invalid e-mail settings - with them the settings would no longer fit in one reply (at most "
    "8 MiB, and 1 MiB a line), so they could not be read back.  Shorten the messages or the "
    "addresses.");

QString XmlOf(OxCommand &command)
{
    QString text;
    QTextStream stream(&text);
    command.WriteXml(stream);
    stream.flush();
    return text;
}

OxEmailNotifyCmd *EventStore(unsigned uiType, int iLength)
{
    auto *pStore = new OxEmailNotifyCmd;
    pStore->SetToAddress(QStringLiteral("admin@example.com"));
    pStore->SetEvent(new OxNotifyEvent(uiType, QString(iLength, QLatin1Char('a')), 1));
    return pStore;
}

class SettingsStoreTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Authenticate(client));
        pRaw = OpenRawConnection(tempDir.filePath(CONFIG_DATABASE_FILE));
        ASSERT_TRUE(pRaw && pRaw->isOpen());
    }

    void TearDown() override
    {
        pRaw.reset();
        DaemonFixture::TearDown();
    }

    std::unique_ptr<OxCommand> Send(OxCommand *pCommand)
    {
        std::unique_ptr<OxCommand> pOwned(pCommand);
        return client.ExchangeAs<OxCommand>(pCommand);
    }

    // The settings reply as the client read it, and its size.
    std::unique_ptr<OxEmailNotifyCmd> ReadSettings(qint64 *pSize = nullptr)
    {
        OxEmailNotifyCmd read;
        if (!client.connex.Send(&read))
            return nullptr;
        // Near the sentence bound a reply takes seconds in a sanitised build.
        std::unique_ptr<OxObject> pObject = client.WaitFor(read.GetType(), 3 * WAIT_MS);
        std::unique_ptr<OxEmailNotifyCmd> pReply(dynamic_cast<OxEmailNotifyCmd *>(pObject.get()));
        if (pReply)
            pObject.release();
        if (pReply && pSize)
            *pSize = XmlOf(*pReply).size();
        return pReply;
    }

    // A message row as an older daemon may have stored it.
    void StoreRawMessage(unsigned uiType, int iLength)
    {
        ASSERT_TRUE(ExecuteStatement(pRaw.get(),
            QStringLiteral("DELETE FROM NotifyEventInfo WHERE Name = ?"),
            { OxNotifyEvent::TypeName(uiType) }));
        ASSERT_TRUE(ExecuteStatement(pRaw.get(),
            QStringLiteral(
                "INSERT INTO NotifyEventInfo (Name, Message, Schedule) VALUES (?, ?, ?)"),
            { OxNotifyEvent::TypeName(uiType), QString(iLength, QLatin1Char('a')),
                QStringLiteral("1") }));
    }

    DatabaseConnection pRaw;
};

// Each "a" of a message takes four characters in a reply ("97, "); every
// line stays well under the line bound.
TEST_F(SettingsStoreTest, EmailStoreThatWouldMakeTheSettingsReplyTooLargeIsRefused)
{
    constexpr int LENGTH = 85000;
    constexpr unsigned NEW_TYPE = OxNotifyEvent::EVENT_SYSTEM_FAN_SLOW;
    for (unsigned uiType = 0; uiType < NEW_TYPE; ++uiType)
        StoreRawMessage(uiType, LENGTH);
    qint64 iSize = 0;
    ASSERT_NE(ReadSettings(&iSize), nullptr);
    // 20,000 characters of room left.
    const qint64 iPad = (OxXmlProcessor::MAX_SENTENCE_SIZE - 20000 - iSize) / 4;
    ASSERT_GT(iPad, 0);
    StoreRawMessage(0, LENGTH + int(iPad));
    ASSERT_NE(ReadSettings(&iSize), nullptr);
    ASSERT_GT(iSize, OxXmlProcessor::MAX_SENTENCE_SIZE - 20004);
    ASSERT_LE(iSize, OxXmlProcessor::MAX_SENTENCE_SIZE - 20000);

    // 40,000 more would pass the bound; 4,000 more fit.
    EXPECT_TRUE(IsReply(Send(EventStore(NEW_TYPE, 10000)).get(), 4, TOO_LARGE));
    EXPECT_TRUE(IsReply(Send(EventStore(NEW_TYPE, 1000)).get(), 0, EMAIL_DONE));
    std::unique_ptr<OxEmailNotifyCmd> pRead = ReadSettings(&iSize);
    ASSERT_NE(pRead, nullptr);
    EXPECT_LE(iSize, OxXmlProcessor::MAX_SENTENCE_SIZE);
    ASSERT_NE(pRead->FindEvent(NEW_TYPE), nullptr);
    EXPECT_EQ(pRead->FindEvent(NEW_TYPE)->GetMessage().size(), 1000);
    // Counted with the stored row it replaces: a shorter message fits.
    EXPECT_TRUE(IsReply(Send(EventStore(0, 10000)).get(), 0, EMAIL_DONE));
}

// The request's line fits the bound, the reply's line, with the reply's
// message in it, would not.
TEST_F(SettingsStoreTest, EmailStoreThatWouldMakeAReplyLineTooLongIsRefused)
{
    OxEmailNotifyCmd store;
    store.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_BOX_ADDED, QStringLiteral("a"), 1));
    store.SetSMTPServer(QStringLiteral("a"));
    const qint64 iBase = XmlOf(store).indexOf(QLatin1Char('\n')) + 1;
    const qint64 iLength = (OxXmlProcessor::MAX_LINE_LENGTH - 100 - iBase) / 4;
    store.SetSMTPServer(QString(int(iLength), QLatin1Char('a')));
    ASSERT_LE(XmlOf(store).indexOf(QLatin1Char('\n')) + 1, OxXmlProcessor::MAX_LINE_LENGTH);

    std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&store);
    ASSERT_TRUE(IsReply(pReply.get(), 4, TOO_LARGE));
    // The refusal carries none of it back.
    EXPECT_TRUE(static_cast<OxEmailNotifyCmd *>(pReply.get())->GetSMTPServer().isEmpty());
    std::unique_ptr<OxEmailNotifyCmd> pRead = ReadSettings();
    ASSERT_TRUE(IsReply(pRead.get(), 0, EMAIL_DONE));
    EXPECT_TRUE(pRead->GetSMTPServer().isEmpty());
}

// While the store waits for the lock, a drive pulled would have the monitor
// act on the policy and program it reads; the client is then told they
// were not stored.
TEST_F(SettingsStoreTest, PolicyAndProgramTakeEffectOnlyOnceStored)
{
    const QString program = QStringLiteral("/usr/local/bin/notify %e");
    QSqlQuery(*pTheDaemon->GetConfigDatabase()).exec(QStringLiteral("PRAGMA busy_timeout = 1000"));
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("BEGIN IMMEDIATE")));

    std::atomic<bool> bDone { false };
    std::atomic<bool> bSeenEarly { false };
    std::thread monitor([&] {
        while (!bDone) {
            if (pTheDaemon->GetRebuildPolicy() == OxCommand::REBUILD_IMMEDIATE
                || pTheDaemon->GetNotifyProgram() == program)
                bSeenEarly = true;
        }
    });
    OxNotifyPolicyCmd store;
    store.SetInstall(true);
    store.SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
    store.SetNotificationProgram(program);
    std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&store);
    bDone = true;
    monitor.join();
    EXPECT_TRUE(IsReply(pReply.get(), 6,
        QStringLiteral("The rebuild policy and notification program could not be stored.")));
    EXPECT_FALSE(bSeenEarly);
    EXPECT_EQ(pTheDaemon->GetRebuildPolicy(), int(OxCommand::REBUILD_IF_NEEDED));
    EXPECT_TRUE(pTheDaemon->GetNotifyProgram().isEmpty());

    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("ROLLBACK")));
    EXPECT_TRUE(IsReply(client.ExchangeAs<OxCommand>(&store).get(), 0,
        QStringLiteral("Notification program installed.")));
    EXPECT_EQ(pTheDaemon->GetRebuildPolicy(), int(OxCommand::REBUILD_IMMEDIATE));
    EXPECT_EQ(pTheDaemon->GetNotifyProgram(), program);
}

} // namespace
