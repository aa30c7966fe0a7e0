// Firmware upload turnaround: the tool, brought up as main does (logging thread, communication
// thread, hub), uploads an image to the simulated module over its pseudo-terminal. Per packet the
// module times the gap from writing its acknowledgement to reading the first byte of the next
// packet; that gap holds the tool's turnaround plus two pty hops, so it bounds the turnaround from
// above. Prints the median and the 99th percentile over all uploads (goal: median < 1 ms).
//
// Options: --uploads N (default 5), --size BYTES (default 524288 = 256 packets of 2048 bytes).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeLog.h"
#include "KaeSimModule.h"

namespace {

int optionValue(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

double percentile(std::vector<qint64> sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[index]);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int uploads = optionValue(args, QStringLiteral("--uploads"), 5);
    const int size = optionValue(args, QStringLiteral("--size"), 512 * 1024);

    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "bench_firmware: no working directory\n");
        return 2;
    }
    KaeLog::setLogDirForTest(work.filePath(QStringLiteral("log")));
    KaeLog::getInstance()->start(QThread::InheritPriority);
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    comm->moveToThread(comm);
    comm->start();

    KaeSimModule sim(3);
    sim.setVersion("RKX8173M_V1.0.0");
    if (!sim.start()) {
        std::fprintf(stderr, "bench_firmware: the simulated module did not start\n");
        return 2;
    }
    KaeBll *hub = KaeBll::getInstance();
    hub->setCurrentDevice(QStringLiteral("RKX8173M"));
    if (!hub->openSerial(sim.portName())) {
        std::fprintf(stderr, "bench_firmware: the port did not open\n");
        return 2;
    }

    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + i / 509) & 0xFF);
    QFile file(QStringLiteral("image.bin"));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != size) {
        std::fprintf(stderr, "bench_firmware: cannot write the image\n");
        return 2;
    }
    file.close();

    std::vector<qint64> gaps;
    qint64 sendingMs = 0;
    for (int run = 0; run < uploads; ++run) {
        QEventLoop loop;
        bool ok = false;
        QObject::connect(hub, &KaeBll::sigUpgradeSuccess, &loop, [&] { ok = true; loop.quit(); });
        QObject::connect(hub, &KaeBll::sigUpgradeFailed, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        const QString refusal = hub->startFirmwareUpdate(QFileInfo(file).absoluteFilePath());
        if (!refusal.isEmpty()) {
            std::fprintf(stderr, "bench_firmware: refused: %s\n", qPrintable(refusal));
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        // The fixed wait between the ready command and the first packet is the module's, not ours.
        sendingMs += clock.elapsed() - 500;
        if (!ok || sim.firmwareImage() != image) {
            std::fprintf(stderr, "bench_firmware: upload %d failed\n", run + 1);
            return 1;
        }
        const QList<qint64> runGaps = sim.firmwareTurnaroundsUs();
        gaps.insert(gaps.end(), runGaps.cbegin(), runGaps.cend());
    }
    hub->closeSerial();

    std::sort(gaps.begin(), gaps.end());
    const int packets = (size + 2047) / 2048;
    std::printf("firmware upload: %d uploads of %d bytes (%d packets), %zu turnarounds\n", uploads, size,
                packets, gaps.size());
    std::printf("turnaround per packet (ack written -> next packet's first byte read, pty included):\n");
    std::printf("  median %.0f us, p99 %.0f us, max %.0f us\n", percentile(gaps, 0.5), percentile(gaps, 0.99),
                percentile(gaps, 1.0));
    std::printf("  sending time per upload after the ready wait: %.1f ms\n", double(sendingMs) / uploads);
    // 921600 baud, 10 bits a byte: the wire time of one packet frame.
    const double wireMs = (2048 + 11) * 10.0 / 921600 * 1000;
    const double medianMs = percentile(gaps, 0.5) / 1000;
    std::printf("  on a 921600-baud link (%.1f ms wire per packet) the upload runs at %.1f %% of the wire rate\n",
                wireMs, 100.0 * wireMs / (wireMs + medianMs));

    KaeBll::resetInstanceForTests();
    comm->quit();
    comm->wait();
    KaeLog::getInstance()->stop();
    return 0;
}
