/*
 * Tests the logging thread behind KaeLog: lines sent through Qt's message functions are queued per
 * level, stamped with the OS thread id and the local time, and written with CR LF to one file per
 * level, which is rotated into a backup folder that is purged by age and bounded by size. init
 * points the log at a fresh temporary directory and resets every test hook to its default before
 * each test. cleanup stops the thread, restores the message handler that was current when the test
 * case began and discards queued lines, so no test sees another's leftovers. Cases that need a
 * fresh process or a file-size limit rerun this executable with --first-lines-child or
 * --size-limited-child, which main dispatches before any QCoreApplication exists.
 */
#include "KaeLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray readAllOf(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so a missing file fails the content checks
    // instead of erroring.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every line of a level: its live file, then its backups.
// The live file is read first: a rotation between the two reads then moves nothing out of sight.
QByteArray levelText(const QString &logDir, const QString &file, const QString &suffix)
{
    const QByteArray live = readAllOf(logDir + QLatin1Char('/') + file);
    QByteArray text;
    const QDir backups(logDir + QStringLiteral("/backup"));
    // Backups are listed by name, and their names begin with a date and time, so they are joined
    // oldest first.
    for (const QString &name : backups.entryList({QLatin1Char('*') + suffix}, QDir::Files, QDir::Name))
        text += readAllOf(backups.filePath(name));
    // The backups come before the live file, so the text reads in the order it was written, even
    // though the live file was read first.
    return text + live;
}

long osThreadId()
{
    // SYS_gettid gives the kernel thread id, which the log stamps after "0x" in decimal digits, as
    // the line pattern and the toLong comparison below expect.
    return long(syscall(SYS_gettid));
}

constexpr int FirstLineThreads = 8;

// A fresh process in which the log thread and several threads write their first lines at once,
// before anything in it has formatted a date.
int runFirstLinesChild(const char *logDir)
{
    // The directory has to be set before getInstance creates the log.
    KaeLog::setLogDirForTest(QString::fromLocal8Bit(logDir));
    KaeLog *log = KaeLog::getInstance();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < FirstLineThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread counts itself ready and then spins on go, so that all of them write at
            // nearly the same instant.
            ++ready;
            while (!go.load())
                ;
            qDebug() << "first line";
            qDebug() << "second line";
        });
    }
    // Waits until every thread is spinning, so that start and go follow only once all of them are
    // poised.
    while (ready.load() < FirstLineThreads)
        std::this_thread::yield();
    // The log thread is started just before the threads are released, so its own first lines race
    // theirs.
    log->start();
    go = true;
    for (std::thread &th : threads)
        th.join();
    finishLogThread(30000);
    return 0;
}

constexpr int FileSizeLimit = 64 * 1024;
constexpr int LimitedLines = 3000;

