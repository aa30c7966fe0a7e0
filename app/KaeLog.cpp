/*
 * Carries every Qt message through a bounded queue per level into four log files.
 * logMessageHandler stamps the message on the calling thread and appends it to its level's queue.
 * The KaeLog thread's run loop drains the queues in writePass, then rotates oversized files in
 * backupLogFiles and trims the backup folder in capBackups. Each queue's mutex guards the only
 * data shared between logging threads and the writer, drop counts included. Files are opened by
 * the writer when lines arrive and retried after a delay when an open fails; KaeLogNotice tells
 * the user once.
 */
#include "KaeLog.h"

#include "KaeCrashReport.h"
#include "KaeTimeText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

#include <cstdlib>
#include <limits>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Indexes logQueues, fileNames, backupSuffixes, KaeLog's per-level arrays and the bits of
// m_openFailed, so the order Debug to Critical must match all of them.
enum Level { Debug, Info, Warn, Critical };

// One level's pending lines: the handler appends at the back, the writer takes from the front,
// both under the mutex.
struct LogQueue
{
    QMutex mutex;
    QStringList lines;
    qint64 bytes = 0; // held by the lines
    int dropped = 0;  // lines refused because the queue was full, not yet reported
};

// Counts UTF-16 code units at two bytes each, so a 50-character line counts 100 bytes; this, not
// the UTF-8 size written, is what queueByteLimit is compared with.
qint64 lineBytes(const QString &line)
{
    return qint64(line.size()) * qint64(sizeof(QChar));
}

// Never destroyed: threads that are never stopped may still log while statics are torn down.
LogQueue *const logQueues = new LogQueue[4];

// Read by the handler and the writer on other threads, hence atomic; the test setters may change
// them at any time.
std::atomic<int> queueLimit{100000};
std::atomic<qint64> queueByteLimit{KaeLog::QueueByteLimit};
std::atomic<qint64> backupLimit{KaeLog::BackupFolderLimit};
std::atomic<int> reopenDelayMs{500};
// The directory override and the clock are plain globals with no lock, read when the instance is
// built and in now(), so they are set before the thread starts.
QString logDirOverride;
std::function<QDateTime()> clockOverride;
// Set by getInstance without a lock and cleared by stopLogThread.
KaeLog *instance = nullptr;

const char *const fileNames[4] = {"debugLogFile.txt", "infoLogFile.txt", "warnLogFile.txt", "criticalLogFile.txt"};
const char *const backupSuffixes[4] = {"_debug.txt", "_info.txt", "_warn.txt", "_critical.txt"};

// stopLogThread runs before the destructors of every static object built before this one.
[[maybe_unused]] const bool atExitRegistered = (std::atexit(stopLogThread), true);

// The kernel thread id, fetched once per thread and cached in a thread_local for every line's
// prefix.
long osThreadId()
{
    static thread_local const long id = long(syscall(SYS_gettid));
    return id;
}

// Milliseconds since the first call, from a clock that wall-clock changes do not move; the retry
// times in writePass are on this scale.
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed();
}

// Pops the oldest line and subtracts its size, keeping bytes equal to the sum over the queued
// lines; false when the queue is empty.
bool takeLine(Level level, QString &line)
{
    LogQueue &q = logQueues[level];
    QMutexLocker lock(&q.mutex);
    if (q.lines.isEmpty())
        return false;
    line = q.lines.takeFirst();
    q.bytes -= lineBytes(line);
    return true;
}

bool hasLines(Level level)
{
    LogQueue &q = logQueues[level];
    QMutexLocker lock(&q.mutex);
    return !q.lines.isEmpty();
}

