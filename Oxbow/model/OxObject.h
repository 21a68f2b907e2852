#ifndef OXOBJECT_H
#define OXOBJECT_H

#include <QString>

class QTextStream;
class QXmlStreamAttributes;

// Base of every object that travels between the programs as XML.
class OxObject
{
public:
    // The codes never travel; sentences carry element names. 12 is unused.
    enum ObjectType {
        TYPE_CONFIGURATION = 1,
        TYPE_SYSTEM = 2,
        TYPE_BOX = 3,
        TYPE_PHYS_DRIVE = 4,
        TYPE_PHYS_PARTITION = 5,
        TYPE_HOT_SPARE_PARTITION = 6,
        TYPE_LOGICAL_VOLUME = 7,
        TYPE_PARTIAL_VOLUME = 8,
        TYPE_BLOB = 9,
        TYPE_EVENT = 10,
        TYPE_EVENT_LOG = 11,
        TYPE_TEST_CMD = 13,
        TYPE_CONFIG_CMD = 14,
        TYPE_MICROCODE_CMD = 15,
        TYPE_NOTIFY_POLICY_CMD = 16,
        TYPE_PASSWORD_INFO_CMD = 17,
        TYPE_REBUILD_DRIVE_CMD = 18,
        TYPE_MOUNT_DRIVE_CMD = 19,
        TYPE_SCAN_DEVICES_CMD = 20,
        TYPE_EVENT_LOG_CMD = 21,
        TYPE_EXIT_DAEMON_CMD = 22,
        TYPE_PEEK_POKE_CMD = 23,
        TYPE_EMAIL_NOTIFY_CMD = 24,
        TYPE_TEST_EMAIL_CMD = 25,
        TYPE_EMAIL_STATUS_CMD = 26,
        TYPE_NOTIFY_EVENT = 27
    };

    OxObject() = default;
    OxObject(const OxObject &other) = default;
    virtual ~OxObject();

    virtual int GetType() const = 0;
    virtual QString GetClassName() const = 0;
    virtual bool IsCommand() const;
    // Writes the element with all its children. Not const: some writers
    // compute on the way (a blob encodes its data, a hot spare re-places itself).
    virtual QTextStream &WriteXml(QTextStream &stream) = 0;
    virtual bool SetModified(bool bModified);
    virtual OxObject *GetSelf();
    virtual bool ReadAttributes(const QXmlStreamAttributes &attributes);
    virtual bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes);

    bool IsModified() const { return Modified; }

protected:
    OxObject &operator=(const OxObject &other) = default;

    bool Modified = false;
};

#endif // OXOBJECT_H
