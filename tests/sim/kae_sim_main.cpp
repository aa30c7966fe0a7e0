// Runs the simulated module by hand: prints the device path of its pty and answers until killed.
#include "KaeSimModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of a socket pair: the signal handler writes one byte into index 0, and a notifier on
// index 1 wakes the event loop, so no Qt call has to run inside the handler.
int g_signalFds[2] = {-1, -1};

// Only an async-signal-safe write of a single byte is done here; the result is ignored because
// there is nothing safe to do about a failure inside a handler.
void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &b, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kae_sim_module"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated sensor module on a pseudo-terminal"));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Device address, 2, 3 or 4 (default 3)."),
                                           QStringLiteral("address"), QStringLiteral("3"));
    const QString defaultInterval = QString::number(KaeSimModule::DefaultStreamIntervalMs);
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("Period of streamed frames in ms (default %1).")
                                                .arg(defaultInterval),
                                            QStringLiteral("ms"), defaultInterval);
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Firmware version text."),
                                           QStringLiteral("text"));
    parser.addOption(addressOption);
    parser.addOption(intervalOption);
    parser.addOption(versionOption);
    parser.process(app);

    bool ok = false;
    const int address = parser.value(addressOption).toInt(&ok);
    // The bounds are the lowest and highest address constants, so any value outside that range or
    // any text that is not a number exits with status 2.
    if (!ok || address < KaeAddress::Vnq8203 || address > KaeAddress::Rkv8146) {
        std::fprintf(stderr, "kae_sim_module: --address must be 2, 3 or 4\n");
        return 2;
    }
    const int interval = parser.value(intervalOption).toInt(&ok);
    // The interval is whole milliseconds; zero, negative or non-numeric values are refused before
    // anything is opened.
    if (!ok || interval < 1) {
        std::fprintf(stderr, "kae_sim_module: --interval must be a positive number of ms\n");
        return 2;
    }

    // The pair must exist before the handlers are installed, since onSignal writes to it
    // unconditionally.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) {
        std::perror("kae_sim_module: socketpair");
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalFds[1], QSocketNotifier::Read);
    // The byte is drained so the notifier does not fire again, then the event loop is asked to
    // stop; app.exec() then returns.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char b;
        [[maybe_unused]] const ssize_t n = ::read(g_signalFds[1], &b, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by SIGTERM or SIGINT resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    int rc = 0;
    {
        // The module lives in its own scope so it is destroyed when the loop ends, before the
        // signal sockets are closed.
        KaeSimModule sim{quint8(address)};
        sim.setStreamIntervalMs(interval);
        if (parser.isSet(versionOption))
            sim.setVersion(parser.value(versionOption).toUtf8());
        QObject::connect(&sim, &KaeSimModule::requestReceived, [](const QByteArray &frame) {
            std::fprintf(stderr, "request: %s\n", frame.toHex(' ').constData());
        });
        if (!sim.start()) {
            std::fprintf(stderr, "kae_sim_module: cannot open a pseudo-terminal\n");
            return 1;
        }
        // The pty path is the only thing printed on stdout, flushed at once so a process reading
        // through a pipe sees it before the simulator starts answering.
        std::printf("%s\n", sim.portName().toLocal8Bit().constData());
        std::fflush(stdout);
        rc = app.exec();
    }
    ::close(g_signalFds[0]);
    ::close(g_signalFds[1]);
    return rc;
}
