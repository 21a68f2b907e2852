// The manager's main window at 30 and 280 boxes: its start-up to the first
// state drawn, and a status broadcast taken (the sentence parsed, the tabs
// found and their tables filled). Each beside the same work with the tables
// of every tab built, as the window did before it built them on first show.

#include "BenchRun.h"
#include "BenchSnapshot.h"
#include "SentenceParser.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxSystem.h"
#include "guiPrompter.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTextStream>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <vector>

#include <memory>

namespace {

// Notices about rebuilding drives would open message boxes; here they go nowhere.
class SilentPrompter : public guiPrompter
{
public:
    int Ask(QWidget *, QMessageBox::Icon, const QString &, const QString &,
        const QStringList &buttons, int) override
    {
        return int(buttons.size()) - 1;
    }
    QWidget *Notice(QMessageBox::Icon, const QString &, const QString &, const QString &) override
    {
        return nullptr;
    }
    bool GetText(QWidget *, const QString &, const QString &, bool, QString &) override
    {
        return false;
    }
    QString GetOpenFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString GetSaveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    int RunDialog(QDialog *) override { return 0; }
};

// The broadcast of a system whose every box reports a status change.
QByteArray StatusBroadcast(int iNumBoxes, int iVariant)
{
    OxConfigCmd command;
    OxSystem *pSystem = BenchSnapshot::NewSystem(iNumBoxes, iVariant);
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i)
        pSystem->GetBoxAt(int(i))->SetStatusChanged();
    command.SetObject(pSystem, true);
    command.SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
    QString text;
    QTextStream stream(&text);
    command.WriteXml(stream);
    stream.flush();
    return BenchSnapshot::WireBytes(text);
}

// The old way: every tab's tables made at once, shown or not.
void BuildEveryTab(guiSystemDisplay &display)
{
    QTabWidget *pTabs = display.GetTabWidget();
    for (int i = 0; i < pTabs->count(); ++i) {
        if (auto *pTab = qobject_cast<guiStatusConfig *>(pTabs->widget(i)))
            benchmark::DoNotOptimize(pTab->GetStatusTable());
    }
}

// As the program does, the window sends its first request once connected,
// and the daemon's state comes after.
bool WaitUntilConnected(const guiSystemDisplay &display)
{
    QDeadlineTimer deadline(10000);
    while (!display.IsConnected() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return display.IsConnected();
}

double HeapInUseMiB()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Start-up as the user sees it, from the window made to its first state
// drawn: the window built and shown, connected to a local listener, the
// daemon's first sentence (the bytes as they arrive) parsed and handled,
// every event that follows processed (layouts, the window fitting itself to
// the tables, the paint into the offscreen backing store), and the window
// drawn whole once more into an image, so the figure holds a full paint
// whatever the platform deferred. Arguments: boxes, and 1 for the tables of
// every tab made at once, as before they were made on first show.
void BM_StartUp(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const bool bEveryTab = state.range(1) != 0;
    SilentPrompter prompter;
    guiPrompter::Install(&prompter);
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    const QByteArray broadcast = StatusBroadcast(iNumBoxes, 0);
    SentenceParser parser;
    double dHeldMiB = 0;
    for (auto _ : state) {
        const double dBefore = HeapInUseMiB();
        auto pDisplay = std::make_unique<guiSystemDisplay>(
            QString(), nullptr, QStringLiteral("127.0.0.1"), listener.serverPort(), 0);
        pDisplay->show();
        if (!WaitUntilConnected(*pDisplay))
            state.SkipWithError("no connection");
        pDisplay->CommunicationReturned(parser.Parse(broadcast).release());
        if (bEveryTab)
            BuildEveryTab(*pDisplay);
        QApplication::processEvents();
        QApplication::processEvents();
        benchmark::DoNotOptimize(pDisplay->grab());
        state.PauseTiming();
        if (pDisplay->GetTabWidget()->count() != iNumBoxes)
            state.SkipWithError("the tabs were not made");
        // What the window holds, its image given back.
        dHeldMiB = HeapInUseMiB() - dBefore;
        pDisplay.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["boxes"] = iNumBoxes;
    state.counters["heap_MiB"] = dHeldMiB;
    guiPrompter::Install(nullptr);
}

// A status broadcast of every box changed; argument 1: every tab's tables
// built (as after the user has looked at each), 0: only the current tab's.
void BM_ApplyStatusBroadcast(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const bool bEveryTab = state.range(1) != 0;
    SilentPrompter prompter;
    guiPrompter::Install(&prompter);
    // A listener that never answers keeps the window connected and quiet.
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    guiSystemDisplay display(
        QString(), nullptr, QStringLiteral("127.0.0.1"), listener.serverPort(), 0);
    const QByteArray broadcasts[2]
        = { StatusBroadcast(iNumBoxes, 0), StatusBroadcast(iNumBoxes, 1) };
    SentenceParser parser;
    if (!WaitUntilConnected(display)) {
        state.SkipWithError("no connection");
        guiPrompter::Install(nullptr);
        return;
    }
    // The first broadcast makes the tabs; the measured ones update them.
    display.CommunicationReturned(parser.Parse(broadcasts[0]).release());
    if (display.GetTabWidget()->count() != iNumBoxes) {
        state.SkipWithError("the tabs were not made");
        guiPrompter::Install(nullptr);
        return;
    }
    if (bEveryTab)
        BuildEveryTab(display);
    int iVariant = 1;
    for (auto _ : state) {
        display.CommunicationReturned(parser.Parse(broadcasts[iVariant]).release());
        iVariant ^= 1;
    }
    state.counters["boxes"] = iNumBoxes;
    state.counters["sentence_KiB"] = double(broadcasts[0].size()) / 1024.0;
    state.counters["time_per_box"] = benchmark::Counter(
        iNumBoxes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    guiPrompter::Install(nullptr);
}

} // namespace

// The 90th percentile of the repetitions.
double Percentile90(const std::vector<double> &values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[(sorted.size() * 9 + 9) / 10 - 1];
}

// Each start-up is one sample; both ways take turns at each size.
BENCHMARK(BM_StartUp)
    ->ArgNames({ "boxes", "every_tab" })
    ->ArgsProduct({ { 30, 280 }, { 1, 0 } })
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("p90", Percentile90)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyStatusBroadcast)
    ->ArgNames({ "boxes", "every_tab" })
    ->ArgsProduct({ { 30, 280 }, { 1, 0 } })
    ->Unit(benchmark::kMillisecond);

// Widgets need a QApplication, so this benchmark brings its own main.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
        qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                             : qgetenv("QT_QPA_PLATFORM"));
    // The offscreen platform warns at every window shown; printing that is
    // no part of what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
