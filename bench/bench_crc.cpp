// crc16 throughput over frame-sized buffers and a large one; goal: at least 1 GB/s on one core.
#include "KaeUtils.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

// A fixed seed and a linear congruential step make every run hash identical bytes; each byte is
// the top byte of the state.
QByteArray buffer(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 0x12345678;
    for (char &c : data) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return data;
}

void BM_crc16(benchmark::State &state)
{
    const QByteArray data = buffer(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16(data, 0xFFFF));
    // Reporting the bytes processed lets the library print throughput, so the two kernels compare
    // in bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}

// The bit-by-bit definition, for comparison.
void BM_crc16Bitwise(benchmark::State &state)
{
    const QByteArray data = buffer(int(state.range(0)));
    for (auto _ : state) {
        quint16 crc = 0xFFFF;
        for (char c : data) {
            // The same reflected shift step as t[0] in the table builder, applied one bit at a
            // time.
            crc ^= quint8(c);
            for (int b = 0; b < 8; ++b)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}

} // namespace

// Sizes 14 and 2057 are not multiples of 8, so they also run crc16's bytewise tail (6 bytes and 1
// byte).
BENCHMARK(BM_crc16)->Arg(14)->Arg(256)->Arg(2057)->Arg(64 * 1024);
BENCHMARK(BM_crc16Bitwise)->Arg(256)->Arg(64 * 1024);

BENCHMARK_MAIN();
