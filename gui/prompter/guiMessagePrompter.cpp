#include "guiMessagePrompter.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// Each new notice or question sits this far from the last one still open.
constexpr int STEP_X = 32;
constexpr int STEP_Y = 16;
constexpr int MARGIN = 8;

QList<QPointer<QWidget>> &PlacedBoxes()
{
    static QList<QPointer<QWidget>> boxes;
    return boxes;
}

QWidget *LastPlacedBox()
{
    QList<QPointer<QWidget>> &boxes = PlacedBoxes();
    boxes.removeIf([](const QPointer<QWidget> &p) { return !p || !p->isVisible(); });
    return boxes.isEmpty() ? nullptr : boxes.last().data();
}

// The main window's notices and questions go over its lower part, leaving
// the status cells at the top in sight, each offset from the last one still
// open; an open question stays whole in sight, since it blocks the others.
// Boxes of other windows stay centred over them.
void Place(QWidget *pBox)
{
    QWidget *pMain = guiPrompter::MainWindow();
    const QWidget *pParent = pBox->parentWidget();
    const QWidget *pLast = LastPlacedBox();
    PlacedBoxes().append(pBox);
    if (!pMain || (pParent && pParent->window() != pMain))
        return;
    const QSize size = pBox->frameGeometry().size();
    const QScreen *pScreen = pMain->screen();
    // Before the main window shows (the settings message), the screen frames them.
    const QRect frame
        = pMain->isVisible() || !pScreen ? pMain->frameGeometry() : pScreen->availableGeometry();
    const QPoint base(frame.center().x() - size.width() / 2 - 2 * STEP_X,
        pMain->isVisible() ? frame.bottom() - size.height() - MARGIN - 2 * STEP_Y
                           : frame.center().y() - size.height() / 2);
    QPoint pos = base;
    if (pLast) {
        pos = pLast->frameGeometry().topLeft() + QPoint(STEP_X, STEP_Y);
        if (pos.y() + size.height() > frame.bottom())
            pos.setY(base.y());
        if (pos.x() + size.width() > frame.right())
            pos = base + QPoint(STEP_X / 2, 0);
    }
    const QWidget *pModal = QApplication::activeModalWidget();
    if (pModal && pModal != pBox && QRect(pos, size).intersects(pModal->frameGeometry())) {
        const QRect modal = pModal->frameGeometry();
        pos.setY(modal.bottom() + MARGIN);
        if (pScreen && pos.y() + size.height() > pScreen->availableGeometry().bottom())
            pos.setY(modal.top() - size.height() - MARGIN);
    }
    if (pScreen) {
        const QRect screen = pScreen->availableGeometry();
        pos.setX(
            qBound(screen.left(), pos.x(), qMax(screen.left(), screen.right() - size.width())));
        pos.setY(
            qBound(screen.top(), pos.y(), qMax(screen.top(), screen.bottom() - size.height())));
    }
    pBox->move(pos);
}

// A message box placed as above when it is first shown, after it has sized
// itself and before it reaches the screen.
class guiPlacedMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *pEvent) override
    {
        QMessageBox::showEvent(pEvent);
        if (!bPlaced && !pEvent->spontaneous()) {
            bPlaced = true;
            Place(this);
        }
    }

private:
    bool bPlaced = false;
};

// Every modal dialog lives on the heap and is watched: a broadcast that
// deletes its parent takes the dialog along and the prompt counts as
// cancelled, instead of freeing an object twice.
QString RunFileDialog(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QFileDialog::AcceptMode eMode)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption, dir, filter);
    dialog->setAcceptMode(eMode);
    dialog->setFileMode(
        eMode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const int iResult = dialog->exec();
    if (!dialog)
        return QString();
    const QStringList files = dialog->selectedFiles();
    delete dialog;
    return iResult == QDialog::Accepted && !files.isEmpty() ? files.first() : QString();
}

} // namespace

int guiMessagePrompter::Ask(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
    const QString &text, const QStringList &buttons, int iDefaultButton)
{
    OpenPrompt open(parent);
    QPointer<QMessageBox> box
        = new guiPlacedMessageBox(icon, caption, text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    QList<QAbstractButton *> added;
    for (const QString &label : buttons)
        added.append(box->addButton(label, QMessageBox::AcceptRole));
    if (!added.isEmpty()) {
        box->setDefaultButton(
            qobject_cast<QPushButton *>(added.value(iDefaultButton, added.first())));
        box->setEscapeButton(added.last());
    }
    box->exec();
    if (!box)
        return -1;
    const int iChosen = int(added.indexOf(box->clickedButton()));
    delete box;
    return iChosen;
}

QWidget *guiMessagePrompter::Notice(
    QMessageBox::Icon icon, const QString &caption, const QString &text, const QString &objectName)
{
    auto *box = new guiPlacedMessageBox(icon, caption, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(objectName);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}

bool guiMessagePrompter::GetText(
    QWidget *parent, const QString &caption, const QString &label, bool bPassword, QString &text)
{
    OpenPrompt open(parent);
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(bPassword ? QLineEdit::Password : QLineEdit::Normal);
    dialog->setTextValue(text);
    const int iResult = dialog->exec();
    const bool bOk = dialog && iResult == QDialog::Accepted;
    text = bOk ? dialog->textValue() : QString();
    delete dialog;
    return bOk;
}

QString guiMessagePrompter::GetOpenFileName(
    QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    OpenPrompt open(parent);
    return RunFileDialog(parent, caption, dir, filter, QFileDialog::AcceptOpen);
}

QString guiMessagePrompter::GetSaveFileName(
    QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    OpenPrompt open(parent);
    return RunFileDialog(parent, caption, dir, filter, QFileDialog::AcceptSave);
}

int guiMessagePrompter::RunDialog(QDialog *dialog)
{
    OpenPrompt open(dialog->parentWidget());
    return dialog->exec();
}
