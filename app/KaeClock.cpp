/*
 * Monotonic time counts from one timer started on first use and shared afterwards; wall time reads
 * the system clock.
 */
#include "KaeClock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {

const QElapsedTimer &processClock()
{
    // Initialised once, even across threads, so every caller shares one zero point.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

} // namespace

qint64 KaeClock::monotonicMs()
{
    return processClock().elapsed();
}

qint64 KaeClock::wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
