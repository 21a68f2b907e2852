#ifndef OXEVENT_H
#define OXEVENT_H

#include "OxObject.h"

#include <QByteArray>

// One row of the daemon's events database.
class OxEvent : public OxObject
{
public:
    // The texts, in the order of the element's attributes: Date, BoxSN,
    // Manufacturer, DriveSN, Message.
    static constexpr int FIELD_COUNT = 5;

    OxEvent();
    OxEvent(const OxEvent &other);
    ~OxEvent() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    // Appends the element WriteXml writes for texts given as code lists
    // (ASCII): the daemon's stored lists go out unchanged this way.
    static void WriteCodedXml(QByteArray &xml, const QByteArray (&codes)[FIELD_COUNT]);

    QString GetDate() const { return Date; }
    void SetDate(const QString &value) { Date = value; }
    QString GetBoxSN() const { return BoxSN; }
    void SetBoxSN(const QString &value) { BoxSN = value; }
    QString GetManufacturer() const { return Manufacturer; }
    void SetManufacturer(const QString &value) { Manufacturer = value; }
    QString GetDriveSN() const { return DriveSN; }
    void SetDriveSN(const QString &value) { DriveSN = value; }
    QString GetMessage() const { return Message; }
    void SetMessage(const QString &value) { Message = value; }

private:
    OxEvent &operator=(const OxEvent &) = delete;

    QString Date;
    QString BoxSN;
    QString Manufacturer;
    QString DriveSN;
    QString Message;
};

#endif // OXEVENT_H
