/*
 * Each piece of output goes to the error stream when echo is on, and into a tree window when
 * window output is on. Nothing is written unless IsActive holds. The window is made on the first
 * row, and rows are placed by two flags. Indent makes the next row a child of the current one, a
 * newline or a finished value makes it a sibling, and otherwise further text joins the current
 * row. Unindent climbs back to the parent row. LogValue fills the variable, value, hex, file and
 * line columns of one row.
 */
#include "DebugLog.h"

#include "DebugLogView.h"

#include <QStringList>

#include <type_traits>

DebugLog gDebugLog;

// With echo and window output cleared, a later write through the global produces nothing, even
// though m_bMuted is left false.
DebugLog::~DebugLog()
{
    m_bMuted = m_bEcho = m_bWindowOutput = false;
    m_pWindow = nullptr; // the window outlives the log on purpose
    m_pCurrentRow = nullptr;
}

// The indent string gains one space per level, and the next row opened becomes a child of the
// current row.
void DebugLog::Indent()
{
    ++m_level;
    m_indent += QLatin1Char(' ');
    m_bNextRowIsChild = true;
}

// The level never drops below 1. The current row climbs to its parent only if it was opened deeper
// than the new level: for a row opened at level 3, Unindent to 2 makes its parent current, so the
// next row is its sibling at level 2.
void DebugLog::Unindent()
{
    if (m_level > 1) {
        --m_level;
        m_indent.chop(1);
        if (m_pCurrentRow && m_pWindow && m_rowLevel > m_level) {
            if (DebugLogRow *pParent = m_pWindow->ParentOf(m_pCurrentRow))
                m_pCurrentRow = pParent;
        }
    }
    m_bNextRowIsChild = false;
    m_bNextRowIsSibling = true;
}

void DebugLog::ProcessEvents(int maxTimeMs)
{
    if (m_pWindow)
        m_pWindow->ProcessEvents(maxTimeMs);
}

// The window is made lazily. If Make fails, no row exists and callers check m_pCurrentRow. With
// neither flag set the current row is reused, so successive appends extend one message.
void DebugLog::OpenRow()
{
    if (!m_pWindow) {
        m_pWindow = DebugLogView::Make();
        if (!m_pWindow)
            return;
        for (const char *title :
             { "Message...", "Variable", "Hex Value", "Value", "FileName", "Line no." })
            m_pWindow->AddColumn(QString::fromLatin1(title));
        m_pWindow->Show();
        m_rowLevel = 0;
    }
    if (!m_pCurrentRow) {
        m_pCurrentRow = m_pWindow->CreateRow(nullptr, nullptr);
    } else if (m_bNextRowIsChild) {
        DebugLogRow *pRow = m_pWindow->CreateRow(m_pCurrentRow, nullptr);
        m_pWindow->ExpandRow(m_pCurrentRow);
        m_pCurrentRow = pRow;
    } else if (m_bNextRowIsSibling) {
        m_pCurrentRow = m_pWindow->CreateRow(m_pWindow->ParentOf(m_pCurrentRow), m_pCurrentRow);
    }
    // The colour is reapplied each time the row is opened, until EndWindowLine clears it.
    if (m_rowColour)
        m_pWindow->SetRowColour(m_pCurrentRow, *m_rowColour);
    m_rowLevel = m_level;
    m_bNextRowIsChild = m_bNextRowIsSibling = false;
}

void DebugLog::Echo(const QString &text)
{
    // Written in the local 8-bit encoding. Only the newline paths flush.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void DebugLog::AppendToMessage(const QString &text)
{
    OpenRow();
    if (!m_pCurrentRow)
        return;
    const QString current = m_pWindow->RowText(m_pCurrentRow, DebugLogView::COL_MESSAGE);
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_MESSAGE, current + text);
}

void DebugLog::EndWindowLine()
{
    m_bNextRowIsSibling = true;
    m_rowColour.reset();
}

DebugLog &DebugLog::operator<<(const QString &text)
{
    if (!IsActive())
        return *this;
    // Text without a newline goes into the current row's message, and the row stays open.
    if (!text.contains(QLatin1Char('\n'))) {
        if (m_bEcho)
            Echo(text);
        if (m_bWindowOutput)
            AppendToMessage(text);
        return *this;
    }
    // Each piece ends a line: "a\nb" ends two rows. "a\n" splits into "a" and "", so stderr
    // receives "a\n" plus indent twice, and the window ends a second, empty line.
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        if (m_bEcho) {
            Echo(piece + QLatin1Char('\n') + m_indent);
            std::fflush(stderr);
        }
        if (m_bWindowOutput) {
            if (!piece.isEmpty())
                AppendToMessage(piece);
            EndWindowLine();
        }
    }
    // Lets the window repaint once per multi-line text rather than once per piece.
    if (m_bWindowOutput)
        ProcessEvents(0);
    return *this;
}

DebugLog &DebugLog::operator<<(const char *text)
{
    return *this << QString::fromUtf8(text);
}

