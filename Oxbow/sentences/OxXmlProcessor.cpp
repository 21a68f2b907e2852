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

// The object elements, in the order of the table below.
enum Element {
    CONFIGURATION,
    SYSTEM,
    BOX,
    PHYS_DRIVE,
    PHYS_PARTITION,
    HOT_SPARE_PARTITION,
    LOGICAL_VOLUME,
    PARTIAL_VOLUME,
    BLOB,
    EVENT,
    EVENT_LOG,
    TEST_CMD,
    CONFIG_CMD,
    MICROCODE_CMD,
    PEEK_POKE_CMD,
    NOTIFY_POLICY_CMD,
    PASSWORD_INFO_CMD,
    REBUILD_DRIVE_CMD,
    MOUNT_DRIVE_CMD,
    SCAN_DEVICES_CMD,
    EVENT_LOG_CMD,
    EXIT_DAEMON_CMD,
    EMAIL_NOTIFY_CMD,
    TEST_EMAIL_CMD,
    EMAIL_STATUS_CMD,
    NOTIFY_EVENT,
    NUM_ELEMENTS,
    UNKNOWN_ELEMENT = -1
};

struct KnownElement
{
    QString name;
    qint64 iObjectSize;
};

const KnownElement aKnownElements[NUM_ELEMENTS] = {
    { QStringLiteral("OxConfiguration"), qint64(sizeof(OxConfiguration)) },
    { QStringLiteral("OxSystem"), qint64(sizeof(OxSystem)) },
    { QStringLiteral("OxBox"), qint64(sizeof(OxBox)) },
    { QStringLiteral("OxPhysDrive"), qint64(sizeof(OxPhysDrive)) },
    { QStringLiteral("OxPhysPartition"), qint64(sizeof(OxPhysPartition)) },
    { QStringLiteral("OxHotSparePartition"), qint64(sizeof(OxHotSparePartition)) },
    { QStringLiteral("OxLogicalVolume"), qint64(sizeof(OxLogicalVolume)) },
    { QStringLiteral("OxPartialVolume"), qint64(sizeof(OxPartialVolume)) },
    { QStringLiteral("OxBlob"), qint64(sizeof(OxBlob)) },
    { QStringLiteral("OxEvent"), qint64(sizeof(OxEvent)) },
    { QStringLiteral("OxEventLog"), qint64(sizeof(OxEventLog)) },
    { QStringLiteral("OxTestCmd"), qint64(sizeof(OxTestCmd)) },
    { QStringLiteral("OxConfigCmd"), qint64(sizeof(OxConfigCmd)) },
    { QStringLiteral("OxMicrocodeCmd"), qint64(sizeof(OxMicrocodeCmd)) },
    { QStringLiteral("OxPeekPokeCmd"), qint64(sizeof(OxPeekPokeCmd)) },
    { QStringLiteral("OxNotifyPolicyCmd"), qint64(sizeof(OxNotifyPolicyCmd)) },
    { QStringLiteral("OxPasswordInfoCmd"), qint64(sizeof(OxPasswordInfoCmd)) },
    { QStringLiteral("OxRebuildDriveCmd"), qint64(sizeof(OxRebuildDriveCmd)) },
    { QStringLiteral("OxMountDriveCmd"), qint64(sizeof(OxMountDriveCmd)) },
    { QStringLiteral("OxScanDevicesCmd"), qint64(sizeof(OxScanDevicesCmd)) },
    { QStringLiteral("OxEventLogCmd"), qint64(sizeof(OxEventLogCmd)) },
    { QStringLiteral("OxExitDaemonCmd"), qint64(sizeof(OxExitDaemonCmd)) },
    { QStringLiteral("OxEmailNotifyCmd"), qint64(sizeof(OxEmailNotifyCmd)) },
    { QStringLiteral("OxTestEmailCmd"), qint64(sizeof(OxTestEmailCmd)) },
    { QStringLiteral("OxEmailStatusCmd"), qint64(sizeof(OxEmailStatusCmd)) },
    { QStringLiteral("OxNotifyEvent"), qint64(sizeof(OxNotifyEvent)) },
};

