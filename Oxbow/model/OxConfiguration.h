#ifndef OXCONFIGURATION_H
#define OXCONFIGURATION_H

#include "OxObject.h"

#include <QList>

class OxSystem;

// A list of systems. The parser builds one when a sentence holds that element;
// nothing in either program writes one.
class OxConfiguration : public OxObject
{
public:
    OxConfiguration();
    // Copies the flag only; the factory's CopyConfiguration adds the systems.
    OxConfiguration(const OxConfiguration &other);
    ~OxConfiguration() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;

    unsigned GetNumSystems() const;
    OxSystem *GetSystemAt(int index) const;
    OxSystem *FindSystem(const QString &name) const;

    // Position -1 (or past the end) appends. A name already held refuses.
    bool AddSystem(OxSystem *pSystem, int position = -1);
    // Both hand the system back undeleted, no longer in this configuration.
    OxSystem *TakeSystemAt(int index);
    OxSystem *RemoveSystem(OxSystem *pSystem);

private:
    OxConfiguration &operator=(const OxConfiguration &) = delete;

    QList<OxSystem *> apSystems; // owned
};

#endif // OXCONFIGURATION_H
