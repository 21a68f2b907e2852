/*
 * Qt Test cases that drive the microcode window through child widgets found by object name, while
 * a scripted prompter answers its dialogs. MakeSystem builds an OxSystem whose boxes can be told
 * apart field by field. Watch records whatever InstallMicrocodeSignal carries into an InstallJob.
 * Browse queues a file answer before pressing Browse. The cases cover the tree's layout,
 * installing after the source system is gone, refusals for a missing file or box, keeping the
 * selection across SetSystem, and when Close asks first.
 */
#include "guiMicrocodeConfig.h"
#include "OxBox.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "guiScriptedPrompter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// Box i gets id i, revision "Rev i" and bank-1 version "0.i", and every box shares the bank-0
// version; for example, serials {"SN-A","SN-B"} give ids 0 and 1 and bank-1 versions "0.0" and
// "0.1".
std::unique_ptr<OxSystem> MakeSystem(const QStringList &serials, const QString &version = "1.0")
{
    auto pSystem = std::make_unique<OxSystem>();
    pSystem->SetName(QStringLiteral("host"));
    for (int i = 0; i < serials.size(); ++i) {
        // The box is handed to the system through AddBox, and nothing in this test deletes it.
        auto *pBox = new OxBox;
        pBox->SetId(i);
        pBox->SetSerialNumber(serials.at(i));
        pBox->SetICRevisionNum(QStringLiteral("Rev %1").arg(i));
        pBox->SetMicrocodeVersion0(version);
        pBox->SetMicrocodeVersion1(QStringLiteral("0.%1").arg(i));
        pSystem->AddBox(pBox);
    }
    return pSystem;
}

// Collects what each InstallMicrocodeSignal carried; bank -1 and count 0 mean no signal has come
// yet.
struct InstallJob
{
    QStringList serials;
    QStringList bank1Versions;
    QStringList revisions;
    QList<int> ids;
    QString file;
    int bank = -1;
    int count = 0;
};

} // namespace

class guiMicrocodeConfigTest : public QObject
{
    Q_OBJECT

    QTreeWidget *List(guiMicrocodeConfig &w) { return w.findChild<QTreeWidget *>("Firmware List"); }
    // Box rows are the children of the single system row, which is top-level item 0; i is the
    // box's index among them.
    QTreeWidgetItem *BoxRow(guiMicrocodeConfig &w, int i)
    {
        return List(w)->topLevelItem(0)->child(i);
    }
    void Watch(guiMicrocodeConfig &w, InstallJob &job)
    {
        // Each emission adds one to count and appends the serial, bank-1 version, revision and id
        // of every target box, in the order the window passes them, so the job can be checked
        // after the signal has returned.
        connect(&w, &guiMicrocodeConfig::InstallMicrocodeSignal, this,
            [&job](const OxSystem &targets, const QString &file, int bank) {
                ++job.count;
                job.file = file;
                job.bank = bank;
                for (unsigned i = 0; i < targets.GetNumBoxes(); ++i) {
                    const OxBox *pBox = targets.GetBoxAt(int(i));
                    job.serials << pBox->GetSerialNumber();
                    job.bank1Versions << pBox->GetMicrocodeVersion1();
                    job.revisions << pBox->GetICRevisionNum();
                    job.ids << pBox->GetId();
                }
            });
    }
    void Browse(guiMicrocodeConfig &w, guiScriptedPrompter &prompter, const QString &file)
    {
        // The answer is queued before the click, so the open-file prompt raised by Browse gets
        // this file.
        prompter.AnswerFile(file, guiScriptedPrompter::OpenFileKind);
        w.findChild<QPushButton *>("Browse")->click();
    }

private Q_SLOTS:
    void ListsTheSystemAndEachBoxFirstSelected()
    {
        // The shared "2.10" shows up in column 2, and column 3 is only checked for being
        // non-empty.
        auto pSystem = MakeSystem({ "SN-A", "SN-B" }, "2.10");
        guiMicrocodeConfig w(pSystem.get());
        QTreeWidget *pList = List(w);
        QCOMPARE(pList->topLevelItemCount(), 1);
        QTreeWidgetItem *pSystemRow = pList->topLevelItem(0);
        QCOMPARE(pSystemRow->text(0), QStringLiteral("host"));
        QVERIFY(pSystemRow->isExpanded());
        QCOMPARE(pSystemRow->childCount(), 2);
        QCOMPARE(BoxRow(w, 1)->text(0), ProductInfo::GetProductName() + " #SN-B");
        QCOMPARE(BoxRow(w, 1)->text(1), QStringLiteral("Rev 1"));
        QCOMPARE(BoxRow(w, 1)->text(2), QStringLiteral("2.10"));
        QVERIFY(!BoxRow(w, 1)->text(3).isEmpty());
        // Only the first box row starts selected, and Install stays disabled until a file is
        // chosen.
        QCOMPARE(pList->selectedItems(), QList<QTreeWidgetItem *> { BoxRow(w, 0) });
        QVERIFY(!w.findChild<QPushButton *>("Install")->isEnabled());
    }

