#ifndef BENCHSNAPSHOT_H
#define BENCHSNAPSHOT_H

#include <QByteArray>
#include <QString>

class OxSystem;

// A daemon's snapshot as the benchmarks use it: boxes of five drives each,
// laid out by the volume policy in a rotation of storage modes, most of them
// with a hot spare, one mirror member rebuilding in every tenth box.
namespace BenchSnapshot {

// A new system owned by the caller. iVariant changes the sensor readings
// only, as a status change would.
OxSystem *NewSystem(int iNumBoxes, int iVariant = 0);

// The status broadcast of that system: a configuration command carrying it,
// as XML text.
QString SnapshotSentence(int iNumBoxes, int iVariant = 0);

// The text as it travels: UTF-8 and the sender's extra line end.
QByteArray WireBytes(const QString &sentence);

} // namespace BenchSnapshot

#endif // BENCHSNAPSHOT_H
