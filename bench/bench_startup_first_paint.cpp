// Loaded into the start-up benchmark's children (LD_PRELOAD): at the first paint event of any
// widget, prints the milliseconds since KAE_BENCH_LAUNCH_NS (CLOCK_MONOTONIC, set by the
// launcher) and exits.
#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const qint64 now = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            std::printf("%.3f\n", double(now - qgetenv("KAE_BENCH_LAUNCH_NS").toLongLong()) / 1e6);
            std::fflush(stdout);
            _exit(0);
        }
        return false;
    }
};

void watchFirstPaint()
{
    if (qEnvironmentVariableIsSet("KAE_BENCH_LAUNCH_NS"))
        QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchFirstPaint)
