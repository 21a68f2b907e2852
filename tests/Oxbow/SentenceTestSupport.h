#ifndef SENTENCETESTSUPPORT_H
#define SENTENCETESTSUPPORT_H

#include "OxObject.h"
#include "OxXmlProcessor.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QTextStream>

#include <memory>
#include <vector>

namespace OxSentenceTest {

// A sequential device fed by the test, standing in for a socket: the
// processor sees exactly the bytes pushed so far.
class FeedDevice : public QIODevice
{
public:
    FeedDevice() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    void Push(const QByteArray &bytes) { pending += bytes; }
    qint64 Unread() const { return pending.size(); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }
    bool canReadLine() const override { return pending.contains('\n') || QIODevice::canReadLine(); }

protected:
    qint64 readData(char *pData, qint64 maxSize) override
    {
        const qint64 size = qMin<qint64>(maxSize, pending.size());
        memcpy(pData, pending.constData(), size_t(size));
        pending.remove(0, size);
        return size;
    }
    qint64 readLineData(char *pData, qint64 maxSize) override
    {
        const qsizetype end = pending.indexOf('\n');
        const qint64 lineSize = end < 0 ? pending.size() : end + 1;
        return readData(pData, qMin(maxSize, lineSize));
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray pending;
};

// One delivery of the processor, in the order it came.
struct Delivery
{
    std::unique_ptr<OxObject> pObject; // null for an error
    int iError = -1;
};

// Feeds a processor and runs its queued deliveries.
class Collector
{
public:
    Collector()
    {
        QObject::connect(
            &processor, &OxXmlProcessor::SentenceReady, &processor, [this](OxObject *pObject) {
                Delivery delivery;
                delivery.pObject.reset(pObject);
                deliveries.push_back(std::move(delivery));
            });
        QObject::connect(&processor, &OxXmlProcessor::Error, &processor, [this](int code) {
            Delivery delivery;
            delivery.iError = code;
            deliveries.push_back(std::move(delivery));
        });
    }

    // Pushes the bytes, lets the processor read them and delivers.
    bool Feed(const QByteArray &bytes)
    {
        device.Push(bytes);
        const bool bResult = processor.ReadFromSocket(&device);
        Deliver();
        return bResult;
    }

    static void Deliver()
    {
        for (int i = 0; i < 8; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    int NumErrors() const
    {
        int count = 0;
        for (const Delivery &delivery : deliveries)
            count += delivery.pObject ? 0 : 1;
        return count;
    }

    std::vector<OxObject *> Objects() const
    {
        std::vector<OxObject *> objects;
        for (const Delivery &delivery : deliveries) {
            if (delivery.pObject)
                objects.push_back(delivery.pObject.get());
        }
        return objects;
    }

    OxXmlProcessor processor;
    FeedDevice device;
    std::vector<Delivery> deliveries;
};

inline QString XmlOf(OxObject &object)
{
    QString text;
    QTextStream stream(&text);
    object.WriteXml(stream);
    stream.flush();
    return text;
}

// The sentence as a sender puts it on the wire: the XML and one more newline.
inline QByteArray Sentence(OxObject &object)
{
    return XmlOf(object).toLatin1() + '\n';
}

// Parses one sentence; null (and a test failure) unless exactly one object
// and no error came back.
inline std::unique_ptr<OxObject> ParseOne(const QByteArray &bytes)
{
    Collector collector;
    collector.Feed(bytes);
    if (collector.deliveries.size() != 1 || !collector.deliveries.front().pObject)
        return nullptr;
    return std::move(collector.deliveries.front().pObject);
}

} // namespace OxSentenceTest

#endif // SENTENCETESTSUPPORT_H
