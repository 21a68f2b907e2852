#include "OxXmlProcessor.h"

#include "OxBlob.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxConfiguration.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailStatusCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxMicrocodeCmd.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPasswordInfoCmd.h"
#include "OxPeekPokeCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxRebuildDriveCmd.h"
#include "OxRegularFile.h"
#include "OxScanDevicesCmd.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxTestEmailCmd.h"

#include <QIODevice>
#include <QMetaMethod>
#include <QPointer>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

const char *const apKnownElements[] = {
    "OxConfiguration",
    "OxSystem",
    "OxBox",
    "OxPhysDrive",
    "OxPhysPartition",
    "OxHotSparePartition",
    "OxLogicalVolume",
    "OxPartialVolume",
    "OxBlob",
    "OxEvent",
    "OxEventLog",
    "OxTestCmd",
    "OxConfigCmd",
    "OxMicrocodeCmd",
    "OxPeekPokeCmd",
    "OxNotifyPolicyCmd",
    "OxPasswordInfoCmd",
    "OxRebuildDriveCmd",
    "OxMountDriveCmd",
    "OxScanDevicesCmd",
    "OxEventLogCmd",
    "OxExitDaemonCmd",
    "OxEmailNotifyCmd",
    "OxTestEmailCmd",
    "OxEmailStatusCmd",
    "OxNotifyEvent",
};

bool IsBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool IsAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// QChar::isSpace for ASCII.
bool IsBlankAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (c != ' ' && (c < '\t' || c > '\r'))
            return false;
    }
    return true;
}

bool Is(const OxObject *pObject, int type)
{
    return pObject && pObject->GetType() == type;
}

bool IsCommand(const OxObject *pObject)
{
    return pObject && pObject->IsCommand();
}

bool HoldsMember(const OxPartialVolume *pPartialVolume, const OxPhysPartition *pPartition)
{
    for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
        if (pPartialVolume->GetMember(position) == pPartition)
            return true;
    }
    return false;
}

// What the model's later operations (Clone, the hot-spare capacity, the
// destructors) take for granted of a box; a box read from outside must meet
// it or the sentence is refused.
bool IsConsistentBox(OxBox *pBox)
{
    const unsigned numDrives = pBox->GetNumDrives();
    if (numDrives > unsigned(MAX_NUM_DRIVES))
        return false;
    for (int slot = 0; slot < int(numDrives); ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot);
        if (!pDrive)
            return false; // ids must run from 0 without gaps
        for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
            const OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
            const OxPartialVolume *pPartialVolume = pPartition->GetPartialVolume();
            // A membership the partial volume does not return (bound by ids
            // before the member children came) would dangle later.
            if (pPartialVolume
                && (pPartialVolume->GetBox() != pBox || !HoldsMember(pPartialVolume, pPartition)))
                return false;
        }
    }
    for (unsigned v = 0; v < pBox->GetNumLogicalVolumes(); ++v) {
        const OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(int(v));
        if (OxPhysDrive *pHotSpareDrive = pVolume->GetHotSpareDrive()) {
            const OxHotSparePartition *pHotSpare = pHotSpareDrive->GetHotSparePartition(false);
            if (pHotSpareDrive->GetBox() != pBox || !pHotSpare
                || !pHotSpare->ContainsVolume(pVolume))
                return false;
        }
        for (unsigned p = 0; p < pVolume->GetNumPartialVolumes(); ++p) {
            const OxPartialVolume *pPartialVolume = pVolume->GetPartialVolumeAt(int(p));
            for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
                const OxPhysPartition *pMember = pPartialVolume->GetMember(position);
                if (!pMember)
                    continue;
                const OxPhysDrive *pDrive = pMember->GetDrive();
                if (pMember->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION || !pDrive
                    || pDrive->GetBox() != pBox || pDrive->GetPartitionIndex(pMember) < 0
                    || pMember->GetPartialVolume() != pPartialVolume)
                    return false;
            }
        }
    }
    return true;
}

} // namespace

OxXmlProcessor::OxXmlProcessor(QObject *pParent)
    : QObject(pParent)
{
}

OxXmlProcessor::~OxXmlProcessor()
{
    Cleanup();
}

