#ifndef EMAILFIELDCHECK_H
#define EMAILFIELDCHECK_H

#include <QString>

class OxEmailSettings;

// Whether the SMTP server and the addresses can go into an SMTP dialogue as
// they are: no line break, control character or angle bracket, which would
// let a client add commands or headers; and whether the port is one a mail
// can go to. False with a message for the user.
bool CheckEmailFields(const OxEmailSettings &settings, QString &message);

#endif // EMAILFIELDCHECK_H
