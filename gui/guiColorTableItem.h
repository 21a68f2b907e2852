#pragma once

#include <QColor>
#include <QTableWidgetItem>

#include <optional>

// A table cell, not editable, with an optional background colour of its own.
class guiColorTableItem : public QTableWidgetItem
{
public:
    explicit guiColorTableItem(const QString &text = QString());

    // Invalid when none is set.
    QColor GetBackgroundColor() const;
    void SetBackgroundColor(const QColor &color);
    void ClearBackgroundColor();

private:
    std::optional<QColor> backgroundColor;
};
