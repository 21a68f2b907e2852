#ifndef OXXMLPROCESSOR_H
#define OXXMLPROCESSOR_H

#include "OxTagScanner.h"

#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class OxObject;
class QIODevice;
class QXmlStreamAttributes;
class QXmlStreamReader;

// Turns sentences back into objects: one object per known element, created
// through the object factory and attached to its parent while its start tag
// is read (before its own attributes), and one SentenceReady per completed
// root, whose receiver owns the tree. Fed line by line from a socket, or with
// a whole file.
//
// Sentences from the network are bounded: a line over MAX_LINE_LENGTH, a
// sentence over MAX_SENTENCE_SIZE, nesting deeper than MAX_DEPTH, more than
// MAX_OBJECTS objects, a start tag with more than MAX_ATTRIBUTES attributes
// whatever their names (refused before the XML reader, whose duplicate check
// is quadratic), a DTD, or a box whose drives and members do not fit
// together are parse errors. Objects that end up attached to nothing are
// deleted when their element ends.
class OxXmlProcessor : public QObject
{
    Q_OBJECT

public:
    enum ErrorCode { XML_ERROR_NO_SOCKET = 0, XML_ERROR_PARSE = 1, XML_ERROR_FILE_OPEN = 2 };

    static constexpr qint64 MAX_LINE_LENGTH = 1024 * 1024;
    static constexpr qint64 MAX_SENTENCE_SIZE = 8 * 1024 * 1024; // characters
    static constexpr int MAX_DEPTH = 32;
    static constexpr int MAX_OBJECTS = 100000;
    // No element of the system has more than a few dozen.
    static constexpr int MAX_ATTRIBUTES = 64;
    // Children of one parent; each add searches its siblings.
    static constexpr unsigned MAX_SYSTEMS = 64;
    static constexpr unsigned MAX_BOXES = 512;
    static constexpr unsigned MAX_PARTITIONS_PER_DRIVE = 64;
    static constexpr unsigned MAX_LOGICAL_VOLUMES = 64;
    static constexpr unsigned MAX_PARTIAL_VOLUMES = 64;

    explicit OxXmlProcessor(QObject *pParent = nullptr);
    ~OxXmlProcessor() override;

    // Parses every complete line the device holds. Completed roots and
    // errors are delivered in order after this returns (queued), so a
    // receiver may run a nested event loop or delete the connection. False
    // when the text was refused; Error follows the sentences completed before.
    virtual bool ReadFromSocket(QIODevice *pSocket);
    // Parses a whole file holding one root. Synchronous: exactly one of
    // SentenceReady and Error has been emitted when it returns.
    virtual bool ReadFromFile(const QString &path);
    // The root of the sentence being built; null between sentences.
    virtual OxObject *GetRootObject() const;
    // Characters held for a sentence not yet complete.
    qint64 GetUnfinishedSize() const { return iTextSize; }
    // The memory a sentence not yet complete holds, estimated: the objects
    // built so far, what their attributes may have kept and the XML
    // reader's buffers. Zero between sentences.
    qint64 GetUnfinishedMemory() const;
    // Whether completed sentences or an error still wait to be delivered.
    bool IsDelivering() const { return !Deliveries.empty(); }
    virtual void Reset(bool bDeleteRoot);
    // Reset(true), and the XML reader goes.
    virtual void Cleanup();
    virtual bool IsKnownElement(QStringView name) const;
    // Null for a name that is no object class. bAttached tells whether the
    // object now belongs to pParent.
    virtual OxObject *CreateObject(const QString &elementName, OxObject *pParent, bool &bAttached);

Q_SIGNALS:
    // The receiver owns the object (when nothing is connected it is deleted).
    void SentenceReady(OxObject *pObject);
    void Error(int code);

protected:
    virtual OxObject *CreateConfiguration(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateSystem(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateBox(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreatePhysDrive(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreatePhysPartition(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateHotSparePartition(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateLogicalVolume(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreatePartialVolume(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateBlob(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateEvent(OxObject *pParent, bool &bAttached);
    virtual OxObject *CreateEventLog(OxObject *pParent, bool &bAttached);
    // Left unattached: an e-mail settings command keeps one event per type,
    // so the event joins it once its attributes are read.
    virtual OxObject *CreateNotifyEvent(OxObject *pParent, bool &bAttached);

private:
    struct OpenObject
    {
        OxObject *pObject;
        bool bOwnedElsewhere; // attached to a parent, or the root
        qint64 iCost; // what it adds to the unfinished memory
    };
    struct Delivery
    {
        std::unique_ptr<OxObject> pRoot; // null for an error
        int iError;
    };
    enum class Pumped { Failed, WantsMore, RootCompleted };

    bool ParseLines(const QByteArray &block);
    qsizetype UsableLength(const QByteArray &block, bool bAscii) const;
    bool ParseUsable(const QByteArray &block, qsizetype usable, bool bAscii);
    void NewReader();
    void FeedReader(const QByteArray &block, qsizetype from, qsizetype to, bool bAscii);
    qsizetype EndOfRoot(const QByteArray &block, bool bAscii) const;
    void EndReader();
    Pumped Pump();
    bool StartElement();
    bool EndElement(bool &bRootCompleted);
    bool HasRoomFor(int iElement, const OxObject *pParent) const;
    void AttachAfterAttributes(OpenObject &entry, OxObject *pParent);
    void Fail(QIODevice *pSocket);
    void QueueDelivery(Delivery delivery);
    void DeliverNext();
    bool HasReceiver() const;

    std::unique_ptr<QXmlStreamReader> pReader;
    qint64 iTextSize = 0; // characters admitted for the current reader
    qint64 iReaderChars = 0; // characters given to it
    qint64 iReaderBytes = 0; // the same in bytes
    // The piece given last: where in the block it began, its characters
    // before it, its size.
    qsizetype iPieceStart = 0;
    qint64 iCharsBeforePiece = 0;
    qint64 iPieceBytes = 0;
    OxObject *pRoot = nullptr;
    std::vector<OpenObject> ObjStack; // innermost last
    int iDepth = 0;
    int iObjectCount = 0;
    qint64 iObjectBytes = 0; // estimated, of the sentence being built
    OxTagScanner tagScanner;
    std::vector<std::unique_ptr<OxObject>> apCompleted; // roots of the current read
    std::deque<Delivery> Deliveries;
    bool bDeliveryScheduled = false;
};

#endif // OXXMLPROCESSOR_H
