#ifndef BOXESBYSERIAL_H
#define BOXESBYSERIAL_H

#include <QHash>
#include <QString>

class OxBox;
class OxSystem;

// The boxes of a snapshot by serial number, the first of each as
// OxSystem::FindBoxBySerialNumber finds them: comparing two snapshots of
// 280 boxes looks boxes up by serial number hundreds of times.
class BoxesBySerial
{
public:
    explicit BoxesBySerial(const OxSystem *pSystem);

    // Null when the snapshot has no box of that serial number.
    OxBox *Find(const QString &serial) const { return boxes.value(serial); }

private:
    QHash<QString, OxBox *> boxes;
};

#endif // BOXESBYSERIAL_H
