#ifndef USERCONFIGHANDLER_H
#define USERCONFIGHANDLER_H

#include <QString>

class QIODevice;

// Reads the small user-settings file both programs look at during start-up:
// a replacement product name and the manager's two permission flags.
class UserConfigHandler
{
public:
    // Status bits of ParseFile.
    enum Status { FILE_MISSING = 0x1, PARSE_FAILED = 0x2 };

    // A settings file is a few hundred bytes; anything larger is no such file.
    static constexpr qint64 MAX_FILE_SIZE = 1024 * 1024;

    static QString DefaultPath(); // "Drell 8810 Config/UserConfig.xml"

    // Parses the file at path and returns the status bits; a missing file
    // sets both. Only a regular file of at most MAX_FILE_SIZE bytes is read,
    // opened without blocking: anything else (a FIFO, a device, a folder)
    // fails to parse at once. Results read before a failure stay.
    int ParseFile(const QString &path);
    bool Parse(QIODevice *pDevice);

    QString GetTitleBarText() const { return m_titleBarText; }
    int GetAllowPolicyChanges() const { return m_allowPolicyChanges; }
    int GetAllowAdvancedConfig() const { return m_allowAdvancedConfig; }
    QString GetErrorElement() const { return m_errorElement; }

    // Content-handler callbacks; false stops the parse.
    bool startElement(const QString &name);
    bool endElement();
    bool characters(const QString &text);

private:
    bool ApplyElementText();

    QString m_currentElement;
    QString m_titleBarText;
    int m_allowPolicyChanges = -1;
    int m_allowAdvancedConfig = -1;
    QString m_errorElement;
    // Text of the current setting element; pieces (around an entity) are joined.
    QString m_elementText;
    bool m_bHasText = false;
};

#endif // USERCONFIGHANDLER_H
