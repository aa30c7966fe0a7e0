#pragma once

// Installs the crash report for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and for
// uncaught C++ exceptions. The report is built in a preallocated buffer and appended, with
// async-signal-safe calls only, to "<yyyy-MM-dd HH-mm-ss>.dmp" in the working directory; only then,
// and only on the GUI thread of a QApplication, it is also shown in a "crashinfo" message box.
// The process then ends by the original signal. Safe to call more than once.
void installCrashHandler();