OxObject *OxXmlProcessor::GetRootObject() const
{
    return pRoot;
}

void OxXmlProcessor::Reset(bool bDeleteRoot)
{
    // Unattached objects still open belong to nobody else.
    while (!ObjStack.empty()) {
        const OpenObject entry = ObjStack.back();
        ObjStack.pop_back();
        if (!entry.bOwnedElsewhere)
            delete entry.pObject;
    }
    if (bDeleteRoot)
        delete pRoot;
    pRoot = nullptr;
    iDepth = 0;
    iObjectCount = 0;
}

void OxXmlProcessor::Cleanup()
{
    Reset(true);
    pReader.reset();
    iTextSize = 0;
    baLastPiece.clear();
    tagScan = TagScan();
    apCompleted.clear();
}

bool OxXmlProcessor::IsKnownElement(QStringView name) const
{
    for (const char *pName : apKnownElements) {
        if (name == QLatin1String(pName))
            return true;
    }
    return false;
}

// ---- reading ------------------------------------------------------------

bool OxXmlProcessor::ReadFromSocket(QIODevice *pSocket)
{
    if (!pSocket) {
        QueueDelivery({ nullptr, XML_ERROR_NO_SOCKET });
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    while (pSocket->canReadLine()) {
        // A limit given to readLine would be allocated for every line; the
        // line is in memory already, bounded by the check below.
        const QByteArray line = pSocket->readLine();
        if (line.size() > MAX_LINE_LENGTH) {
            Fail(pSocket);
            return false;
        }
        bool bParsed;
        if (IsAscii(line)) {
            bParsed = ParseAsciiLine(line);
        } else {
            const QString text = decoder(line);
            bParsed = !decoder.hasError() && ParseText(text, Mode::Stream, &line);
        }
        for (auto &pCompleted : apCompleted)
            QueueDelivery({ std::move(pCompleted), 0 });
        apCompleted.clear();
        if (!bParsed) {
            Fail(pSocket);
            return false;
        }
    }
    if (pSocket->bytesAvailable() > MAX_LINE_LENGTH) {
        Fail(pSocket); // a line that does not end
        return false;
    }
    return true;
}

bool OxXmlProcessor::ReadFromFile(const QString &path)
{
    // A name the user picked: a FIFO or a device must not hang the reader.
    QByteArray bytes;
    const OxRegularFile::ReadResult eRead
        = OxRegularFile::Read(path, 0, MAX_SENTENCE_SIZE, bytes);
    if (eRead == OxRegularFile::READ_FAILED) {
        Q_EMIT Error(XML_ERROR_FILE_OPEN);
        return false;
    }
    Cleanup();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    const bool bParsed = eRead == OxRegularFile::READ_OK && !decoder.hasError()
        && ParseText(text, Mode::File) && apCompleted.size() == 1 && !pRoot && !pReader;
    if (!bParsed) {
        Cleanup();
        Q_EMIT Error(XML_ERROR_PARSE);
        return false;
    }
    std::unique_ptr<OxObject> pFileRoot = std::move(apCompleted.front());
    apCompleted.clear();
    if (HasReceiver())
        Q_EMIT SentenceReady(pFileRoot.release());
    return true;
}

bool OxXmlProcessor::ParseText(const QString &text, Mode mode, const QByteArray *pUtf8)
{
    if (!pReader) {
        // Blank lines between sentences (the sender's extra line end).
        if (IsBlank(text))
            return true;
        NewReader();
    }
    if (iTextSize + text.size() > MAX_SENTENCE_SIZE || !ScanAttributeCounts(text))
        return false;
    FeedReader(pUtf8 ? *pUtf8 : text.toUtf8(), text.size());
    return Pump(mode);
}

namespace {
char16_t Code(QChar c)
{
    return c.unicode();
}
char16_t Code(char c)
{
    return char16_t(uchar(c));
}
} // namespace

template <typename Chars>
bool OxXmlProcessor::ScanAttributeCounts(const Chars &text)
{
    // Every attribute has one '=' outside quotes; a start tag may span lines.
    using State = TagScan::State;
    TagScan &scan = tagScan;
    for (const auto character : text) {
        const char16_t c = Code(character);
        switch (scan.eState) {
        case State::Text:
            if (c == u'<')
                scan.eState = State::Open;
            break;
        case State::Open:
            // Only a start tag: not an end tag, comment or instruction.
            scan.eState = QChar(c).isLetter() || c == u'_' || c == u':' ? State::Tag : State::Text;
            scan.iAttributes = 0;
            break;
        case State::Tag:
            if (c == u'>') {
                scan.eState = State::Text;
            } else if (c == u'\'' || c == u'"') {
                scan.quote = c;
                scan.eState = State::Value;
            } else if (c == u'=' && ++scan.iAttributes > MAX_ATTRIBUTES) {
                return false;
            }
            break;
        case State::Value:
            if (c == scan.quote)
                scan.eState = State::Tag;
            break;
        }
    }
    return true;
}

// Most lines are ASCII: a character a byte, nothing to decode or check.
bool OxXmlProcessor::ParseAsciiLine(const QByteArray &line)
{
    if (!pReader) {
        if (IsBlankAscii(line))
            return true;
        NewReader();
    }
    if (iTextSize + line.size() > MAX_SENTENCE_SIZE || !ScanAttributeCounts(line))
        return false;
    FeedReader(line, line.size());
    return Pump(Mode::Stream);
}

void OxXmlProcessor::NewReader()
{
    pReader = std::make_unique<QXmlStreamReader>();
    pReader->setNamespaceProcessing(false);
    // A string locks the reader to UTF-8 (whatever a declaration says), so
    // the lines' bytes can go in as they came, without a second conversion.
    pReader->addData(QString());
    iTextSize = 0;
    baLastPiece.clear();
}

// utf8 holds length characters.
void OxXmlProcessor::FeedReader(const QByteArray &utf8, qint64 length)
{
    iTextSize += length;
    baLastPiece = utf8;
    pReader->addData(utf8);
}

// What follows the root just completed: its end tag closed in the last
// piece given, so the rest lies there.
QString OxXmlProcessor::TextAfterRoot() const
{
    const QString last = QString::fromUtf8(baLastPiece);
    const qint64 lastStart = iTextSize - last.size();
    return last.mid(qMax<qint64>(0, pReader->characterOffset() - lastStart));
}

bool OxXmlProcessor::Pump(Mode mode)
{
    for (;;) {
        const QXmlStreamReader::TokenType token = pReader->readNext();
        if (pReader->hasError()) {
            // The end of the data so far: wait for more.
            return pReader->error() == QXmlStreamReader::PrematureEndOfDocumentError
                && mode == Mode::Stream;
        }
        bool bRootCompleted = false;
        switch (token) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            if (!StartElement())
                return false;
            break;
        case QXmlStreamReader::EndElement:
            if (!EndElement(bRootCompleted))
                return false;
            break;
        default:
            break; // character data, comments and instructions are ignored
        }
        if (!bRootCompleted)
            continue;

        // The reader takes one root; what follows it starts the next sentence.
        const QString rest = TextAfterRoot();
        pReader.reset();
        iTextSize = 0;
        baLastPiece.clear();
        if (IsBlank(rest))
            return true;
        if (mode == Mode::File)
            return false;
        NewReader();
        FeedReader(rest.toUtf8(), rest.size());
    }
}

