#ifndef OXEMAILSETTINGS_H
#define OXEMAILSETTINGS_H

#include <QString>

class QTextStream;
class QXmlStreamAttribute;

// The SMTP settings that the e-mail settings command and the test e-mail
// command both carry, with their attribute form.
class OxEmailSettings
{
public:
    static constexpr unsigned int DEFAULT_SMTP_PORT = 25;

    // Empty: the server is found by a mail-exchanger lookup of the To domain.
    QString GetSMTPServer() const { return SMTPServer; }
    void SetSMTPServer(const QString &server) { SMTPServer = server; }
    unsigned int GetSMTPPort() const { return SMTPPort; }
    void SetSMTPPort(unsigned int port) { SMTPPort = port; }
    QString GetFromAddress() const { return FromAddress; }
    void SetFromAddress(const QString &address) { FromAddress = address; }
    // Comma-separated.
    QString GetToAddress() const { return ToAddress; }
    void SetToAddress(const QString &addresses) { ToAddress = addresses; }
    // Comma-separated; may be empty.
    QString GetCCAddress() const { return CCAddress; }
    void SetCCAddress(const QString &addresses) { CCAddress = addresses; }

protected:
    // SMTP_Server, SMTP_Port, FromAddress, ToAddress, CCAddress, in this order.
    void WriteSettingsAttributes(QTextStream &stream) const;
    // True when the attribute is one of the five.
    bool ReadSettingsAttribute(const QXmlStreamAttribute &attribute);
    // The settings as "Server = '...'" lines (empty values left out, the port
    // always).
    void PrintSettings(QTextStream &stream) const;

private:
    QString SMTPServer;
    unsigned int SMTPPort = DEFAULT_SMTP_PORT;
    QString FromAddress;
    QString ToAddress;
    QString CCAddress;
};

#endif // OXEMAILSETTINGS_H
