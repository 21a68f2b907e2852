#ifndef EVENTROW_H
#define EVENTROW_H

#include <QString>

// One row of the events table as it was recorded, its texts plain (they are
// encoded when written). Date is the time of recording, which a row that
// had to wait keeps.
struct EventRow
{
    QString date;
    QString boxSerial;
    QString driveModel;
    QString driveSerial;
    QString message;
    // The order of recording in this process, which orders the rows of one
    // date that wait on different connections (0: not recorded here).
    quint64 uiSequence = 0;

    // The memory its texts hold.
    qsizetype TextBytes() const
    {
        return qsizetype(sizeof(QChar))
            * (date.size() + boxSerial.size() + driveModel.size() + driveSerial.size()
                + message.size());
    }

    // A copy whose texts share nothing with this row's: the row's own thread
    // may let go of them at any time.
    EventRow Detached() const
    {
        return { Own(date), Own(boxSerial), Own(driveModel), Own(driveSerial), Own(message),
            uiSequence };
    }

private:
    static QString Own(const QString &text)
    {
        return text.isNull() ? QString() : QString(text.constData(), text.size());
    }
};

#endif // EVENTROW_H
