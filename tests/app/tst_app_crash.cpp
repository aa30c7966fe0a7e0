/*
 * Runs this test executable again as a child that installs the crash handler and then faults in a
 * chosen way, and checks the report file the handler leaves in the child's working directory. main
 * sends a run started with --crash-child to runCrashChild; otherwise QTest runs the slots, which
 * start children through startChild and find the report through reportFile. The data-driven test
 * waits for the child to die by its signal and then reads the report line by line in a fixed
 * order: system, process, fault address and module, code, optional access line, instruction bytes,
 * registers and call stack. The GUI-thread test instead polls the report while the child is still
 * running.
 */
#include "KaeCrashReport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/utsname.h>

// The faults are meant: keep the sanitizers from turning them into reports of their own.
#if defined(__clang__)
#define KAE_REAL_FAULT __attribute__((noinline, no_sanitize("undefined")))
#else
// GCC spells the sanitizer exclusion differently; in both spellings noinline keeps each faulting
// function a frame of its own rather than folding it into runCrashChild.
#define KAE_REAL_FAULT __attribute__((noinline, no_sanitize_undefined))
#endif

namespace {

KAE_REAL_FAULT void writeNull()
{
    // Both the pointer and its target are volatile, so the compiler can neither prove the pointer
    // null nor drop the store, and the write really reaches address zero.
    volatile int *volatile p = nullptr;
    *p = 42;
}

KAE_REAL_FAULT void readNull()
{
    volatile int *volatile p = nullptr;
    // Storing the loaded value in a volatile keeps the load through the null pointer from being
    // dropped as unused.
    volatile int v = *p;
    (void)v;
}

KAE_REAL_FAULT void divideByZero()
{
    volatile int a = 1;
    volatile int b = 0;
    // Volatile operands keep the division from being folded at compile time, so the integer
    // division by zero runs and raises SIGFPE, as the data table expects.
    volatile int c = a / b;
    (void)c;
}

KAE_REAL_FAULT void throwUncaught()
{
    // Nothing catches this, so std::terminate runs and aborts; the report must name SIGABRT
    // together with the exception type and its message.
    throw std::runtime_error("boom");
}

// The test program re-invoked as the crashing child: --crash-child <mode>
int runCrashChild(int argc, char **argv)
{
    // argv[2] always exists here because main calls this only when argc >= 3.
    const QByteArray mode = argv[2];
    QScopedPointer<QApplication> app;
    // Only the "app-" modes build a QApplication, so the handler is exercised both with and
    // without a GUI application.
    if (mode.startsWith("app-"))
        app.reset(new QApplication(argc, argv));
    // The handler goes in before any fault is triggered; a mode not listed below triggers nothing
    // and falls through to the return.
    installCrashHandler();
    if (mode == "null-write" || mode == "app-gui-null-write")
        writeNull();
    else if (mode == "null-read")
        readNull();
    else if (mode == "divide-by-zero")
        divideByZero();
    else if (mode == "abort")
        std::abort();
    else if (mode == "uncaught-exception")
        throwUncaught();
    else if (mode == "app-worker-null-write")
        std::thread(writeNull).join();
    // Reaching this line means the fault did not end the process; the tests expect a crash exit,
    // so this code only shows up as a failure.
    return 3; // no crash happened
}

} // namespace

class TestCrashReport : public QObject
{
    Q_OBJECT
private slots:
    void crash_leavesReportWithExpectedLines_data();
    void crash_leavesReportWithExpectedLines();
    void crashOnGuiThread_writesReportBeforeShowingDialog();

private:
    QProcess *startChild(const QString &mode, const QString &workDir);
    QString reportFile(const QString &workDir);
};

QProcess *TestCrashReport::startChild(const QString &mode, const QString &workDir)
{
    // Parented to the test object, but callers also hold it in a QScopedPointer, which deletes it
    // when the test function returns.
    auto *child = new QProcess(this);
    child->setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sanitizer runtimes would otherwise take these signals for themselves, and their small signal
    // stack would leave no room for the dialog.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Appends to any ASAN_OPTIONS already set, with a colon between, instead of replacing them;
    // for example "detect_leaks=0" becomes "detect_leaks=0:handle_segv=0:...".
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? "" : ":")
                   + QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0"
                                    ":use_sigaltstack=0"));
    // The offscreen platform lets the child's QApplication and its dialog come up without a
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child->setProcessEnvironment(env);
    // The child's stderr goes straight to the test's own stderr, so handler and sanitizer messages
    // stay visible.
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Relaunches this same executable; main recognises --crash-child and runs the child path.
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), mode});
    return child;
}

