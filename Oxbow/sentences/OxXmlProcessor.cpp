// OxXmlProcessor: text fed line by line or from a file, what an unfinished
// sentence holds, and the delivery of completed roots and errors.

#include "OxXmlProcessor.h"

#include "OxObject.h"
#include "OxRegularFile.h"

#include <QIODevice>
#include <QMetaMethod>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

// A reader with nothing in it; on top come its copy of the last piece given
// and that piece in UTF-16.
constexpr qint64 READER_COST = 16 * 1024;
constexpr qint64 READER_BYTES_PER_PIECE_BYTE = 3;

// A new reader is first given this much of what follows a root, then as
// much as it has had, so that many small sentences in one read cost no more
// than one large one; at most the last, so that what the reader turns into
// UTF-16 at once stays in the cache.
constexpr qsizetype FIRST_PIECE = 1024;
constexpr qsizetype LARGEST_PIECE = 64 * 1024;

bool IsBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// QChar::isSpace for ASCII.
bool IsBlankAscii(const char *p, const char *pEnd)
{
    for (; p < pEnd; ++p) {
        if (*p != ' ' && (*p < '\t' || *p > '\r'))
            return false;
    }
    return true;
}

// The text is valid UTF-8; mostly it is not blank from its first character on.
bool IsBlankText(const QByteArray &block, qsizetype from, qsizetype to)
{
    const char *p = block.constData() + from;
    const char *const pEnd = block.constData() + to;
    while (p < pEnd) {
        const uchar c = uchar(*p);
        if (c < 0x80) {
            if (!IsBlankAscii(p, p + 1))
                return false;
            ++p;
            continue;
        }
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const QString character = QString::fromUtf8(p, qMin<qsizetype>(length, pEnd - p));
        if (!IsBlank(character))
            return false;
        p += length;
    }
    return true;
}

// Just past the line end at or after from (the block ends with one).
qsizetype LineEnd(const QByteArray &block, qsizetype from)
{
    return block.indexOf('\n', from) + 1;
}

// The UTF-16 code units of valid UTF-8 text.
qint64 Utf16Length(const char *p, const char *pEnd)
{
    qint64 length = 0;
    for (; p < pEnd; ++p) {
        const uchar c = uchar(*p);
        if ((c & 0xC0) != 0x80)
            length += c >= 0xF0 ? 2 : 1;
    }
    return length;
}

qint64 CharsIn(const QByteArray &block, qsizetype from, qsizetype to, bool bAscii)
{
    return bAscii ? to - from : Utf16Length(block.constData() + from, block.constData() + to);
}

// Past the white space and UTF-8 byte-order marks at from: where a sentence
// may begin. A sentence is read as if a mark before it were not there (the
// XML reader would drop one at its start without counting it, and the end
// of the root would be misplaced).
qsizetype SkipToSentence(const QByteArray &block, qsizetype from, qsizetype to)
{
    static constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
    while (from < to) {
        const char *p = block.constData() + from;
        if (IsBlankAscii(p, p + 1))
            ++from;
        else if (to - from >= 3 && QByteArrayView(p, 3) == BYTE_ORDER_MARK)
            from += 3;
        else
            break;
    }
    return from;
}

bool IsUtf8(QByteArrayView line)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(line);
    return !decoder.hasError();
}

} // namespace

OxXmlProcessor::OxXmlProcessor(QObject *pParent)
    : QObject(pParent)
    , tagScanner(MAX_ATTRIBUTES)
{
}

OxXmlProcessor::~OxXmlProcessor()
{
    Cleanup();
}

OxObject *OxXmlProcessor::GetRootObject() const
{
    return pRoot;
}

qint64 OxXmlProcessor::GetUnfinishedMemory() const
{
    if (!pReader)
        return 0;
    // Whatever the attributes kept (texts, image data) came out of the text,
    // and is no larger than it.
    return READER_COST + READER_BYTES_PER_PIECE_BYTE * iPieceBytes + iTextSize + iObjectBytes;
}

