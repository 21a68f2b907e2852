#pragma once

#include <QColor>
#include <QTableWidgetItem>

#include <optional>

// A table cell with an optional background colour of its own; read-only
// unless it is made to be edited by typing.
class guiColorTableItem : public QTableWidgetItem
{
public:
    enum EditType { Never, OnTyping };

    explicit guiColorTableItem(const QString &text = QString(), EditType eEditType = Never);

    // Invalid when none is set.
    QColor GetBackgroundColor() const;
    void SetBackgroundColor(const QColor &color);
    void ClearBackgroundColor();

private:
    std::optional<QColor> backgroundColor;
};
