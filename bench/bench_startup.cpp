// Start-up to the first paint: the program's own main against a minimal Qt window (a program
// of its own showing a label: bench_startup_minimal.cpp), side by side. Each round starts
// both as fresh processes, in turn; a child prints the milliseconds from just before its start
// to its first paint event and exits there.
// Goal: the program's median at most 1.5 times the minimal window's.
// Usage: bench_startup [--rounds N]   (platform: QT_QPA_PLATFORM, default offscreen)
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double runChild(const QString &mode, const QString &workDir)
{
    QProcess child;
    child.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KAE_BENCH_LAUNCH_NS"), QString::number(monotonicNs()));
    // Both are loaded with the first-paint hook; the program is the executable as built.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KAE_BENCH_FIRST_PAINT_HOOK));
    child.setProcessEnvironment(env);
    child.start(mode == QLatin1String("minimal") ? QStringLiteral(KAE_BENCH_MINIMAL_WINDOW)
                                                 : QStringLiteral(KAE_BENCH_VIEWER),
                QStringList());
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    bool ok = false;
    const double ms = child.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? ms : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--rounds"));
    const int rounds = at >= 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : 15;

    QTemporaryDir workDir;
    runChild(QStringLiteral("viewer"), workDir.path()); // first run: config.ini, User.ini, log folder
    std::vector<double> minimal, viewer;
    for (int i = 0; i < rounds; ++i) {
        minimal.push_back(runChild(QStringLiteral("minimal"), workDir.path()));
        viewer.push_back(runChild(QStringLiteral("viewer"), workDir.path()));
        if (minimal.back() < 0 || viewer.back() < 0) {
            std::printf("start-up: a child did not paint\n");
            return 2;
        }
    }
    const double m = median(minimal), v = median(viewer);
    std::printf("start-up to first paint, %d rounds (median; min):\n", rounds);
    std::printf("  minimal Qt window: %.1f ms; %.1f ms\n", m, *std::min_element(minimal.begin(), minimal.end()));
    std::printf("  KaeViewer:         %.1f ms; %.1f ms\n", v, *std::min_element(viewer.begin(), viewer.end()));
    const double ratio = v / m;
    std::printf("  ratio %.2f (goal at most 1.5): %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
    return ratio <= 1.5 ? 0 : 1;
}
