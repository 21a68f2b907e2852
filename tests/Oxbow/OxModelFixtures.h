/*
 * Shared helpers for model tests: they build box, drive, partition and volume objects through
 * OxObjectFactory, give sizes in chunks, write objects to XML text and read such text back into an
 * object tree. AddDrive, AddPartition and AddVolume each create an object under a given parent and
 * set only the fields the tests use. ReadModel walks the XML with a stack of open objects and
 * attaches each known element to the object on top. ReadAs narrows the result of ReadModel to a
 * wanted type.
 */
#ifndef OXMODELFIXTURES_H
#define OXMODELFIXTURES_H

#include "OxBox.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <QList>
#include <QTextStream>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>

#include <initializer_list>
#include <memory>
#include <utility>

namespace OxTest {

inline OxObjectFactory *Factory()
{
    return OxObjectFactory::Instance();
}

// Converts whole chunks to sectors, so the helpers take their sizes in chunks.
constexpr quint64 Chunks(quint64 count)
{
    return ChunksToSectors(count);
}

inline QString Xml(OxObject &object)
{
    QString text;
    QTextStream stream(&text);
    object.WriteXml(stream);
    // Flushes so the buffered text is in the string before it is returned.
    stream.flush();
    return text;
}

inline QXmlStreamAttributes Attributes(std::initializer_list<std::pair<const char *, QString>> list)
{
    QXmlStreamAttributes attributes;
    for (const auto &[name, value] : list)
        attributes.append(QString::fromLatin1(name), value);
    return attributes;
}

// A drive in the next slot of the box, plugged in, with whole-chunk capacity.
inline OxPhysDrive *AddDrive(OxBox *pBox, quint64 capacityChunks)
{
    OxPhysDrive *pDrive = Factory()->NewPhysDrive(pBox);
    pDrive->SetPluggedIn(true);
    pDrive->SetReadyForAction(true);
    pDrive->SetCapacity(Chunks(capacityChunks));
    pDrive->SetActualCapacity(Chunks(capacityChunks));
    return pDrive;
}

inline OxPhysPartition *AddPartition(OxPhysDrive *pDrive, quint64 startChunk, quint64 sizeChunks)
{
    OxPhysPartition *pPartition = Factory()->NewPhysPartition(pDrive);
    pPartition->SetStartLBA(Chunks(startChunk));
    pPartition->SetCapacity(Chunks(sizeChunks));
    return pPartition;
}

// A logical volume of the box with one partial volume holding the members at
// their given positions.
inline OxLogicalVolume *AddVolume(
    OxBox *pBox, int mode, std::initializer_list<std::pair<int, OxPhysPartition *>> members)
{
    OxLogicalVolume *pVolume = Factory()->NewLogicalVolume(pBox);
    OxPartialVolume *pPartial = Factory()->NewPartialVolume(pVolume);
    pPartial->SetMode(mode);
    for (const auto &[position, pPartition] : members)
        pPartial->SetMember(pPartition, position);
    return pVolume;
}

// Reads model elements the way the sentence parser attaches them: each child
// created without parent, attached to the enclosing object, then its
// attributes read; other elements go to the enclosing object. Returns the
// root; ok reports every refusal (an attach, ReadAttributes or a child).
inline std::unique_ptr<OxObject> ReadModel(const QString &text, bool *pOk = nullptr)
{
    bool bOk = true;
    std::unique_ptr<OxObject> pRoot;
    QList<OxObject *> stack;
    QList<OxObject *> apDetached;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // An end tag pops the stack only when it closes the object on top, so the end tags of
            // elements handed to HandleUnknownElement leave the stack alone.
            if (!stack.isEmpty() && reader.name() == stack.last()->GetClassName())
                stack.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString();
        // The parent is the innermost open object. An element passed on as unknown is never
        // pushed, so its own children are also offered to that same parent.
        OxObject *pParent = stack.isEmpty() ? nullptr : stack.last();
        const int parentType = pParent ? pParent->GetType() : 0;
        OxObject *pObject = nullptr;
        bool bAttached = false;
        if (name == QLatin1String("OxSystem")) {
            // OxSystem and OxEventLog are never attached, so they are accepted only as the root;
            // when nested, they count as refusals.
            pObject = Factory()->NewSystem(nullptr);
        } else if (name == QLatin1String("OxBox")) {
            auto *pBox = Factory()->NewBox(nullptr);
            bAttached = parentType == OxObject::TYPE_SYSTEM
                && static_cast<OxSystem *>(pParent)->AddBox(pBox);
            pObject = pBox;
        } else if (name == QLatin1String("OxPhysDrive")) {
            auto *pDrive = Factory()->NewPhysDrive(nullptr);
            bAttached = parentType == OxObject::TYPE_BOX
                && static_cast<OxBox *>(pParent)->AddDrive(pDrive);
            pObject = pDrive;
        } else if (name == QLatin1String("OxPhysPartition")
            || name == QLatin1String("OxHotSparePartition")) {
            OxPhysPartition *pPartition = name == QLatin1String("OxPhysPartition")
                ? Factory()->NewPhysPartition(nullptr)
                : Factory()->NewHotSparePartition(nullptr);
            bAttached = parentType == OxObject::TYPE_PHYS_DRIVE
                && static_cast<OxPhysDrive *>(pParent)->AddPartition(pPartition);
            pObject = pPartition;
        } else if (name == QLatin1String("OxLogicalVolume")) {
            auto *pVolume = Factory()->NewLogicalVolume(nullptr);
            bAttached = parentType == OxObject::TYPE_BOX
                && static_cast<OxBox *>(pParent)->AddLogicalVolume(pVolume);
            pObject = pVolume;
        } else if (name == QLatin1String("OxPartialVolume")) {
            auto *pPartial = Factory()->NewPartialVolume(nullptr);
            bAttached = parentType == OxObject::TYPE_LOGICAL_VOLUME
                && static_cast<OxLogicalVolume *>(pParent)->AddPartialVolume(pPartial);
            pObject = pPartial;
        } else if (name == QLatin1String("OxEventLog")) {
            pObject = Factory()->NewEventLog();
        } else if (name == QLatin1String("OxEvent")) {
            auto *pEvent = Factory()->NewEvent();
            if (parentType == OxObject::TYPE_EVENT_LOG) {
                static_cast<OxEventLog *>(pParent)->AddEvent(pEvent);
                bAttached = true;
            }
            pObject = pEvent;
        }
        if (!pObject) {
            if (!pParent || !pParent->HandleUnknownElement(name, reader.attributes()))
                bOk = false;
            continue;
        }
        if (!pRoot) {
            // The first known element becomes the root whether or not it was attached, so a bare
            // OxBox text yields a box.
            pRoot.reset(pObject);
        } else if (!bAttached) {
            bOk = false;
            // A detached object is still pushed below, so its children attach to it; it is deleted
            // after the read, not returned.
            apDetached.append(pObject);
        }
        stack.append(pObject);
        if (!pObject->ReadAttributes(reader.attributes()))
            bOk = false;
    }
    if (reader.hasError())
        bOk = false;
    qDeleteAll(apDetached);
    if (pOk)
        *pOk = bOk;
    return pRoot;
}

template <typename T> std::unique_ptr<T> ReadAs(const QString &text, bool *pOk = nullptr)
{
    std::unique_ptr<OxObject> pObject = ReadModel(text, pOk);
    // On a type mismatch the tree is deleted along with pObject and null is returned, while *pOk
    // still reports how the read itself went.
    if (!dynamic_cast<T *>(pObject.get()))
        return nullptr;
    return std::unique_ptr<T>(static_cast<T *>(pObject.release()));
}

} // namespace OxTest

#endif // OXMODELFIXTURES_H
