// E-mail settings stored through the real OxDaemon program and read back by
// a client: a store answered 0 reads back code for code; what the settings
// database cannot keep, or what a reply could not carry back, is refused
// with result 4 and the reason, and the settings stored before stay.

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"

#include "OxCharCodes.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"

#include <initializer_list>

using namespace DaemonTest;

namespace {

// The reply text that both an accepted store and a read must carry together with result 0; IsReply
// checks the code and this text together.
const QString EMAIL_DONE = QStringLiteral("OxServerEmailNotifyCmd::ServerSideExecute(B)");
constexpr unsigned EVENT_TYPE = OxNotifyEvent::EVENT_BOX_RECONFIGURED;

// Builds the string one raw UTF-16 code unit at a time, with no conversion in between, so lone
// surrogates, swapped marks and noncharacters reach the daemon just as written; Codes({0xD83D,
// 0xDE00}) is two units that form one pair.
QString Codes(std::initializer_list<char16_t> codes)
{
    QString text;
    for (const char16_t code : codes)
        text += QChar(code);
    return text;
}

enum Field { SERVER, FROM, TO, CC, MESSAGE };

// Indexed by Field, so the order must match the enum; each name appears word for word in the
// daemon's refusal text.
const char *const FIELD_NAMES[] = { "SMTP server name", "From address", "To address", "CC address",
    "message for \"Box Reconfigured\"" };

// SERVER to CC return their getter; MESSAGE falls out of the switch to the event lookup, and "<no
// event>" turns a missing event into a readable mismatch.
QString Get(const OxEmailNotifyCmd &settings, Field eField)
{
    switch (eField) {
    case SERVER:
        return settings.GetSMTPServer();
    case FROM:
        return settings.GetFromAddress();
    case TO:
        return settings.GetToAddress();
    case CC:
        return settings.GetCCAddress();
    case MESSAGE:
        break;
    }
    const OxNotifyEvent *pEvent = settings.FindEvent(EVENT_TYPE);
    return pEvent ? pEvent->GetMessage() : QStringLiteral("<no event>");
}

// Settings to store: plain ones, with the field set to the text.
std::unique_ptr<OxEmailNotifyCmd> Store(Field eField, const QString &text)
{
    // Only the field under test gets the text; the others keep fixed values, so a refusal can only
    // come from that field.
    auto pStore = std::make_unique<OxEmailNotifyCmd>();
    pStore->SetSMTPServer(eField == SERVER ? text : QStringLiteral("mail.example.com"));
    pStore->SetFromAddress(eField == FROM ? text : QStringLiteral("daemon@example.com"));
    pStore->SetToAddress(eField == TO ? text : QStringLiteral("admin@example.com"));
    pStore->SetCCAddress(eField == CC ? text : QString());
    // The default message "Box $B" is the one the baseline store uses, so the baseline and a
    // MESSAGE case differ only in the text under test.
    pStore->SetEvent(
        new OxNotifyEvent(EVENT_TYPE, eField == MESSAGE ? text : QStringLiteral("Box $B"), 1));
    return pStore;
}

class EmailSettingsStoreTest : public ::testing::Test
{
protected:
    // An ASSERT that fails here stops the test before its body runs; when the port is 0, the
    // daemon's output is printed.
    void SetUp() override
    {
        const quint16 port = daemon.Start();
        ASSERT_NE(port, 0) << daemon.Output().toStdString();
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.LogIn());
    }

    // Returns the daemon's reply read as e-mail settings, or null when none came.
    std::unique_ptr<OxEmailNotifyCmd> Exchange(OxEmailNotifyCmd &command)
    {
        return client.ExchangeAs<OxEmailNotifyCmd>(&command);
    }

    // The test treats the reply to a command with no settings set as a read of the stored
    // settings.
    std::unique_ptr<OxEmailNotifyCmd> Read()
    {
        OxEmailNotifyCmd read;
        return Exchange(read);
    }

    // Members are destroyed in reverse order, so the client goes before the daemon it is connected
    // to.
    DaemonProcess daemon;
    TestClient client;
};

