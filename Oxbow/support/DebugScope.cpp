/*
 * Writes the scope's entry line to the given log, or to gDebugLog when none is given, after its
 * location if a file name is given, and indents until the destructor unindents.
 */
#include "DebugScope.h"

#include "DebugLog.h"

DebugScope::DebugScope(const QString &name, DebugLog *pLog, const char *fileName, int line)
    : m_pLog(pLog ? pLog : &gDebugLog), m_name(name)
{
    if (fileName)
        m_pLog->LogLocation(fileName, line);
    *m_pLog << m_name + QLatin1String(" called\n");
    m_pLog->Indent();
}

DebugScope::~DebugScope()
{
    m_pLog->Unindent();
}
