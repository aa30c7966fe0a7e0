// Runs the program's main with a scripted user, for the start-up and shut-down tests.
// KAE_PROBE_SCENARIO chooses what the user does once the main window shows:
//   plain       close the window
//   change      change a setting, then close
//   companions  change a setting, open the system-log and sum-histogram windows, close the main window
//   value       show a distance value, then close
//   histogram   hand the hub a histogram frame to record (with config.ini's saving on), then close
// Prints what the tests check ("key=value" lines) and returns what main returned. The log is
// written to log/ in the working directory.
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QMenuBar>
#include <QTextBrowser>
#include <QTextCodec>
#include <QTimer>

#include <cstdio>

#include "Kae8146ChartDialog.h"
#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeGuiTestSupport.h"
#include "KaeLog.h"
#include "KaeSysLogDialog.h"
#include "KaeUnitTest.h"
#include "MainWindow.h"

int kaeViewerMain(int argc, char *argv[]);

namespace {

void say(const QString &key, const QString &value)
{
    std::printf("%s=%s\n", key.toUtf8().constData(), value.toUtf8().constData());
    std::fflush(stdout);
}

void actOnWindow()
{
    MainWindow *window = topLevel<MainWindow>();
    if (!window || !window->isVisible()) {
        QTimer::singleShot(20, actOnWindow);
        return;
    }
    say(QStringLiteral("codec"), QString::fromLatin1(QTextCodec::codecForLocale()->name()));
    const QFont font = QApplication::font();
    say(QStringLiteral("font"), font.family() + QLatin1Char(' ') + QString::number(font.pointSize()));
    say(QStringLiteral("resolved"), QFontInfo(font).family());
    say(QStringLiteral("suitesRunning"), QString::number(KaeUnitTestInstance::instance()->suites().size()));
    say(QStringLiteral("menuBar"), QString::number(!window->menuBar()->isHidden()));
    const auto *sysLog = topLevel<KaeSysLogDialog>()->findChild<QTextBrowser *>(QStringLiteral("m_logTextBrowser"));
    say(QStringLiteral("sysLog"), sysLog->toPlainText().replace(QLatin1Char('\n'), QLatin1String(" | ")));

    QObject::connect(KaeBll::getInstance(), &QObject::destroyed, [] {
        say(QStringLiteral("hubDestroyedBeforeApplication"), QString::number(QCoreApplication::instance() != nullptr));
    });

    const QByteArray scenario = qgetenv("KAE_PROBE_SCENARIO");
    if (scenario == "histogram")
        KaeBll::getInstance()->WriteHistogramRawData({1, 2.5, 3});
    if (scenario == "change" || scenario == "companions")
        KaeConfig::setLineChartFPS(7);
    if (scenario == "value")
        QMetaObject::invokeMethod(window, "slotGetLineData", Q_ARG(double, 1234.5678));
    if (scenario == "companions") {
        topLevel<KaeSysLogDialog>()->show();
        topLevel<Kae8146ChartDialog>()->show();
    }
    window->close();
}

void probeStartup()
{
    KaeLog::setLogDirForTest(QDir::current().filePath(QStringLiteral("log")));
    QMetaObject::invokeMethod(QCoreApplication::instance(), actOnWindow, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(probeStartup)

int main(int argc, char *argv[])
{
    const int rc = kaeViewerMain(argc, argv);
    say(QStringLiteral("suitesAfter"), QString::number(KaeUnitTestInstance::instance()->suites().size()));
    say(QStringLiteral("communicationFinished"), QString::number(KaeCommunicationThread::instance()->isFinished()));
    return rc;
}