// A process whose files cannot grow past FileSizeLimit bytes, as on a full disk: the critical
// file opens and takes its first lines, then every write fails. Prints how often the user was told.
int runSizeLimitedChild(const char *logDir)
{
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    // Only the soft limit is lowered; exit code 2 tells the parent that the limit could not be
    // set.
    limit.rlim_cur = FileSizeLimit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    KaeLog::setLogDirForTest(QString::fromLocal8Bit(logDir));
    std::atomic<int> notices{0};
    // The counter is atomic because a connection to a plain lambda runs it in whichever thread
    // emits the signal.
    QObject::connect(KaeLogNotice::instance(), &KaeLogNotice::sigNotice, [&notices] { ++notices; });
    KaeLog::getInstance()->start();
    const QString filler(100, QLatin1Char('x'));
    // 3000 lines of more than 100 bytes each come to well over 300 KB, far past the 64 KB limit,
    // so most writes must fail.
    for (int i = 0; i < LimitedLines; ++i)
        qCritical().noquote() << "limited" << i << filler;
    // A warning goes to a different file, which the parent checks to see that the thread went on
    // after the failures.
    qWarning() << "after the limit";
    finishLogThread(30000);
    // The parent reads these two lines from the child's stdout.
    std::printf("notices=%d\nnotice=%s\n", notices.load(), KaeLogNotice::instance()->text().toUtf8().constData());
    return 0;
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linesFromSeveralThreads_stampedWithOsThreadId_rotatedWithoutLoss();
    void stamp_isTheLocalTimeOfTheLine();
    void firstLinesOfThreadsStartingAtOnce_allCarryTheirTime();
    void purge_removesBackupsOlderThanSevenDays_keepsYoungerOnesAndDirectories();
    void unopenableFile_boundsItsQueue_andReportsTheDropsOnce();
    void fatalMessages_andLinesAfterStop_areNotWritten();
    void unopenableFile_boundsItsQueueByBytes_andTellsTheUserOnce();
    void rotation_keepsTheBackupFolderWithinItsLimit_oldestRemovedFirst();
    void fileThatCannotGrow_tellsTheUserOnce_andTheThreadGoesOn();

private:
    KaeLog *startLog();

    QtMessageHandler m_testHandler = nullptr;
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestLog::initTestCase()
{
    // qInstallMessageHandler returns the previous handler; installing nullptr and putting the
    // result straight back just reads the current handler.
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void TestLog::init()
{
    // reset deletes the previous test's directory and makes a new one for this test.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    KaeLog::setLogDirForTest(m_dir->filePath(QStringLiteral("log")));
    // Every hook is set back to its default, so an override made by one test cannot leak into the
    // next.
    KaeLog::setClockForTest({});
    KaeLog::setQueueLimitForTest(100000);
    KaeLog::setReopenDelayForTest(500);
    KaeLog::setQueueByteLimitForTest(KaeLog::QueueByteLimit);
    KaeLog::setBackupLimitForTest(KaeLog::BackupFolderLimit);
    KaeLogNotice::instance()->resetForTest();
}

void TestLog::cleanup()
{
    // The thread stops before the handler is restored and the queues are emptied, so that nothing
    // is written or queued afterwards.
    stopLogThread();
    qInstallMessageHandler(m_testHandler);
    KaeLog::discardQueuedLinesForTest();
}

KaeLog *TestLog::startLog()
{
    KaeLog *log = KaeLog::getInstance();
    log->start();
    return log;
}

void TestLog::linesFromSeveralThreads_stampedWithOsThreadId_rotatedWithoutLoss()
{
    KaeLog *log = KaeLog::getInstance();
    const QString dir = log->logDir();
    // logDir ends with a separator, since names are appended to it directly; the backup folder
    // already exists before the thread starts.
    QVERIFY(QFileInfo(dir + QStringLiteral("backup")).isDir());
    // Small size limits force many rotations during the 1200 lines below.
    log->setDebugMaxSize(4096);
    log->setInfoMaxSize(4096);
    log->setWarnMaxSize(4096);
    log->setCriticalMaxSizeForTest(2048);
    qInfo() << "queued before the thread runs"; // waits in its queue until the first pass
    log->start();

    constexpr int Threads = 4;
    constexpr int Lines = 300;
    // Each thread writes its own slot before join, and the slots are read only after every join.
    long ids[Threads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &ids] {
            ids[t] = osThreadId();
            for (int i = 0; i < Lines; ++i) {
                const QString marker = QStringLiteral("m%1-%2").arg(t).arg(i);
                // i % 4 picks the level, so the remainder tells which file a marker belongs in;
                // each thread sends 75 lines to each level.
                switch (i % 4) {
                case 0: qDebug().noquote() << marker; break;
                case 1: qInfo().noquote() << marker; break;
                case 2: qWarning().noquote() << marker; break;
                default: qCritical().noquote() << marker; break;
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();

    struct Level { QString file; QString suffix; int remainder; };
    const Level levels[] = {{QStringLiteral("debugLogFile.txt"), QStringLiteral("_debug.txt"), 0},
                            {QStringLiteral("infoLogFile.txt"), QStringLiteral("_info.txt"), 1},
                            {QStringLiteral("warnLogFile.txt"), QStringLiteral("_warn.txt"), 2},
                            {QStringLiteral("criticalLogFile.txt"), QStringLiteral("_critical.txt"), 3}};
    auto markersWritten = [&] {
        QSet<QByteArray> markers;
        // A marker sits after the stamp's closing ") " and before the CR LF.
        const QRegularExpression marker(QStringLiteral("\\) (m\\d-\\d+)\r\n"));
        for (const Level &level : levels) {
            auto it = marker.globalMatch(QString::fromUtf8(levelText(dir, level.file, level.suffix)));
            while (it.hasNext())
                markers.insert(it.next().captured(1).toUtf8());
        }
        return markers.size();
    };
    // Markers are collected in a set, so lines seen twice across a rotation count once; the wait
    // ends when all 1200 are on disk.
    QTRY_VERIFY_WITH_TIMEOUT(markersWritten() >= Threads * Lines, 20000);
    stopLogThread(); // no rotation can run while the files are checked
    const QRegularExpression lineFormat(
        QStringLiteral("^\\(0x(\\d+) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\) (.*)$"));
    QSet<QString> seen;
    for (const Level &level : levels) {
        const QDir backups(dir + QStringLiteral("backup"));
        const QStringList rotated = backups.entryList({QLatin1Char('*') + level.suffix}, QDir::Files);
        // Every level must have rotated at least once, and every backup name must carry the
        // date-and-time prefix.
        QVERIFY2(!rotated.isEmpty(), qPrintable(level.file));
        for (const QString &name : rotated)
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}_")).match(name).hasMatch(), qPrintable(name));

        const QByteArray text = levelText(dir, level.file, level.suffix);
        QVERIFY(text.endsWith("\r\n"));
        // Dropping the last LF keeps split from producing a trailing empty piece, so every piece
        // should end in CR.
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        for (const QByteArray &raw : lines) {
            QVERIFY2(raw.endsWith('\r') && !raw.endsWith("\r\r"), raw.constData()); // CR LF in every file here
            const QRegularExpressionMatch m = lineFormat.match(QString::fromUtf8(raw.left(raw.size() - 1)));
            QVERIFY2(m.hasMatch(), raw.constData());
            const QString message = m.captured(2);
            const QRegularExpressionMatch marker = QRegularExpression(QStringLiteral("^m(\\d)-(\\d+)$")).match(message);
            if (!marker.hasMatch())
                continue; // the thread's own lines and the early one
            const int t = marker.captured(1).toInt();
            // The id in the stamp must be the OS thread id of the thread that wrote the line.
            QCOMPARE(m.captured(1).toLong(), ids[t]);
            // A marker's number mod 4 must match the level of the file it is found in.
            QCOMPARE(marker.captured(2).toInt() % 4, level.remainder);
            // No marker may appear twice, in the live file or in any backup.
            QVERIFY2(!seen.contains(message), qPrintable(message));
            seen.insert(message);
        }
    }
    QCOMPARE(seen.size(), Threads * Lines);
    // The workers' ids differ from the main thread's and from each other's.
    QVERIFY(ids[0] != osThreadId() && ids[0] != ids[1]);

    const QByteArray info = levelText(dir, QStringLiteral("infoLogFile.txt"), QStringLiteral("_info.txt"));
    // The line queued from the main thread before start carries the main thread's id.
    QVERIFY(info.contains(QByteArray("(0x") + QByteArray::number(qlonglong(osThreadId())) + ' '));
    QVERIFY(info.contains(") queued before the thread runs\r\n"));
    const QByteArray debug = levelText(dir, QStringLiteral("debugLogFile.txt"), QStringLiteral("_debug.txt"));
    // The log thread writes its own start line to the debug file.
    QVERIFY(debug.contains(") virtual void KaeLog::run() kae log start work\r\n"));
}

void TestLog::stamp_isTheLocalTimeOfTheLine()
{
    startLog();
    const QString info = KaeLog::getInstance()->logDir() + QStringLiteral("infoLogFile.txt");
    // windows holds pairs: entry 2i is taken before line i and entry 2i+1 after it.
    QVector<QDateTime> windows;
    for (int i = 0; i < 3; ++i) {
        windows << QDateTime::currentDateTime();
        qInfo().noquote() << QStringLiteral("stamp-%1").arg(i);
        windows << QDateTime::currentDateTime();
    }
    QTRY_VERIFY(readAllOf(info).contains(") stamp-2\r\n"));
    const QList<QByteArray> lines = readAllOf(info).split('\n');
    const QRegularExpression format(QStringLiteral("^\\(0x\\d+ (\\S+ \\S+)\\) stamp-(\\d)\r$"));
    int found = 0;
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = format.match(QString::fromUtf8(line));
        if (!m.hasMatch())
            continue;
        const QDateTime stamped = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        const int i = m.captured(2).toInt();
        // The stamp, parsed as local time to the millisecond, must fall inside its line's window.
        QVERIFY2(stamped >= windows.at(2 * i) && stamped <= windows.at(2 * i + 1), line.constData());
        ++found;
    }
    QCOMPARE(found, 3);
}

// The first date a process formats can race between threads, so each round is a new process.
void TestLog::firstLinesOfThreadsStartingAtOnce_allCarryTheirTime()
{
    const QRegularExpression stamped(
        QStringLiteral("^\\(0x\\d+ \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\) \\S"));
    // The race is intermittent, so forty separate processes give it forty chances to show.
    for (int round = 0; round < 40; ++round) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-lines-child"), dir.path()});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QByteArray text = readAllOf(dir.filePath(QStringLiteral("debugLogFile.txt")));
        QVERIFY(text.endsWith("\r\n"));
        // Cutting the final CR LF leaves one piece per line; the pattern checks only their start,
        // so the CR left on the others is harmless.
        const QList<QByteArray> lines = text.left(text.size() - 2).split('\n');
        // the thread's start line and the purge's two, then two lines of each thread
        QCOMPARE(lines.size(), 3 + 2 * FirstLineThreads);
        for (const QByteArray &line : lines)
            QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(line))));
    }
}

