#ifndef OXREQUESTSENDER_H
#define OXREQUESTSENDER_H

class OxObject;

// The client connection as a command being sent sees it. OxClientConnex
// implements it; tests use a fake.
class OxRequestSender
{
public:
    virtual ~OxRequestSender();

    // Writes the object's XML and a newline; false when not connected.
    virtual bool Send(OxObject *pObject) = 0;
};

#endif // OXREQUESTSENDER_H
