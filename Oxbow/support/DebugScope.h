#ifndef DEBUGSCOPE_H
#define DEBUGSCOPE_H

#include <QString>

class DebugLog;

// Writes "<name> called" and indents the trace log for the scope's lifetime.
class DebugScope
{
public:
    explicit DebugScope(const QString &name, DebugLog *pLog = nullptr,
                        const char *fileName = nullptr, int line = 0);
    ~DebugScope();

private:
    DebugLog *m_pLog;
    QString m_name;
};

#endif // DEBUGSCOPE_H
