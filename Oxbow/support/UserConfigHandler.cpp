/*
 * Reads the settings file into memory through OxRegularFile and feeds it to a QXmlStreamReader,
 * whose start, end and character events go to the three callbacks. Only the root element and the
 * three setting names are accepted, in any letter case; any other element stops the parse and is
 * kept as the error element. A setting's text is gathered across character events; the title text
 * is stored as it grows, and at the end tag the two flags are set from true or false.
 */
#include "UserConfigHandler.h"

#include "OxRegularFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

const QLatin1String TITLE_BAR("statusscreentitlebar");
const QLatin1String ALLOW_POLICY("allowpolicychanges");
const QLatin1String ALLOW_ADVANCED("allowadvancedconfig");

bool IsSettingName(const QString &lowerName)
{
    return lowerName == TITLE_BAR || lowerName == ALLOW_POLICY || lowerName == ALLOW_ADVANCED;
}

} // namespace

QString UserConfigHandler::DefaultPath()
{
    return QStringLiteral("Drell 8810 Config/UserConfig.xml");
}

int UserConfigHandler::ParseFile(const QString &path)
{
    int status = 0;
    // Noted on its own; the read below then fails too, which is why a missing file sets both bits.
    if (!QFileInfo::exists(path))
        status |= FILE_MISSING;
    QByteArray contents;
    // The buffer wraps contents; the || order makes Read fill contents before buffer.open and
    // Parse run.
    QBuffer buffer(&contents);
    if (OxRegularFile::Read(path, 0, MAX_FILE_SIZE, contents) != OxRegularFile::READ_OK
        || !buffer.open(QIODevice::ReadOnly) || !Parse(&buffer))
        status |= PARSE_FAILED;
    return status;
}

bool UserConfigHandler::Parse(QIODevice *pDevice)
{
    QXmlStreamReader reader(pDevice);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (!startElement(reader.name().toString()))
                return false;
            break;
        case QXmlStreamReader::EndElement:
            if (!endElement())
                return false;
            break;
        case QXmlStreamReader::Characters:
            if (!characters(reader.text().toString()))
                return false;
            break;
        default:
            break;
        }
    }
    // Malformed XML ends the loop through atEnd without any callback returning false, so hasError
    // is what reports it.
    return !reader.hasError();
}

bool UserConfigHandler::startElement(const QString &name)
{
    const QString lowerName = name.toLower();
    if (IsSettingName(lowerName)) {
        // The name is kept as written so that GetErrorElement can show it; every comparison lowers
        // it again.
        m_currentElement = name;
        m_elementText.clear();
        m_bHasText = false;
        return true;
    }
    // The root is accepted but not tracked, so text outside a setting is ignored.
    if (lowerName == QLatin1String("drell8810"))
        return true;
    m_errorElement = name;
    return false;
}

bool UserConfigHandler::endElement()
{
    // Goes by the open setting, not the end tag's name; end tags of the root or with no setting
    // open do nothing.
    if (!IsSettingName(m_currentElement.toLower()))
        return true;
    const bool bOk = ApplyElementText();
    m_currentElement.clear();
    return bOk;
}

bool UserConfigHandler::characters(const QString &text)
{
    if (m_currentElement.isEmpty())
        return true;
    m_elementText += text;
    m_bHasText = true;
    // The title is refreshed with every piece, so a later failure still leaves the text read so
    // far.
    if (m_currentElement.toLower() == TITLE_BAR)
        m_titleBarText = m_elementText;
    return true;
}

// The true/false settings are judged on the element's whole text.
bool UserConfigHandler::ApplyElementText()
{
    const QString lowerName = m_currentElement.toLower();
    // The title needs no check; a flag element with no text leaves its flag at -1.
    if (lowerName == TITLE_BAR || !m_bHasText)
        return true;
    // Exact match after lowering: "TRUE" gives 1, while " true " with blanks fails the parse.
    const QString word = m_elementText.toLower();
    int value = -1;
    if (word == QLatin1String("false"))
        value = 0;
    else if (word == QLatin1String("true"))
        value = 1;
    if (value < 0) {
        m_errorElement = m_currentElement;
        return false;
    }
    (lowerName == ALLOW_POLICY ? m_allowPolicyChanges : m_allowAdvancedConfig) = value;
    return true;
}