void OxXmlProcessor::Reset(bool bDeleteRoot)
{
    // Unattached objects still open belong to nobody else.
    while (!ObjStack.empty()) {
        const OpenObject entry = ObjStack.back();
        ObjStack.pop_back();
        if (!entry.bOwnedElsewhere)
            delete entry.pObject;
    }
    if (bDeleteRoot)
        delete pRoot;
    pRoot = nullptr;
    iDepth = 0;
    iObjectCount = 0;
    iObjectBytes = 0;
}

void OxXmlProcessor::Cleanup()
{
    Reset(true);
    EndReader();
    tagScanner.Reset();
    apCompleted.clear();
}

// ---- reading ------------------------------------------------------------

bool OxXmlProcessor::ReadFromSocket(QIODevice *pSocket)
{
    if (!pSocket) {
        QueueDelivery({ nullptr, XML_ERROR_NO_SOCKET });
        return false;
    }
    // Every complete line into one block, one piece for the reader. A
    // partial line stays where it is until its end arrives.
    QByteArray block;
    qsizetype used = 0;
    while (pSocket->canReadLine()) {
        const qsizetype room = qMax<qint64>(pSocket->bytesAvailable(), 1) + 1;
        block.resize(used + room);
        const qint64 length = pSocket->readLine(block.data() + used, room);
        if (length <= 0)
            break;
        used += length;
    }
    block.truncate(used);
    block.truncate(block.lastIndexOf('\n') + 1);
    const bool bParsed = block.isEmpty() || ParseLines(block);
    for (auto &pCompleted : apCompleted)
        QueueDelivery({ std::move(pCompleted), 0 });
    apCompleted.clear();
    if (!bParsed || pSocket->bytesAvailable() > MAX_LINE_LENGTH) {
        Fail(pSocket); // refused, or a line that does not end
        return false;
    }
    return true;
}

bool OxXmlProcessor::ReadFromFile(const QString &path)
{
    // A name the user picked: a FIFO or a device must not hang the reader.
    QByteArray bytes;
    const OxRegularFile::ReadResult eRead = OxRegularFile::Read(path, 0, MAX_SENTENCE_SIZE, bytes);
    if (eRead == OxRegularFile::READ_FAILED) {
        Q_EMIT Error(XML_ERROR_FILE_OPEN);
        return false;
    }
    Cleanup();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    bool bParsed = eRead == OxRegularFile::READ_OK && !decoder.hasError() && !IsBlank(text);
    if (bParsed) {
        const QByteArray utf8 = text.toUtf8();
        NewReader();
        iTextSize = text.size();
        FeedReader(utf8, 0, utf8.size(), false);
        // One root, then nothing but white space.
        bParsed = tagScanner.Scan(utf8.constData(), utf8.size()) < 0
            && Pump() == Pumped::RootCompleted
            && IsBlank(QStringView(text).mid(pReader->characterOffset()));
        EndReader();
    }
    if (!bParsed || apCompleted.size() != 1) {
        Cleanup();
        Q_EMIT Error(XML_ERROR_PARSE);
        return false;
    }
    std::unique_ptr<OxObject> pFileRoot = std::move(apCompleted.front());
    apCompleted.clear();
    if (HasReceiver())
        Q_EMIT SentenceReady(pFileRoot.release());
    return true;
}

// Parses complete lines (the block ends with a line end). Lines before one
// that is refused are parsed first, as if it had come later.
bool OxXmlProcessor::ParseLines(const QByteArray &block)
{
    const bool bAscii = QtPrivate::isAscii(QLatin1StringView(block));
    qsizetype usable = UsableLength(block, bAscii);
    const qsizetype refused = tagScanner.Scan(block.constData(), usable);
    if (refused >= 0)
        usable = block.lastIndexOf('\n', refused) + 1;
    return ParseUsable(block, usable, bAscii) && usable == block.size();
}

