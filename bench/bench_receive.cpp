// The receive path as the program runs it: KaeCommunicationThread::slotRecvSerialData with the
// program's logging on (the log thread writing into a temporary folder), over line-only,
// histogram-only, heat-only and mixed streams of device address 3, in reads of 256 B and 4 KiB.
// Goal: at least 200 MB/s mixed and 50 MB/s for every single kind.
// After the table: the lines the log thread wrote and whether any were dropped.
#include "KaeBenchSupport.h"
#include "KaeCommunicationThread.h"
#include "KaeFrameData.h"
#include "KaeFrameParser.h"
#include "KaeLog.h"
#include "KaeProtocol.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Heat cells as a module sends them: distances, a few cells without a value.
QByteArray heatPayload(quint32 seed)
{
    QByteArray data(256, Qt::Uninitialized);
    for (int i = 0; i < 128; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const quint16 word = (seed >> 28) == 0 ? KaeMarker::NoValueWord : quint16(200 + (seed >> 16) % 4000);
        data[2 * i] = char(word & 0xFF);
        data[2 * i + 1] = char(word >> 8);
    }
    return data;
}

enum Kind { Line, Histogram, Heat, Mixed };
const char *const KindNames[] = {"line", "histogram", "heat", "mixed"};

// About 256 KiB of frames of the kind.
QByteArray stream(Kind kind)
{
    QByteArray out;
    for (int i = 0; out.size() < 256 * 1024; ++i) {
        if (kind == Line || kind == Mixed)
            out += KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamLine,
                                    kaePseudoRandom(KaeLineData::PayloadSize, 3 * i));
        if (kind == Histogram || kind == Mixed)
            out += KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamHistogram,
                                    kaePseudoRandom(KaeHistogramData::PayloadSize, 3 * i + 1));
        if (kind == Heat || kind == Mixed)
            out += KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamHeat, heatPayload(3 * i + 2));
    }
    return out;
}

void BM_slotRecvSerialData(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    const int chunk = int(state.range(1));
    const QByteArray bytes = stream(kind);
    QVector<QByteArray> reads;
    for (int pos = 0; pos < bytes.size(); pos += chunk)
        reads << bytes.mid(pos, chunk);

    KaeCommunicationThread link;
    qint64 records = 0;
    QObject::connect(&link, &KaeCommunicationThread::sigGetLineData, [&records] { ++records; });
    QObject::connect(&link, &KaeCommunicationThread::sigGetHistogramData, [&records] { ++records; });
    QObject::connect(&link, &KaeCommunicationThread::sigGetHeatData, [&records] { ++records; });
    qint64 errors = 0;
    QObject::connect(&link, &KaeCommunicationThread::sigCmdError, [&errors] { ++errors; });
    for (auto _ : state) {
        for (const QByteArray &read : qAsConst(reads))
            link.slotRecvSerialData(read);
    }
    if (errors > 0 || records == 0)
        state.SkipWithError("frames lost or refused");
    state.SetLabel(KindNames[kind]);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["frames/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_slotRecvSerialData)
    ->ArgsProduct({{Line, Histogram, Heat, Mixed}, {256, 4096}})
    ->ArgNames({"kind", "read"})
    ->Unit(benchmark::kMicrosecond);

// Prints every run's MB/s on a line of its own and says whether its goal is met.
class Reporter : public benchmark::ConsoleReporter
{
public:
    Reporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            const double mbs = it->second.value / 1e6;
            const double goal = run.report_label == "mixed" ? 200.0 : 50.0;
            std::printf("%s (%s): %.1f MB/s, goal %.0f MB/s %s\n", run.benchmark_name().c_str(),
                        run.report_label.c_str(), mbs, goal, mbs >= goal ? "met" : "MISSED");
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logDir;
    KaeLog::setLogDirForTest(logDir.path());
    KaeLog::getInstance()->start(QThread::InheritPriority);

    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Let the log thread write what is queued (and its notes of dropped lines), then count what it wrote.
    finishLogThread(30000);
    qint64 logBytes = 0;
    qint64 dropNotes = 0;
    for (const QString &dir : {logDir.path(), logDir.path() + QStringLiteral("/backup")}) {
        const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files) {
            logBytes += file.size();
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly)) {
                while (!f.atEnd()) {
                    const QByteArray line = f.readLine();
                    if (line.contains("lines dropped: the log queue was full"))
                        ++dropNotes;
                }
            }
        }
    }
    std::printf("log: %.1f MB written into %s; %lld notes of dropped lines\n", double(logBytes) / 1e6,
                qPrintable(logDir.path()), dropNotes);
    return 0;
}