// "(0x<thread id> yyyy-MM-dd hh:mm:ss.zzz) <message>". The part up to the seconds is formatted
// once a second per thread; the line is built in one buffer.
QString stampedLine(const QString &message)
{
    // The minimum value means no valid cached prefix, so a thread's first call always formats one.
    struct Stamp
    {
        qint64 second = std::numeric_limits<qint64>::min();
        QString prefix;
    };
    thread_local Stamp stamp;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Floor division puts times before 1970 in the earlier second: ms -1 gives second -1 and milli
    // 999, where plain division would give 0 and -1.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != stamp.second) {
        const QString date = KaeTimeText::format(second * 1000, "yyyy-MM-dd hh:mm:ss.");
        stamp.prefix = QStringLiteral("(0x") + QString::number(osThreadId()) + QLatin1Char(' ') + date;
        // a prefix without its date serves this line only
        stamp.second = date.isEmpty() ? std::numeric_limits<qint64>::min() : second;
    }
    // Always 0 to 999 after the floor division: ms 5123 gives second 5 and milli 123, written as
    // the digits 1, 2, 3.
    const int milli = int(ms - second * 1000);
    QString line;
    // The 5 covers the three millisecond digits and the closing ") ".
    line.reserve(stamp.prefix.size() + 5 + message.size());
    line += stamp.prefix;
    line += QLatin1Char(char('0' + milli / 100));
    line += QLatin1Char(char('0' + milli / 10 % 10));
    line += QLatin1Char(char('0' + milli % 10));
    line += QLatin1String(") ");
    line += message;
    return line;
}

// One line and its line end; false when the file took less (a full disk, a file-size limit).
bool writeLine(QFile *file, const QString &line)
{
    // A partial write of either the text or the line end makes the whole line count as failed.
    const QByteArray bytes = line.toUtf8();
    return file->write(bytes) == bytes.size() && file->write("\r\n", 2) == 2;
}

// KaeLogNotice keeps only the first report, so failures repeated on every pass show the user one
// message.
void reportUnwritable(const QFile *file)
{
    KaeLogNotice::instance()->report(
        QStringLiteral("日志文件无法写入：%1").arg(QDir::toNativeSeparators(file->fileName())));
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Stamped before any lock is taken, so formatting is never done while holding a queue mutex.
    const QString line = stampedLine(message);
    Level level;
    switch (type) {
    case QtDebugMsg: level = Debug; break;
    case QtInfoMsg: level = Info; break;
    case QtWarningMsg: level = Warn; break;
    case QtCriticalMsg: level = Critical; break;
    default: return; // fatal messages are not logged
    }
    LogQueue &q = logQueues[level];
    QMutexLocker lock(&q.mutex);
    // Bounded by lines and by bytes: a critical line with a frame dump can be 100 KB.
    if (q.lines.size() >= queueLimit.load(std::memory_order_relaxed)
        || q.bytes + lineBytes(line) > queueByteLimit.load(std::memory_order_relaxed)) {
        ++q.dropped;
        return;
    }
    q.bytes += lineBytes(line);
    q.lines.append(line);
}

KaeLogNotice *KaeLogNotice::instance()
{
    // Created on first use and never deleted, so reports from the log thread during exit still
    // find it.
    static KaeLogNotice *const notice = new KaeLogNotice;
    return notice;
}

QString KaeLogNotice::text() const
{
    QMutexLocker lock(&m_mutex);
    return m_text;
}

void KaeLogNotice::resetForTest()
{
    QMutexLocker lock(&m_mutex);
    m_text.clear();
}

// Only the first text is kept and signalled; the signal is emitted after the lock is released, so
// a directly connected slot may call text() without blocking on the same mutex.
void KaeLogNotice::report(const QString &text)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_text.isEmpty())
            return;
        m_text = text;
    }
    emit sigNotice(text);
}

KaeLog *KaeLog::getInstance()
{
    if (!instance)
        instance = new KaeLog;
    return instance;
}

// Size limits are in bytes: 4 MiB warn, 100 MiB debug, 200 MiB info, 1 MiB critical. The directory
// override is read here, so it applies only to an instance created after it is set.
KaeLog::KaeLog()
    : backupEnabled(true)
    , warnMaxSize(4194304)
    , debugMaxSize(104857600)
    , infoMaxSize(200 * 1048576)
    , criticalMaxSize(1048576)
    , running(true)
{
    m_logDir = logDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/log/")
                                        : QDir(logDirOverride).absolutePath() + QLatin1Char('/');
    m_backupDir = m_logDir + QStringLiteral("backup/");
    initLogFiles();
    installCrashHandler();
    qInstallMessageHandler(logMessageHandler);
}

