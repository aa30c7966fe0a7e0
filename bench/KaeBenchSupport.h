#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

// Repeatable bytes for payloads (a linear congruential sequence).
inline QByteArray kaePseudoRandom(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return data;
}

// Resident set size in KiB, or -1. With trimHeap, freed heap pages are handed back first, so
// that allocator caching (per-thread arenas of the worker threads) does not read as growth.
inline long kaeResidentKiB(bool trimHeap = true)
{
    if (trimHeap)
        malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// CPU time the process has used, in seconds.
inline double kaeProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Event-loop lag, judged for every tick a timer of the given interval should have fired: when a
// tick fires, each tick due since the last one counts with how late it is now, so a stall that
// swallows ticks counts with its full length (the gap between two fires alone would count it once).
class KaeLagMeter
{
public:
    // Called for every due tick with its lag and the times (meter clock, ms) of the previous
    // fire and of the one that judged it.
    using Sink = std::function<void(double lagMs, double previousFireMs, double fireMs)>;

    KaeLagMeter(int intervalMs, Sink sink) : m_intervalMs(intervalMs), m_sink(std::move(sink))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    // Starts the clock and the timer; the first tick is due one interval later.
    void start()
    {
        m_clock.start();
        m_nextDueMs = m_intervalMs;
        m_lastFireMs = 0;
        m_timer.start();
    }

    // Milliseconds since start().
    double nowMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }

private:
    void tick()
    {
        const double now = nowMs();
        const double previous = m_lastFireMs;
        m_lastFireMs = now;
        do {
            m_sink(std::max(0.0, now - m_nextDueMs), previous, now);
            m_nextDueMs += m_intervalMs;
        } while (m_nextDueMs <= now);
    }

    const double m_intervalMs;
    const Sink m_sink;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_nextDueMs = 0;
    double m_lastFireMs = 0;
};
