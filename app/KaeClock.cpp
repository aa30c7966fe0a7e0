#include "KaeClock.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <atomic>

namespace {

std::atomic<qint64> s_wallOffsetMs{0};

const QElapsedTimer &processClock()
{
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
    return QDateTime::currentMSecsSinceEpoch() + s_wallOffsetMs.load(std::memory_order_relaxed);
}

void KaeClock::setWallOffsetForTests(qint64 ms)
{
    s_wallOffsetMs.store(ms, std::memory_order_relaxed);
}