KaeLog::~KaeLog()
{
    // run() sees running false and returns after its current pass; the files are closed and
    // deleted only once the thread has ended.
    running = false;
    wait();
    for (QFile *file : {criticalFile, warnFile, infoFile, debugFile}) {
        if (file)
            file->close();
        delete file;
    }
}

void KaeLog::setDebugMaxSize(int bytes) { debugMaxSize = bytes; }
void KaeLog::setInfoMaxSize(int bytes) { infoMaxSize = bytes; }
void KaeLog::setWarnMaxSize(int bytes) { warnMaxSize = bytes; }
void KaeLog::setCriticalMaxSizeForTest(int bytes) { criticalMaxSize = bytes; }
void KaeLog::setBackupEnabled(bool enabled) { backupEnabled = enabled; }
void KaeLog::stop() { running = false; }

void KaeLog::setLogDirForTest(const QString &dir) { logDirOverride = dir; }
void KaeLog::setClockForTest(std::function<QDateTime()> clock) { clockOverride = std::move(clock); }
void KaeLog::setQueueLimitForTest(int lines) { queueLimit = lines; }
void KaeLog::setQueueByteLimitForTest(qint64 bytes) { queueByteLimit = bytes; }
void KaeLog::setBackupLimitForTest(qint64 bytes) { backupLimit = bytes; }
void KaeLog::setReopenDelayForTest(int ms) { reopenDelayMs = ms; }

void KaeLog::discardQueuedLinesForTest()
{
    for (int level = Debug; level <= Critical; ++level) {
        // Each level is cleared under its own mutex; lines other threads queue meanwhile stay.
        QMutexLocker lock(&logQueues[level].mutex);
        logQueues[level].lines.clear();
        logQueues[level].bytes = 0;
        logQueues[level].dropped = 0;
    }
}

QDateTime KaeLog::now() const
{
    return clockOverride ? clockOverride() : QDateTime::currentDateTime();
}

// Only builds the QFile objects; writePass opens them on the log thread. A folder that could not
// be made shows up later as a failed open.
void KaeLog::initLogFiles()
{
    QDir().mkpath(m_logDir);
    QDir().mkpath(m_backupDir);
    debugFile = new QFile(m_logDir + QLatin1String(fileNames[Debug]));
    infoFile = new QFile(m_logDir + QLatin1String(fileNames[Info]));
    warnFile = new QFile(m_logDir + QLatin1String(fileNames[Warn]));
    criticalFile = new QFile(m_logDir + QLatin1String(fileNames[Critical]));
}

void KaeLog::closeLogFiles()
{
    for (QFile *file : {debugFile, infoFile, warnFile, criticalFile}) {
        if (file && file->isOpen())
            file->close();
    }
}

void KaeLog::run()
{
    qDebug() << Q_FUNC_INFO << "kae log start work";
    // Old backups are purged once per start, then the loop alternates writing passes with rotation
    // checks; a pass that wrote nothing sleeps 5 ms and skips the rotation check.
    clearBackLog();
    while (running) {
        if (!writePass()) {
            QThread::msleep(5);
            continue;
        }
        QThread::usleep(10);
        backupLogFiles();
    }
}

