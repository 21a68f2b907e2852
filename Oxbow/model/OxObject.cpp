/*
 * Defaults for objects carried as XML: not a command, attributes and unknown elements always
 * accepted.
 */
#include "OxObject.h"

OxObject::~OxObject() = default;

bool OxObject::IsCommand() const
{
    return false;
}

bool OxObject::SetModified(bool bModified)
{
    // Returning false when nothing changed lets overrides stop propagating the flag.
    if (bModified == Modified)
        return false;
    Modified = bModified;
    return true;
}

OxObject *OxObject::GetSelf()
{
    return this;
}

bool OxObject::ReadAttributes(const QXmlStreamAttributes &)
{
    return true;
}

bool OxObject::HandleUnknownElement(const QString &, const QXmlStreamAttributes &)
{
    return true;
}