// Memory estimates. An object also costs its allocation's header and its
// place in the parent; a command's own class may be somewhat larger than
// the base class measured.
constexpr qint64 OBJECT_OVERHEAD = 64;
// An element that is no object: its parent keeps an entry for it at most.
constexpr qint64 UNKNOWN_ELEMENT_COST = 48;
// A reader with nothing in it; on top come its copy of the last piece given
// and that piece in UTF-16.
constexpr qint64 READER_COST = 16 * 1024;
constexpr qint64 READER_BYTES_PER_PIECE_BYTE = 3;

// A new reader is first given this much of what follows a root, then as
// much as it has had, so that many small sentences in one read cost no more
// than one large one; at most the last, so that what the reader turns into
// UTF-16 at once stays in the cache.
constexpr qsizetype FIRST_PIECE = 1024;
constexpr qsizetype LARGEST_PIECE = 64 * 1024;

Element ElementOf(QStringView name)
{
    if (name.size() < 5 || name.at(0) != u'O' || name.at(1) != u'x')
        return UNKNOWN_ELEMENT;
    for (int i = 0; i < NUM_ELEMENTS; ++i) {
        if (name == aKnownElements[i].name)
            return Element(i);
    }
    return UNKNOWN_ELEMENT;
}

bool IsBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// QChar::isSpace for ASCII.
bool IsBlankAscii(const char *p, const char *pEnd)
{
    for (; p < pEnd; ++p) {
        if (*p != ' ' && (*p < '\t' || *p > '\r'))
            return false;
    }
    return true;
}

// The text is valid UTF-8; mostly it is not blank from its first character on.
bool IsBlankText(const QByteArray &block, qsizetype from, qsizetype to)
{
    const char *p = block.constData() + from;
    const char *const pEnd = block.constData() + to;
    while (p < pEnd) {
        const uchar c = uchar(*p);
        if (c < 0x80) {
            if (!IsBlankAscii(p, p + 1))
                return false;
            ++p;
            continue;
        }
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const QString character = QString::fromUtf8(p, qMin<qsizetype>(length, pEnd - p));
        if (!IsBlank(character))
            return false;
        p += length;
    }
    return true;
}

// Just past the line end at or after from (the block ends with one).
qsizetype LineEnd(const QByteArray &block, qsizetype from)
{
    return block.indexOf('\n', from) + 1;
}

// The UTF-16 code units of valid UTF-8 text.
qint64 Utf16Length(const char *p, const char *pEnd)
{
    qint64 length = 0;
    for (; p < pEnd; ++p) {
        const uchar c = uchar(*p);
        if ((c & 0xC0) != 0x80)
            length += c >= 0xF0 ? 2 : 1;
    }
    return length;
}

qint64 CharsIn(const QByteArray &block, qsizetype from, qsizetype to, bool bAscii)
{
    return bAscii ? to - from : Utf16Length(block.constData() + from, block.constData() + to);
}

bool IsUtf8(QByteArrayView line)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(line);
    return !decoder.hasError();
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
    , tagScanner(MAX_ATTRIBUTES)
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

qint64 OxXmlProcessor::GetUnfinishedMemory() const
{
    if (!pReader)
        return 0;
    // Whatever the attributes kept (texts, image data) came out of the text,
    // and is no larger than it.
    return READER_COST + READER_BYTES_PER_PIECE_BYTE * iPieceBytes + iTextSize + iObjectBytes;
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
    iObjectBytes = 0;
}

void OxXmlProcessor::Cleanup()
{
    Reset(true);
    EndReader();
    tagScanner.Reset();
    apCompleted.clear();
}

bool OxXmlProcessor::IsKnownElement(QStringView name) const
{
    return ElementOf(name) != UNKNOWN_ELEMENT;
}

// ---- reading ------------------------------------------------------------

