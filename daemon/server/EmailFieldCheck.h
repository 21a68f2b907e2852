#ifndef EMAILFIELDCHECK_H
#define EMAILFIELDCHECK_H

#include <QString>

class OxEmailNotifyCmd;
class OxEmailSettings;

// Whether the SMTP server and the addresses can go into an SMTP dialogue as
// they are: no line break, control character or angle bracket, which would
// let a client add commands or headers; and whether the port is one a mail
// can go to. False with a message for the user.
bool CheckEmailFields(const OxEmailSettings &settings, QString &message);

// Whether every text of the settings to store would read back exactly as
// it is, and every message template is within OxNotifyEvent::MAX_MESSAGE_LENGTH.
// False with a message for the user.
bool CheckEmailTexts(const OxEmailNotifyCmd &settings, QString &message);

#endif // EMAILFIELDCHECK_H
