#ifndef SENTENCEPARSER_H
#define SENTENCEPARSER_H

#include "OxXmlProcessor.h"

#include <QByteArray>

#include <memory>
#include <vector>

class OxObject;
class QIODevice;

// Parses whole sentences the way a connection does: the bytes read line by
// line from a read buffer as a socket's, through OxXmlProcessor, the objects
// made by the installed factory, the completed root delivered through the
// queued signal.
class SentenceParser
{
public:
    SentenceParser();
    ~SentenceParser();
    SentenceParser(const SentenceParser &) = delete;
    SentenceParser &operator=(const SentenceParser &) = delete;

    // The root of the one sentence the bytes hold; null when they were
    // refused or held no complete sentence.
    std::unique_ptr<OxObject> Parse(const QByteArray &bytes);

    // What a connection does when data has arrived: the processor reads what
    // the device holds and its deliveries run. True once a sentence or an
    // error has come; TakeRoot then gives the sentence.
    bool ReadAvailable(QIODevice *pDevice);
    // The one root delivered since the last call; null after an error.
    std::unique_ptr<OxObject> TakeRoot();

private:
    OxXmlProcessor processor;
    std::vector<std::unique_ptr<OxObject>> apRoots;
    int iErrors = 0;
};

#endif // SENTENCEPARSER_H
