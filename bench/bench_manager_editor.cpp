// The box editor's speed on a five-drive box: opening its window (built,
// laid out and drawn once) and redrawing it after a slider move that
// equalises the other drives. Both should stay within one frame (16 ms).

#include "BenchRun.h"

#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiDriveDisplay.h"

#include "OxBox.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxPolicy.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QApplication>
#include <QSlider>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <memory>

namespace {
// Five 2 TB drives: a SAFE and FAST volume with a hot spare, a BIG volume
// over all five, a FAST pair; some installed, some not.
std::unique_ptr<OxSystem> MakeSystem()
{
    std::unique_ptr<OxSystem> pSystem(OxObjectFactory::Instance()->NewSystem(nullptr));
    OxBox *pBox = OxObjectFactory::Instance()->NewBox(pSystem.get());
    pBox->SetSerialNumber(QStringLiteral("BENCH"));
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        OxPhysDrive *pDrive = OxObjectFactory::Instance()->NewPhysDrive(pBox);
        pDrive->SetSerialNumber(QStringLiteral("D%1").arg(slot));
        pDrive->SetPluggedIn(true);
        pDrive->SetReadyForAction(true);
        pDrive->SetCapacity(ChunksToSectors(4000));
        pDrive->SetActualCapacity(ChunksToSectors(4000));
    }
    OxPolicy policy;
    QString error;
    const quint64 c = ChunksToSectors(600);
    quint64 mirrored[MAX_NUM_DRIVES] = {c, c, c, c, 0};
    policy.CreateVolume(pBox, error, OxPolicy::MODE_SAFE_FAST, mirrored, 4, -1);
    pBox->SetModified(true);
    pBox->SetModified(false);
    quint64 big[MAX_NUM_DRIVES] = {c, c, c, c, c};
    policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, big, -1, -1);
    quint64 pair[MAX_NUM_DRIVES] = {0, 0, c, c, 0};
    policy.CreateVolume(pBox, error, OxPolicy::MODE_FAST, pair, -1, -1);
    return pSystem;
}

void BM_OpenEditor(benchmark::State &state)
{
    const auto pSystem = MakeSystem();
    OxBox *pBox = pSystem->GetBoxAt(0);
    for (auto _ : state) {
        guiBoxConfigWindow window(pBox, nullptr);
        window.show();
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond);

void BM_SliderMoveRedraw(benchmark::State &state)
{
    const auto pSystem = MakeSystem();
    guiBoxConfigWindow window(pSystem->GetBoxAt(0), nullptr);
    window.show();
    guiConfig *pConfig = window.GetConfig();
    // Editing the SAFE and FAST volume: its four drives keep equal sizes.
    auto *pList = pConfig->findChild<QTreeWidget *>(QStringLiteral("volume list"));
    pConfig->ChangeConfigStyle();
    pList->setCurrentItem(pList->topLevelItem(0));
    pConfig->EditVolume();
    QSlider *pSlider = pConfig->GetDriveDisplay(0)->findChild<QSlider *>(QStringLiteral("Slider"));
    int value = 100;
    for (auto _ : state) {
        value = value == 100 ? 200 : 100;
        pSlider->setValue(value); // as the user drags it: the others follow
        benchmark::DoNotOptimize(pConfig->grab());
    }
}
BENCHMARK(BM_SliderMoveRedraw)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform warns at every window shown; printing that is
    // no part of what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ProductInfo::SetAllowAdvancedConfig(true);
    return RunBenchmarks(argc, argv);
}
