#include "KaeCrashReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int HandledSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int MaxFrames = 64;

// Everything the handler needs is allocated up front: a crashing process may have a broken heap.
char g_report[64 * 1024];
std::size_t g_reportLength = 0;
char g_exceptionNote[512];          // filled by the terminate handler before it aborts
std::atomic<long> g_reportingThread{0};
long g_utcOffset = 0;               // local time offset, sampled at installation (localtime is not signal-safe)
const void *g_mainModuleBase = nullptr;
int g_probePipe[2] = {-1, -1};      // reading memory through a pipe reports EFAULT instead of faulting
int g_symbolPipe[2] = {-1, -1};     // backtrace_symbols_fd writes here, the report reads it back
alignas(16) char g_altStack[1024 * 1024];

long currentThreadId()
{
    return long(syscall(SYS_gettid));
}

class ReportWriter
{
public:
    ReportWriter(char *buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    void put(const char *text) { put(text, std::strlen(text)); }
    void put(const char *text, std::size_t n)
    {
        for (std::size_t i = 0; i < n && m_length < m_capacity; ++i)
            m_buffer[m_length++] = text[i];
    }
    void hex(std::uint64_t value, int digits)
    {
        char text[16];
        for (int i = digits - 1; i >= 0; --i) {
            text[i] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        }
        put(text, std::size_t(digits));
    }
    void dec(std::uint64_t value, int minDigits = 1)
    {
        char text[20];
        int n = 0;
        do {
            text[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 || n < minDigits);
        while (n > 0)
            put(&text[--n], 1);
    }
    std::size_t length() const { return m_length; }
    char *end() { return m_buffer + m_length; }
    std::size_t room() const { return m_capacity - m_length; }
    void grow(std::size_t n) { m_length += n; }

private:
    char *m_buffer;
    std::size_t m_capacity;
    std::size_t m_length = 0;
};

bool readMemory(void *to, const void *from, std::size_t n)
{
    if (g_probePipe[1] < 0 || write(g_probePipe[1], from, n) != ssize_t(n))
        return false;
    return read(g_probePipe[0], to, n) == ssize_t(n);
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

std::size_t processPath(char *path, std::size_t size)
{
    const ssize_t n = readlink("/proc/self/exe", path, size);
    return n > 0 ? std::size_t(n) : 0;
}

void getOsVersion(ReportWriter &w)
{
    struct utsname u;
    if (uname(&u) != 0) {
        w.put("Linux:  unknown\n");
        return;
    }
    w.put(u.sysname);
    w.put(":  ");
    w.put(u.release);
    w.put(", ");
    w.put(u.version);
    w.put(", ");
    w.put(u.machine);
    w.put("\n");
}

// Path of the loaded module that holds the address; false when none does.
bool getModuleName(ReportWriter &w, const void *address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return false;
    w.put(" Module: ");
    if (info.dli_fbase == g_mainModuleBase || info.dli_fname[0] == '\0') {
        char path[4096];
        w.put(path, processPath(path, sizeof path));
    } else {
        w.put(info.dli_fname);
    }
    return true;
}

// The faulting address first, then the callers as far as the unwinder gets, each also symbolised.
void getCallStack(ReportWriter &w, void *pc)
{
    void *frames[MaxFrames + 1];
    frames[0] = pc;
    const int n = backtrace(frames + 1, MaxFrames);
    // Frames up to the faulting one belong to this handler; drop them when the unwinder got past it.
    int first = 1;
    for (int i = 1; i <= n; ++i) {
        if (frames[i] == pc) {
            first = i + 1;
            break;
        }
    }
    int count = 1;
    for (int i = first; i <= n; ++i)
        frames[count++] = frames[i];

    for (int i = 0; i < count; ++i) {
        w.put(" ");
        w.hex(std::uintptr_t(frames[i]), 16);
        w.put("  ");
    }
    if (g_symbolPipe[1] < 0)
        return;
    w.put("\n");
    backtrace_symbols_fd(frames, count, g_symbolPipe[1]);
    ssize_t got;
    while (w.room() > 0 && (got = read(g_symbolPipe[0], w.end(), w.room())) > 0)
        w.grow(std::size_t(got));
    char rest[256];
    while (read(g_symbolPipe[0], rest, sizeof rest) > 0) {
    }
}

void buildCrashReport(int sig, const siginfo_t *info, const ucontext_t *uc)
{
    ReportWriter w(g_report, sizeof g_report);
    getOsVersion(w);

    char path[4096];
    w.put("Process:  ");
    w.put(path, processPath(path, sizeof path));
    w.put("\n");

#if defined(__x86_64__)
    const greg_t *r = uc->uc_mcontext.gregs;
    void *pc = reinterpret_cast<void *>(r[REG_RIP]);
#else
    void *pc = info->si_addr;
#endif

    w.put("Exception Addr:  ");
    w.hex(std::uintptr_t(pc), 16);
    w.put("  ");
    getModuleName(w, pc);

    w.put("\nException Code:  ");
    w.hex(std::uint32_t(sig), 8);
    w.put("  ");
    w.put(signalName(sig));
    if (sig == SIGABRT && g_exceptionNote[0] != '\0') {
        w.put(", uncaught exception ");
        w.put(g_exceptionNote);
    }
    w.put("\n");

    if (sig == SIGSEGV) {
#if defined(__x86_64__)
        const bool write = (r[REG_ERR] & 2) != 0; // page-fault error code: bit 1 set for a write
#else
        const bool write = false;
#endif
        w.put(write ? "Write" : "Read");
        w.put(" Address:  ");
        w.hex(std::uintptr_t(info->si_addr), 16);
        w.put("\n");
    }

    // An unreadable instruction pointer (a jump to nowhere) still gives a report.
    w.put("Instruction: ");
    for (int i = 0; i < 16; ++i) {
        unsigned char byte;
        if (readMemory(&byte, static_cast<const char *>(pc) + i, 1)) {
            w.put(" ");
            w.hex(byte, 2);
        } else {
            w.put(" ??");
        }
    }

    w.put("\nRegisters: ");
#if defined(__x86_64__)
    struct Reg { const char *label; int index; };
    static constexpr Reg regs[] = {
        {"\nRAX: ", REG_RAX}, {"  RBX: ", REG_RBX}, {"  RCX: ", REG_RCX}, {"  RDX: ", REG_RDX},
        {"\nRSI: ", REG_RSI}, {"  RDI: ", REG_RDI}, {"  RSP: ", REG_RSP}, {"  RBP: ", REG_RBP},
        {"\nR8:  ", REG_R8},  {"  R9:  ", REG_R9},  {"  R10: ", REG_R10}, {"  R11: ", REG_R11},
        {"\nR12: ", REG_R12}, {"  R13: ", REG_R13}, {"  R14: ", REG_R14}, {"  R15: ", REG_R15},
        {"\nRIP: ", REG_RIP}, {"  EFlags: ", REG_EFL},
    };
    for (const Reg &reg : regs) {
        w.put(reg.label);
        w.hex(std::uint64_t(r[reg.index]), reg.index == REG_EFL ? 8 : 16);
    }
#else
    (void)uc;
#endif

    w.put("\nCall Stack:");
    getCallStack(w, pc);
    // the symbol lines end in a line feed; the file adds its own CR LF
    std::size_t length = w.length();
    while (length > 0 && g_report[length - 1] == '\n')
        --length;
    g_reportLength = length;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void writeReportFile()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long t = now.tv_sec + g_utcOffset;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // civil date from a day count
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);

    char name[64];
    ReportWriter n(name, sizeof name - 1);
    n.dec(std::uint64_t(year), 4);
    n.put("-");
    n.dec(std::uint64_t(month), 2);
    n.put("-");
    n.dec(std::uint64_t(day), 2);
    n.put(" ");
    n.dec(std::uint64_t(secs / 3600), 2);
    n.put("-");
    n.dec(std::uint64_t(secs / 60 % 60), 2);
    n.put("-");
    n.dec(std::uint64_t(secs % 60), 2);
    n.put(".dmp");
    name[n.length()] = '\0';

    const int fd = open(name, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeAll(fd, g_report, g_reportLength);
    writeAll(fd, "\r\n", 2);
    close(fd);
}

// Message boxes belong to the GUI thread, and only a QApplication can show one. A dialog needs far
// more stack than a small signal stack of someone else's (a sanitizer's) offers; the file has the report.
void showReportDialog()
{
    if (currentThreadId() != long(getpid()) || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    stack_t stack;
    if (sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_ONSTACK) && stack.ss_sp != g_altStack
        && stack.ss_size < sizeof g_altStack)
        return;
    QMessageBox::critical(nullptr, QStringLiteral("crashinfo"),
                          QString::fromUtf8(g_report, int(g_reportLength)), QMessageBox::Ok);
}

void endBySignal(int sig)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    // still blocked here: delivered with the default action as soon as the handler returns
    raise(sig);
}

void crashReportFilter(int sig, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    const long self = currentThreadId();
    long owner = 0;
    if (!g_reportingThread.compare_exchange_strong(owner, self)) {
        if (owner == self) {
            endBySignal(sig);
            errno = savedErrno;
            return;
        }
        // another thread is writing the report and will end the process
        for (;;)
            pause();
    }
    buildCrashReport(sig, info, static_cast<const ucontext_t *>(context));
    writeReportFile();
    showReportDialog();
    endBySignal(sig);
    errno = savedErrno;
}

void copyNote(std::size_t &at, const char *text)
{
    while (*text && at + 1 < sizeof g_exceptionNote)
        g_exceptionNote[at++] = *text++;
    g_exceptionNote[at] = '\0';
}

// Names the exception for the report, then lets the SIGABRT handler write it.
[[noreturn]] void onTerminate()
{
    std::size_t at = 0;
    g_exceptionNote[0] = '\0';
    if (std::current_exception()) {
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char *readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            copyNote(at, status == 0 && readable ? readable : type->name());
            std::free(readable);
        }
        try {
            throw;
        } catch (const std::exception &e) {
            copyNote(at, ": ");
            copyNote(at, e.what());
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

void installCrashHandler()
{
    // backtrace loads the unwinder on first use, which must not happen inside the handler
    void *warmUp[2];
    backtrace(warmUp, 2);

    if (g_probePipe[0] < 0 && pipe2(g_probePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_probePipe[0] = g_probePipe[1] = -1;
    if (g_symbolPipe[0] < 0 && pipe2(g_symbolPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_symbolPipe[0] = g_symbolPipe[1] = -1;

    tzset();
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;

    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&installCrashHandler), &self) != 0)
        g_mainModuleBase = self.dli_fbase;

    // A stack of its own lets the report be written after a stack overflow on this thread;
    // keep one that is already there (a sanitizer runtime owns and frees its own).
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alt;
        alt.ss_sp = g_altStack;
        alt.ss_size = sizeof g_altStack;
        alt.ss_flags = 0;
        sigaltstack(&alt, nullptr);
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crashReportFilter;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : HandledSignals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : HandledSignals)
        sigaction(sig, &sa, nullptr);

    std::set_terminate(onTerminate);
}