void TestLog::purge_removesBackupsOlderThanSevenDays_keepsYoungerOnesAndDirectories()
{
    const QString backupDir = m_dir->filePath(QStringLiteral("log/backup"));
    QVERIFY(QDir().mkpath(backupDir + QStringLiteral("/sub")));
    // The names carry an old date, yet the first pass keeps them, so age is not taken from the
    // name.
    for (const QString &name : {QStringLiteral("20230101_120000_debug.txt"), QStringLiteral("20230101_120000_info.txt"),
                                QStringLiteral("sub/inner.txt")}) {
        QFile f(backupDir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString debugLog = m_dir->filePath(QStringLiteral("log/debugLogFile.txt"));

    // six days and 23 hours on: everything stays
    KaeLog::setClockForTest([] { return QDateTime::currentDateTime().addDays(7).addSecs(-3600); });
    startLog();
    // The purge's end line marks a purge that has finished.
    QTRY_VERIFY(readAllOf(debugLog).contains("void KaeLog::clearBackLog() end clear log"));
    // entryList with QDir::Files counts only the two files, not the sub directory.
    QCOMPARE(QDir(backupDir).entryList(QDir::Files).size(), 2);
    stopLogThread();

    // eight days on: the files go, the directory and its content stay
    KaeLog::setClockForTest([] { return QDateTime::currentDateTime().addDays(8); });
    // Removing the debug file makes the next wait see the second run's end line rather than the
    // first's.
    QFile::remove(debugLog);
    startLog();
    QTRY_VERIFY(readAllOf(debugLog).contains("void KaeLog::clearBackLog() end clear log"));
    QCOMPARE(QDir(backupDir).entryList(QDir::Files).size(), 0);
    QVERIFY(QFile::exists(backupDir + QStringLiteral("/sub/inner.txt")));
    const QByteArray text = readAllOf(debugLog);
    // The removal line gives the absolute path, quoted, followed by CR LF.
    const QByteArray removed = "void KaeLog::clearBackLog() remove log file: \""
                               + QFile::encodeName(QDir(backupDir).absoluteFilePath(QStringLiteral("20230101_120000_debug.txt")))
                               + "\"\r\n";
    QVERIFY2(text.contains(removed), text.constData());
    // The purge's start line, spelled as the log writes it, must come before any removal line.
    QVERIFY(text.indexOf("bgein clear log") < text.indexOf("remove log file:"));
}

void TestLog::unopenableFile_boundsItsQueue_andReportsTheDropsOnce()
{
    constexpr int Limit = 50;
    KaeLog::setQueueLimitForTest(Limit);
    KaeLog::setReopenDelayForTest(20);
    // a directory where the debug file should be: it cannot be opened
    const QString debugLog = m_dir->filePath(QStringLiteral("log/debugLogFile.txt"));
    // mkpath makes a directory at the debug file's path, which cannot then be opened as a file.
    QVERIFY(QDir().mkpath(debugLog));
    const QString warnLog = m_dir->filePath(QStringLiteral("log/warnLogFile.txt"));

    startLog();
    for (int i = 0; i < 200; ++i)
        qDebug() << "first" << i;
    qWarning() << "warn-marker-1";
    // The drop notice goes to the warning file.
    QTRY_VERIFY(readAllOf(warnLog).contains("dropping lines of debugLogFile.txt"));
    for (int i = 0; i < 100; ++i)
        qDebug() << "second" << i;
    qWarning() << "warn-marker-2";
    QTRY_VERIFY(readAllOf(warnLog).contains("warn-marker-2"));
    // The second batch of drops must not produce a second notice.
    QCOMPARE(readAllOf(warnLog).count("dropping lines of"), 1);

    // the file becomes writable: what was kept is written, then how much was lost
    QVERIFY(QDir().rmdir(debugLog));
    QTRY_VERIFY(readAllOf(debugLog).contains("lines dropped"));
    const QList<QByteArray> lines = readAllOf(debugLog).split('\n');
    int kept = 0;
    int dropped = -1;
    for (const QByteArray &line : lines) {
        const int at = line.indexOf(" lines dropped: the log queue was full");
        if (at >= 0)
            dropped = line.left(at).mid(line.lastIndexOf(' ', at - 1) + 1).toInt();
        else if (!line.isEmpty())
            ++kept;
    }
    // Exactly as many lines as the queue limit survive.
    QCOMPARE(kept, Limit);
    // 300 lines of ours plus the thread's own start and purge lines
    QCOMPARE(kept + dropped, 300 + 3);
}

void TestLog::fatalMessages_andLinesAfterStop_areNotWritten()
{
    startLog();
    const QString logDir = m_dir->filePath(QStringLiteral("log"));
    // The handler is called directly instead of through qFatal, which would end the process.
    logMessageHandler(QtFatalMsg, QMessageLogContext(), QStringLiteral("fatal-marker"));
    qCritical() << "after-fatal";
    // A later line being written shows that the fatal one was skipped, not merely still queued.
    QTRY_VERIFY(readAllOf(logDir + QStringLiteral("/criticalLogFile.txt")).contains("after-fatal"));

    stopLogThread();
    // Once the thread has stopped, this line must reach no file.
    qCritical() << "after-stop";
    for (const QString &name : QDir(logDir).entryList(QDir::Files)) {
        const QByteArray text = readAllOf(logDir + QLatin1Char('/') + name);
        QVERIFY2(!text.contains("fatal-marker") && !text.contains("after-stop"), qPrintable(name));
    }
}

// Lines with frame dumps: the queue of a level that cannot be written holds at most its bytes.
void TestLog::unopenableFile_boundsItsQueueByBytes_andTellsTheUserOnce()
{
    constexpr qint64 ByteLimit = 200 * 1024;
    KaeLog::setQueueByteLimitForTest(ByteLimit);
    KaeLog::setReopenDelayForTest(20);
    const QString criticalLog = m_dir->filePath(QStringLiteral("log/criticalLogFile.txt"));
    QVERIFY(QDir().mkpath(criticalLog));
    QSignalSpy notices(KaeLogNotice::instance(), &KaeLogNotice::sigNotice);

    startLog();
    // 100 lines at 40 KB each come to about 4 MB, far past the 200 KB limit.
    const QString dump(20000, QLatin1Char('a'));   // 40 KB held per line
    for (int i = 0; i < 100; ++i)
        qCritical().noquote() << "dump" << i << dump;
    // Exactly one notice must come, however many lines are dropped.
    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 20000);
    QVERIFY(notices.at(0).at(0).toString().contains(QStringLiteral("criticalLogFile.txt")));
    // text() holds the same message the signal carried.
    QCOMPARE(KaeLogNotice::instance()->text(), notices.at(0).at(0).toString());

    QVERIFY(QDir().rmdir(criticalLog));
    QTRY_VERIFY_WITH_TIMEOUT(readAllOf(criticalLog).contains("lines dropped"), 20000);
    const QByteArray text = readAllOf(criticalLog);
    const int kept = text.count(" dump ");
    // kept × 20000 × 2 must stay within 204800 bytes, so at most 5 lines can be kept.
    QVERIFY2(kept >= 1 && kept * qint64(dump.size()) * 2 <= ByteLimit, qPrintable(QString::number(kept)));
    // The dropped count is the rest; with 5 kept, "95 lines dropped".
    QVERIFY(text.contains(QByteArray::number(100 - kept) + " lines dropped"));
    QCOMPARE(notices.count(), 1);
}

// A rotation flood: after each rotation the backups hold at most their limit, the newest kept.
void TestLog::rotation_keepsTheBackupFolderWithinItsLimit_oldestRemovedFirst()
{
    constexpr qint64 Limit = 20 * 1024;
    KaeLog::setBackupLimitForTest(Limit);
    // The tick is atomic because the log thread calls the clock; each call moves one second on,
    // and since names have whole-second resolution, each backup gets a new name.
    static std::atomic<int> tick{0};
    const QDateTime start = QDateTime::currentDateTime();
    KaeLog::setClockForTest([start] { return start.addSecs(tick++); });   // a new backup name each time
    KaeLog *log = KaeLog::getInstance();
    log->setCriticalMaxSizeForTest(2048);
    const QString dir = log->logDir();
    log->start();

    const QString live = dir + QStringLiteral("criticalLogFile.txt");
    for (int i = 0; i < 400; ++i) {
        const QString line = QStringLiteral("flood-%1").arg(i, 4, 10, QLatin1Char('0'));
        qCritical().noquote() << line << QString(100, 'x');
        if (i % 20 == 19) {
            // Written and rotated in passes of about 3 KB.
            // Once seen, seen: a rotation between reading the backups and the live file hides it.
            bool seen = false;
            auto written = [&] {
                return seen = seen || levelText(dir, QStringLiteral("criticalLogFile.txt"), QStringLiteral("_critical.txt"))
                                          .contains(line.toUtf8());
            };
            QTRY_VERIFY_WITH_TIMEOUT(written(), 20000);
            // A live file below the rotation size shows that a rotation has happened.
            QTRY_VERIFY_WITH_TIMEOUT(readAllOf(live).size() < 2048, 20000);
        }
    }
    stopLogThread();

    const QFileInfoList backups = QDir(dir + QStringLiteral("backup")).entryInfoList(QDir::Files, QDir::Name);
    qint64 total = 0;
    for (const QFileInfo &backup : backups)
        total += backup.size();
    // The backup folder's total size must stay within its 20 KB limit.
    QVERIFY2(total <= Limit, qPrintable(QString::number(total)));
    QVERIFY(backups.size() >= 2);
    const QByteArray kept = levelText(dir, QStringLiteral("criticalLogFile.txt"), QStringLiteral("_critical.txt"));
    QVERIFY(!kept.contains("flood-0000"));   // the oldest went first
    // What is kept runs without a gap up to the newest line.
    const int first = kept.indexOf("flood-");
    // first + 6 skips "flood-", and the next four digits are the number of the oldest line kept.
    const int oldest = kept.mid(first + 6, 4).toInt();
    for (int i = oldest; i < 400; ++i) {
        const QString line = QStringLiteral("flood-%1").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(kept.contains(line.toUtf8()), qPrintable(line));
    }
}

// A write that fails (full disk, file-size limit) is told as a failed open is, once; the lines of
// the other levels are still written.
void TestLog::fileThatCannotGrow_tellsTheUserOnce_andTheThreadGoesOn()
{
    QProcess child;
    // Separate channels let stdout be read on its own for the two lines the child prints.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--size-limited-child"), m_dir->path()});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(out + QString::fromUtf8(child.readAllStandardError())));

    // The child was given m_dir itself, so its files lie directly there, without a log subfolder.
    const QString critical = m_dir->filePath(QStringLiteral("criticalLogFile.txt"));
    const QByteArray written = readAllOf(critical);
    // it opened and grew to its limit, so the lines were lost to failed writes
    QVERIFY2(written.contains(" limited 0 ") && !written.contains(" limited 2999 ")
                 && written.size() <= FileSizeLimit,
             qPrintable(QString::number(written.size())));
    QVERIFY2(out.contains(QStringLiteral("notices=1\n")), qPrintable(out));
    // The notice names the critical file by its native path.
    QVERIFY2(out.contains(QStringLiteral("notice=日志文件无法写入：%1\n").arg(QDir::toNativeSeparators(critical))),
             qPrintable(out));
    // The other levels go on being written after the failures.
    QVERIFY(readAllOf(m_dir->filePath(QStringLiteral("warnLogFile.txt"))).contains("after the limit"));
}

int main(int argc, char **argv)
{
    // Child modes are dispatched before any QCoreApplication is created.
    if (argc >= 3 && std::strcmp(argv[1], "--first-lines-child") == 0)
        return runFirstLinesChild(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--size-limited-child") == 0)
        return runSizeLimitedChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestLog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_app_log.moc"
