// Writes a histogram workbook (10,000 rows of 1,024 bins by default) with our spreadsheet layer
// and with libxlsxwriter in constant-memory mode, each in a fresh process, and prints both
// times (and of the final save alone), their ratio, the file sizes and the peak resident memory
// of each writer process.
// Goal: ours at least as fast, its peak memory under 16 MB whatever the row count.
// Usage: bench_xlsx [rows] [columns]
#include "KaeXlsxWriter.h"

#include "bench_xlsx_common.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeOurs(const char *path, int rows, int columns, double &closing)
{
    KaeXlsxWriter w(QString::fromLocal8Bit(path));
    std::vector<double> bins(static_cast<size_t>(columns));
    for (int r = 1; r <= rows; ++r) {
        bench_xlsx::fillRow(r, bins);
        if (!w.writeNumbers(r, bins.data(), columns))
            return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok = w.save();
    closing = bench_xlsx::secondsSince(start);
    return ok;
}

struct Result
{
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    double closing = 0;
    long long bytes = 0;
};

// Runs one writer in a fresh process, so each peak is its own: ours is this program, the
// reference its sibling.
Result runInChild(const std::string &program, const std::string &path, int rows, int columns)
{
    Result result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    const std::string r = std::to_string(rows);
    const std::string c = std::to_string(columns);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(program.c_str(), program.c_str(), "--child", path.c_str(), r.c_str(), c.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[128] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    struct stat st{};
    result.ok = n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(path.c_str(), &st) == 0
                && std::sscanf(buf, "%lf %ld %lf", &result.seconds, &result.peakKb, &result.closing) == 3;
    result.bytes = st.st_size;
    unlink(path.c_str());
    return result;
}

void print(const char *name, int rows, int columns, const Result &r)
{
    std::printf("%-30s %6d x %-5d %8.3f s (save %6.3f s) %8.1f MB file %7.1f MB peak%s\n", name, rows, columns,
                r.seconds, r.closing, r.bytes / 1e6, r.peakKb / 1024.0, r.ok ? "" : "  FAILED");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return bench_xlsx::runChild(argv, writeOurs);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 1024;
    char dirTemplate[] = "/tmp/bench_xlsx.XXXXXX";
    const char *dir = mkdtemp(dirTemplate);
    if (!dir || rows < 1 || columns < 1 || columns > KaeXlsxWriter::MaxColumns) {
        std::fprintf(stderr, "usage: bench_xlsx [rows] [columns<=16384]\n");
        return 2;
    }
    const std::string base = std::string(dir) + "/histogram";

    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 2;
    const std::string ourProgram = self;
    const std::string reference = ourProgram.substr(0, ourProgram.rfind('/') + 1) + "bench_xlsx_libxlsxwriter";

    const Result ours = runInChild(ourProgram, base + "_ours.xlsx", rows, columns);
    print("KaeXlsxWriter", rows, columns, ours);
    const Result ref = runInChild(reference, base + "_lxw.xlsx", rows, columns);
    print("libxlsxwriter constant_memory", rows, columns, ref);
    // the same writer at a tenth and at three times the rows: its peak memory stays flat
    for (const int r : {std::max(1, rows / 10), rows * 3})
        print("KaeXlsxWriter", r, columns, runInChild(ourProgram, base + "_ours.xlsx", r, columns));
    rmdir(dir);

    if (ours.ok && ref.ok)
        std::printf("ratio libxlsxwriter / ours: %.2f (above 1: ours is faster)\n", ref.seconds / ours.seconds);
    return ours.ok && ref.ok ? 0 : 1;
}
