/*
 * Starts and stops the program's threads, installs font fallbacks for SimSun and reads --port
 * arguments. startProgram starts the log thread first, so the config warning and later messages
 * reach it. It then starts the communication thread, passes the extra ports, gets the hub and runs
 * the unit tests. stopProgram goes the other way: it shuts the hub down, waits for the
 * communication thread, then drains the log.
 */
#include "KaeStartup.h"

#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeLog.h"
#include "KaeUnitTest.h"
#include "KaeUtils.h"

#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QThread>

void startCommunicationThread()
{
    KaeCommunicationThread *thread = KaeCommunicationThread::instance();
    // Moving the thread object into its own thread makes queued calls to its slots run on that
    // thread, not on the caller's.
    thread->moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

namespace {

// Longest waits at the end for the communication thread to end and the log to drain.
constexpr int CommThreadStopMs = 3000;
constexpr int LogDrainMs = 1000;

} // namespace

KaeBll *startProgram(const QStringList &extraPorts)
{
    KaeLog::getInstance()->start(QThread::InheritPriority);
    // config.ini is read before the log runs; a refusal would otherwise reach stderr only
    const QString refused = KaeConfig::loadWarning();
    if (!refused.isEmpty())
        qWarning().noquote() << refused;
    startCommunicationThread();
    // The extra ports are passed before the hub instance is fetched here.
    KaeBll::setExtraPorts(extraPorts);
    KaeBll *hub = KaeBll::getInstance();
    KaeUnitTestInstance::instance()->runTests();
    return hub;
}

void stopProgram()
{
    KaeBll::shutdownInstance();
    stopThread(KaeCommunicationThread::instance(), CommThreadStopMs, "communication thread");
    qDebug() << Q_FUNC_INFO << "threads stopped";
    finishLogThread(LogDrainMs);
}

void installFontFallbacks()
{
    const QStringList candidates = {
        QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Noto Serif CJK"),    QStringLiteral("Noto Sans CJK"),
        QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UMing CN"),
        QStringLiteral("Droid Sans Fallback"),
    };
    // Matching ignores case, so a family reported in another case still counts.
    const QStringList installed = QFontDatabase().families();
    QStringList substitutes;
    for (const QString &family : candidates) {
        if (installed.contains(family, Qt::CaseInsensitive))
            substitutes << family;
    }
    if (substitutes.isEmpty())
        return;
    // The Chinese and Latin names of the family get the same substitute list.
    QFont::insertSubstitutions(QStringLiteral("宋体"), substitutes);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), substitutes);
}

QStringList extraPortArguments(const QStringList &arguments)
{
    QStringList ports;
    // Starting at 1 skips the program name. For example, "--port /dev/ttyUSB1 --port=COM3" gives
    // both paths in that order.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // A trailing "--port" with no value is ignored. The next argument is taken as the path
        // even if it starts with "--".
        if (arg == QLatin1String("--port") && i + 1 < arguments.size()) {
            ports << arguments.at(++i);
        } else if (arg.startsWith(QLatin1String("--port="))) {
            // The 7 characters of "--port=" are cut off; an empty remainder adds nothing.
            const QString path = arg.mid(7);
            if (!path.isEmpty())
                ports << path;
        }
    }
    return ports;
}
