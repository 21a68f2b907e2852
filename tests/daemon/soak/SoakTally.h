#ifndef SOAKTALLY_H
#define SOAKTALLY_H

#include <QMap>
#include <QString>
#include <QStringList>

namespace SoakTest {

// What every client and the drive changer add to: counts by name and the
// first failures.
struct Tally
{
    QMap<QString, int> counts;
    QStringList failures;

    void Count(const QString &what) { ++counts[what]; }
    void Fail(const QString &what)
    {
        ++counts[QStringLiteral("FAILED ") + what];
        if (failures.size() < 20)
            failures << what;
    }
    int Get(const QString &what) const { return counts.value(what); }
    QString Summary() const
    {
        QString text;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            text += QStringLiteral("  %1: %2\n").arg(it.key()).arg(it.value());
        return text;
    }
};

} // namespace SoakTest

#endif // SOAKTALLY_H
