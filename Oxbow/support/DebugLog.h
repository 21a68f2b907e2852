/*
 * Declares the trace logger and the global gDebugLog that both parts of the program write through.
 * The settings are plain virtual accessors. Output goes through the stream operators or through
 * LogValue and LogLocation, which carry the caller's file and line.
 */
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <QString>

#include <cstdio>
#include <optional>

class DebugLogRow;
class DebugLogView;

// A developer's trace facility: texts and named values echoed to the error
// stream and/or shown as rows of a tree window, indented by nesting level.
// Both programs mute it at start-up.
class DebugLog
{
public:
    DebugLog() = default;
    virtual ~DebugLog();

    virtual bool IsMuted() const { return m_bMuted; }
    virtual void SetMuted(bool bMuted) { m_bMuted = bMuted; }
    virtual void Mute() { m_bMuted = true; }
    virtual bool GetEcho() const { return m_bEcho; }
    virtual void SetEcho(bool bEcho) { m_bEcho = bEcho; }
    virtual bool GetWindowOutput() const { return m_bWindowOutput; }
    virtual void SetWindowOutput(bool bWindowOutput) { m_bWindowOutput = bWindowOutput; }
    virtual int GetMaxDepth() const { return m_maxDepth; }
    virtual void SetMaxDepth(int maxDepth) { m_maxDepth = maxDepth; }
    virtual int GetLevel() const { return m_level; }
    virtual void SetLevel(int level) { m_level = level; }
    virtual void Indent();
    virtual void Unindent();
    virtual int GetSpareValue() const { return m_spareValue; }
    virtual void SetSpareValue(int value) { m_spareValue = value; }
    virtual void ProcessEvents(int maxTimeMs);
    virtual void SetRowColour(quint32 rgb) { m_rowColour = rgb; }
    virtual void ClearRowColour() { m_rowColour.reset(); }
    virtual void LogLocation(const char *fileName, int line);
    virtual void LogValue(const char *name, double value, const char *fileName, int line);
    virtual void LogValue(const char *name, quint64 value, const char *fileName, int line);
    virtual void LogValue(const char *name, qint64 value, const char *fileName, int line);
    virtual void LogValue(const char *name, unsigned int value, const char *fileName, int line);
    virtual void LogValue(const char *name, int value, const char *fileName, int line);
    virtual void LogValue(const char *name, unsigned short value, const char *fileName, int line);
    virtual void LogValue(const char *name, short value, const char *fileName, int line);
    virtual void LogValue(const char *name, bool value, const char *fileName, int line);
    virtual void LogValue(const char *name, unsigned char value, const char *fileName, int line);
    virtual void LogValue(const char *name, signed char value, const char *fileName, int line);
    virtual void LogValue(const char *name, const QString &value, const char *fileName, int line);
    virtual void LogValue(const char *name, const char *value, const char *fileName, int line);

    DebugLog &operator<<(const QString &text);
    DebugLog &operator<<(const char *text);
    DebugLog &operator<<(double value);
    DebugLog &operator<<(qint64 value);
    DebugLog &operator<<(quint64 value);
    DebugLog &operator<<(int value);
    DebugLog &operator<<(unsigned int value);
    DebugLog &operator<<(short value);
    DebugLog &operator<<(unsigned short value);
    DebugLog &operator<<(char c);

    // Returns a copy of the current indent, one space per Indent call not yet undone.
    QString GetIndent() const { return m_indent; }

private:
    // With the defaults (level 1, max depth 0) this is false, so nothing is written until
    // SetMaxDepth raises the limit to at least the current level.
    bool IsActive() const { return !m_bMuted && m_level <= m_maxDepth; }
    void OpenRow();
    void Echo(const QString &text);
    void AppendToMessage(const QString &text);
    void EndWindowLine();
    void WriteNumber(const QString &text, bool bIndentFirst = false);
    void WriteValue(const char *name, const QString &value, const QString &hex,
                    const char *fileName, int line);
    template<typename T>
    void WriteInteger(const char *name, T value, const char *fileName, int line);

    bool m_bMuted = false;
    bool m_bEcho = false;
    bool m_bWindowOutput = false;
    DebugLogView *m_pWindow = nullptr; // created on the first row, never deleted
    DebugLogRow *m_pCurrentRow = nullptr;
    // Set when a line or value ends. It makes OpenRow create a new row beside the current one
    // instead of appending to it.
    bool m_bNextRowIsSibling = false;
    // Set by Indent. It makes OpenRow create a child of the current row and expand it, and takes
    // precedence over the sibling flag.
    bool m_bNextRowIsChild = false;
    // The level at which the current row was opened, compared by Unindent to decide whether to
    // climb to the parent row.
    int m_rowLevel = 0;
    // Empty means rows keep the window's default colour. Cleared at each line end.
    std::optional<quint32> m_rowColour;
    int m_maxDepth = 0;
    // Starts at 1. Unindent never goes below it.
    int m_level = 1;
    int m_spareValue = -1;
    QString m_indent;
};

extern DebugLog gDebugLog;

#endif // DEBUGLOG_H
