/*
 * Keeps an ordered list of systems that it owns. While a system is listed, its back pointer
 * (pConfiguration) names this configuration, and AddSystem, TakeSystemAt and RemoveSystem keep
 * that pointer in step with the list. A system being added is first taken from any configuration
 * that holds it, and the destructor deletes the systems still listed.
 */
#include "OxConfiguration.h"

#include "OxSystem.h"

#include <QTextStream>

OxConfiguration::OxConfiguration() = default;

OxConfiguration::OxConfiguration(const OxConfiguration &other)
    : OxObject(other)
{
}

OxConfiguration::~OxConfiguration()
{
    // Each system leaves the list and loses its back pointer before it is deleted, so the list
    // never holds a deleted system.
    while (!apSystems.isEmpty()) {
        OxSystem *pSystem = apSystems.takeFirst();
        pSystem->pConfiguration = nullptr;
        delete pSystem;
    }
}

int OxConfiguration::GetType() const
{
    return TYPE_CONFIGURATION;
}

QString OxConfiguration::GetClassName() const
{
    return QStringLiteral("OxConfiguration");
}

QTextStream &OxConfiguration::WriteXml(QTextStream &stream)
{
    stream << "<OxConfiguration>\n";
    for (OxSystem *pSystem : std::as_const(apSystems)) {
        if (pSystem)
            pSystem->WriteXml(stream);
    }
    stream << "</OxConfiguration>\n";
    return stream;
}

unsigned OxConfiguration::GetNumSystems() const
{
    return unsigned(apSystems.size());
}

OxSystem *OxConfiguration::GetSystemAt(int index) const
{
    return index >= 0 && index < apSystems.size() ? apSystems.at(index) : nullptr;
}

OxSystem *OxConfiguration::FindSystem(const QString &name) const
{
    for (OxSystem *pSystem : apSystems) {
        if (pSystem->GetName() == name)
            return pSystem;
    }
    return nullptr;
}

bool OxConfiguration::AddSystem(OxSystem *pSystem, int position)
{
    if (!pSystem)
        return false;
    // The system itself may be the one found: then the name is its own.
    OxSystem *pNamesake = FindSystem(pSystem->GetName());
    if (pNamesake && pNamesake != pSystem)
        return false;
    // A system already in this configuration is taken out and reinserted, so position counts
    // places in the list without it.
    if (OxConfiguration *pOld = pSystem->pConfiguration)
        pOld->RemoveSystem(pSystem);
    // The unsigned cast makes every negative position and every index past the end append: with
    // three systems, positions 3 and -1 both append.
    if (unsigned(position) >= unsigned(apSystems.size()))
        apSystems.append(pSystem);
    else
        apSystems.insert(position, pSystem);
    pSystem->pConfiguration = this;
    return true;
}

OxSystem *OxConfiguration::TakeSystemAt(int index)
{
    if (index < 0 || index >= apSystems.size())
        return nullptr;
    OxSystem *pSystem = apSystems.takeAt(index);
    pSystem->pConfiguration = nullptr;
    return pSystem;
}

OxSystem *OxConfiguration::RemoveSystem(OxSystem *pSystem)
{
    if (!pSystem || pSystem->pConfiguration != this)
        return nullptr;
    return TakeSystemAt(int(apSystems.indexOf(pSystem)));
}