    // The rows are the window's own: the system they came from may go.
    void InstallsFromItsOwnCopiesAfterTheSystemIsGone()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeSystem({ "SN-A", "SN-B", "SN-C" });
        guiMicrocodeConfig w(pSystem.get());
        // The system is destroyed before any install, so whatever the signal carries must come
        // from the window's own rows.
        pSystem.reset();
        InstallJob job;
        Watch(w, job);
        Browse(w, prompter, "/tmp/fw.bin");
        QVERIFY(!w.IsDownloaded());
        QVERIFY(w.findChild<QPushButton *>("Install")->isEnabled());
        List(w)->topLevelItem(0)->setSelected(true); // the system row adds nothing
        // Box 0 is still selected from the start, so together with box 2 the job gets SN-A and
        // SN-C, in row order.
        BoxRow(w, 2)->setSelected(true);
        w.findChild<QPushButton *>("Install")->click();
        QCOMPARE(job.count, 1);
        QCOMPARE(job.serials, QStringList({ "SN-A", "SN-C" }));
        QCOMPARE(job.ids, QList<int>({ 0, 2 }));
        QCOMPARE(job.bank1Versions, QStringList({ "0.0", "0.2" }));
        QCOMPARE(job.revisions, QStringList({ "Rev 0", "Rev 2" }));
        QCOMPARE(job.file, QStringLiteral("/tmp/fw.bin"));
        // No bank was chosen, and the install goes to bank 0.
        QCOMPARE(job.bank, 0);
        QVERIFY(w.IsDownloaded());
        // The single prompt is the file chooser; the install itself asks nothing.
        QVERIFY(prompter.prompts.size() == 1 && prompter.unexpected.isEmpty());
    }

    void RefusesNoFileAndNoBox()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeSystem({ "SN-A" });
        guiMicrocodeConfig w(pSystem.get());
        InstallJob job;
        Watch(w, job);
        Browse(w, prompter, "/tmp/fw.bin");
        // Clearing the field after Browse makes Download see an empty name even though a file was
        // chosen once.
        w.findChild<QLineEdit *>("Filename")->clear();
        w.Download();
        QCOMPARE(prompter.LastText(), QStringLiteral("No filename specified to download."));
        w.findChild<QLineEdit *>("Filename")->setText("/tmp/fw.bin");
        List(w)->clearSelection();
        // Only the system row is selected, which counts as no box at all.
        List(w)->topLevelItem(0)->setSelected(true);
        w.Download();
        QCOMPARE(prompter.LastText(),
            QStringLiteral("No devices were selected in the list to download their\nfirmware."));
        QCOMPARE(job.count, 0);

        // A window built without a system has no boxes to choose, so Download gives the same
        // refusal and emits nothing.
        guiMicrocodeConfig empty(nullptr);
        Watch(empty, job);
        Browse(empty, prompter, "/tmp/fw.bin");
        empty.Download();
        QVERIFY(prompter.LastText().startsWith("No devices were selected"));
        QCOMPARE(job.count, 0);
        QVERIFY(prompter.unexpected.isEmpty());
    }

    // A new status while the user has chosen boxes must not move the choice.
    void NewSystemKeepsTheChosenBoxesAndNullKeepsTheRows()
    {
        auto pSystem = MakeSystem({ "SN-A", "SN-B", "SN-C" });
        guiMicrocodeConfig w(pSystem.get());
        // SN-B and SN-C are chosen, and SN-A is not.
        BoxRow(w, 0)->setSelected(false);
        BoxRow(w, 1)->setSelected(true);
        BoxRow(w, 2)->setSelected(true);
        // The new order is SN-C, SN-D, SN-B; the choice follows serial numbers, so rows 0 and 2
        // stay selected, row 1 (SN-D) does not, and every row shows the new version 3.0.
        w.SetSystem(MakeSystem({ "SN-C", "SN-D", "SN-B" }, "3.0").get());
        QCOMPARE(BoxRow(w, 0)->text(2), QStringLiteral("3.0"));
        QVERIFY(BoxRow(w, 0)->isSelected());
        QVERIFY(!BoxRow(w, 1)->isSelected());
        QVERIFY(BoxRow(w, 2)->isSelected());

        // A null system leaves the rows of the last system in place.
        w.SetSystem(nullptr);
        QCOMPARE(List(w)->topLevelItem(0)->childCount(), 3);

        // None of the chosen boxes left: the first box is chosen again.
        w.SetSystem(MakeSystem({ "SN-X", "SN-Y" }).get());
        QCOMPARE(List(w)->selectedItems(), QList<QTreeWidgetItem *> { BoxRow(w, 0) });
    }

    void CloseAsksOnlyWhileAChosenFileWaits()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeSystem({ "SN-A" });
        guiMicrocodeConfig w(pSystem.get());
        InstallJob job;
        Watch(w, job);
        w.show();
        // With no file chosen, Close hides the window without a prompt.
        w.findChild<QPushButton *>("Close")->click();
        QVERIFY(w.isHidden());
        QVERIFY(prompter.prompts.isEmpty());

        w.show();
        Browse(w, prompter, "/tmp/fw.bin");
        // No is queued before the click; answering No keeps the window open.
        prompter.AnswerNo();
        w.findChild<QPushButton *>("Close")->click();
        QVERIFY(w.isVisible());
        QCOMPARE(prompter.LastText(),
            QStringLiteral("The firmware file has been selected but not "
                           "downloaded.Do you still want to quit?"));
        prompter.AnswerYes();
        // CloseSelected is the slot behind Close; the queued Yes lets it hide the window.
        w.CloseSelected();
        QVERIFY(w.isHidden());

        w.show();
        // After Download the file counts as sent, so the close that follows adds no prompt to the
        // count taken here.
        w.Download();
        const int asked = prompter.prompts.size();
        w.CloseSelected();
        QVERIFY(w.isHidden());
        QCOMPARE(prompter.prompts.size(), asked);
        QVERIFY(prompter.unexpected.isEmpty());
    }
};

QTEST_MAIN(guiMicrocodeConfigTest)
#include "guiMicrocodeConfigTest.moc"
