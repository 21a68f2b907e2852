#pragma once

#include <QIntValidator>

// A whole-number validator that refuses, as it is typed, a number above its
// top. QIntValidator lets one with no more digits than the top stand as
// intermediate text, so "70000" stays in a field meant for 0 to 65535.
class guiBoundedIntValidator : public QIntValidator
{
    Q_OBJECT
public:
    guiBoundedIntValidator(int iBottom, int iTop, QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
};
