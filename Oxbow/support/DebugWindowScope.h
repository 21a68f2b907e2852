#ifndef DEBUGWINDOWSCOPE_H
#define DEBUGWINDOWSCOPE_H

class DebugLog;

// Switches the trace log's window output for the scope's lifetime, indented.
class DebugWindowScope
{
public:
    explicit DebugWindowScope(bool bWindowOutput, DebugLog *pLog = nullptr);
    ~DebugWindowScope();

private:
    DebugLog *m_pLog;
    bool m_bSavedWindowOutput;
    bool m_bWindowOutput;
};

#endif // DEBUGWINDOWSCOPE_H
