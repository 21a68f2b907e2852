// OxXmlProcessor: the elements of a sentence, each known one made into an
// object, attached to its parent and checked against the bounds.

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
#include "OxScanDevicesCmd.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxTestEmailCmd.h"

#include <QXmlStreamReader>

namespace {

// The object elements, in the order of the table below.
enum Element {
    // NUM_ELEMENTS sizes the table, so a new entry needs its row at the same position there.
    // UNKNOWN_ELEMENT (-1) is what ElementOf returns for every other name.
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

// name is compared exactly with the element's qualified name. iObjectSize feeds the memory
// estimate charged in StartElement.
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

// Names shorter than 5 characters or not starting with "Ox" are rejected without searching.
// "OxBox", the shortest known name at 5 characters, still passes. Otherwise a case-sensitive
// linear search returns the table index, so "OxBox" gives BOX and "oxBox" gives UNKNOWN_ELEMENT.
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

// A null object, such as the parent of a root, is never of any type.
bool Is(const OxObject *pObject, int type)
{
    return pObject && pObject->GetType() == type;
}

bool IsCommand(const OxObject *pObject)
{
    return pObject && pObject->IsCommand();
}

// Compares pointers across all MAX_MEMBERS slots, so only this very partition object counts as a
// member.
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
    // A count above the limit is refused before any slot is read.
    if (numDrives > unsigned(MAX_NUM_DRIVES))
        return false;
    for (int slot = 0; slot < int(numDrives); ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot);
        if (!pDrive)
            return false; // ids must run from 0 without gaps
        // Each partition that names a partial volume must be named back by it, and that volume
        // must belong to this box.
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
    // A volume's hot-spare drive must sit in this box and carry a hot-spare partition that lists
    // the volume.
    for (unsigned v = 0; v < pBox->GetNumLogicalVolumes(); ++v) {
        const OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(int(v));
        if (OxPhysDrive *pHotSpareDrive = pVolume->GetHotSpareDrive()) {
            const OxHotSparePartition *pHotSpare = pHotSpareDrive->GetHotSparePartition(false);
            if (pHotSpareDrive->GetBox() != pBox || !pHotSpare
                || !pHotSpare->ContainsVolume(pVolume))
                return false;
        }
        // Each member must be an ordinary partition on a drive of this box, found in that drive's
        // partition list and pointing back to this partial volume. Together with the drive loop
        // above, every link is checked from both ends.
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

bool OxXmlProcessor::IsKnownElement(QStringView name) const
{
    return ElementOf(name) != UNKNOWN_ELEMENT;
}

bool OxXmlProcessor::StartElement()
{
    // Depth counts every element, known or not, and EndElement takes one off for each.
    if (++iDepth > MAX_DEPTH)
        return false;
    const QStringView name = pReader->qualifiedName();
    const Element element = ElementOf(name);
    const QXmlStreamAttributes attributes = pReader->attributes();
    // Unknown elements push nothing, so their children see the same parent as they do.
    OxObject *pParent = ObjStack.empty() ? nullptr : ObjStack.back().pObject;

    if (element == UNKNOWN_ELEMENT) {
        // No object: the enclosing object reads it. An unknown root stops.
        iObjectBytes += UNKNOWN_ELEMENT_COST;
        return pParent && pParent->HandleUnknownElement(name.toString(), attributes);
    }
    // The limit is checked before anything is built. iObjectCount counts objects under the current
    // root only, since EndElement resets it.
    if (!HasRoomFor(element, pParent) || ++iObjectCount > MAX_OBJECTS)
        return false;
    bool bAttached = false;
    OxObject *pObject = CreateObject(aKnownElements[element].name, pParent, bAttached);
    if (!pObject)
        return false;
    // The first known element becomes the root. It is counted as owned because EndElement hands it
    // to apCompleted instead of deleting it.
    if (!pRoot)
        pRoot = pObject;
    // For a class of 200 bytes this charges 264.
    const qint64 iCost = aKnownElements[element].iObjectSize + OBJECT_OVERHEAD;
    iObjectBytes += iCost;
    ObjStack.push_back({ pObject, bAttached || pObject == pRoot, iCost });
    // Attributes are read once the object is in its parent, so readers can
    // look at the tree above them.
    if (!pObject->ReadAttributes(attributes))
        return false;
    // Runs after ReadAttributes because a notify event's type is known only from its attributes.
    AttachAfterAttributes(ObjStack.back(), pParent);
    return true;
}

bool OxXmlProcessor::EndElement(bool &bRootCompleted)
{
    --iDepth;
    // Unknown elements pushed no entry, so there is nothing to pop or check.
    if (ElementOf(pReader->qualifiedName()) == UNKNOWN_ELEMENT)
        return true;
    if (ObjStack.empty())
        return false;
    const OpenObject entry = ObjStack.back();
    // A box is checked at its end tag, when all of its children are in place. A failing box is
    // left on the stack.
    if (Is(entry.pObject, OxObject::TYPE_BOX)
        && !IsConsistentBox(static_cast<OxBox *>(entry.pObject)))
        return false;
    ObjStack.pop_back();
    // The root is handed to apCompleted, and the count and byte totals restart at zero for the
    // next root in the same stream.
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

// A limit applies only when the parent is the type that would take the child. Under any other
// parent the object is never attached, so there is nothing to bound. A system already holding
// MAX_BOXES boxes refuses one more OxBox, and StartElement fails.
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

// NoteEventElement is called for each notify event under an email-notify command, whatever its
// type.
void OxXmlProcessor::AttachAfterAttributes(OpenObject &entry, OxObject *pParent)
{
    // One event per known type; an unknown type is dropped with its element.
    if (!Is(entry.pObject, OxObject::TYPE_NOTIFY_EVENT)
        || !Is(pParent, OxObject::TYPE_EMAIL_NOTIFY_CMD) || entry.bOwnedElsewhere)
        return;
    auto *pEvent = static_cast<OxNotifyEvent *>(entry.pObject);
    auto *pCommand = static_cast<OxEmailNotifyCmd *>(pParent);
    pCommand->NoteEventElement();
    // Only types below EVENT_UNKNOWN are handed over. Any other event stays unowned and is deleted
    // at its end tag.
    if (pEvent->GetEventType() >= OxNotifyEvent::EVENT_UNKNOWN)
        return;
    pCommand->SetEvent(pEvent);
    // The command now holds the event, so EndElement must not delete it.
    entry.bOwnedElsewhere = true;
}

// ---- creating -----------------------------------------------------------

OxObject *OxXmlProcessor::CreateObject(
    const QString &elementName, OxObject *pParent, bool &bAttached)
{
    // Reset first, so a path that attaches nothing reports false.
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
    // Listed only to cover every enumerator. The null result makes StartElement fail.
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
    // A non-command parent leaves the object unattached, and EndElement deletes it at its end tag.
    if (!IsCommand(pParent))
        return false;
    static_cast<OxCommand *>(pParent)->SetObject(pObject, true);
    return true;
}

} // namespace

// Attaches only to a command. With no parent it becomes the root instead.
OxObject *OxXmlProcessor::CreateConfiguration(OxObject *pParent, bool &bAttached)
{
    OxConfiguration *pConfiguration = OxObjectFactory::Instance()->NewConfiguration();
    bAttached = AttachToCommand(pConfiguration, pParent);
    return pConfiguration;
}

OxObject *OxXmlProcessor::CreateSystem(OxObject *pParent, bool &bAttached)
{
    OxSystem *pSystem = OxObjectFactory::Instance()->NewSystem();
    // The attach flag is whatever AddSystem returns. When it returns false the system is deleted
    // at its end tag.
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

// A drive attaches only to a box, never to a command.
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
    // SetImage reports nothing, so the blob counts as attached whenever the parent is a microcode
    // command.
    if (Is(pParent, OxObject::TYPE_MICROCODE_CMD)) {
        static_cast<OxMicrocodeCmd *>(pParent)->SetImage(pBlob);
        bAttached = true;
    }
    return pBlob;
}

OxObject *OxXmlProcessor::CreateEvent(OxObject *pParent, bool &bAttached)
{
    OxEvent *pEvent = OxObjectFactory::Instance()->NewEvent();
    // AddEvent reports nothing, so the event is taken as attached.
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

// Never attached here. AttachAfterAttributes decides once the attributes give the event's type.
OxObject *OxXmlProcessor::CreateNotifyEvent(OxObject *, bool &bAttached)
{
    bAttached = false;
    return OxObjectFactory::Instance()->NewNotifyEvent();
}
