// The reference half of bench_xlsx: libxlsxwriter in constant-memory mode. A program of its own,
// since libxlsxwriter's zip calls would otherwise bind to the minizip copy inside QuaZip.
#include "bench_xlsx_common.h"

#include <xlsxwriter.h>

static bool writeLibxlsxwriter(const char *path, int rows, int columns, double &closing)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *wb = workbook_new_opt(path, &options);
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    std::vector<double> bins(static_cast<size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        bench_xlsx::fillRow(r + 1, bins);
        for (int c = 0; c < columns; ++c)
            worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), bins[size_t(c)], nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok = workbook_close(wb) == LXW_NO_ERROR;
    closing = bench_xlsx::secondsSince(start);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc != 5 || std::strcmp(argv[1], "--child") != 0) {
        std::fprintf(stderr, "run bench_xlsx instead\n");
        return 2;
    }
    return bench_xlsx::runChild(argv, writeLibxlsxwriter);
}