bool OxXmlProcessor::StartElement()
{
    if (++iDepth > MAX_DEPTH)
        return false;
    const QString name = pReader->qualifiedName().toString();
    const QXmlStreamAttributes attributes = pReader->attributes();
    OxObject *pParent = ObjStack.empty() ? nullptr : ObjStack.back().pObject;

    if (!IsKnownElement(name)) {
        // No object: the enclosing object reads it. An unknown root stops.
        return pParent && pParent->HandleUnknownElement(name, attributes);
    }
    if (!HasRoomFor(name, pParent) || ++iObjectCount > MAX_OBJECTS)
        return false;
    bool bAttached = false;
    OxObject *pObject = CreateObject(name, pParent, bAttached);
    if (!pObject)
        return false;
    if (!pRoot)
        pRoot = pObject;
    ObjStack.push_back({ pObject, bAttached || pObject == pRoot });
    // Attributes are read once the object is in its parent, so readers can
    // look at the tree above them.
    if (!pObject->ReadAttributes(attributes))
        return false;
    AttachAfterAttributes(ObjStack.back(), pParent);
    return true;
}

bool OxXmlProcessor::EndElement(bool &bRootCompleted)
{
    --iDepth;
    if (!IsKnownElement(pReader->qualifiedName()))
        return true;
    if (ObjStack.empty())
        return false;
    const OpenObject entry = ObjStack.back();
    if (Is(entry.pObject, OxObject::TYPE_BOX)
        && !IsConsistentBox(static_cast<OxBox *>(entry.pObject)))
        return false;
    ObjStack.pop_back();
    if (ObjStack.empty()) {
        apCompleted.emplace_back(pRoot);
        pRoot = nullptr;
        iObjectCount = 0;
        bRootCompleted = true;
    } else if (!entry.bOwnedElsewhere) {
        delete entry.pObject;
    }
    return true;
}

