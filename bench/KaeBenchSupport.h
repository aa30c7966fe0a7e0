#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <malloc.h>

#include <ctime>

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