// The indent is prepended only to the echoed text, and only when bIndentFirst is set. The window
// shows nesting by tree depth instead.
void DebugLog::WriteNumber(const QString &text, bool bIndentFirst)
{
    if (!IsActive())
        return;
    if (m_bEcho)
        Echo(bIndentFirst ? m_indent + text : text);
    if (m_bWindowOutput)
        AppendToMessage(text);
}

DebugLog &DebugLog::operator<<(double value)
{
    WriteNumber(QString::number(value, 'g', 6));
    return *this;
}

DebugLog &DebugLog::operator<<(qint64 value)
{
    WriteNumber(QString::number(value));
    return *this;
}

DebugLog &DebugLog::operator<<(quint64 value)
{
    WriteNumber(QString::number(value), true);
    return *this;
}

DebugLog &DebugLog::operator<<(int value)
{
    WriteNumber(QString::number(value));
    return *this;
}

DebugLog &DebugLog::operator<<(unsigned int value)
{
    WriteNumber(QString::number(value));
    return *this;
}

DebugLog &DebugLog::operator<<(short value)
{
    WriteNumber(QString::number(value));
    return *this;
}

DebugLog &DebugLog::operator<<(unsigned short value)
{
    WriteNumber(QString::number(value));
    return *this;
}

// A '\n' ends the line just as a newline inside text does. Any other character is appended as
// one-character text.
DebugLog &DebugLog::operator<<(char c)
{
    if (!IsActive())
        return *this;
    if (c != '\n') {
        WriteNumber(QString(QLatin1Char(c)));
        return *this;
    }
    if (m_bEcho) {
        Echo(QLatin1Char('\n') + m_indent);
        std::fflush(stderr);
    }
    if (m_bWindowOutput) {
        EndWindowLine();
        ProcessEvents(0);
    }
    return *this;
}

// Only affects the window. It fills the file and line columns of the current row, and the next
// write opens a sibling row.
void DebugLog::LogLocation(const char *fileName, int line)
{
    if (!IsActive() || !m_bWindowOutput)
        return;
    OpenRow();
    if (!m_pCurrentRow)
        return;
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_FILE_NAME, QString::fromUtf8(fileName));
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_LINE, QString::number(line));
    m_bNextRowIsSibling = true;
}

// Echo puts the value on its own line. For name "n", value "10" and hex "0xa" it writes "\n", the
// indent, "n: 10 (0xa)" and "\n".
void DebugLog::WriteValue(const char *name, const QString &value, const QString &hex,
                          const char *fileName, int line)
{
    if (!IsActive())
        return;
    const QString variable = QString::fromUtf8(name);
    if (m_bEcho) {
        QString text = QLatin1Char('\n') + m_indent + variable + QLatin1String(": ") + value;
        if (!hex.isEmpty())
            text += QLatin1String(" (") + hex + QLatin1Char(')');
        Echo(text + QLatin1Char('\n'));
        std::fflush(stderr);
    }
    if (!m_bWindowOutput)
        return;
    OpenRow();
    if (!m_pCurrentRow)
        return;
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_VARIABLE, variable);
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_VALUE, value);
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_HEX_VALUE, hex);
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_FILE_NAME,
                          QString::fromUtf8(fileName ? fileName : ""));
    m_pWindow->SetRowText(m_pCurrentRow, DebugLogView::COL_LINE, QString::number(line));
    // The row is complete, so the next output opens a sibling row.
    m_bNextRowIsSibling = true;
}

// The hex column comes from the same-width unsigned value widened to 64 bits. So int -1 gives
// "0xffffffff", signed char -1 gives "0xff", and digits are lowercase.
template<typename T>
void DebugLog::WriteInteger(const char *name, T value, const char *fileName, int line)
{
    using Unsigned = std::make_unsigned_t<T>;
    WriteValue(name, QString::number(value),
               QLatin1String("0x") + QString::number(quint64(Unsigned(value)), 16), fileName,
               line);
}

void DebugLog::LogValue(const char *name, double value, const char *fileName, int line)
{
    WriteValue(name, QString::number(value, 'g', 6), QString(), fileName, line);
}

void DebugLog::LogValue(const char *name, quint64 value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, qint64 value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, unsigned int value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, int value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, unsigned short value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, short value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

// A bool is shown as true or false with an empty hex column.
void DebugLog::LogValue(const char *name, bool value, const char *fileName, int line)
{
    WriteValue(name, value ? QStringLiteral("true") : QStringLiteral("false"), QString(),
               fileName, line);
}

void DebugLog::LogValue(const char *name, unsigned char value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, signed char value, const char *fileName, int line)
{
    WriteInteger(name, value, fileName, line);
}

void DebugLog::LogValue(const char *name, const QString &value, const char *fileName, int line)
{
    WriteValue(name, value, QString(), fileName, line);
}

// A null value is logged as an empty string.
void DebugLog::LogValue(const char *name, const char *value, const char *fileName, int line)
{
    LogValue(name, QString::fromUtf8(value ? value : ""), fileName, line);
}
