#ifndef DEBUGLOGVIEW_H
#define DEBUGLOGVIEW_H

#include <QString>

#include <functional>

// A row of the trace window; the window owns it.
class DebugLogRow
{
public:
    virtual ~DebugLogRow();
};

// The trace window as the headless trace log sees it. OxManager's widget
// library provides the implementation; nothing in the daemon does.
class DebugLogView
{
public:
    enum Column { COL_MESSAGE, COL_VARIABLE, COL_HEX_VALUE, COL_VALUE, COL_FILE_NAME, COL_LINE };

    virtual ~DebugLogView();

    virtual void AddColumn(const QString &title) = 0;
    virtual void Show() = 0;
    // A new row under parent (top level when null), directly after `after`
    // (as the last one when null).
    virtual DebugLogRow *CreateRow(DebugLogRow *pParent, DebugLogRow *pAfter) = 0;
    virtual DebugLogRow *ParentOf(DebugLogRow *pRow) const = 0;
    virtual void ExpandRow(DebugLogRow *pRow) = 0;
    virtual QString RowText(DebugLogRow *pRow, Column column) const = 0;
    virtual void SetRowText(DebugLogRow *pRow, Column column, const QString &text) = 0;
    virtual void SetRowColour(DebugLogRow *pRow, quint32 rgb) = 0;
    virtual void ProcessEvents(int maxTimeMs) = 0;

    // The widget library installs a maker; without one the trace log has no window.
    using Maker = std::function<DebugLogView *()>;
    static void SetMaker(Maker maker);
    static DebugLogView *Make();
};

#endif // DEBUGLOGVIEW_H
