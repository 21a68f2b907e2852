// Sentence codec: the daemon's status broadcast for 30 and for 280 boxes,
// written as XML and parsed back into objects through the factory, next to a
// bare QXmlStreamReader pass over the same bytes; the ratio of the two with
// both fed through a loopback socket, as the connections are fed.

#include "BenchSnapshot.h"
#include "LoopbackFeed.h"
#include "ReceivedBytesDevice.h"
#include "SentenceParser.h"

#include "OxCommand.h"
#include "OxConfigCmd.h"
#include "OxObject.h"
#include "OxSystem.h"

#include <QTextStream>
#include <QXmlStreamReader>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

#include <malloc.h>

namespace {

// The thread's own CPU time: on a shared machine the wall clock also counts
// the time other processes held the core.
struct ThreadClock
{
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock, duration>;

    static time_point now()
    {
        timespec spec {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(duration(qint64(spec.tv_sec) * 1000000000 + spec.tv_nsec));
    }
};
using Clock = ThreadClock;

QString WriteSentence(OxConfigCmd &command)
{
    QString text;
    QTextStream stream(&text);
    command.WriteXml(stream);
    stream.flush();
    return text;
}

// Every token of the text, nothing built: the floor any parser stands on.
bool BareReaderPass(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    qint64 iTokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++iTokens;
    }
    benchmark::DoNotOptimize(iTokens);
    return !reader.hasError();
}

bool IsWholeSnapshot(const OxObject *pRoot, int iNumBoxes)
{
    const auto *pCommand = dynamic_cast<const OxConfigCmd *>(pRoot);
    const auto *pSystem
        = pCommand ? dynamic_cast<const OxSystem *>(pCommand->GetObject()) : nullptr;
    return pSystem && int(pSystem->GetNumBoxes()) == iNumBoxes;
}

void Report(benchmark::State &state, int iNumBoxes, qint64 iSentenceBytes)
{
    state.SetItemsProcessed(state.iterations()); // sentences
    state.SetBytesProcessed(state.iterations() * iSentenceBytes);
    state.counters["boxes"] = iNumBoxes;
    state.counters["sentence_KiB"] = double(iSentenceBytes) / 1024.0;
    // Seconds per box, to show how the cost grows with the snapshot.
    state.counters["time_per_box"] = benchmark::Counter(
        iNumBoxes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WriteSentence(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    OxConfigCmd command;
    command.SetObject(BenchSnapshot::NewSystem(iNumBoxes), true);
    command.SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
    qint64 iBytes = 0;
    for (auto _ : state) {
        const QByteArray wire = BenchSnapshot::WireBytes(WriteSentence(command));
        iBytes = wire.size();
        benchmark::DoNotOptimize(wire.constData());
    }
    Report(state, iNumBoxes, iBytes);
}

void BM_ParseSentence(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const QByteArray wire = BenchSnapshot::WireBytes(BenchSnapshot::SnapshotSentence(iNumBoxes));
    SentenceParser parser;
    if (!IsWholeSnapshot(parser.Parse(wire).get(), iNumBoxes)) {
        state.SkipWithError("the snapshot sentence does not parse back");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<OxObject> pRoot = parser.Parse(wire);
        benchmark::DoNotOptimize(pRoot.get());
    }
    Report(state, iNumBoxes, wire.size());
}

void BM_BareReaderPass(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const QByteArray wire = BenchSnapshot::WireBytes(BenchSnapshot::SnapshotSentence(iNumBoxes));
    if (!BareReaderPass(wire)) {
        state.SkipWithError("the snapshot sentence is not well-formed");
        return;
    }
    for (auto _ : state)
        BareReaderPass(wire);
    Report(state, iNumBoxes, wire.size());
}

void BM_WriteAndParseBack(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    OxConfigCmd command;
    command.SetObject(BenchSnapshot::NewSystem(iNumBoxes), true);
    command.SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
    SentenceParser parser;
    qint64 iBytes = 0;
    for (auto _ : state) {
        const QByteArray wire = BenchSnapshot::WireBytes(WriteSentence(command));
        std::unique_ptr<OxObject> pRoot = parser.Parse(wire);
        if (!pRoot) {
            state.SkipWithError("the snapshot sentence does not parse back");
            break;
        }
        iBytes = wire.size();
    }
    Report(state, iNumBoxes, iBytes);
}

// A bare reader taking the sentence from the socket as it arrives: every
// token, nothing built, a new reader per sentence as ours makes.
bool BareReaderReceive(LoopbackFeed &feed, const QByteArray &wire)
{
    QXmlStreamReader reader;
    int iDepth = 0;
    qint64 iTokens = 0;
    const bool bReceived = feed.Receive(wire, [&](QTcpSocket &socket) {
        reader.addData(socket.readAll());
        for (;;) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (reader.hasError())
                return reader.error() != QXmlStreamReader::PrematureEndOfDocumentError;
            ++iTokens;
            if (token == QXmlStreamReader::StartElement)
                ++iDepth;
            else if (token == QXmlStreamReader::EndElement && --iDepth == 0)
                return true;
        }
    });
    benchmark::DoNotOptimize(iTokens);
    return bReceived && !reader.hasError();
}

std::unique_ptr<OxObject> ParseReceived(
    LoopbackFeed &feed, SentenceParser &parser, const QByteArray &wire)
{
    if (!feed.Receive(wire, [&parser](QTcpSocket &socket) { return parser.ReadAvailable(&socket); }))
        return nullptr;
    return parser.TakeRoot();
}

// Both sides fed through a real loopback socket, read as the connections
// read theirs, in the same iterations, alternating, in the receiving
// thread's CPU time, so that the ratio does not depend on what else the
// machine did. The reported time is ours alone; the objects are freed
// inside it, as a receiver would.
void BM_ParseToBareRatio(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const QByteArray wire = BenchSnapshot::WireBytes(BenchSnapshot::SnapshotSentence(iNumBoxes));
    LoopbackFeed feed;
    SentenceParser parser;
    if (!BareReaderReceive(feed, wire)
        || !IsWholeSnapshot(ParseReceived(feed, parser, wire).get(), iNumBoxes)) {
        state.SkipWithError("the snapshot sentence does not come through the socket");
        return;
    }
    Clock::duration bare {};
    Clock::duration ours {};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool bBare = BareReaderReceive(feed, wire);
        const Clock::time_point middle = Clock::now();
        std::unique_ptr<OxObject> pRoot = ParseReceived(feed, parser, wire);
        const bool bOurs = pRoot != nullptr;
        pRoot.reset();
        const Clock::time_point end = Clock::now();
        if (!bBare || !bOurs) {
            state.SkipWithError("the socket lost the sentence");
            return;
        }
        bare += middle - start;
        ours += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    const double dIterations = double(state.iterations());
    const double dBareUs = std::chrono::duration<double, std::micro>(bare).count() / dIterations;
    const double dOursUs = std::chrono::duration<double, std::micro>(ours).count() / dIterations;
    state.counters["bare_us"] = dBareUs;
    state.counters["ours_us"] = dOursUs;
    state.counters["ratio"] = dBareUs > 0 ? dOursUs / dBareUs : 0.0;
    Report(state, iNumBoxes, wire.size());
}

// The heap an unfinished sentence holds, next to its text and to what the
// processor accounts for: an event log of empty events (the most objects
// for the text), and a status sentence all but its last line.
void BM_HeldMemory(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    QByteArray wire = iNumBoxes > 0
        ? BenchSnapshot::WireBytes(BenchSnapshot::SnapshotSentence(iNumBoxes))
        : "<OxEventLog>\n" + QByteArray("<OxEvent/>").repeated(99000) + "\n";
    if (iNumBoxes > 0)
        wire.truncate(wire.lastIndexOf("</OxConfigCmd>"));
    qint64 iHeld = 0;
    qint64 iAccounted = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto pProcessor = std::make_unique<OxXmlProcessor>();
        ReceivedBytesDevice device(wire);
        pProcessor->ReadFromSocket(&device);
        iAccounted = pProcessor->GetUnfinishedMemory();
        iHeld = qint64(mallinfo2().uordblks) - qint64(before);
        if (iAccounted == 0) {
            state.SkipWithError("the sentence is not unfinished");
            return;
        }
    }
    state.counters["text_KiB"] = double(wire.size()) / 1024.0;
    state.counters["held_KiB"] = double(iHeld) / 1024.0;
    state.counters["accounted_KiB"] = double(iAccounted) / 1024.0;
}

} // namespace

BENCHMARK(BM_WriteSentence)->Arg(30)->Arg(280)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSentence)->Arg(30)->Arg(280)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReaderPass)->Arg(30)->Arg(280)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteAndParseBack)->Arg(30)->Arg(280)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseToBareRatio)->Arg(30)->Arg(280)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldMemory)->Arg(0)->Arg(280)->Iterations(3)->Unit(benchmark::kMillisecond);
