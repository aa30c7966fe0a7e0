// The INI store on arbitrary file bytes: loads without crashing and keeps its invariants.
// (No save here: the atomic save syncs to disc, which would make each run take milliseconds.)
#include "KaeIniFile.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void checkInvariants(const KaeIniFile &ini)
{
    for (const auto &[name, keys] : ini.sections()) {
        for (const auto &[key, value] : keys) {
            if (key.empty() || value.empty() || isBlank(key.front()) || isBlank(key.back())
                || isBlank(value.front()) || isBlank(value.back()))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const char *path = "fuzz.ini";
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    KaeIniFile ini;
    ini.load(path);   // refuses bytes that are no text or of which not one line can be read
    checkInvariants(ini);
    for (const auto &[name, keys] : ini.sections()) {
        for (const auto &[key, value] : keys) {
            (void)ini.getInt(name, key, 0);
            (void)ini.getDouble(name, key, 0);
            (void)ini.getBool(name, key, false);
        }
    }
    return 0;
}