bool OxXmlProcessor::ReadFromSocket(QIODevice *pSocket)
{
    if (!pSocket) {
        QueueDelivery({ nullptr, XML_ERROR_NO_SOCKET });
        return false;
    }
    // Every complete line into one block, one piece for the reader. A
    // partial line stays where it is until its end arrives.
    QByteArray block;
    qsizetype used = 0;
    while (pSocket->canReadLine()) {
        const qsizetype room = qMax<qint64>(pSocket->bytesAvailable(), 1) + 1;
        block.resize(used + room);
        const qint64 length = pSocket->readLine(block.data() + used, room);
        if (length <= 0)
            break;
        used += length;
    }
    block.truncate(used);
    block.truncate(block.lastIndexOf('\n') + 1);
    const bool bParsed = block.isEmpty() || ParseLines(block);
    for (auto &pCompleted : apCompleted)
        QueueDelivery({ std::move(pCompleted), 0 });
    apCompleted.clear();
    if (!bParsed || pSocket->bytesAvailable() > MAX_LINE_LENGTH) {
        Fail(pSocket); // refused, or a line that does not end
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
    bool bParsed = eRead == OxRegularFile::READ_OK && !decoder.hasError() && !IsBlank(text);
    if (bParsed) {
        const QByteArray utf8 = text.toUtf8();
        NewReader();
        iTextSize = text.size();
        FeedReader(utf8, 0, utf8.size(), false);
        // One root, then nothing but white space.
        bParsed = tagScanner.Scan(utf8.constData(), utf8.size()) < 0
            && Pump() == Pumped::RootCompleted
            && IsBlank(QStringView(text).mid(pReader->characterOffset()));
        EndReader();
    }
    if (!bParsed || apCompleted.size() != 1) {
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

// Parses complete lines (the block ends with a line end). Lines before one
// that is refused are parsed first, as if it had come later.
bool OxXmlProcessor::ParseLines(const QByteArray &block)
{
    const bool bAscii = QtPrivate::isAscii(QLatin1StringView(block));
    qsizetype usable = UsableLength(block, bAscii);
    const qsizetype refused = tagScanner.Scan(block.constData(), usable);
    if (refused >= 0)
        usable = block.lastIndexOf('\n', refused) + 1;
    return ParseUsable(block, usable, bAscii) && usable == block.size();
}

// The lines before the first one that is too long or not UTF-8.
qsizetype OxXmlProcessor::UsableLength(const QByteArray &block, bool bAscii) const
{
    if (bAscii && block.size() <= MAX_LINE_LENGTH)
        return block.size();
    for (qsizetype start = 0; start < block.size();) {
        const qsizetype end = LineEnd(block, start);
        const QByteArrayView line(block.constData() + start, end - start);
        if (line.size() > MAX_LINE_LENGTH
            || (!bAscii && !QtPrivate::isAscii(QLatin1StringView(line)) && !IsUtf8(line)))
            return start;
        start = end;
    }
    return block.size();
}

// Between sentences blank lines are skipped. Each line is admitted to the
// sentence whole, against its size bound, before any of it is parsed; what
// follows a root in its line starts the next sentence.
bool OxXmlProcessor::ParseUsable(const QByteArray &block, qsizetype usable, bool bAscii)
{
    // Positions only move forward: the end of the line last looked for
    // serves every position before it, so many sentences in one line cost no
    // search over the rest of it each.
    qsizetype knownLineEnd = 0;
    const auto lineEndOf = [&](qsizetype position) {
        if (position >= knownLineEnd)
            knownLineEnd = LineEnd(block, position);
        return knownLineEnd;
    };
    qsizetype pos = 0;
    qsizetype admitted = 0; // the lines before it are admitted to the current reader
    // A reader that began inside a line: that line's end, and its characters
    // from the reader's start on.
    qsizetype firstLineEnd = -1;
    qint64 firstLineChars = 0;
    while (pos < usable) {
        if (!pReader) {
            while (pos < usable && IsBlankText(block, pos, lineEndOf(pos)))
                pos = lineEndOf(pos);
            if (pos == usable)
                break;
            NewReader();
            admitted = pos;
            firstLineEnd = -1;
        }
        qsizetype want = qMin<qsizetype>(
            usable, pos + qBound<qint64>(FIRST_PIECE, iReaderBytes, LARGEST_PIECE));
        while (admitted < want) {
            const qsizetype lineEnd = lineEndOf(admitted);
            const qint64 chars = CharsIn(block, admitted, lineEnd, bAscii);
            if (iTextSize + chars > MAX_SENTENCE_SIZE) {
                if (admitted == pos)
                    return false;
                want = admitted; // a root may end before it, and the count start again
                break;
            }
            iTextSize += chars;
            admitted = lineEnd;
        }
        FeedReader(block, pos, want, bAscii);
        pos = want;
        switch (Pump()) {
        case Pumped::Failed:
            return false;
        case Pumped::WantsMore:
            break;
        case Pumped::RootCompleted: {
            // The reader takes one root; the rest of its line starts the next
            // sentence, unless it is blank.
            const qsizetype rootEnd = EndOfRoot(block, bAscii);
            const qsizetype lineEnd = lineEndOf(rootEnd);
            qint64 restChars = lineEnd - rootEnd;
            if (!bAscii) {
                restChars = lineEnd == firstLineEnd
                    ? firstLineChars - pReader->characterOffset()
                    : CharsIn(block, rootEnd, lineEnd, false);
            }
            EndReader();
            if (IsBlankText(block, rootEnd, lineEnd)) {
                pos = lineEnd;
            } else {
                NewReader();
                pos = rootEnd;
                admitted = lineEnd;
                iTextSize = restChars;
                firstLineEnd = lineEnd;
                firstLineChars = restChars;
            }
            break;
        }
        }
    }
    return true;
}

void OxXmlProcessor::NewReader()
{
    pReader = std::make_unique<QXmlStreamReader>();
    pReader->setNamespaceProcessing(false);
    // A string locks the reader to UTF-8 (whatever a declaration says), so
    // the lines' bytes can go in as they came, without a second conversion.
    pReader->addData(QString());
    iTextSize = 0;
    iReaderChars = 0;
    iReaderBytes = 0;
    iPieceStart = 0;
    iCharsBeforePiece = 0;
    iPieceBytes = 0;
}

void OxXmlProcessor::FeedReader(const QByteArray &block, qsizetype from, qsizetype to, bool bAscii)
{
    iPieceStart = from;
    iCharsBeforePiece = iReaderChars;
    iPieceBytes = to - from;
    iReaderChars += CharsIn(block, from, to, bAscii);
    iReaderBytes += to - from;
    pReader->addData(from == 0 && to == block.size() ? block : block.mid(from, to - from));
}

// Where in the block the root just completed ends: in the last piece given.
qsizetype OxXmlProcessor::EndOfRoot(const QByteArray &block, bool bAscii) const
{
    const qint64 chars = qMax<qint64>(0, pReader->characterOffset() - iCharsBeforePiece);
    if (bAscii)
        return iPieceStart + chars;
    const char *p = block.constData() + iPieceStart;
    for (qint64 counted = 0; counted < chars; ++p)
        counted += Utf16Length(p, p + 1);
    while ((uchar(*p) & 0xC0) == 0x80)
        ++p;
    return p - block.constData();
}

void OxXmlProcessor::EndReader()
{
    pReader.reset();
    iTextSize = 0;
    iReaderChars = 0;
    iReaderBytes = 0;
    iPieceBytes = 0;
}

OxXmlProcessor::Pumped OxXmlProcessor::Pump()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = pReader->readNext();
        if (pReader->hasError()) {
            // The end of the data so far: wait for more.
            return pReader->error() == QXmlStreamReader::PrematureEndOfDocumentError
                ? Pumped::WantsMore
                : Pumped::Failed;
        }
        bool bRootCompleted = false;
        switch (token) {
        case QXmlStreamReader::DTD:
            return Pumped::Failed;
        case QXmlStreamReader::StartElement:
            if (!StartElement())
                return Pumped::Failed;
            break;
        case QXmlStreamReader::EndElement:
            if (!EndElement(bRootCompleted))
                return Pumped::Failed;
            break;
        default:
            break; // character data, comments and instructions are ignored
        }
        if (bRootCompleted)
            return Pumped::RootCompleted;
    }
}

bool OxXmlProcessor::StartElement()
{
    if (++iDepth > MAX_DEPTH)
        return false;
    const QStringView name = pReader->qualifiedName();
    const Element element = ElementOf(name);
    const QXmlStreamAttributes attributes = pReader->attributes();
    OxObject *pParent = ObjStack.empty() ? nullptr : ObjStack.back().pObject;

    if (element == UNKNOWN_ELEMENT) {
        // No object: the enclosing object reads it. An unknown root stops.
        iObjectBytes += UNKNOWN_ELEMENT_COST;
        return pParent && pParent->HandleUnknownElement(name.toString(), attributes);
    }
    if (!HasRoomFor(element, pParent) || ++iObjectCount > MAX_OBJECTS)
        return false;
    bool bAttached = false;
    OxObject *pObject = CreateObject(aKnownElements[element].name, pParent, bAttached);
    if (!pObject)
        return false;
    if (!pRoot)
        pRoot = pObject;
    const qint64 iCost = aKnownElements[element].iObjectSize + OBJECT_OVERHEAD;
    iObjectBytes += iCost;
    ObjStack.push_back({ pObject, bAttached || pObject == pRoot, iCost });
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
    if (ElementOf(pReader->qualifiedName()) == UNKNOWN_ELEMENT)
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
        iObjectBytes = 0;
        bRootCompleted = true;
    } else if (!entry.bOwnedElsewhere) {
        iObjectBytes -= entry.iCost;
        delete entry.pObject;
    }
    return true;
}