bool OxXmlProcessor::HasRoomFor(const QString &elementName, const OxObject *pParent) const
{
    if (elementName == QLatin1String("OxSystem") && Is(pParent, OxObject::TYPE_CONFIGURATION))
        return static_cast<const OxConfiguration *>(pParent)->GetNumSystems() < MAX_SYSTEMS;
    if (elementName == QLatin1String("OxBox") && Is(pParent, OxObject::TYPE_SYSTEM))
        return static_cast<const OxSystem *>(pParent)->GetNumBoxes() < MAX_BOXES;
    if ((elementName == QLatin1String("OxPhysPartition")
            || elementName == QLatin1String("OxHotSparePartition"))
        && Is(pParent, OxObject::TYPE_PHYS_DRIVE))
        return static_cast<const OxPhysDrive *>(pParent)->GetNumPartitions()
            < MAX_PARTITIONS_PER_DRIVE;
    if (elementName == QLatin1String("OxLogicalVolume") && Is(pParent, OxObject::TYPE_BOX))
        return static_cast<const OxBox *>(pParent)->GetNumLogicalVolumes() < MAX_LOGICAL_VOLUMES;
    if (elementName == QLatin1String("OxPartialVolume")
        && Is(pParent, OxObject::TYPE_LOGICAL_VOLUME))
        return static_cast<const OxLogicalVolume *>(pParent)->GetNumPartialVolumes()
            < MAX_PARTIAL_VOLUMES;
    return true;
}

void OxXmlProcessor::AttachAfterAttributes(OpenObject &entry, OxObject *pParent)
{
    // One event per known type; an unknown type is dropped with its element.
    if (!Is(entry.pObject, OxObject::TYPE_NOTIFY_EVENT)
        || !Is(pParent, OxObject::TYPE_EMAIL_NOTIFY_CMD) || entry.bOwnedElsewhere)
        return;
    auto *pEvent = static_cast<OxNotifyEvent *>(entry.pObject);
    auto *pCommand = static_cast<OxEmailNotifyCmd *>(pParent);
    pCommand->NoteEventElement();
    if (pEvent->GetEventType() >= OxNotifyEvent::EVENT_UNKNOWN)
        return;
    pCommand->SetEvent(pEvent);
    entry.bOwnedElsewhere = true;
}

void OxXmlProcessor::Fail(QIODevice *pSocket)
{
    Cleanup();
    // The rest of what arrived belongs to the refused text.
    if (pSocket)
        pSocket->skip(pSocket->bytesAvailable());
    QueueDelivery({ nullptr, XML_ERROR_PARSE });
}

// ---- delivery -----------------------------------------------------------

void OxXmlProcessor::QueueDelivery(Delivery delivery)
{
    Deliveries.push_back(std::move(delivery));
    if (bDeliveryScheduled)
        return;
    bDeliveryScheduled = true;
    QMetaObject::invokeMethod(this, &OxXmlProcessor::DeliverNext, Qt::QueuedConnection);
}

void OxXmlProcessor::DeliverNext()
{
    bDeliveryScheduled = false;
    if (Deliveries.empty())
        return;
    Delivery delivery = std::move(Deliveries.front());
    Deliveries.pop_front();
    // One per call: a receiver that runs a nested event loop still gets the
    // next one from there.
    if (!Deliveries.empty()) {
        bDeliveryScheduled = true;
        QMetaObject::invokeMethod(this, &OxXmlProcessor::DeliverNext, Qt::QueuedConnection);
    }
    if (!delivery.pRoot) {
        Q_EMIT Error(delivery.iError);
        return;
    }
    if (HasReceiver())
        Q_EMIT SentenceReady(delivery.pRoot.release());
}