QString TestCrashReport::reportFile(const QString &workDir)
{
    const QStringList dumps = QDir(workDir).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    // Only exactly one .dmp counts: none or several give an empty string, which the callers treat
    // as no report.
    return dumps.size() == 1 ? QDir(workDir).filePath(dumps.first()) : QString();
}

void TestCrashReport::crash_leavesReportWithExpectedLines_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("code");    // the code line after "Exception Code:  "
    QTest::addColumn<QString>("access");  // the access line, or empty when there is none
    QTest::addColumn<bool>("inProgram");  // the faulting address lies in this executable (else in libc)
    // Addresses are printed as sixteen hex digits, so the null address appears as sixteen zeros.
    const QString nullAddress = QStringLiteral("0000000000000000");
    QTest::newRow("null write") << "null-write" << "0000000B  SIGSEGV" << "Write Address:  " + nullAddress << true;
    QTest::newRow("null read") << "null-read" << "0000000B  SIGSEGV" << "Read Address:  " + nullAddress << true;
    // A divide by zero has no access line, so the expected access is empty and the test skips that
    // line.
    QTest::newRow("divide by zero") << "divide-by-zero" << "00000008  SIGFPE" << QString() << true;
    // abort and the uncaught exception raise their signal inside libc, so the faulting module is
    // expected there rather than in this executable.
    QTest::newRow("abort") << "abort" << "00000006  SIGABRT" << QString() << false;
    QTest::newRow("uncaught exception") << "uncaught-exception"
                                        << "00000006  SIGABRT, uncaught exception std::runtime_error: boom"
                                        << QString() << false;
    // off the GUI thread of a QApplication no dialog is shown: the process ends by itself
    QTest::newRow("worker thread") << "app-worker-null-write" << "0000000B  SIGSEGV"
                                   << "Write Address:  " + nullAddress << true;
}

