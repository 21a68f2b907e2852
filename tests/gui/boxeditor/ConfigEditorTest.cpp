// The configuration editor on boxes built in memory, without a daemon: basic
// and advanced editing, commit refusals, snapshots, configuration files, the
// box window's frame and the list of boxes.

#include "EditorBoxes.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiDriveDisplay.h"
#include "guiListOfBoxes.h"
#include "guiScriptedPrompter.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPolicy.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QAction>
#include <QHeaderView>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <sys/stat.h>

namespace {
// Creates one volume straight through OxPolicy::CreateVolume, without the editor; the chunk list
// fills drive slots in order, so Build(pBox, MODE_BIG, {0, 10}) puts 10 chunks on drive 1 only. A
// refusal fails the test with the policy's error text, and QVERIFY2 returns from this helper only.
void Build(OxBox *pBox, int mode, std::initializer_list<quint64> chunks, int hotSpare = -1)
{
    OxPolicy policy;
    QString error;
    // Zero-initialised so that every slot the list leaves out is passed as zero-sized.
    quint64 sizes[MAX_NUM_DRIVES] = {};
    int slot = 0;
    for (quint64 c : chunks)
        sizes[slot++] = ChunkSectors(c);
    QVERIFY2(policy.CreateVolume(pBox, error, mode, sizes, hotSpare, -1), qPrintable(error));
}

// Flattens the editor's "volume list" tree into "name/mode" strings from columns 0 and 1 of each
// top-level row, in display order, e.g. "Volume 0/JBOD", so a whole layout compares in one
// QCOMPARE.
QStringList Rows(const guiConfig &editor)
{
    QStringList rows;
    auto *pList = editor.findChild<QTreeWidget *>(QStringLiteral("volume list"));
    for (int i = 0; i < pList->topLevelItemCount(); ++i)
        rows << pList->topLevelItem(i)->text(0) + QLatin1Char('/') + pList->topLevelItem(i)->text(1);
    return rows;
}

// Sets the current row of the volume list by program; the tests call it before EditVolume or
// DeleteVolume, which act on the selected row.
void Select(guiConfig &editor, int iRow)
{
    auto *pList = editor.findChild<QTreeWidget *>(QStringLiteral("volume list"));
    pList->setCurrentItem(pList->topLevelItem(iRow));
}

// Finds a mode radio by object name and clicks it, which emits the same signals as a user's click,
// so the editor's own prompts run; a missing name fails the test and returns without clicking.
void ClickMode(guiConfig &editor, const char *pName)
{
    auto *pRadio = editor.findChild<QRadioButton *>(QLatin1String(pName));
    QVERIFY(pRadio);
    pRadio->click();
}

// Looks up a push button by object name; gives null when no such child exists.
QPushButton *Button(const guiConfig &editor, const char *pName)
{
    return editor.findChild<QPushButton *>(QLatin1String(pName));
}
} // namespace

class ConfigEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once for the whole run, before any editor is built, so advanced configuration is
    // allowed in every test slot.
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        ProductInfo::SetAllowAdvancedConfig(true);
    }

    void BasicModeAsksAndNoGoesBack()
    {
        // The prompter records the editor's questions and messages for this test: answers are
        // queued with AnswerYes, AnswerNo or AnswerButton before the call that asks, and Saw
        // checks the recorded text.
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        OxPolicy policy;
        QString error;
        // JBOD gives each of the two drives its own volume, hence the two rows checked below.
        QVERIFY(policy.ApplyMode(pBox, OxPolicy::MODE_JBOD, error));
        CommitEditorBox(pBox);
        guiConfig editor(nullptr, pBox, nullptr);
        QCOMPARE(Rows(editor), QStringList({"Volume 0/JBOD", "Volume 1/JBOD"}));

        // Answering No to the warning about deleting previous volumes leaves the box as it was: no
        // mode selected, both volumes kept, nothing marked modified.
        prompter.AnswerNo();
        ClickMode(editor, "Adv Safe");
        QVERIFY(prompter.Saw(QStringLiteral("previous volumes being deleted")));
        QCOMPARE(editor.GetSelectedMode(), int(OxPolicy::MODE_NONE));
        QCOMPARE(editor.GetBox()->GetNumLogicalVolumes(), 2u);
        QVERIFY(!editor.IsModified());

        // With Yes the two JBOD volumes are replaced by a single SAFE volume, and the change
        // enables Apply.
        prompter.AnswerYes();
        ClickMode(editor, "Adv Safe");
        QCOMPARE(Rows(editor), QStringList({"Volume 0/SAFE"}));
        QVERIFY(editor.IsModified());
        QVERIFY(Button(editor, "Apply")->isEnabled());
        // A changed box is not asked about again; "No" would go back to SAFE.
        ClickMode(editor, "Adv Big");
        QCOMPARE(Rows(editor), QStringList({"Volume 0/BIG"}));
        // Together these mean every queued answer was used and no prompt arrived without one, so
        // switching to BIG raised no question.
        QVERIFY(prompter.unexpected.isEmpty());
        QCOMPARE(prompter.UnansweredCount(), 0);
    }

    void CreatedVolumeIsDroppedOnCancelAndBuiltOnUpdate()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100, 100});
        // Three 10-chunk BIG volumes, one per drive, so after the commit every drive has 90 chunks
        // free.
        Build(pBox, OxPolicy::MODE_BIG, {10});
        Build(pBox, OxPolicy::MODE_BIG, {0, 10});
        Build(pBox, OxPolicy::MODE_BIG, {0, 0, 10});
        CommitEditorBox(pBox);
        guiConfig editor(nullptr, pBox, nullptr);

        // A new volume takes the next id, 3, starts with no mode and puts the editor into advanced
        // editing.
        editor.CreateNewVolume();
        QVERIFY(editor.IsAdvancedMode() && editor.IsEditing());
        QCOMPARE(Rows(editor).last(), QStringLiteral("Volume 3/NO Mode"));
        QCOMPARE(editor.GetSelectedVolume()->GetId(), 3);
        // Cancelling a volume that was only being created removes its row again and leaves the box
        // unmodified.
        editor.CancelEditVolume();
        QCOMPARE(Rows(editor).size(), 3);
        QCOMPARE(editor.GetBox()->GetNumLogicalVolumes(), 3u);
        QVERIFY(!editor.IsModified());

        // SAFE on three drives is refused before anything leaves the box.
        editor.CreateNewVolume();
        ClickMode(editor, "Adv Safe");
        // Three drives are marked for SAFE; the refusal comes from UpdateVolume, after the
        // hot-spare question answered below.
        for (unsigned slot = 0; slot < 3; ++slot)
            editor.GetDriveDisplay(slot)->SetUsed(true);
        prompter.AnswerNo(); // no hot spare
        editor.UpdateVolume();
        QVERIFY(prompter.Saw(QStringLiteral("Please use two drives for this 'SAFE' volume.")));
        QVERIFY(editor.IsEditing());
        QCOMPARE(editor.GetBox()->GetNumLogicalVolumes(), 3u);

        // With drive 0 dropped only drives 1 and 2 remain, the two SAFE needs, and the update now
        // leaves edit mode.
        editor.GetDriveDisplay(0)->SetUsed(false);
        prompter.AnswerNo(); // no hot spare
        editor.UpdateVolume();
        QVERIFY(!editor.IsEditing());
        QCOMPARE(Rows(editor).last(), QStringLiteral("Volume 3/SAFE"));
        // Both members the same size, what drive 2 (90 chunks left) allows.
        OxLogicalVolume *pSafe = editor.GetBox()->GetLogicalVolume(3);
        // 90 chunks, a single member's size: the SAFE capacity equals one drive's share, not the
        // sum of both.
        QCOMPARE(pSafe->GetCapacity(), ChunkSectors(90));
        QVERIFY(editor.IsModified());
    }

    void EditingKeepsNumbersAndUpdateReplacesInPlace()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        // Volumes 0 and 2 sit on drive 0 and volume 1 on drive 1, all 10 chunks; the box is not
        // committed here.
        Build(pBox, OxPolicy::MODE_BIG, {10});
        Build(pBox, OxPolicy::MODE_BIG, {0, 10});
        Build(pBox, OxPolicy::MODE_BIG, {10});
        guiConfig editor(nullptr, pBox, nullptr);
        // Changes the config style, as in the box-window test where one call shows the advanced
        // toolbar and a second hides it again.
        editor.ChangeConfigStyle();
        Select(editor, 1);
        // Opening an existing volume loads its mode; cancelling keeps all three rows and their
        // numbers.
        editor.EditVolume();
        QCOMPARE(editor.GetSelectedMode(), int(OxPolicy::MODE_BIG));
        editor.CancelEditVolume();
        QCOMPARE(Rows(editor), QStringList({"Volume 0/BIG", "Volume 1/BIG", "Volume 2/BIG"}));

        Select(editor, 1);
        editor.EditVolume();
        auto *pSlider = editor.GetDriveDisplay(1)->findChild<QSlider *>(QStringLiteral("Slider"));
        // Slider value 30 on drive 1 becomes 30 chunks once updated: the volume keeps id 1 and its
        // row instead of being appended, and drive 1 is left 100 − 30 = 70 chunks free.
        pSlider->setValue(30);
        editor.UpdateVolume();
        QCOMPARE(Rows(editor), QStringList({"Volume 0/BIG", "Volume 1/BIG", "Volume 2/BIG"}));
        QCOMPARE(editor.GetBox()->GetLogicalVolume(1)->GetCapacity(), ChunkSectors(30));
        QCOMPARE(editor.GetBox()->GetDrive(1)->GetFreeCapacity(false), ChunkSectors(70));
    }

    void EqualSizesFollowTheSmallestDrive()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        // Drives of 100 and 60 chunks, so 60 is the most an equal-sized FAST pair can take.
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 60});
        guiConfig editor(nullptr, pBox, nullptr);
        editor.CreateNewVolume();
        ClickMode(editor, "Adv Fast");
        // Right after Use is checked each drive shows its own whole free room, 100 and 60; the
        // sizes are not yet made equal.
        editor.GetDriveDisplay(0)->SetUsed(true);
        editor.GetDriveDisplay(1)->SetUsed(true);
        QCOMPARE(editor.GetDriveDisplay(0)->GetVolumeSize(), ChunkSectors(100));
        QCOMPARE(editor.GetDriveDisplay(1)->GetVolumeSize(), ChunkSectors(60));
        auto *pSlider = editor.GetDriveDisplay(1)->findChild<QSlider *>(QStringLiteral("Slider"));
        // Moving one slider pulls the other drive to the same size: 50 on drive 1 sets drive 0 to
        // 50.
        pSlider->setValue(50);
        QCOMPARE(editor.GetDriveDisplay(0)->GetVolumeSize(), ChunkSectors(50));
        auto *pFirst = editor.GetDriveDisplay(0)->findChild<QSlider *>(QStringLiteral("Slider"));
        // Asking drive 0 for 80 is cut to 60, the smaller drive's limit, and both columns end at
        // 60.
        pFirst->setValue(80);
        QCOMPARE(editor.GetDriveDisplay(0)->GetVolumeSize(), ChunkSectors(60));
        QCOMPARE(editor.GetDriveDisplay(1)->GetVolumeSize(), ChunkSectors(60));
        editor.UpdateVolume();
        QCOMPARE(Rows(editor), QStringList({"Volume 0/FAST"}));
        // The FAST capacity is the sum of its members, 2 × 60 = 120 chunks.
        QCOMPARE(editor.GetBox()->GetLogicalVolume(0)->GetCapacity(), ChunkSectors(120));
    }

    void DeletingVolumes()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        // One 100-chunk drive with five 10-chunk BIG volumes, committed before the editor opens.
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100});
        for (int i = 0; i < 5; ++i)
            Build(pBox, OxPolicy::MODE_BIG, {10});
        CommitEditorBox(pBox);
        guiConfig editor(nullptr, pBox, nullptr);
        // With no row selected nothing is deleted and the prompter only records the refusal.
        editor.DeleteVolume();
        QVERIFY(prompter.Saw(QStringLiteral("No volume has been specified for deletion.  Abort")));
        // Row 2 is committed and not the highest, so deletion is refused and all five rows stay.
        Select(editor, 2);
        editor.DeleteVolume();
        QVERIFY(prompter.Saw(QStringLiteral("only the last volume can be deleted.  Abort")));
        QCOMPARE(Rows(editor).size(), 5);
        // The highest committed volume may go after a Yes to the confirmation, whose exact text
        // names it as Volume #4.
        Select(editor, 4);
        prompter.AnswerYes();
        editor.DeleteVolume();
        QCOMPARE(prompter.prompts.last().text,
                 QStringLiteral("Would you like to delete Volume #4 in the configuration?\n"));
        QCOMPARE(Rows(editor).size(), 4);

        // Not yet installed: any volume goes, the ones above move down.
        Build(editor.GetBox(), OxPolicy::MODE_BIG, {5});
        const std::unique_ptr<OxBox> pAgain(editor.GetBox()->Clone());
        editor.SetBox(pAgain.get());
        // Row 2 is still refused: an uncommitted volume elsewhere does not lift the rule for a
        // committed one.
        Select(editor, 2); // installed, not the last
        editor.DeleteVolume();
        QCOMPARE(Rows(editor).size(), 5);
        // Row 4, the uncommitted volume, goes after Yes.
        Select(editor, 4);
        prompter.AnswerYes();
        editor.DeleteVolume();
        QCOMPARE(Rows(editor).size(), 4);

        // DeleteAllVolumes asks first: No keeps all four rows, Yes empties the list and gives
        // drive 0 its full 100 chunks back, committed volumes included.
        prompter.AnswerNo();
        editor.DeleteAllVolumes(true);
        QCOMPARE(Rows(editor).size(), 4);
        prompter.AnswerYes();
        editor.DeleteAllVolumes(true);
        QCOMPARE(Rows(editor).size(), 0);
        QCOMPARE(editor.GetBox()->GetDrive(0)->GetFreeCapacity(false), ChunkSectors(100));
        // On an empty list the call only reports that there is nothing to delete.
        editor.DeleteAllVolumes(true);
        QVERIFY(prompter.Saw(QStringLiteral("There are no volumes to delete.")));
        QVERIFY(prompter.unexpected.isEmpty());
    }

    void CommitRefusals()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        // An editor on a box without volumes refuses to commit and does not enter the transitional
        // state.
        guiConfig empty(nullptr, pBox, nullptr);
        empty.CommitConfig();
        QVERIFY(prompter.Saw(
            QStringLiteral("Valid configurations require at least one mountable volume per box")));
        QVERIFY(!empty.IsTransitionalState());

        Build(pBox, OxPolicy::MODE_BIG, {10});
        CommitEditorBox(pBox);
        guiConfig editor(nullptr, pBox, nullptr);
        // Buttons are chosen by index in the order shown, Continue at 0 and Cancel at 1; Cancel
        // stops the commit after the data-loss warning.
        prompter.AnswerButton(1); // Cancel
        editor.CommitConfig();
        QCOMPARE(prompter.prompts.last().text,
                 QStringLiteral("Downloading the volumes may destroy the previous configuration.\n"
                                "Thus, data could be lost.Continue?"));
        QCOMPARE(prompter.prompts.last().buttons, QStringList({"Continue", "Cancel"}));
        // No main window to send it: the editor keeps its box.
        prompter.AnswerButton(0);
        editor.CommitConfig();
        QVERIFY(editor.GetBox());
        QVERIFY(!editor.IsTransitionalState());
    }

    void ReconfiguredSnapshotKeepsEdits()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        guiConfig editor(nullptr, pBox, nullptr);
        // Selecting SAFE marks the editor modified before the reconfigured box arrives.
        ClickMode(editor, "Adv Safe");
        QVERIFY(editor.IsModified());

        // A clone with its own committed BIG volume plays the box as reconfigured elsewhere.
        std::unique_ptr<OxBox> pElsewhere(pBox->Clone());
        Build(pElsewhere.get(), OxPolicy::MODE_BIG, {10});
        CommitEditorBox(pElsewhere.get());
        // A modified editor keeps its own SAFE layout and only shows a notice, not a question.
        editor.TakeReconfiguredBox(pElsewhere.get());
        QCOMPARE(Rows(editor), QStringList({"Volume 0/SAFE"}));
        QVERIFY(prompter.Saw(QStringLiteral("was reconfigured by another manager")));
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);

        // An unmodified editor on the same box takes the reconfigured layout as it comes.
        guiConfig unchanged(nullptr, pBox, nullptr);
        unchanged.TakeReconfiguredBox(pElsewhere.get());
        QCOMPARE(Rows(unchanged), QStringList({"Volume 0/BIG"}));
    }

    void ConfigurationFiles()
    {
        guiScriptedPrompter prompter;
        QTemporaryDir dir;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        // One SAFE volume of 40 chunks on each drive, uncommitted, to be written out.
        Build(pBox, OxPolicy::MODE_SAFE, {40, 40});
        guiConfig editor(nullptr, pBox, nullptr);

        const QString plain = dir.filePath(QStringLiteral("layout"));
        // The name is given without extension; the saved file appears as layout.xml.
        prompter.AnswerFile(plain, guiScriptedPrompter::SaveFileKind);
        editor.SaveToFile();
        QVERIFY(QFile::exists(plain + QStringLiteral(".xml")));
        // A path whose folder does not exist cannot be opened, and the save reports it.
        prompter.AnswerFile(dir.filePath(QStringLiteral("missing/folder.d/x")),
                            guiScriptedPrompter::SaveFileKind);
        editor.SaveToFile();
        QVERIFY(prompter.LastText().startsWith(QStringLiteral("Unable to open file '")));

        // Read back into a box of the same drives: the same volume, modified.
        auto pTargetSystem = MakeEditorSystem();
        // The same drive sizes but another box serial, "BOX-2".
        OxBox *pTarget = MakeEditorBox(pTargetSystem.get(), {100, 100}, QStringLiteral("BOX-2"));
        CommitEditorBox(pTarget);
        guiConfig reader(nullptr, pTarget, nullptr);
        prompter.AnswerFile(plain + QStringLiteral(".xml"), guiScriptedPrompter::OpenFileKind);
        // A file read into another box marks it modified and enables Apply, just as an edit by
        // hand would.
        reader.ReadFromFile();
        QVERIFY(prompter.LastText().contains(QStringLiteral("has been sucessfully read in")));
        QCOMPARE(Rows(reader), QStringList({"Volume 0/SAFE"}));
        QVERIFY(reader.IsModified());
        QVERIFY(Button(reader, "Apply")->isEnabled());

        // Other drive serials: the policy's question, through the prompter.
        pTarget->GetDrive(1)->SetSerialNumber(QStringLiteral("OTHER"));
        // Built after the serial change, so this editor sees drive 1 as "OTHER".
        guiConfig foreign(nullptr, pTarget, nullptr);
        prompter.AnswerFile(plain + QStringLiteral(".xml"), guiScriptedPrompter::OpenFileKind);
        // No is queued for the policy's serial question; the final message and the empty list then
        // show nothing was copied.
        prompter.AnswerNo();
        foreign.ReadFromFile();
        QVERIFY(prompter.Saw(QStringLiteral("do not match")));
        // Enter answers No: the layout being edited stays.
        for (const guiScriptedPrompter::Prompt &prompt : prompter.prompts) {
            if (prompt.kind == guiScriptedPrompter::AskKind
                && prompt.text.contains(QStringLiteral("do not match")))
                QCOMPARE(prompt.buttons.value(prompt.defaultButton), QStringLiteral("No"));
        }
        QVERIFY(prompter.LastText().contains(QStringLiteral("Serial Number of drives do not match.")));
        QCOMPARE(Rows(foreign).size(), 0);

        // Another drive count, a file of another kind, no file at all.
        auto pThreeSystem = MakeEditorSystem();
        // Three drives against a two-drive file: refused before any volume is copied.
        OxBox *pThree = MakeEditorBox(pThreeSystem.get(), {100, 100, 100}, QStringLiteral("BOX-3"));
        guiConfig three(nullptr, pThree, nullptr);
        prompter.AnswerFile(plain + QStringLiteral(".xml"), guiScriptedPrompter::OpenFileKind);
        three.ReadFromFile();
        QVERIFY(prompter.LastText().startsWith(
            QStringLiteral("Cannot copy a configuration that does not have the")));
        QCOMPARE(Rows(three).size(), 0);

        // The system's own XML, not a box configuration, written to a file that opens fine.
        const QString systemFile = dir.filePath(QStringLiteral("system.xml"));
        {
            QFile file(systemFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QTextStream stream(&file);
            // Scoped so the stream flushes and the QFile closes before the file is read back.
            pSystem->WriteXml(stream);
        }
        prompter.AnswerFile(systemFile, guiScriptedPrompter::OpenFileKind);
        three.ReadFromFile();
        QCOMPARE(prompter.LastText(),
                 QStringLiteral("There was a problem reading the XML configuration file '")
                     + systemFile + QStringLiteral("'."));
        // A name that does not exist gets the locating-or-opening message, which differs from the
        // reading-problem one.
        prompter.AnswerFile(dir.filePath(QStringLiteral("none.xml")),
                            guiScriptedPrompter::OpenFileKind);
        three.ReadFromFile();
        QVERIFY(prompter.LastText().startsWith(
            QStringLiteral("There was a probelm either locating or opening the file '")));
        QCOMPARE(Rows(three).size(), 0);

        // Only a regular file of a sentence's size is read, and at once: a
        // FIFO would wait for a writer, a huge file would fill the memory.
        const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
        // mkfifo returns 0 on success; nothing ever writes to this FIFO.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString huge = dir.filePath(QStringLiteral("huge.xml"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 1 << 32 bytes is 4 GiB of length without a byte written.
            QVERIFY(file.resize(qint64(1) << 32)); // sparse
        }
        // Each row pairs a path with the message it must produce: the FIFO and the directory fail
        // at opening, the huge file at reading.
        const struct
        {
            QString path;
            QString message;
        } refused[] = {
            {fifo, QStringLiteral("There was a probelm either locating or opening the file '")},
            {huge, QStringLiteral("There was a problem reading the XML configuration file '")},
            {dir.path(), QStringLiteral("There was a probelm either locating or opening the file '")},
        };
        // Each refusal is compared in full, path and closing quote included.
        for (const auto &row : refused) {
            prompter.AnswerFile(row.path, guiScriptedPrompter::OpenFileKind);
            three.ReadFromFile();
            QCOMPARE(prompter.LastText(), row.message + row.path + QStringLiteral("'."));
        }
        // None of the refused reads changed the three-drive box.
        QCOMPARE(Rows(three).size(), 0);
        QVERIFY(prompter.unexpected.isEmpty());
    }

    void BoxWindowModesAndHeight()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        // Drives of 100, 100 and 80 chunks; SAFE uses 40 on drives 0 and 1, and drive 2 is passed
        // as hot spare.
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100, 80});
        Build(pBox, OxPolicy::MODE_SAFE, {40, 40}, 2);
        CommitEditorBox(pBox);
        guiBoxConfigWindow window(pBox, nullptr);
        window.show();
        // The title carries the serial "BOX-1", the one MakeEditorBox gives when none is passed.
        QCOMPARE(window.windowTitle(), QStringLiteral(" ID #BOX-1 -- Configuration"));
        auto *pAdvanced = window.findChild<QToolBar *>(QStringLiteral("Advanced Config"));
        QVERIFY(pAdvanced && !pAdvanced->isVisible());
        QVERIFY(Screenshot::Save(&window, QStringLiteral("box-window-basic")));
        // Height in the basic style, so the advanced style can be shown to grow the window and the
        // switch back to restore it exactly.
        const int height = window.height();
        window.GetConfig()->ChangeConfigStyle();
        QVERIFY(pAdvanced->isVisible());
        QVERIFY(window.height() > height);
        Select(*window.GetConfig(), 0);
        // Edit through the window on row 0, cancelled before the style is switched back.
        window.EditVolume();
        QVERIFY(Screenshot::Save(&window, QStringLiteral("box-window-advanced")));
        window.GetConfig()->CancelEditVolume();
        window.GetConfig()->ChangeConfigStyle();
        QCOMPARE(window.height(), height);

        // The system holds only this box, so there is nothing to copy from.
        window.CopyOtherConfiguration();
        QVERIFY(prompter.Saw(QStringLiteral("There are no other boxes in this system to copy from")));
        window.Close();
        QVERIFY(!window.isVisible());
    }

    void EditAndDeleteShowOnlyForTheHighestVolume()
    {
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100});
        // Three uncommitted 10-chunk BIG volumes on one drive.
        for (int i = 0; i < 3; ++i)
            Build(pBox, OxPolicy::MODE_BIG, {10});
        guiBoxConfigWindow window(pBox, nullptr);
        window.GetConfig()->ChangeConfigStyle();
        // Actions are looked up by object name, which here carries the menu text with its &
        // accelerator.
        QAction *pEdit = window.findChild<QAction *>(QStringLiteral("&Edit Volume"));
        QAction *pDelete = window.findChild<QAction *>(QStringLiteral("&Delete Volume"));
        QVERIFY(pEdit && pDelete);
        // Only the highest row shows Edit and Delete; row 0 hides both.
        Select(*window.GetConfig(), 2);
        QVERIFY(pEdit->isVisible() && pDelete->isVisible());
        Select(*window.GetConfig(), 0);
        QVERIFY(!pEdit->isVisible() && !pDelete->isVisible());
    }

    void ListOfBoxesOrderAndCells()
    {
        auto pSystem = MakeEditorSystem();
        // Boxes A and B hold three drives, C one; C is passed to the list as third argument and is
        // left out of it, hence two rows.
        OxBox *pA = MakeEditorBox(pSystem.get(), {100, 100, 100}, QStringLiteral("A"));
        OxBox *pB = MakeEditorBox(pSystem.get(), {100, 100, 100}, QStringLiteral("B"));
        OxBox *pC = MakeEditorBox(pSystem.get(), {100}, QStringLiteral("C"));
        // A gets three volumes: 10 chunks on drive 0; 10 and 20 on drives 0 and 2; SAFE with 30 on
        // drives 1 and 2 and drive 0 as spare.
        Build(pA, OxPolicy::MODE_BIG, {10});
        Build(pA, OxPolicy::MODE_BIG, {10, 0, 20});
        Build(pA, OxPolicy::MODE_SAFE, {0, 30, 30}, 0);
        guiListOfBoxes list(nullptr, pSystem.get(), pC);
        QTreeWidget *pView = list.GetListView();
        QCOMPARE(pView->topLevelItemCount(), 2);
        const QString product = ProductInfo::GetProductName();
        // B comes first and A second, each named by product name and serial.
        QCOMPARE(pView->topLevelItem(0)->text(0), product + QStringLiteral(" #B"));
        QTreeWidgetItem *pRowA = pView->topLevelItem(1);
        QCOMPARE(pRowA->text(0), product + QStringLiteral(" #A"));
        QCOMPARE(pRowA->childCount(), 3);
        // A's volumes appear highest id first: #2, #1, #0.
        QCOMPARE(pRowA->child(0)->text(0), QStringLiteral("Volume #2"));
        QCOMPARE(pRowA->child(2)->text(0), QStringLiteral("Volume #0"));
        QTreeWidgetItem *pSpread = pRowA->child(1);
        // The spread volume's cells 2 to 4 read 5, empty and 10 for its 10 chunks on drive 0, none
        // on drive 1 and 20 on drive 2.
        QCOMPARE(pSpread->text(2), QStringLiteral("5"));
        QCOMPARE(pSpread->text(3), QString());
        QCOMPARE(pSpread->text(4), QStringLiteral("10"));
        QCOMPARE(pRowA->child(0)->text(1), QStringLiteral("SAFE"));
        QCOMPARE(pRowA->child(0)->text(2), QStringLiteral("15 GB"));
        QCOMPARE(pRowA->child(0)->text(3), QStringLiteral("15"));
        // Nothing is selected until a row is made current.
        QVERIFY(!list.GetSelectedBox());

        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Every column whole at the opening size: nothing to scroll to.
        QVERIFY(!pView->horizontalScrollBar()->isVisible());
        QVERIFY(pView->header()->length() <= pView->viewport()->width());
        QVERIFY(Screenshot::Save(&list, QStringLiteral("list-of-boxes")));
        // Selecting a volume row selects the box it belongs to.
        pView->setCurrentItem(pSpread);
        QCOMPARE(list.GetSelectedBox()->GetSerialNumber(), QStringLiteral("A"));
        // The list holds a copy: the system may go while it is open.
        QVERIFY(list.GetSelectedBox() != pA);
        // AcceptBox on B's row closes the dialog as accepted and moves the selection to B.
        list.AcceptBox(pView->topLevelItem(0));
        QCOMPARE(list.result(), int(QDialog::Accepted));
        QCOMPARE(list.GetSelectedBox()->GetSerialNumber(), QStringLiteral("B"));
        // pB is only created so that box B exists in the system.
        Q_UNUSED(pB);
    }
};

QTEST_MAIN(ConfigEditorTest)
#include "ConfigEditorTest.moc"
