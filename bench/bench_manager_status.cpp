// The manager's main window taking a status broadcast: the sentence parsed,
// the tabs found and both tables of every box filled, for 30 and 280 boxes.

#include "BenchRun.h"
#include "BenchSnapshot.h"
#include "SentenceParser.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxSystem.h"
#include "guiPrompter.h"
#include "guiSystemDisplay.h"

#include <QApplication>
#include <QTabWidget>
#include <QTcpServer>
#include <QTextStream>
#include <benchmark/benchmark.h>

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
    void Notice(QMessageBox::Icon, const QString &, const QString &, const QString &) override { }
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

void BM_ApplyStatusBroadcast(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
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
    // The first broadcast makes the tabs; the measured ones update them.
    display.CommunicationReturned(parser.Parse(broadcasts[0]).release());
    if (display.GetTabWidget()->count() != iNumBoxes) {
        state.SkipWithError("the tabs were not made");
        guiPrompter::Install(nullptr);
        return;
    }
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

BENCHMARK(BM_ApplyStatusBroadcast)->Arg(30)->Arg(280)->Unit(benchmark::kMillisecond);

// Widgets need a QApplication, so this benchmark brings its own main.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
        qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                             : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
