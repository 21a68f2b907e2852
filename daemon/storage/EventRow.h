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

    // The memory its texts hold.
    qsizetype TextBytes() const
    {
        return qsizetype(sizeof(QChar))
            * (date.size() + boxSerial.size() + driveModel.size() + driveSerial.size()
                + message.size());
    }
};

#endif // EVENTROW_H
