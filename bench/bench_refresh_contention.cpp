// Requests during a snapshot refresh: the real OxDaemon program on 280
// emulated boxes, its monitor re-reading every box back to back (a refresh
// takes seconds, with the chip's real 1 ms transaction pauses), and one
// client asking for the configuration and for the event log meanwhile. The
// round trip runs from the request's first byte to the reply's last one (the
// client does not parse it); median and worst of the requests, each sent at
// a time of its own within the refreshes. The same requests to the daemon at
// rest show what serving them costs without a refresh.

#include "BenchDaemon.h"
#include "EmulatedBoxSpec.h"
#include "OxConfigCmd.h"
#include "OxEventLogCmd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int NUM_BOXES = 280;
constexpr int REQUESTS = 25;
constexpr int START_WAIT_MS = 180000;
constexpr int REPLY_WAIT_MS = 60000;
// Past the start-up scan's snapshot, which the monitor's first cycle takes
// over without reading the boxes: from then on it reads them all the time.
constexpr int SETTLE_MS = 2000;

// Three drives each, a mirrored volume with a hot spare.
EmulatedBoxSpec BoxSpec(int iBox)
{
    EmulatedBoxSpec spec;
    spec.strBoxSerialNumber = QStringLiteral("CNT") + QString::number(iBox).rightJustified(5, '0');
    for (int iSlot = 0; iSlot < 3; ++iSlot) {
        EmulatedDrive &drive = spec.aDrives[iSlot];
        drive.bPluggedIn = true;
        drive.strSerialNumber
            = spec.strBoxSerialNumber + QStringLiteral("-D") + QString::number(iSlot);
        drive.strModelName = QStringLiteral("ST31000528AS");
        drive.strFirmware = QStringLiteral("CC38");
        drive.uiCapacity = 1953525168ULL;
    }
    spec.eLayout = EmulatedBoxSpec::LAYOUT_MIRROR;
    spec.iHotSpareSlot = 2;
    return spec;
}

// A plain client: writes a request and reads until a reply with the
// request's root element has come in whole. Status broadcasts (a
// configuration without a result text) are passed over.
class RawClient
{
public:
    bool Connect(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(REPLY_WAIT_MS);
    }

    bool Send(OxObject &request)
    {
        QString text;
        {
            QTextStream stream(&text);
            request.WriteXml(stream);
            stream << '\n';
        }
        endTag = ("</" + request.GetClassName() + ">").toLatin1();
        dSeconds = -1;
        timer.start();
        return socket.write(text.toLatin1()) >= 0 && socket.flush();
    }

    // Waits up to a millisecond for more of the reply; true once it is
    // whole (Seconds then gives the round trip).
    bool Poll()
    {
        if (dSeconds >= 0)
            return true;
        socket.waitForReadyRead(1);
        buffer += socket.readAll();
        for (int iEnd = buffer.indexOf(endTag); iEnd >= 0; iEnd = buffer.indexOf(endTag)) {
            const QByteArray sentence = buffer.left(iEnd);
            buffer.remove(0, iEnd + endTag.size());
            if (IsReply(sentence)) {
                dSeconds = double(timer.nsecsElapsed()) / 1e9;
                return true;
            }
        }
        return false;
    }

    double Seconds() const { return dSeconds; }

private:
    // A reply carries its result text; a broadcast's is empty.
    static bool IsReply(const QByteArray &sentence)
    {
        const int iLineEnd = sentence.indexOf('\n', sentence.indexOf("<Ox"));
        const QByteArray startTag = sentence.left(iLineEnd);
        const int iInfo = startTag.indexOf("ExecInfo=");
        return iInfo >= 0 && iInfo + 10 < startTag.size() && startTag.at(iInfo + 10) != '"'
            && startTag.at(iInfo + 10) != '\'';
    }

    QTcpSocket socket;
    QByteArray buffer;
    QByteArray endTag;
    QElapsedTimer timer;
    double dSeconds = -1;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_RequestsDuringRefresh(benchmark::State &state)
{
    const bool bRefreshing = state.range(0) != 0;
    QTemporaryDir dir;
    const QString boxDir = dir.filePath(QStringLiteral("boxes"));
    QString error;
    if (!dir.isValid() || !QDir().mkpath(boxDir) || !CreateEmulatedBoxes(boxDir, NUM_BOXES, BoxSpec, error)) {
        state.SkipWithError(("the boxes could not be made: " + error.toStdString()).c_str());
        return;
    }
    // Without refreshing the monitor never re-reads the boxes after its first cycle.
    BenchDaemon daemon(QStringLiteral(OX_DAEMON_PATH), dir.path());
    const quint16 port = daemon.Start(boxDir,
        { QStringLiteral("-num-devices-to-scan"), QString::number(NUM_BOXES),
            QStringLiteral("-polling-time"), QString::number(bRefreshing ? 20 : 2000),
            QStringLiteral("-num-skip-cycles"), QString::number(bRefreshing ? 0 : 100000) },
        START_WAIT_MS);
    // Two managers: one asks for the configuration, the other for the event
    // log at the same moment.
    RawClient configClient;
    RawClient logClient;
    if (port == 0 || !configClient.Connect(port) || !logClient.Connect(port)) {
        state.SkipWithError("the daemon did not start listening");
        return;
    }
    QThread::msleep(SETTLE_MS);

    std::vector<double> config;
    std::vector<double> eventLog;
    QElapsedTimer elapsed;
    elapsed.start();
    for (auto _ : state) {
        for (int i = 0; i < REQUESTS; ++i) {
            OxConfigCmd configRequest;
            OxEventLogCmd logRequest;
            if (!configClient.Send(configRequest) || !logClient.Send(logRequest)) {
                state.SkipWithError("a request could not be sent");
                return;
            }
            QDeadlineTimer deadline(REPLY_WAIT_MS);
            bool bConfigDone = false;
            bool bLogDone = false;
            while (!(bConfigDone && bLogDone) && !deadline.hasExpired()) {
                bConfigDone = configClient.Poll();
                bLogDone = logClient.Poll();
            }
            if (!bConfigDone || !bLogDone) {
                state.SkipWithError("a request was not answered");
                return;
            }
            config.push_back(configClient.Seconds());
            eventLog.push_back(logClient.Seconds());
            // Spread over the refreshes, never in step with them.
            QThread::msleep(unsigned(97 + 31 * (i % 7)));
        }
    }
    state.counters["boxes"] = NUM_BOXES;
    state.counters["config_median_ms"] = 1000 * Median(config);
    state.counters["config_worst_ms"] = 1000 * *std::max_element(config.begin(), config.end());
    state.counters["eventlog_median_ms"] = 1000 * Median(eventLog);
    state.counters["eventlog_worst_ms"]
        = 1000 * *std::max_element(eventLog.begin(), eventLog.end());
    state.counters["span_s"] = double(elapsed.elapsed()) / 1000.0;
}

} // namespace

// One long iteration: the requests are the measurement. "refreshing" 0 is
// the same daemon with its boxes at rest, what serving the requests costs.
BENCHMARK(BM_RequestsDuringRefresh)
    ->ArgName("refreshing")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