bool OxXmlProcessor::HasReceiver() const
{
    // Without one the tree would have no owner.
    static const QMetaMethod sentenceReady
        = QMetaMethod::fromSignal(&OxXmlProcessor::SentenceReady);
    return isSignalConnected(sentenceReady);
}

// ---- creating -----------------------------------------------------------

OxObject *OxXmlProcessor::CreateObject(
    const QString &elementName, OxObject *pParent, bool &bAttached)
{
    bAttached = false;
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    const auto is
        = [&elementName](const char *pName) { return elementName == QLatin1String(pName); };
    if (is("OxConfiguration"))
        return CreateConfiguration(pParent, bAttached);
    if (is("OxSystem"))
        return CreateSystem(pParent, bAttached);
    if (is("OxBox"))
        return CreateBox(pParent, bAttached);
    if (is("OxPhysDrive"))
        return CreatePhysDrive(pParent, bAttached);
    if (is("OxPhysPartition"))
        return CreatePhysPartition(pParent, bAttached);
    if (is("OxHotSparePartition"))
        return CreateHotSparePartition(pParent, bAttached);
    if (is("OxLogicalVolume"))
        return CreateLogicalVolume(pParent, bAttached);
    if (is("OxPartialVolume"))
        return CreatePartialVolume(pParent, bAttached);
    if (is("OxBlob"))
        return CreateBlob(pParent, bAttached);
    if (is("OxEvent"))
        return CreateEvent(pParent, bAttached);
    if (is("OxEventLog"))
        return CreateEventLog(pParent, bAttached);
    if (is("OxNotifyEvent"))
        return CreateNotifyEvent(pParent, bAttached);
    // Commands are attached to nothing, whatever encloses them.
    if (is("OxTestCmd"))
        return pFactory->NewTestCmd();
    if (is("OxConfigCmd"))
        return pFactory->NewConfigCmd();
    if (is("OxMicrocodeCmd"))
        return pFactory->NewMicrocodeCmd();
    if (is("OxPeekPokeCmd"))
        return pFactory->NewPeekPokeCmd();
    if (is("OxNotifyPolicyCmd"))
        return pFactory->NewNotifyPolicyCmd();
    if (is("OxPasswordInfoCmd"))
        return pFactory->NewPasswordInfoCmd();
    if (is("OxRebuildDriveCmd"))
        return pFactory->NewRebuildDriveCmd();
    if (is("OxMountDriveCmd"))
        return pFactory->NewMountDriveCmd();
    if (is("OxScanDevicesCmd"))
        return pFactory->NewScanDevicesCmd();
    if (is("OxEventLogCmd"))
        return pFactory->NewEventLogCmd();
    if (is("OxExitDaemonCmd"))
        return pFactory->NewExitDaemonCmd();
    if (is("OxEmailNotifyCmd"))
        return pFactory->NewEmailNotifyCmd();
    if (is("OxTestEmailCmd"))
        return pFactory->NewTestEmailCmd();
    if (is("OxEmailStatusCmd"))
        return pFactory->NewEmailStatusCmd();
    return nullptr;
}

namespace {

// The payload of an enclosing command; the command deletes what it held.
bool AttachToCommand(OxObject *pObject, OxObject *pParent)
{
    if (!IsCommand(pParent))
        return false;
    static_cast<OxCommand *>(pParent)->SetObject(pObject, true);
    return true;
}

} // namespace

OxObject *OxXmlProcessor::CreateConfiguration(OxObject *pParent, bool &bAttached)
{
    OxConfiguration *pConfiguration = OxObjectFactory::Instance()->NewConfiguration();
    bAttached = AttachToCommand(pConfiguration, pParent);
    return pConfiguration;
}