TEST_F(EmailSettingsStoreTest, StoredTextsReadBackExactlyOrAreRefusedWithTheReason)
{
    struct TextCase
    {
        const char *pName;
        QString text;
        const char *pRefusal; // what the reason says of the text; null: kept
    } cases[] = {
        { "byte-order mark first", Codes({ 0xFEFF }) + QStringLiteral("ab@x.y"),
            "a byte-order mark (U+FEFF) at its start" },
        { "swapped byte-order mark first", Codes({ 65534, 65, 66 }),
            "a byte-order mark (U+FFFE) at its start" },
        { "swapped mark before an address", Codes({ 0xFFFE }) + QStringLiteral("ab@x.y"),
            "a byte-order mark (U+FFFE) at its start" },
        { "U+FFFF", QStringLiteral("a") + Codes({ 0xFFFF }) + QStringLiteral("b"),
            "the noncharacter U+FFFF at character 2" },
        { "U+FFFE inside", QStringLiteral("ab") + Codes({ 0xFFFE }),
            "the noncharacter U+FFFE at character 3" },
        { "lone high surrogate", QStringLiteral("a") + Codes({ 0xD800 }) + QStringLiteral("b"),
            "an unpaired surrogate (U+D800) at character 2" },
        { "high surrogate last", QStringLiteral("ab") + Codes({ 0xDBFF }),
            "an unpaired surrogate (U+DBFF) at character 3" },
        { "lone low surrogate", QStringLiteral("a") + Codes({ 0xDC00 }),
            "an unpaired surrogate (U+DC00) at character 2" },
        { "pair the wrong way round", Codes({ 0xDE00, 0xD83D }),
            "an unpaired surrogate (U+DE00) at character 1" },
        { "surrogate pair", QStringLiteral("a") + Codes({ 0xD83D, 0xDE00 }) + QStringLiteral("b"),
            nullptr },
        { "byte-order mark inside", QStringLiteral("a") + Codes({ 0xFEFF }) + QStringLiteral("b"),
            nullptr },
        { "other noncharacters", Codes({ 0xFDD0, 0xD83F, 0xDFFE, 0xFFFD }), nullptr },
        { "accents and ideographs", QStringLiteral("\u00e9t\u00e9@\u4e2d.example"), nullptr },
        { "quotes and signs", QStringLiteral("it's \"x\" & 100% $B"), nullptr },
        { "empty", QString(), nullptr },
    };
    // The baseline makes pStored always hold what the daemon should have stored. An accepted case
    // replaces it, and a refused case leaves it, so the read after a refusal proves that the
    // earlier settings stayed.
    std::unique_ptr<OxEmailNotifyCmd> pStored = Store(MESSAGE, QStringLiteral("Box $B"));
    ASSERT_TRUE(IsReply(Exchange(*pStored).get(), 0, EMAIL_DONE));
    for (const Field eField : { SERVER, FROM, TO, CC, MESSAGE }) {
        for (const TextCase &row : cases) {
            SCOPED_TRACE(std::string(FIELD_NAMES[eField]) + ": " + row.pName);
            std::unique_ptr<OxEmailNotifyCmd> pStore = Store(eField, row.text);
            std::unique_ptr<OxEmailNotifyCmd> pReply = Exchange(*pStore);
            ASSERT_NE(pReply, nullptr);
            if (row.pRefusal) {
                // For instance TO with "U+FFFF" expects "Invalid e-mail settings - the To address
                // holds the noncharacter U+FFFF at character 2, which cannot be stored as it is."
                // Character positions count from 1.
                EXPECT_TRUE(IsReply(pReply.get(), 4,
                    QStringLiteral("Invalid e-mail settings - the ") + FIELD_NAMES[eField]
                        + QStringLiteral(" holds ") + row.pRefusal
                        + QStringLiteral(", which cannot be stored as it is.")));
            } else {
                EXPECT_TRUE(IsReply(pReply.get(), 0, EMAIL_DONE));
                pStored = std::move(pStore);
            }
            // Code for code what was stored last.
            const std::unique_ptr<OxEmailNotifyCmd> pRead = Read();
            ASSERT_TRUE(IsReply(pRead.get(), 0, EMAIL_DONE));
            // All five fields are compared after every case, through EncodeCharCodes so a
            // difference shows code by code; a refusal must therefore leave every field unchanged,
            // not only the one it names.
            for (const Field eEach : { SERVER, FROM, TO, CC, MESSAGE })
                EXPECT_EQ(EncodeCharCodes(Get(*pRead, eEach)).toStdString(),
                    EncodeCharCodes(Get(*pStored, eEach)).toStdString())
                    << FIELD_NAMES[eEach];
        }
    }
}

// Each store about 950 KB, under the line bound; stored, twelve of them made
// a settings reply of 11.4 MB that no manager could read.
TEST_F(EmailSettingsStoreTest, MessagesPastTheirBoundAreRefusedAndTheSettingsStillReadBack)
{
    const QString huge(190000, QChar(0xE9));
    // One store for each event type from 0 to 11, each refused with that type's name and the real
    // length against the bound.
    for (unsigned uiType = 0; uiType < 12; ++uiType) {
        SCOPED_TRACE(uiType);
        OxEmailNotifyCmd store;
        store.SetToAddress(QStringLiteral("admin@example.com"));
        store.SetEvent(new OxNotifyEvent(uiType, huge, 1));
        EXPECT_TRUE(IsReply(Exchange(store).get(), 4,
            QStringLiteral("Invalid e-mail settings - the message for \"")
                + OxNotifyEvent::TypeName(uiType)
                + QStringLiteral("\" is 190000 characters long; at most 10000 can be stored.")));
    }
    const std::unique_ptr<OxEmailNotifyCmd> pRead = Read();
    ASSERT_TRUE(IsReply(pRead.get(), 0, EMAIL_DONE));
    // Every store set the To address, so an empty one shows that nothing of the refused stores was
    // kept.
    EXPECT_EQ(pRead->GetNumEvents(), 12); // the built-in ones
    EXPECT_TRUE(pRead->GetToAddress().isEmpty());

    // A message of exactly the bound, 10000 characters, is accepted and reads back whole, so the
    // bound itself is allowed.
    OxEmailNotifyCmd longest;
    longest.SetEvent(new OxNotifyEvent(EVENT_TYPE, QString(10000, QChar(0xE9)), 1));
    EXPECT_TRUE(IsReply(Exchange(longest).get(), 0, EMAIL_DONE));
    EXPECT_EQ(Get(*Read(), MESSAGE), QString(10000, QChar(0xE9)));
}

} // namespace
