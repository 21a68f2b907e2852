// The main window on a small screen (1024x768, and 1920x1080 at scale 2,
// see tests/CMakeLists.txt) with a five-drive box of fifteen-character
// serials: within the screen, its buttons in sight, and every column too
// where the screen is wide enough for them.

#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace {

const QString BOX = QStringLiteral("BOX00001");
constexpr int WAIT = 20000;

QRect GlobalRect(const QWidget *pWidget)
{
    return QRect(pWidget->mapToGlobal(QPoint(0, 0)), pWidget->size());
}

// The part of the widget the scroll view shows, on the screen.
QRect ShownPart(const QWidget *pWidget, const QScrollArea *pScroll)
{
    return GlobalRect(pWidget) & GlobalRect(pScroll->viewport());
}

QString Describe(const QWidget *pWindow)
{
    const QRect frame = pWindow->frameGeometry();
    return QStringLiteral("frame %1x%2 at %3,%4")
        .arg(frame.width())
        .arg(frame.height())
        .arg(frame.x())
        .arg(frame.y());
}

} // namespace

class MainWindowFitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    void FiveDrivesFitTheScreen()
    {
        DaemonFixture daemon;
        QStringList serials;
        for (int n = 0; n < 5; ++n)
            serials << QStringLiteral("WD-WCC4N123456") + QString::number(n);
        QVERIFY(daemon.CreateBox(1,
            { QStringLiteral("--drives"), QStringLiteral("5"), QStringLiteral("--layout"),
                QStringLiteral("mirror"), QStringLiteral("--hot-spare"), QStringLiteral("4"),
                QStringLiteral("--serial"), serials.join(QLatin1Char(',')),
                QStringLiteral("--box-serial"), BOX }));
        // A small box first: the big one's tab makes its tables when chosen.
        QVERIFY(daemon.CreateBox(0,
            { QStringLiteral("--drives"), QStringLiteral("2"), QStringLiteral("--box-serial"),
                QStringLiteral("BOX00000") }));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 2, WAIT);
        guiStatusConfig *pTab = pDisplay->FindStatusTab(BOX);
        QTest::qWait(200);
        QCOMPARE(pDisplay->GetTabWidget()->currentIndex(), 0);
        QVERIFY(!pTab->HasTables());
        const int iSmallWidth = pDisplay->width();
        pDisplay->GetTabWidget()->setCurrentWidget(pTab);
        QTableWidget *pStatus = pTab->GetStatusTable();
        auto *pScroll = pDisplay->findChild<QScrollArea *>(QStringLiteral("scroll view"));
        const QRect available = pDisplay->screen()->availableGeometry();
        // The window has fitted itself once its width is settled.
        QTRY_VERIFY(pDisplay->width() > iSmallWidth);
        QTest::qWait(200);
        QVERIFY(Screenshot::Save(pDisplay.get(),
            QStringLiteral("main-window-five-drives-") + QString::number(available.width())));

        QVERIFY2(
            available.contains(pDisplay->frameGeometry()), qPrintable(Describe(pDisplay.get())));
        for (const char *name : { "Refresh", "Quit" }) {
            auto *pButton = pDisplay->findChild<QPushButton *>(QLatin1String(name));
            QVERIFY(pButton->isVisible());
            QVERIFY2(GlobalRect(pDisplay.get()).contains(GlobalRect(pButton)), name);
        }
        // The tables need no more than a 1024-pixel screen: there they show
        // whole, without scrolling sideways; the window takes the height.
        if (available.width() >= 1024) {
            QVERIFY(!pScroll->horizontalScrollBar()->isVisible());
            QVERIFY(!pScroll->verticalScrollBar()->isVisible());
            for (QTableWidget *pTable : { pStatus, pTab->GetVolumesTable() }) {
                QHeaderView *pHeader = pTable->horizontalHeader();
                for (int c = 0; c < pTable->columnCount(); ++c) {
                    const QRect column(
                        pHeader->mapToGlobal(QPoint(pHeader->sectionViewportPosition(c), 0)),
                        QSize(pHeader->sectionSize(c), pHeader->height()));
                    QVERIFY2(ShownPart(pTable, pScroll).contains(column),
                        qPrintable(pTable->objectName() + QString::number(c)));
                }
            }
        } else {
            // Too narrow: the tables scroll inside the window, the buttons stay.
            QVERIFY(pScroll->horizontalScrollBar()->isVisible());
            QVERIFY(GlobalRect(pDisplay.get()).contains(GlobalRect(pScroll)));
        }
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }
};

QTEST_MAIN(MainWindowFitTest)
#include "MainWindowFitTest.moc"
