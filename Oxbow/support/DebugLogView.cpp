/*
 * Keeps one process-wide maker in a function-local static; Make calls it, or returns null while no
 * maker is installed.
 */
#include "DebugLogView.h"

namespace {
DebugLogView::Maker &ViewMaker()
{
    static DebugLogView::Maker maker;
    return maker;
}
} // namespace

DebugLogRow::~DebugLogRow() = default;

DebugLogView::~DebugLogView() = default;

void DebugLogView::SetMaker(Maker maker)
{
    ViewMaker() = std::move(maker);
}

DebugLogView *DebugLogView::Make()
{
    return ViewMaker() ? ViewMaker()() : nullptr;
}
