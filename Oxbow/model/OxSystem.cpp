/*
 * Models the root of the model tree: a named system that owns a list of boxes. Boxes join through
 * AddBox, which refuses a second box with the same id and takes a box away from any earlier
 * system, and leave through RemoveBox. Setting Modified passes up to the configuration, and
 * clearing it passes down to every box. Clone copies the system and every box, and a shared cursor
 * serves FirstBox and NextBox.
 */
#include "OxSystem.h"

#include "OxBox.h"
#include "OxConfiguration.h"
#include "OxObjectFactory.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxSystem::OxSystem()
    : name(QStringLiteral("localhost"))
{
}

OxSystem::OxSystem(const OxSystem &other)
    : OxObject(other)
    , name(other.name)
    , NeedsPassword(other.NeedsPassword)
{
}

OxSystem::~OxSystem()
{
    if (pConfiguration)
        pConfiguration->RemoveSystem(this);
    while (!apBoxes.isEmpty()) {
        OxBox *pBox = apBoxes.takeFirst();
        // The system link is cleared before the box is deleted, so the box being deleted no longer
        // refers to this system.
        pBox->pSystem = nullptr;
        delete pBox;
    }
}

int OxSystem::GetType() const
{
    return TYPE_SYSTEM;
}

QString OxSystem::GetClassName() const
{
    return QStringLiteral("OxSystem");
}

QTextStream &OxSystem::WriteXml(QTextStream &stream)
{
    stream << "<OxSystem" << OxXml::Attr("name", OxXml::Text(name))
           << OxXml::Attr("Modified", OxXml::Flag(Modified))
           << OxXml::Attr("NeedsPassword", OxXml::Flag(NeedsPassword)) << ">\n";
    for (int i = 0; i < apBoxes.size(); ++i)
        apBoxes.at(i)->WriteXml(stream);
    stream << "</OxSystem>\n";
    return stream;
}

bool OxSystem::SetModified(bool bModified)
{
    if (!OxObject::SetModified(bModified))
        return false;
    if (bModified) {
        if (pConfiguration)
            pConfiguration->SetModified(true);
    } else {
        for (int i = 0; i < apBoxes.size(); ++i)
            apBoxes.at(i)->SetModified(false);
    }
    return true;
}

bool OxSystem::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "name"))
            name = OxXml::ToText(attribute.value());
        else if (OxXml::Is(attribute, "NeedsPassword"))
            NeedsPassword = OxXml::ToFlag(attribute.value());
        else if (OxXml::Is(attribute, "Modified"))
            Modified = OxXml::ToFlag(attribute.value());
    }
    return true;
}

bool OxSystem::HandleUnknownElement(const QString &, const QXmlStreamAttributes &)
{
    // Every unknown child element is rejected.
    return false;
}

OxSystem *OxSystem::Clone() const
{
    OxSystem *pClone = OxObjectFactory::Instance()->CopySystem(*this);
    // Each box clone joins the copy through AddBox, so its id rules hold in the copy too.
    for (int i = 0; i < apBoxes.size(); ++i)
        pClone->AddBox(apBoxes.at(i)->Clone());
    return pClone;
}

unsigned OxSystem::GetNumBoxes() const
{
    return unsigned(apBoxes.size());
}

OxBox *OxSystem::GetBox(int id) const
{
    for (OxBox *pBox : apBoxes) {
        // Linear search by id; ids are unique because AddBox enforces it.
        if (pBox->GetId() == id)
            return pBox;
    }
    return nullptr;
}

OxBox *OxSystem::GetBoxAt(int index) const
{
    return index >= 0 && index < apBoxes.size() ? apBoxes.at(index) : nullptr;
}

OxBox *OxSystem::FindBoxBySerialNumber(const QString &serialNumber) const
{
    for (OxBox *pBox : apBoxes) {
        // First match in list order.
        if (pBox->GetSerialNumber() == serialNumber)
            return pBox;
    }
    return nullptr;
}

OxBox *OxSystem::FirstBox()
{
    iBoxCursor = 0;
    return GetBoxAt(iBoxCursor);
}

OxBox *OxSystem::NextBox()
{
    // The cursor stops at size(), so repeated calls past the end keep returning null. The cursor
    // belongs to the system and is shared by every walk.
    if (iBoxCursor < apBoxes.size())
        ++iBoxCursor;
    return GetBoxAt(iBoxCursor);
}

bool OxSystem::AddBox(OxBox *pBox)
{
    if (!pBox)
        return false;
    // True only when this very box is already in the list, so adding it twice changes nothing.
    // Another box with that id is refused.
    if (OxBox *pSameId = GetBox(pBox->GetId()))
        return pSameId == pBox;
    if (pBox->pSystem)
        pBox->pSystem->RemoveBox(pBox);
    apBoxes.append(pBox);
    pBox->pSystem = this;
    if (pBox->IsModified())
        SetModified(true);
    return true;
}

OxBox *OxSystem::RemoveBox(OxBox *pBox)
{
    if (!pBox || apBoxes.isEmpty() || pBox->pSystem != this)
        return nullptr;
    const qsizetype index = apBoxes.indexOf(pBox);
    if (index < 0)
        return nullptr;
    apBoxes.removeAt(index);
    pBox->pSystem = nullptr;
    // Removing a box always marks the system modified, unlike adding, which does so only for a
    // modified box.
    SetModified(true);
    return pBox;
}