// The lines before the first one that is too long or not UTF-8.
qsizetype OxXmlProcessor::UsableLength(const QByteArray &block, bool bAscii) const
{
    if (bAscii && block.size() <= MAX_LINE_LENGTH)
        return block.size();
    for (qsizetype start = 0; start < block.size();) {
        const qsizetype end = LineEnd(block, start);
        const QByteArrayView line(block.constData() + start, end - start);
        if (line.size() > MAX_LINE_LENGTH
            || (!bAscii && !QtPrivate::isAscii(QLatin1StringView(line)) && !IsUtf8(line)))
            return start;
        start = end;
    }
    return block.size();
}

// Between sentences white space and byte-order marks are skipped. Each line
// is admitted to the sentence whole, against its size bound, before any of
// it is parsed; what follows a root in its line starts the next sentence.
bool OxXmlProcessor::ParseUsable(const QByteArray &block, qsizetype usable, bool bAscii)
{
    // Positions only move forward: the end of the line last looked for
    // serves every position before it, so many sentences in one line cost no
    // search over the rest of it each.
    qsizetype knownLineEnd = 0;
    const auto lineEndOf = [&](qsizetype position) {
        if (position >= knownLineEnd)
            knownLineEnd = LineEnd(block, position);
        return knownLineEnd;
    };
    qsizetype pos = 0;
    qsizetype admitted = 0; // the lines before it are admitted to the current reader
    // A reader that began inside a line: that line's end, and its characters
    // from the reader's start on.
    qsizetype firstLineEnd = -1;
    qint64 firstLineChars = 0;
    while (pos < usable) {
        if (!pReader) {
            for (;;) {
                pos = SkipToSentence(block, pos, usable);
                if (pos == usable || !IsBlankText(block, pos, lineEndOf(pos)))
                    break;
                pos = lineEndOf(pos);
            }
            if (pos == usable)
                break;
            NewReader();
            admitted = pos;
            firstLineEnd = -1;
        }
        qsizetype want = qMin<qsizetype>(
            usable, pos + qBound<qint64>(FIRST_PIECE, iReaderBytes, LARGEST_PIECE));
        while (admitted < want) {
            const qsizetype lineEnd = lineEndOf(admitted);
            const qint64 chars = CharsIn(block, admitted, lineEnd, bAscii);
            if (iTextSize + chars > MAX_SENTENCE_SIZE) {
                if (admitted == pos)
                    return false;
                want = admitted; // a root may end before it, and the count start again
                break;
            }
            iTextSize += chars;
            admitted = lineEnd;
        }
        FeedReader(block, pos, want, bAscii);
        pos = want;
        switch (Pump()) {
        case Pumped::Failed:
            return false;
        case Pumped::WantsMore:
            break;
        case Pumped::RootCompleted: {
            // The reader takes one root; the rest of its line starts the next
            // sentence, unless it is blank.
            const qsizetype rootEnd = EndOfRoot(block, bAscii);
            const qsizetype lineEnd = lineEndOf(rootEnd);
            const qsizetype restStart = SkipToSentence(block, rootEnd, lineEnd);
            qint64 restChars = lineEnd - restStart;
            if (!bAscii) {
                restChars = (lineEnd == firstLineEnd ? firstLineChars - pReader->characterOffset()
                                                     : CharsIn(block, rootEnd, lineEnd, false))
                    - CharsIn(block, rootEnd, restStart, false);
            }
            EndReader();
            if (IsBlankText(block, restStart, lineEnd)) {
                pos = lineEnd;
            } else {
                NewReader();
                pos = restStart;
                admitted = lineEnd;
                iTextSize = restChars;
                firstLineEnd = lineEnd;
                firstLineChars = restChars;
            }
            break;
        }
        }
    }
    return true;
}

void OxXmlProcessor::NewReader()
{
    pReader = std::make_unique<QXmlStreamReader>();
    pReader->setNamespaceProcessing(false);
    // A string locks the reader to UTF-8 (whatever a declaration says), so
    // the lines' bytes can go in as they came, without a second conversion.
    pReader->addData(QString());
    iTextSize = 0;
    iReaderChars = 0;
    iReaderBytes = 0;
    iPieceStart = 0;
    iCharsBeforePiece = 0;
    iPieceBytes = 0;
}

