// Start-up to the first paint: the program's own main against a minimal Qt window (a program
// of its own showing a label: bench_startup_minimal.cpp), side by side. Each round starts
// both as fresh processes, in turn; a child prints the milliseconds from just before its start
// to its first paint event and exits there.
// Goal: the program's median at most 1.5 times the minimal window's.
// Usage: bench_startup [--rounds N] [--compare PATH]   (platform: QT_QPA_PLATFORM, default offscreen)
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

double runChild(const QString &program, const QString &workDir)
{
    QProcess child;
    child.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KAE_BENCH_LAUNCH_NS"), QString::number(monotonicNs()));
    // Every child is loaded with the first-paint hook; the program is the executable as built.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KAE_BENCH_FIRST_PAINT_HOOK));
    child.setProcessEnvironment(env);
    child.start(program, QStringList());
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

    // --compare PATH: another build of the program, measured in the same rounds (before and after).
    const int cmp = args.indexOf(QStringLiteral("--compare"));
    QStringList programs{QStringLiteral(KAE_BENCH_MINIMAL_WINDOW), QStringLiteral(KAE_BENCH_VIEWER)};
    QStringList names{QStringLiteral("minimal Qt window"), QStringLiteral("KaeViewer")};
    if (cmp >= 0 && cmp + 1 < args.size()) {
        programs << args.at(cmp + 1);
        names << QStringLiteral("compared: ") + args.at(cmp + 1);
    }

    QTemporaryDir workDir;
    for (int p = 1; p < programs.size(); ++p)
        runChild(programs.at(p), workDir.path()); // first run: config.ini, User.ini, log folder
    std::vector<std::vector<double>> times(size_t(programs.size()));
    for (int i = 0; i < rounds; ++i) {
        for (int p = 0; p < programs.size(); ++p) {
            times[size_t(p)].push_back(runChild(programs.at(p), workDir.path()));
            if (times[size_t(p)].back() < 0) {
                std::printf("start-up: %s did not paint\n", qPrintable(programs.at(p)));
                return 2;
            }
        }
    }
    std::printf("start-up to first paint, %d rounds (median; min):\n", rounds);
    for (int p = 0; p < programs.size(); ++p) {
        const std::vector<double> &t = times[size_t(p)];
        std::printf("  %s: %.1f ms; %.1f ms (%.2f x the minimal window)\n", qPrintable(names.at(p)), median(t),
                    *std::min_element(t.begin(), t.end()), median(t) / median(times[0]));
    }
    const double ratio = median(times[1]) / median(times[0]);
    std::printf("  goal KaeViewer at most 1.5 x: %s\n", ratio <= 1.5 ? "met" : "MISSED");
    return ratio <= 1.5 ? 0 : 1;
}
