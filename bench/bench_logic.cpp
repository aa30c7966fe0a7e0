// Cost of the hub's display path.
//
// LineCore/n:          trimmed mean, calibration and limits over n queued values (plain code).
// LineTick/n:          a whole line tick of the hub: n queued values taken, processed, logged
//                      (message handler discards) and emitted as sigGetLineData.
// LineFrameDirect:     one decoded line record reaching the hub's slot (queue append).
// LineFrameQueued:     the same through a queued connection, as from the communication thread:
//                      posting (event, record copy, dispatcher wake-up: the sender's share)
//                      plus dispatch and append in the GUI thread.
// LineFrameDelivered:  the GUI thread's share only, per 100 frames.
// HistogramFrameQueued / HistogramTick: the same for 1024-bin histogram frames.
//
// link_core_% is the share of one core the frame path takes at the nominal link rate
// (921600 baud, 10 bits a byte) with every byte in frames of that kind.

#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeFrameParser.h"
#include "KaeLineValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>

namespace {

constexpr double LinkBytesPerSecond = 921600.0 / 10.0;

KaeBll *s_hub = nullptr;
QMetaMethod s_lineTick;
QMetaMethod s_hisTick;

// Stands in for the communication thread's signals with the connection type they have in
// the program (queued: the emitter lives in another thread there).
class QueuedSource : public QObject
{
    Q_OBJECT
signals:
    void sigGetLineData(KaeLineData);
    void sigGetHistogramData(KaeHistogramData);
};

QueuedSource *s_source = nullptr;

void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Share of one core in percent: seconds per frame x frames per second x 100.
benchmark::Counter linkCorePercent(int payloadBytes)
{
    const double framesPerSecond = LinkBytesPerSecond / (payloadBytes + KaeFrame::Overhead);
    return benchmark::Counter(1.0 / (framesPerSecond * 100.0),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

KaeLineData lineRecord(quint16 pos)
{
    QByteArray payload(KaeLineData::PayloadSize, '\0');
    qToLittleEndian(pos, payload.data() + 6);
    KaeLineData record;
    record.initLineData(payload);
    return record;
}

KaeHistogramData histogramRecord()
{
    QByteArray payload(KaeHistogramData::PayloadSize, '\0');
    for (int i = 0; i < payload.size() / 2; ++i)
        qToLittleEndian(quint16(i * 7 % 4000), payload.data() + 2 * i);
    KaeHistogramData record;
    record.initHistogramData(payload);
    return record;
}

QVector<double> samples(int n)
{
    QVector<double> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = (i % 17 == 0) ? 65535.0 : 1000.0 + (i * 37 % 101);
    return values;
}

void LineCore(benchmark::State &state)
{
    const QVector<double> values = samples(int(state.range(0)));
    QVector<double> scratch;
    for (auto _ : state) {
        double v = KaeLineValue::trimmedMean(values, scratch);
        v = KaeLineValue::calibrate(v, 1.02f, 3.0f);
        v = KaeLineValue::clampToRange(v, 65535.0, 0.0);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(LineCore)->Arg(10)->Arg(100)->Arg(1000);

void LineTick(benchmark::State &state)
{
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    const int n = int(state.range(0));
    QVector<KaeLineData> records;
    for (double v : samples(n))
        records.append(lineRecord(quint16(v)));
    double shown = 0;
    const auto connection = QObject::connect(s_hub, &KaeBll::sigGetLineData, [&shown](double v) { shown = v; });
    for (auto _ : state) {
        state.PauseTiming();
        for (const KaeLineData &r : qAsConst(records))
            emit comm->sigGetLineData(r);
        state.ResumeTiming();
        s_lineTick.invoke(s_hub, Qt::DirectConnection);
    }
    QObject::disconnect(connection);
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(LineTick)->Arg(10)->Arg(100)->Arg(1000);

void LineFrameDirect(benchmark::State &state)
{
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    const KaeLineData record = lineRecord(1234);
    int queued = 0;
    for (auto _ : state) {
        emit comm->sigGetLineData(record);
        if (++queued == 1000) {   // a tick empties the queue, as the timer would
            state.PauseTiming();
            s_lineTick.invoke(s_hub, Qt::DirectConnection);
            queued = 0;
            state.ResumeTiming();
        }
    }
    state.counters["link_core_%"] = linkCorePercent(KaeLineData::PayloadSize);
}
BENCHMARK(LineFrameDirect);

void LineFrameQueued(benchmark::State &state)
{
    const KaeLineData record = lineRecord(1234);
    int queued = 0;
    for (auto _ : state) {
        emit s_source->sigGetLineData(record);
        QCoreApplication::sendPostedEvents();
        if (++queued == 1000) {
            state.PauseTiming();
            s_lineTick.invoke(s_hub, Qt::DirectConnection);
            queued = 0;
            state.ResumeTiming();
        }
    }
    state.counters["link_core_%"] = linkCorePercent(KaeLineData::PayloadSize);
}
BENCHMARK(LineFrameQueued);

// GUI-thread side only: 100 frames posted (the communication thread's part, untimed), then
// their delivery to the hub's slot timed. Time is per 100 frames; link_core_% per frame rate.
void LineFrameDelivered(benchmark::State &state)
{
    const KaeLineData record = lineRecord(1234);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 100; ++i)
            emit s_source->sigGetLineData(record);
        state.ResumeTiming();
        QCoreApplication::sendPostedEvents();
        state.PauseTiming();
        s_lineTick.invoke(s_hub, Qt::DirectConnection);
        state.ResumeTiming();
    }
    const double framesPerSecond = LinkBytesPerSecond / (KaeLineData::PayloadSize + KaeFrame::Overhead);
    state.counters["link_core_%"] = benchmark::Counter(1.0 / framesPerSecond,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(LineFrameDelivered);

void HistogramFrameQueued(benchmark::State &state)
{
    const KaeHistogramData record = histogramRecord();
    for (auto _ : state) {
        emit s_source->sigGetHistogramData(record);
        QCoreApplication::sendPostedEvents();
        state.PauseTiming();
        s_hisTick.invoke(s_hub, Qt::DirectConnection);
        state.ResumeTiming();
    }
    state.counters["link_core_%"] = linkCorePercent(KaeHistogramData::PayloadSize);
}
BENCHMARK(HistogramFrameQueued);

void HistogramTick(benchmark::State &state)
{
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    const KaeHistogramData record = histogramRecord();
    int bins = 0;
    const auto connection = QObject::connect(s_hub, &KaeBll::sigGetHistogramData,
                                             [&bins](const QVector<double> &v) { bins = v.size(); });
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 10; ++i)
            emit comm->sigGetHistogramData(record);
        state.ResumeTiming();
        s_hisTick.invoke(s_hub, Qt::DirectConnection);
    }
    QObject::disconnect(connection);
    benchmark::DoNotOptimize(bins);
}
BENCHMARK(HistogramTick);

QMetaMethod slotByName(const char *signature)
{
    const QMetaObject *mo = s_hub->metaObject();
    return mo->method(mo->indexOfMethod(signature));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());   // User.ini goes here, not into the build tree
    qInstallMessageHandler(discardMessages);

    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    comm->moveToThread(comm);
    comm->start();

    // A calibrating module (address 3) with its line and histogram timers running; no port is
    // open, so the start commands fail quietly and only the frames fed here reach the hub.
    KaeConfig::setLineChartFPS(1);
    KaeConfig::setBarChartFPS(1);
    s_hub = KaeBll::getInstance();
    s_hub->setCurrentDevice(QStringLiteral("RKX8173M"));
    s_hub->startLineStream();
    s_hub->startHistogramStream();
    QueuedSource source;
    s_source = &source;
    QObject::connect(&source, SIGNAL(sigGetLineData(KaeLineData)), s_hub, SLOT(slotGetLineData(KaeLineData)),
                     Qt::QueuedConnection);
    QObject::connect(&source, SIGNAL(sigGetHistogramData(KaeHistogramData)), s_hub,
                     SLOT(slotGetHistogramData(KaeHistogramData)), Qt::QueuedConnection);
    s_lineTick = slotByName("slotLineChartTimeout()");
    s_hisTick = slotByName("slotHisChartTimeout()");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    comm->quit();
    comm->wait();
    return 0;
}

#include "bench_logic.moc"
