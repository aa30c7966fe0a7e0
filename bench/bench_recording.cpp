// Recording end to end without a window: the hub connected to the simulated module streaming
// as fast as the pseudo-terminal takes its frames, display rate 1000 per second, every shown
// line value or histogram frame handed to the saving thread. Counts the rows handed over and
// the rows found in the files, and samples the memory while recording.
//
// Options: --seconds N per chart (default 600), --charts LIST (default "line,histogram"),
//          --keep (leave the files in the working directory),
//          --no-save (the same streams without recording, for comparison).
// Debug output is switched off, as the rows are what is measured.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "KaeBenchSupport.h"
#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeSimModule.h"
#include "KaeXlsxReader.h"

namespace {

int intOption(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    bool ok = false;
    const int v = i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt(&ok) : 0;
    return ok ? v : fallback;
}

struct Result {
    long handed = 0;
    long inFiles = 0;
    int files = 0;
    int unreadable = 0;
    int streamed = 0;
    qint64 stopMs = 0;
    long firstKiB = 0, lastKiB = 0, highestKiB = 0;
};

// Rows in the files this recording left (the header of a line-data file not counted).
void countRows(const QString &pattern, bool header, Result &r)
{
    for (const QString &name : QDir::current().entryList({pattern}, QDir::Files, QDir::Name)) {
        KaeXlsxReader reader;
        ++r.files;
        if (!reader.open(name)) {
            std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(name), qPrintable(reader.errorString()));
            ++r.unreadable;
            continue;
        }
        r.inFiles += reader.rowCount() - (header ? 1 : 0);
    }
}

Result record(KaeBll *hub, KaeSimModule &sim, bool line, int seconds)
{
    Result r;
    const QString device = line ? QStringLiteral("RKX8173M") : QStringLiteral("VNQ8215");
    sim.setDeviceAddress(line ? 3 : 2);
    hub->setCurrentDevice(device);
    hub->setCurrentChart(line ? QStringLiteral("折线图") : QStringLiteral("直方图"));
    if (!hub->openSerial(sim.portName())) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(sim.portName()));
        return r;
    }
    QSignalSpy version(hub, &KaeBll::sigGetVersion);
    hub->queryVersion();
    if (!version.wait(3000)) {
        std::fprintf(stderr, "no version answer\n");
        return r;
    }

    QMetaObject::Connection counter = line
        ? QObject::connect(hub, &KaeBll::sigGetLineData, [&r] { ++r.handed; })
        : QObject::connect(hub, &KaeBll::sigGetHistogramData, [&r] { ++r.handed; });
    hub->startStream();

    // Event-loop lag of a 10 ms timer: a busy GUI thread leaves frames queued, which reads as memory.
    double worstLagMs = 0;
    KaeLagMeter lagMeter(10, [&](double lag, double, double) { worstLagMs = std::max(worstLagMs, lag); });
    lagMeter.start();

    QEventLoop loop;
    int elapsed = 0;
    QTimer second;
    second.setInterval(1000);
    QObject::connect(&second, &QTimer::timeout, [&] {
        ++elapsed;
        if (elapsed % 10 == 0 || elapsed == seconds) {
            const long rss = kaeResidentKiB();
            if (elapsed >= std::min(30, seconds / 2)) {
                if (!r.firstKiB)
                    r.firstKiB = rss;
                r.lastKiB = rss;
                r.highestKiB = std::max(r.highestKiB, rss);
            }
            std::printf("  %4d s  RSS %ld KiB  rows handed %ld  worst event-loop lag %.0f ms\n", elapsed, rss,
                        r.handed, worstLagMs);
            worstLagMs = 0;
            std::fflush(stdout);
        }
        if (elapsed >= seconds)
            loop.quit();
    });
    second.start();
    loop.exec();

    QElapsedTimer stop;
    stop.start();
    hub->stopStream(true);   // waits until the file is saved
    r.stopMs = stop.elapsed();
    QObject::disconnect(counter);
    r.streamed = sim.streamFramesSent();
    hub->closeSerial();
    countRows(line ? QStringLiteral("*_rawLineData.xlsx") : QStringLiteral("*_rawHisData.xlsx"), line, r);
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = std::max(1, intOption(args, QStringLiteral("--seconds"), 600));
    const int chartsAt = args.indexOf(QStringLiteral("--charts"));
    const QStringList charts = (chartsAt >= 0 && chartsAt + 1 < args.size() ? args.at(chartsAt + 1)
                                                                            : QStringLiteral("line,histogram"))
                                   .split(QLatin1Char(','));
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/recording-XXXXXX"));
    work.setAutoRemove(!args.contains(QStringLiteral("--keep")));
    QDir::setCurrent(work.path());

    KaeConfig::setLineChartFPS(1000);
    KaeConfig::setBarChartFPS(1000);
    const bool save = !args.contains(QStringLiteral("--no-save"));
    KaeConfig::setLineChartDataSaveStrategy(save ? KaeBll::RAWDATA : KaeBll::NONE);
    KaeConfig::setBarChartOriginDataSave(save);

    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    comm->moveToThread(comm);
    comm->start();
    KaeBll *hub = KaeBll::getInstance();

    KaeSimModule sim(3);
    sim.setStreamIntervalUs(0);
    if (!sim.start()) {
        std::fprintf(stderr, "bench_recording: the simulated module did not start\n");
        return 2;
    }
    KaeBll::setExtraPorts({sim.portName()});
    const long startKiB = kaeResidentKiB();

    bool allKept = true;
    for (const QString &chart : charts) {
        const bool line = chart == QLatin1String("line");
        if (!line && chart != QLatin1String("histogram"))
            continue;
        std::printf("recording %s for %d s (working directory %s)\n", qPrintable(chart), seconds, qPrintable(work.path()));
        const Result r = record(hub, sim, line, seconds);
        const bool kept = !save || (r.handed > 0 && r.handed == r.inFiles && r.unreadable == 0);
        allKept = allKept && kept;
        std::printf("%s: %d frames streamed, %ld rows handed to the saving thread (%.0f per second), %ld rows in %d files%s;"
                    " blocking stop %lld ms\n",
                    qPrintable(chart), r.streamed, r.handed, double(r.handed) / seconds, r.inFiles, r.files,
                    kept ? "" : " - ROWS LOST", qint64(r.stopMs));
        std::printf("%s memory (RSS while recording): start %ld KiB, first sample after warm-up %ld KiB, last %ld KiB,"
                    " highest %ld KiB, growth %.2f MB\n",
                    qPrintable(chart), startKiB, r.firstKiB, r.lastKiB, r.highestKiB,
                    double(r.lastKiB - r.firstKiB) * 1024.0 / 1e6);
    }
    KaeBll::resetInstanceForTests();
    comm->quit();
    comm->wait();
    return allKept ? 0 : 1;
}