// One writing pass; false when nothing could be written, so the caller idles instead of spinning
// on a file that cannot be opened.
bool KaeLog::writePass()
{
    QFile *const files[4] = {debugFile, infoFile, warnFile, criticalFile};
    // Indexed by Level; only the info file is opened in Text mode.
    static constexpr QIODevice::OpenMode modes[4] = {
        QIODevice::ReadWrite | QIODevice::Append,
        QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text,
        QIODevice::ReadWrite | QIODevice::Append,
        QIODevice::ReadWrite | QIODevice::Append,
    };
    // In every pass info is drained first and critical last.
    static constexpr Level order[4] = {Info, Debug, Warn, Critical};

    const qint64 nowMs = monotonicMs();
    bool any = false;
    // Decides only whether any work is possible: a level counts when it has lines and its file is
    // open or its retry time has come. Without this, a file that cannot be opened would keep the
    // loop from idling.
    for (Level level : order) {
        if (hasLines(level) && (files[level]->isOpen() || nowMs >= m_retryAt[level]))
            any = true;
    }
    if (!any)
        return false;

    for (Level level : order) {
        QFile *file = files[level];
        if (!file->isOpen()) {
            // A failed open is retried after reopenDelayMs (500 ms by default): a failure at 1000
            // ms sets the retry to 1500 ms. Meanwhile the level's lines keep queueing and are
            // dropped once it fills.
            if (nowMs >= m_retryAt[level] && !file->open(modes[level])) {
                m_retryAt[level] = nowMs + reopenDelayMs.load();
                m_openFailed |= 1 << level;
                reportUnwritable(file);
            }
            continue;
        }
        // Cleared once the file is open, so finishLogThread waits for this level's lines again.
        m_openFailed &= ~(1 << level);
        bool written = true;
        QString line;
        // Stops mid-queue when running goes false, leaving the rest queued. A failed write still
        // consumes its line, so one bad write does not stall the queue.
        while (running && takeLine(level, line))
            written = writeLine(file, line) && written;
        // Say once per overflow that lines are being lost, and how many once the queue has drained.
        int dropped = 0;
        bool drained = false;
        {
            LogQueue &q = logQueues[level];
            QMutexLocker lock(&q.mutex);
            // The count is taken only when the queue is empty at this moment, so the note comes
            // after the last line written and gives the total lost over the whole overflow.
            drained = q.lines.isEmpty();
            if (drained) {
                dropped = q.dropped;
                q.dropped = 0;
            }
        }
        if (dropped > 0) {
            const QString note = QStringLiteral("%1 %2 lines dropped: the log queue was full")
                                     .arg(QLatin1String(Q_FUNC_INFO), QString::number(dropped));
            written = writeLine(file, stampedLine(note)) && written;
            // Re-arms the warning below, so the next overflow is announced again.
            m_dropNoticed[level] = false;
        }
        // A file that opened but cannot grow loses these lines; the user is told as for a failed open.
        if (!file->flush() || !written)
            reportUnwritable(file);
    }

    // Announces an ongoing overflow once through qWarning, which queues into the warn level like
    // any message. The lock is released first because the handler locks a queue mutex, possibly
    // this same one.
    for (Level level : order) {
        if (m_dropNoticed[level])
            continue;
        LogQueue &q = logQueues[level];
        QMutexLocker lock(&q.mutex);
        if (q.dropped == 0)
            continue;
        lock.unlock();
        m_dropNoticed[level] = true;
        qWarning() << Q_FUNC_INFO << "log queue full, dropping lines of" << fileNames[level];
    }
    return true;
}

void KaeLog::backupLogFiles()
{
    if (!backupEnabled)
        return;
    QFile *const files[4] = {debugFile, infoFile, warnFile, criticalFile};
    const int limits[4] = {debugMaxSize, infoMaxSize, warnMaxSize, criticalMaxSize};
    for (int level = Debug; level <= Critical; ++level) {
        QFile *file = files[level];
        // Closed before copying; after the original is removed, the next pass reopens a new empty
        // file under the old name.
        if (file->size() < limits[level])
            continue;
        if (file->isOpen())
            file->close();
        // Names start with yyyyMMdd_hhmmss, so sorting by name sorts backups by time, as
        // capBackups needs.
        const QString backup = m_backupDir + KaeTimeText::format(now().toMSecsSinceEpoch(), "yyyyMMdd_hhmmss")
                               + QLatin1String(backupSuffixes[level]);
        // a backup of that name already there (two rotations in one second): retried after the next pass
        if (QFile::copy(file->fileName(), backup)) {
            // The original is removed only after a successful copy; a failed copy leaves the file
            // in place, to be appended to and rotated on a later pass.
            QFile::remove(file->fileName());
            capBackups(backup);
        }
    }
}

