/*
 * Remembers the log's window-output flag, sets the requested one and indents; the destructor
 * undoes both in reverse order, so nested scopes restore each other's settings.
 */
#include "DebugWindowScope.h"

#include "DebugLog.h"

DebugWindowScope::DebugWindowScope(bool bWindowOutput, DebugLog *pLog)
    : m_pLog(pLog ? pLog : &gDebugLog),
      m_bSavedWindowOutput(m_pLog->GetWindowOutput()),
      m_bWindowOutput(bWindowOutput)
{
    m_pLog->SetWindowOutput(m_bWindowOutput);
    m_pLog->Indent();
}

DebugWindowScope::~DebugWindowScope()
{
    m_pLog->Unindent();
    m_pLog->SetWindowOutput(m_bSavedWindowOutput);
}
