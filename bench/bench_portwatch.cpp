// Cost of the port watcher while nothing happens, and how soon it sees a port come and go.
//  - Idle CPU: the process's CPU time over a quiet window (default 60 s each) with the watcher
//    comparing the real port list once a second (as without udev before) and with it watching
//    /dev, side by side. Goal for the watcher in use: under 0.1 % of a core.
//  - Seen: a node created in and removed from a watched test folder, time until the watcher
//    reports it. Goal: within a second.
// Usage: bench_portwatch [--seconds N]
#include "KaeBenchSupport.h"
#include "KaeBll.h"
#include "KaePortWatcher.h"
#include "KaeUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Percent of one core the process used while the watcher sat idle for `seconds`.
double idleCpuPercent(const QString &deviceFolder, int seconds, const char *label)
{
    KaePortWatcher watcher(&KaeBll::getSerialList, nullptr, deviceFolder);
    waitMs(200);
    const double before = kaeProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    waitMs(seconds * 1000);
    const double cpu = kaeProcessCpuSeconds() - before;
    const double percent = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
    std::printf("idle %-34s udev %d, folder watch %d, polling %d: %.3f s CPU over %.0f s = %.3f %% of a core\n",
                label, watcher.usesUdev(), watcher.watchesFolder(), watcher.polling(), cpu,
                double(wall.elapsed()) / 1000.0, percent);
    std::fflush(stdout);
    return percent;
}

// Milliseconds until the watcher reports `expected` after `act`; -1 when it does not within 5 s.
double msUntil(KaePortWatcher &watcher, bool arrival, const QString &expected, const std::function<void()> &act)
{
    QEventLoop loop;
    bool seen = false;
    auto onEvent = [&](const QString &name) {
        if (name == expected) {
            seen = true;
            loop.quit();
        }
    };
    const QMetaObject::Connection c = arrival
        ? QObject::connect(&watcher, &KaePortEventSource::portArrived, onEvent)
        : QObject::connect(&watcher, &KaePortEventSource::portRemoved, onEvent);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    act();
    if (!seen)
        loop.exec();
    QObject::disconnect(c);
    return seen ? double(t.nsecsElapsed()) / 1e6 : -1.0;
}

double worstSeenMs()
{
    QTemporaryDir dev;
    const auto nodes = [&dev] { return QDir(dev.path()).entryList(QDir::Files | QDir::System); };
    KaePortWatcher watcher(nodes, nullptr, dev.path());
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("ttyUSB%1").arg(i);
        const QString path = dev.filePath(name);
        const double in = msUntil(watcher, true, name, [&] {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        });
        waitMs(50);
        const double out = msUntil(watcher, false, name, [&] { QFile::remove(path); });
        std::printf("seen: %s created after %.2f ms, removed after %.2f ms\n", qPrintable(name), in, out);
        if (in < 0 || out < 0)
            return -1;
        worst = std::max({worst, in, out});
        waitMs(50);
    }
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--seconds"));
    const int seconds = at >= 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : 60;

    std::printf("port watcher, %d s quiet windows (udev %s)\n", seconds,
                QFile::exists(QStringLiteral("/run/udev/control")) ? "running" : "not running");
    idleCpuPercent(QString(), seconds, "comparing once a second (before):");
    const double watching = idleCpuPercent(QStringLiteral("/dev"), seconds, "watching /dev (in use):");
    const double worst = worstSeenMs();
    const bool ok = watching < 0.1 && worst >= 0 && worst < 1000;
    std::printf("goal idle < 0.1 %% of a core and a port seen within 1 s: %s (worst %.2f ms)\n",
                ok ? "met" : "MISSED", worst);
    return ok ? 0 : 1;
}