void OxXmlProcessor::FeedReader(const QByteArray &block, qsizetype from, qsizetype to, bool bAscii)
{
    iPieceStart = from;
    iCharsBeforePiece = iReaderChars;
    iPieceBytes = to - from;
    iReaderChars += CharsIn(block, from, to, bAscii);
    iReaderBytes += to - from;
    pReader->addData(from == 0 && to == block.size() ? block : block.mid(from, to - from));
}

// Where in the block the root just completed ends: in the last piece given.
qsizetype OxXmlProcessor::EndOfRoot(const QByteArray &block, bool bAscii) const
{
    const qint64 chars = qMax<qint64>(0, pReader->characterOffset() - iCharsBeforePiece);
    if (bAscii)
        return iPieceStart + chars;
    const char *p = block.constData() + iPieceStart;
    for (qint64 counted = 0; counted < chars; ++p)
        counted += Utf16Length(p, p + 1);
    while ((uchar(*p) & 0xC0) == 0x80)
        ++p;
    return p - block.constData();
}

void OxXmlProcessor::EndReader()
{
    pReader.reset();
    iTextSize = 0;
    iReaderChars = 0;
    iReaderBytes = 0;
    iPieceBytes = 0;
}

OxXmlProcessor::Pumped OxXmlProcessor::Pump()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = pReader->readNext();
        if (pReader->hasError()) {
            // The end of the data so far: wait for more.
            return pReader->error() == QXmlStreamReader::PrematureEndOfDocumentError
                ? Pumped::WantsMore
                : Pumped::Failed;
        }
        bool bRootCompleted = false;
        switch (token) {
        case QXmlStreamReader::DTD:
            return Pumped::Failed;
        case QXmlStreamReader::StartElement:
            if (!StartElement())
                return Pumped::Failed;
            break;
        case QXmlStreamReader::EndElement:
            if (!EndElement(bRootCompleted))
                return Pumped::Failed;
            break;
        default:
            break; // character data, comments and instructions are ignored
        }
        if (bRootCompleted)
            return Pumped::RootCompleted;
    }
}

void OxXmlProcessor::Fail(QIODevice *pSocket)
{
    Cleanup();
    // The rest of what arrived belongs to the refused text.
    if (pSocket)
        pSocket->skip(pSocket->bytesAvailable());
    QueueDelivery({ nullptr, XML_ERROR_PARSE });
}

// ---- delivery -----------------------------------------------------------

void OxXmlProcessor::QueueDelivery(Delivery delivery)
{
    Deliveries.push_back(std::move(delivery));
    if (bDeliveryScheduled)
        return;
    bDeliveryScheduled = true;
    QMetaObject::invokeMethod(this, &OxXmlProcessor::DeliverNext, Qt::QueuedConnection);
}

void OxXmlProcessor::DeliverNext()
{
    bDeliveryScheduled = false;
    if (Deliveries.empty())
        return;
    Delivery delivery = std::move(Deliveries.front());
    Deliveries.pop_front();
    // One per call: a receiver that runs a nested event loop still gets the
    // next one from there.
    if (!Deliveries.empty()) {
        bDeliveryScheduled = true;
        QMetaObject::invokeMethod(this, &OxXmlProcessor::DeliverNext, Qt::QueuedConnection);
    }
    if (!delivery.pRoot) {
        Q_EMIT Error(delivery.iError);
        return;
    }
    if (HasReceiver())
        Q_EMIT SentenceReady(delivery.pRoot.release());
}

bool OxXmlProcessor::HasReceiver() const
{
    // Without one the tree would have no owner.
    static const QMetaMethod sentenceReady
        = QMetaMethod::fromSignal(&OxXmlProcessor::SentenceReady);
    return isSignalConnected(sentenceReady);
}
