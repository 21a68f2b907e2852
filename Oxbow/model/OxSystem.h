#ifndef OXSYSTEM_H
#define OXSYSTEM_H

#include "OxObject.h"

#include <QList>

class OxBox;
class OxConfiguration;

// One host's set of boxes; the daemon's snapshot is one of these.
class OxSystem : public OxObject
{
public:
    OxSystem();
    // Copies the flag, the name and NeedsPassword; no boxes, no configuration.
    OxSystem(const OxSystem &other);
    ~OxSystem() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool SetModified(bool bModified) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    // Refuses every element: an unknown child rejects the whole sentence.
    bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes) override;
    // Deep copy through the factory; it belongs to no configuration.
    virtual OxSystem *Clone() const;

    OxConfiguration *GetConfiguration() const { return pConfiguration; }

    QString GetName() const { return name; }
    void SetName(const QString &newName) { name = newName; }
    // Carried in XML and copies; neither program acts on it.
    bool GetNeedsPassword() const { return NeedsPassword; }
    void SetNeedsPassword(bool bNeedsPassword) { NeedsPassword = bNeedsPassword; }

    unsigned GetNumBoxes() const;
    OxBox *GetBox(int id) const;
    OxBox *GetBoxAt(int index) const;
    OxBox *FindBoxBySerialNumber(const QString &serialNumber) const;
    OxBox *FirstBox();
    OxBox *NextBox();

    bool AddBox(OxBox *pBox);
    OxBox *RemoveBox(OxBox *pBox); // handed back undeleted

private:
    friend class OxConfiguration;
    OxSystem &operator=(const OxSystem &) = delete;

    OxConfiguration *pConfiguration = nullptr;
    QString name;
    bool NeedsPassword = true;
    QList<OxBox *> apBoxes; // owned
    int iBoxCursor = 0;
};

#endif // OXSYSTEM_H
