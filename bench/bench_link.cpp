// The device link's receive path.
//  - BM_receivePath: cut, CRC and decode into records over a mixed stream of line, histogram and
//    heat frames (device address 3), in serial-port sized chunks. Goal: at least 200 MB/s.
//  - BM_threadReceive: the same stream through the communication thread's receive slot
//    (dispatch, decoders, their log lines, signals with no receiver), for comparison.
//  - End to end (after the benchmarks, needs the simulated module): the module streams
//    histogram frames over a pseudo-terminal at ten times the 921600-baud link's rate; every
//    frame sent must be decoded, with no CRC error and no growth of memory.
//    KAE_BENCH_E2E_SECONDS sets its length (default 10; 0 skips it).
//  - After an unplug (needs the simulated module): the process's CPU time over the second after
//    the link reported a streaming module's lost port. Goal: under 0.5 s, one error reported.
#include "KaeBenchSupport.h"
#include "KaeCommands.h"
#include "KaeCommunicationThread.h"
#include "KaeFrameData.h"
#include "KaeFrameParser.h"
#include "KaeProtocol.h"
#include "KaeUtils.h"
#ifdef KAE_BENCH_HAVE_SIM
#include "KaeSimModule.h"
#endif

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

// Line, histogram and heat frames in turn: 23 + 2057 + 265 bytes.
QByteArray mixedStream(int rounds)
{
    QByteArray stream;
    for (int i = 0; i < rounds; ++i) {
        stream += KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamLine,
                                   kaePseudoRandom(KaeLineData::PayloadSize, 3 * i));
        stream += KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamHistogram,
                                   kaePseudoRandom(KaeHistogramData::PayloadSize, 3 * i + 1));
        stream += KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamHeat, kaePseudoRandom(256, 3 * i + 2));
    }
    return stream;
}

constexpr int ChunkSize = 4096;

void BM_receivePath(benchmark::State &state)
{
    const QByteArray stream = mixedStream(100);
    KaeFrameParser parser;
    QVector<KaeParsedFrame> frames;
    qint64 decoded = 0;
    for (auto _ : state) {
        for (int pos = 0; pos < stream.size(); pos += ChunkSize) {
            frames.clear();
            parser.feed(stream.constData() + pos, qMin(ChunkSize, stream.size() - pos), frames);
            for (const KaeParsedFrame &f : frames) {
                if (!f.crcOk())
                    state.SkipWithError("crc error");
                const QByteArray payload = f.payload();
                switch (f.cmd()) {
                case KaeCode::StreamLine: {
                    KaeLineData r;
                    decoded += r.initLineData(payload);
                    benchmark::DoNotOptimize(r);
                    break;
                }
                case KaeCode::StreamHistogram: {
                    KaeHistogramData r;
                    decoded += r.initHistogramData(payload);
                    benchmark::DoNotOptimize(r);
                    break;
                }
                default: {
                    KaeHeatChartData r;
                    decoded += r.initHeatChartData(payload);
                    benchmark::DoNotOptimize(r);
                    break;
                }
                }
            }
        }
    }
    if (decoded != qint64(state.iterations()) * 300)
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["frames/s"] = benchmark::Counter(double(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_receivePath)->Unit(benchmark::kMicrosecond);

void BM_threadReceive(benchmark::State &state)
{
    const QByteArray stream = mixedStream(100);
    KaeCommunicationThread link;
    int records = 0;
    QObject::connect(&link, &KaeCommunicationThread::sigGetLineData, [&records] { ++records; });
    QObject::connect(&link, &KaeCommunicationThread::sigGetHistogramData, [&records] { ++records; });
    QObject::connect(&link, &KaeCommunicationThread::sigGetHeatData, [&records] { ++records; });
    for (auto _ : state) {
        for (int pos = 0; pos < stream.size(); pos += ChunkSize)
            link.slotRecvSerialData(stream.mid(pos, ChunkSize));
    }
    if (records != int(state.iterations()) * 300)
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_threadReceive)->Unit(benchmark::kMicrosecond);

// Reports the MB/s figure of every run on a line of its own, next to the usual table.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                std::printf("%s: %.1f MB/s\n", run.benchmark_name().c_str(), it->second.value / 1e6);
        }
    }
};

#ifdef KAE_BENCH_HAVE_SIM
// Counts in the main thread what the link delivers, as the hub would receive it.
class Counter : public QObject
{
public:
    int histograms = 0;
    int crcErrors = 0;
    int otherErrors = 0;
    void onHistogram(const KaeHistogramData &) { ++histograms; }
    void onError(const QString &text)
    {
        if (text.endsWith(":crc error"))
            ++crcErrors;
        else
            ++otherErrors;
    }
};

