// Shared by the two halves of the spreadsheet benchmark: the same rows for both writers and the
// figures each child process reports.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench_xlsx {

// A histogram frame: noise plus a peak that moves with the row.
inline void fillRow(int row, std::vector<double> &bins)
{
    uint32_t x = 0x9E3779B9u * uint32_t(row + 1);
    const double peak = 100 + (row * 7) % 800;
    for (size_t i = 0; i < bins.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const double d = (double(i) - peak) / 6.0;
        bins[i] = std::floor(20 + (x >> 26) + 4000 * std::exp(-d * d));
    }
}

inline long peakKb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Child side: "<program> --child <path> <rows> <columns>" writes and prints
// "seconds peak-kB closing-seconds" (the time of the final save or close alone).
template<typename Write>
int runChild(char **argv, Write write)
{
    const auto start = std::chrono::steady_clock::now();
    double closing = 0;
    const bool ok = write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), closing);
    const double seconds = secondsSince(start);
    std::printf("%.6f %ld %.6f\n", seconds, peakKb(), closing);
    return ok ? 0 : 1;
}

} // namespace bench_xlsx