OxObject *OxXmlProcessor::CreateSystem(OxObject *pParent, bool &bAttached)
{
    OxSystem *pSystem = OxObjectFactory::Instance()->NewSystem();
    if (Is(pParent, OxObject::TYPE_CONFIGURATION))
        bAttached = static_cast<OxConfiguration *>(pParent)->AddSystem(pSystem, -1);
    else
        bAttached = AttachToCommand(pSystem, pParent);
    return pSystem;
}

OxObject *OxXmlProcessor::CreateBox(OxObject *pParent, bool &bAttached)
{
    OxBox *pBox = OxObjectFactory::Instance()->NewBox();
    if (Is(pParent, OxObject::TYPE_SYSTEM))
        bAttached = static_cast<OxSystem *>(pParent)->AddBox(pBox);
    else
        bAttached = AttachToCommand(pBox, pParent);
    return pBox;
}

OxObject *OxXmlProcessor::CreatePhysDrive(OxObject *pParent, bool &bAttached)
{
    OxPhysDrive *pDrive = OxObjectFactory::Instance()->NewPhysDrive();
    if (Is(pParent, OxObject::TYPE_BOX))
        bAttached = static_cast<OxBox *>(pParent)->AddDrive(pDrive);
    return pDrive;
}

OxObject *OxXmlProcessor::CreatePhysPartition(OxObject *pParent, bool &bAttached)
{
    OxPhysPartition *pPartition = OxObjectFactory::Instance()->NewPhysPartition();
    if (Is(pParent, OxObject::TYPE_PHYS_DRIVE))
        bAttached = static_cast<OxPhysDrive *>(pParent)->AddPartition(pPartition);
    return pPartition;
}

OxObject *OxXmlProcessor::CreateHotSparePartition(OxObject *pParent, bool &bAttached)
{
    OxHotSparePartition *pHotSpare = OxObjectFactory::Instance()->NewHotSparePartition();
    if (Is(pParent, OxObject::TYPE_PHYS_DRIVE))
        bAttached = static_cast<OxPhysDrive *>(pParent)->AddPartition(pHotSpare);
    return pHotSpare;
}

OxObject *OxXmlProcessor::CreateLogicalVolume(OxObject *pParent, bool &bAttached)
{
    OxLogicalVolume *pVolume = OxObjectFactory::Instance()->NewLogicalVolume();
    if (Is(pParent, OxObject::TYPE_BOX))
        bAttached = static_cast<OxBox *>(pParent)->AddLogicalVolume(pVolume);
    return pVolume;
}

OxObject *OxXmlProcessor::CreatePartialVolume(OxObject *pParent, bool &bAttached)
{
    OxPartialVolume *pPartialVolume = OxObjectFactory::Instance()->NewPartialVolume();
    if (Is(pParent, OxObject::TYPE_LOGICAL_VOLUME))
        bAttached = static_cast<OxLogicalVolume *>(pParent)->AddPartialVolume(pPartialVolume);
    return pPartialVolume;
}

OxObject *OxXmlProcessor::CreateBlob(OxObject *pParent, bool &bAttached)
{
    OxBlob *pBlob = OxObjectFactory::Instance()->NewBlob();
    if (Is(pParent, OxObject::TYPE_MICROCODE_CMD)) {
        static_cast<OxMicrocodeCmd *>(pParent)->SetImage(pBlob);
        bAttached = true;
    }
    return pBlob;
}

OxObject *OxXmlProcessor::CreateEvent(OxObject *pParent, bool &bAttached)
{
    OxEvent *pEvent = OxObjectFactory::Instance()->NewEvent();
    if (Is(pParent, OxObject::TYPE_EVENT_LOG)) {
        static_cast<OxEventLog *>(pParent)->AddEvent(pEvent);
        bAttached = true;
    } else {
        bAttached = AttachToCommand(pEvent, pParent);
    }
    return pEvent;
}

OxObject *OxXmlProcessor::CreateEventLog(OxObject *pParent, bool &bAttached)
{
    OxEventLog *pLog = OxObjectFactory::Instance()->NewEventLog();
    bAttached = AttachToCommand(pLog, pParent);
    return pLog;
}

OxObject *OxXmlProcessor::CreateNotifyEvent(OxObject *, bool &bAttached)
{
    bAttached = false;
    return OxObjectFactory::Instance()->NewNotifyEvent();
}