// The communication thread on a thread of its own with the simulated module's port open; what it
// delivers is counted in the main thread. Closed and ended when it goes.
class SimLink
{
public:
    explicit SimLink(const QString &port)
    {
        m_link->moveToThread(m_link);
        m_link->start();
        QObject::connect(m_link, &KaeCommunicationThread::sigGetHistogramData, &counter, &Counter::onHistogram);
        QObject::connect(m_link, &KaeCommunicationThread::sigCmdError, &counter, &Counter::onError);
        QMetaObject::invokeMethod(m_link, "slotOpenSerial", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(bool, m_opened), Q_ARG(QString, port), Q_ARG(int, 921600));
    }
    ~SimLink()
    {
        QMetaObject::invokeMethod(m_link, "slotCloseSerial", Qt::BlockingQueuedConnection);
        m_link->quit();
        m_link->wait();
        delete m_link;
    }
    bool opened() const { return m_opened; }
    void send(KaeAbsCommand *cmd)
    {
        QMetaObject::invokeMethod(m_link, "slotSendCommand", Qt::QueuedConnection, Q_ARG(KaeAbsCommand *, cmd));
    }
    QByteArray sendSync(KaeAbsCommand *cmd)
    {
        QByteArray reply;
        QMetaObject::invokeMethod(m_link, "slotSendCommandSync", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(QByteArray, reply), Q_ARG(KaeAbsCommand *, cmd));
        return reply;
    }

    Counter counter;

private:
    KaeCommunicationThread *m_link = new KaeCommunicationThread;
    bool m_opened = false;
};

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

int endToEnd(int seconds)
{
    constexpr int FrameBytes = KaeHistogramData::PayloadSize + KaeFrame::Overhead;   // 2057
    constexpr double LinkBytesPerSecond = 921600.0 / 10.0;                           // 8N1
    const double framesPerSecond = 10.0 * LinkBytesPerSecond / FrameBytes;          // ~448

    KaeSimModule sim(KaeAddress::Rkx8154);
    if (!sim.start()) {
        std::printf("end to end: simulated module did not start\n");
        return 1;
    }
    sim.setStreamIntervalUs(int(1e6 / framesPerSecond));

    SimLink link(sim.portName());
    if (!link.opened()) {
        std::printf("end to end: could not open %s\n", qPrintable(sim.portName()));
        return 1;
    }
    const Counter &counter = link.counter;
    link.send(new KaeStartStreamHistogramCommand(KaeAddress::Rkx8154));
    runFor(1000);   // warm-up: allocations settle
    const long rssBefore = kaeResidentKiB(false);
    QElapsedTimer clock;
    clock.start();
    const int sentBefore = sim.streamFramesSent();
    runFor(seconds * 1000);
    const double elapsed = clock.elapsed() / 1000.0;
    const int sentInWindow = sim.streamFramesSent() - sentBefore;

    const QByteArray reply = link.sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154));
    const int sent = sim.streamFramesSent();
    QElapsedTimer drain;
    drain.start();
    while (counter.histograms < sent && drain.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    runFor(200);
    const long rssAfter = kaeResidentKiB(false);

    std::printf("end to end: %d histogram frames sent at %.0f frames/s (%.2f MB/s, %.1fx the link's"
                " 92.16 KB/s), %d decoded, %d CRC errors, %d other errors, stop reply %s\n",
                sent, sentInWindow / elapsed, sentInWindow * FrameBytes / elapsed / 1e6,
                sentInWindow * FrameBytes / elapsed / LinkBytesPerSecond, counter.histograms,
                counter.crcErrors, counter.otherErrors, reply.toHex().constData());
    std::printf("end to end: RSS before %ld kB, after %ld kB (%+ld kB over %.0f s)\n", rssBefore,
                rssAfter, rssAfter - rssBefore, elapsed);
    const bool ok = counter.histograms == sent && counter.crcErrors == 0 && counter.otherErrors == 0;
    std::printf("end to end: %s\n", ok ? "every frame decoded" : "FRAMES LOST OR ERRORS");
    return ok ? 0 : 1;
}

int afterUnplug()
{
    constexpr int WindowMs = 1000;
    constexpr double GoalSeconds = 0.5;

    KaeSimModule sim(KaeAddress::Rkx8154);
    if (!sim.start()) {
        std::printf("after unplug: simulated module did not start\n");
        return 1;
    }
    sim.setStreamIntervalMs(5);
    SimLink link(sim.portName());
    if (!link.opened()) {
        std::printf("after unplug: could not open %s\n", qPrintable(sim.portName()));
        return 1;
    }
    const Counter &counter = link.counter;
    link.send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
    waitMs(300);
    sim.unplug();
    QElapsedTimer reported;
    reported.start();
    while (counter.otherErrors == 0 && reported.elapsed() < 3000)
        waitMs(10);

    const double cpuBefore = kaeProcessCpuSeconds();
    waitMs(WindowMs);   // sleeps in the event loop (unlike runFor, which spins): the CPU time is the link's
    const double cpu = kaeProcessCpuSeconds() - cpuBefore;

    const bool ok = counter.otherErrors == 1 && cpu < GoalSeconds;
    std::printf("after unplug: %.3f s CPU over %.1f s (goal < %.1f s), %d error(s) reported: %s\n", cpu,
                WindowMs / 1000.0, GoalSeconds, counter.otherErrors, ok ? "settled" : "NOT SETTLED");
    return ok ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(silent);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int rc = 0;
#ifdef KAE_BENCH_HAVE_SIM
    const int seconds = qEnvironmentVariableIsSet("KAE_BENCH_E2E_SECONDS")
                            ? qEnvironmentVariableIntValue("KAE_BENCH_E2E_SECONDS")
                            : 10;
    if (seconds > 0)
        rc = endToEnd(seconds);
    rc |= afterUnplug();
#endif
    return rc;
}