// Oldest backups go first (their names begin with the time) until the folder is within its
// limit; the one just made stays.
void KaeLog::capBackups(const QString &newest)
{
    // Sorted by name, oldest first for timestamped names; files named otherwise sort in among
    // them.
    const QFileInfoList backups = QDir(m_backupDir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    qint64 total = 0;
    for (const QFileInfo &backup : backups)
        total += backup.size();
    const qint64 limit = backupLimit.load();
    for (const QFileInfo &backup : backups) {
        if (total <= limit)
            break;
        // The newest backup is never removed, even when it alone exceeds the limit, so the total
        // may stay above it.
        if (backup.absoluteFilePath() == QFileInfo(newest).absoluteFilePath())
            continue;
        // Only a removal that succeeded lowers the total; a file that cannot be removed is passed
        // over.
        if (QFile::remove(backup.absoluteFilePath())) {
            total -= backup.size();
            qDebug() << Q_FUNC_INFO << "backup folder over its limit, removed:" << backup.absoluteFilePath();
        }
    }
}

void KaeLog::clearBackLog()
{
    qDebug() << Q_FUNC_INFO << "bgein clear log";
    // The cutoff is measured from now(), which a test clock can move.
    const QDateTime current = now();
    const QFileInfoList entries =
        QDir(m_backupDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                        QDir::Name | QDir::DirsFirst);
    for (const QFileInfo &entry : entries) {
        if (!entry.isFile())
            continue;
        // birth time where the file system keeps one, else the last status change
        QDateTime created = entry.birthTime();
        if (!created.isValid())
            created = entry.metadataChangeTime();
        // A file is removed when its time plus seven days is before now.
        if (created.addDays(7) < current && QFile::remove(entry.absoluteFilePath()))
            qDebug() << Q_FUNC_INFO << "remove log file:" << entry.absoluteFilePath();
    }
    qDebug() << Q_FUNC_INFO << "end clear log";
}

void stopLogThread()
{
    // May run twice, at exit and from finishLogThread; with no instance it does nothing.
    KaeLog *log = instance;
    if (!log)
        return;
    // stop() clears running so run() returns after its current pass; wait() blocks until it has.
    log->stop();
    log->quit();
    log->wait();
    log->closeLogFiles();
    delete log;
    // Reset so that a later call, such as the atexit one, does nothing.
    instance = nullptr;
}

void finishLogThread(int timeoutMs)
{
    // Polls every 1 ms while some level whose file is not failing to open still has lines, up to
    // timeoutMs; a level stuck on failed opens does not hold up the exit.
    if (instance && instance->isRunning()) {
        QElapsedTimer waited;
        waited.start();
        // Lines whose file cannot be opened would keep the exit waiting to the end.
        const auto queued = [] {
            for (int level = Debug; level <= Critical; ++level) {
                if (hasLines(Level(level)) && !instance->openFailed(level))
                    return true;
            }
            return false;
        };
        while (queued() && !waited.hasExpired(timeoutMs))
            QThread::msleep(1);
    }
    stopLogThread();
}

void installLogHandlers()
{
    // Installs the handler without creating the thread; messages then queue, within the limits,
    // until a KaeLog thread drains them.
    installCrashHandler();
    qInstallMessageHandler(logMessageHandler);
}

void disableDebugInfoWarningLog()
{
    // Each call replaces the rules set by an earlier setFilterRules call; each line is a category
    // pattern, a level and a value.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug = false \n*.info = false \n*.warning = false "));
}

void disableDebugInfoLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug = false \n*.info = false \n"));
}

void disableDebugLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug = false \n"));
}

void enableAllLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("* = true"));
}

void disableAllLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("* = false"));
}