bool OxXmlProcessor::HasRoomFor(int iElement, const OxObject *pParent) const
{
    switch (iElement) {
    case SYSTEM:
        return !Is(pParent, OxObject::TYPE_CONFIGURATION)
            || static_cast<const OxConfiguration *>(pParent)->GetNumSystems() < MAX_SYSTEMS;
    case BOX:
        return !Is(pParent, OxObject::TYPE_SYSTEM)
            || static_cast<const OxSystem *>(pParent)->GetNumBoxes() < MAX_BOXES;
    case PHYS_PARTITION:
    case HOT_SPARE_PARTITION:
        return !Is(pParent, OxObject::TYPE_PHYS_DRIVE)
            || static_cast<const OxPhysDrive *>(pParent)->GetNumPartitions()
            < MAX_PARTITIONS_PER_DRIVE;
    case LOGICAL_VOLUME:
        return !Is(pParent, OxObject::TYPE_BOX)
            || static_cast<const OxBox *>(pParent)->GetNumLogicalVolumes() < MAX_LOGICAL_VOLUMES;
    case PARTIAL_VOLUME:
        return !Is(pParent, OxObject::TYPE_LOGICAL_VOLUME)
            || static_cast<const OxLogicalVolume *>(pParent)->GetNumPartialVolumes()
            < MAX_PARTIAL_VOLUMES;
    default:
        return true;
    }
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
    switch (ElementOf(elementName)) {
    case CONFIGURATION:
        return CreateConfiguration(pParent, bAttached);
    case SYSTEM:
        return CreateSystem(pParent, bAttached);
    case BOX:
        return CreateBox(pParent, bAttached);
    case PHYS_DRIVE:
        return CreatePhysDrive(pParent, bAttached);
    case PHYS_PARTITION:
        return CreatePhysPartition(pParent, bAttached);
    case HOT_SPARE_PARTITION:
        return CreateHotSparePartition(pParent, bAttached);
    case LOGICAL_VOLUME:
        return CreateLogicalVolume(pParent, bAttached);
    case PARTIAL_VOLUME:
        return CreatePartialVolume(pParent, bAttached);
    case BLOB:
        return CreateBlob(pParent, bAttached);
    case EVENT:
        return CreateEvent(pParent, bAttached);
    case EVENT_LOG:
        return CreateEventLog(pParent, bAttached);
    case NOTIFY_EVENT:
        return CreateNotifyEvent(pParent, bAttached);
    // Commands are attached to nothing, whatever encloses them.
    case TEST_CMD:
        return pFactory->NewTestCmd();
    case CONFIG_CMD:
        return pFactory->NewConfigCmd();
    case MICROCODE_CMD:
        return pFactory->NewMicrocodeCmd();
    case PEEK_POKE_CMD:
        return pFactory->NewPeekPokeCmd();
    case NOTIFY_POLICY_CMD:
        return pFactory->NewNotifyPolicyCmd();
    case PASSWORD_INFO_CMD:
        return pFactory->NewPasswordInfoCmd();
    case REBUILD_DRIVE_CMD:
        return pFactory->NewRebuildDriveCmd();
    case MOUNT_DRIVE_CMD:
        return pFactory->NewMountDriveCmd();
    case SCAN_DEVICES_CMD:
        return pFactory->NewScanDevicesCmd();
    case EVENT_LOG_CMD:
        return pFactory->NewEventLogCmd();
    case EXIT_DAEMON_CMD:
        return pFactory->NewExitDaemonCmd();
    case EMAIL_NOTIFY_CMD:
        return pFactory->NewEmailNotifyCmd();
    case TEST_EMAIL_CMD:
        return pFactory->NewTestEmailCmd();
    case EMAIL_STATUS_CMD:
        return pFactory->NewEmailStatusCmd();
    case NUM_ELEMENTS:
    case UNKNOWN_ELEMENT:
        break;
    }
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