void TestCrashReport::crash_leavesReportWithExpectedLines()
{
    QFETCH(QString, mode);
    QFETCH(QString, code);
    QFETCH(QString, access);
    QFETCH(bool, inProgram);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The window is widened by two seconds on each side because the file name has whole-second
    // resolution; a child started at 12:00:00.9 gives a lower bound of 11:59:58.9, and a report
    // named 12-00-00 still passes.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    QScopedPointer<QProcess> child(startChild(mode, work.path()));
    // Waits up to 60 s for the child; a hung child fails here instead of blocking the run.
    QVERIFY(child->waitForFinished(60000));
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    QCOMPARE(child->exitStatus(), QProcess::CrashExit); // ended by the signal, not by a normal exit

    const QString path = reportFile(work.path());
    QVERIFY2(!path.isEmpty(), "exactly one .dmp file");
    const QString name = QFileInfo(path).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.dmp$")).match(name).hasMatch(),
             qPrintable(name));
    // chopped(4) removes ".dmp" so that the rest parses with the same pattern the name was matched
    // against.
    const QDateTime stamp = QDateTime::fromString(name.chopped(4), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(name));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    // The report ends with CR LF, while the lines inside it are separated by bare LF; after the
    // final CR LF is cut, no other CR may remain.
    QVERIFY(text.endsWith("\r\n"));
    text.chop(2);
    QVERIFY(!text.contains('\r'));
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    int i = 0;
    // next returns the following line, or an empty string once the lines run out, so a short
    // report fails a comparison instead of reading past the end.
    auto next = [&] { return i < lines.size() ? lines.at(i++) : QString(); };

    struct utsname u;
    QCOMPARE(uname(&u), 0);
    // The first line joins the four uname fields, with the system name before the colon.
    QCOMPARE(next(), QStringLiteral("%1:  %2, %3, %4").arg(u.sysname, u.release, u.version, u.machine));
    // The canonical path is used so that symlinks in the test's own path cannot cause a mismatch
    // with the path the report gives.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QCOMPARE(next(), "Process:  " + self);

    const QRegularExpressionMatch where =
        QRegularExpression(QStringLiteral("^Exception Addr:  ([0-9A-F]{16})   Module: (.+)$")).match(next());
    QVERIFY2(where.hasMatch(), qPrintable(lines.value(2)));
    // The fault address is kept for the RIP line and the call stack, which must both repeat it.
    const QString pc = where.captured(1);
    if (inProgram)
        QCOMPARE(where.captured(2), self);
    else
        QVERIFY2(where.captured(2).contains(QStringLiteral("libc.so")), qPrintable(where.captured(2)));

    QCOMPARE(next(), "Exception Code:  " + code);
    if (!access.isEmpty())
        QCOMPARE(next(), access);
    // Sixteen instruction bytes are expected, each written as two hex digits after a space.
    QVERIFY2(QRegularExpression(QStringLiteral("^Instruction: ( [0-9A-F]{2}){16}$")).match(next()).hasMatch(),
             qPrintable(lines.value(i - 1)));
    QCOMPARE(next(), QStringLiteral("Registers: "));
    const QString r = QStringLiteral("[0-9A-F]{16}");
    // Four lines of four registers each; R8 and R9 carry an extra space so that the columns line
    // up with the three-letter names.
    for (const QString &regs : {QStringLiteral("RAX: %1  RBX: %1  RCX: %1  RDX: %1"),
                                QStringLiteral("RSI: %1  RDI: %1  RSP: %1  RBP: %1"),
                                QStringLiteral("R8:  %1  R9:  %1  R10: %1  R11: %1"),
                                QStringLiteral("R12: %1  R13: %1  R14: %1  R15: %1")}) {
        QVERIFY2(QRegularExpression('^' + regs.arg(r) + '$').match(next()).hasMatch(), qPrintable(lines.value(i - 1)));
    }
    // RIP must equal the exception address captured above.
    QVERIFY2(QRegularExpression(QStringLiteral("^RIP: %1  EFlags: [0-9A-F]{8}$").arg(pc)).match(next()).hasMatch(),
             qPrintable(lines.value(i - 1)));

    // the faulting address first, then the callers; each also symbolised on a line of its own
    const QString stack = next();
    QVERIFY2(stack.startsWith(QStringLiteral("Call Stack: %1  ").arg(pc)), qPrintable(stack));
    // Each frame address has one space before it and two after it, so "Call Stack: A  B  C  "
    // counts three frames.
    const int frames = stack.count(QRegularExpression(QStringLiteral(" [0-9A-F]{16}  ")));
    QVERIFY2(frames >= 3, qPrintable(stack));
    // Every line after the stack line is one symbolised frame, so their number must equal the
    // frame count.
    QCOMPARE(lines.size() - i, frames);
    // The first symbolised frame shows the fault address in lowercase hex without leading zeros;
    // 00000000004011A6 becomes "[0x4011a6]".
    QVERIFY2(lines.at(i).contains(QStringLiteral("[0x%1]").arg(pc.toULongLong(nullptr, 16), 0, 16)),
             qPrintable(lines.at(i)));
}

void TestCrashReport::crashOnGuiThread_writesReportBeforeShowingDialog()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QScopedPointer<QProcess> child(startChild(QStringLiteral("app-gui-null-write"), work.path()));
    // the dialog waits for a click that never comes; the report must be complete by then
    QTRY_VERIFY_WITH_TIMEOUT(!reportFile(work.path()).isEmpty(), 30000);
    const QString path = reportFile(work.path());
    auto report = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The final CR LF marks a report written to its end.
    QTRY_VERIFY_WITH_TIMEOUT(report().endsWith("\r\n"), 10000);
    const QByteArray text = report();
    // Inside the report, lines end in a bare LF.
    QVERIFY(text.contains("Write Address:  0000000000000000\n"));
    QVERIFY(text.contains("\nCall Stack: "));
    // A running child shows that the dialog is still up, so the report was finished before the
    // dialog appeared.
    QCOMPARE(child->state(), QProcess::Running);
    // The dialog never closes by itself, so the child has to be killed.
    child->kill();
    QVERIFY(child->waitForFinished(10000));
}

int main(int argc, char **argv)
{
    // The child mode is checked before any QCoreApplication exists, because runCrashChild may
    // build a QApplication of its own.
    if (argc >= 3 && std::strcmp(argv[1], "--crash-child") == 0)
        return runCrashChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_crash.moc"
