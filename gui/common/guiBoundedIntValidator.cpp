/*
 * Turns QIntValidator's intermediate verdict into Invalid when the typed number is above the top.
 */
#include "guiBoundedIntValidator.h"

guiBoundedIntValidator::guiBoundedIntValidator(int iBottom, int iTop, QObject *parent)
    : QIntValidator(iBottom, iTop, parent)
{
}

QValidator::State guiBoundedIntValidator::validate(QString &input, int &pos) const
{
    const State state = QIntValidator::validate(input, pos);
    if (state != Intermediate)
        return state;
    bool bOk = false;
    const qlonglong value = locale().toLongLong(input, &bOk);
    // Text that does not parse, such as a lone sign, stays intermediate.
    return bOk && value > top() ? Invalid : Intermediate;
}
