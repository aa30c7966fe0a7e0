#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class QFile;

// What the user is told, once, when log files cannot be written. Reported from the log thread;
// the text stays for windows made later.
class KaeLogNotice : public QObject
{
    Q_OBJECT
public:
    static KaeLogNotice *instance();
    QString text() const;                 // empty while the log files are written
    void report(const QString &text);     // the first report only
    void resetForTest();

signals:
    void sigNotice(QString text);

private:
    KaeLogNotice() = default;
    mutable QMutex m_mutex;
    QString m_text;
};

// The logging thread: the message handler stamps every message and queues it by level; this
// thread writes the queues to debugLogFile.txt, infoLogFile.txt, warnLogFile.txt and
// criticalLogFile.txt in <application dir>/log/, rotates a file into log/backup/ when it reaches
// its size limit and removes backups older than seven days when it starts. Each level's queue is
// bounded by lines and bytes; the backup folder is held within its limit at each rotation.
class KaeLog : public QThread
{
    Q_OBJECT
public:
    static constexpr qint64 QueueByteLimit = 4 * 1024 * 1024;               // per level
    static constexpr qint64 BackupFolderLimit = qint64(1024) * 1024 * 1024;  // 1 GB

    static KaeLog *getInstance();
    ~KaeLog() override;

    void setDebugMaxSize(int bytes);
    void setInfoMaxSize(int bytes);
    void setWarnMaxSize(int bytes);
    void setBackupEnabled(bool enabled);
    void stop();

    void initLogFiles();
    void backupLogFiles();
    void clearBackLog();
    void closeLogFiles();

    // Test hooks. The directory and clock must be set before getInstance() creates the thread.
    static void setLogDirForTest(const QString &dir);                // empty: <application dir>/log/
    static void setClockForTest(std::function<QDateTime()> clock);   // "now" of the purge and backup names
    static void setQueueLimitForTest(int lines);                     // lines a level may hold before dropping
    static void setQueueByteLimitForTest(qint64 bytes);              // bytes a level may hold before dropping
    static void setBackupLimitForTest(qint64 bytes);                 // bytes the backup folder may hold
    static void setReopenDelayForTest(int ms);                       // pause before retrying a failed open
    static void discardQueuedLinesForTest();
    void setCriticalMaxSizeForTest(int bytes);
    QString logDir() const { return m_logDir; }
    // The level's file failed its latest open: its queued lines wait for a retry.
    bool openFailed(int level) const { return m_openFailed.load() & (1 << level); }

protected:
    void run() override;

private:
    KaeLog();
    bool writePass();
    void capBackups(const QString &newest);
    QDateTime now() const;

    std::atomic<bool> backupEnabled;
    std::atomic<int> warnMaxSize;
    std::atomic<int> debugMaxSize;
    std::atomic<int> infoMaxSize;
    std::atomic<int> criticalMaxSize;
    std::atomic<bool> running;
    QFile *debugFile = nullptr;
    QFile *infoFile = nullptr;
    QFile *warnFile = nullptr;
    QFile *criticalFile = nullptr;

    QString m_logDir;
    QString m_backupDir;
    qint64 m_retryAt[4] = {0, 0, 0, 0};  // monotonic ms before which a failed open is not retried
    bool m_dropNoticed[4] = {false, false, false, false};
    std::atomic<int> m_openFailed{0};  // a bit per level, set while its file cannot be opened
};

// The process's Qt message handler; runs on whichever thread logs.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// At-exit function: ends the thread and closes the files; lines still queued are not written.
void stopLogThread();
// For an orderly exit: lets the thread write the lines queued so far, waiting at most
// timeoutMs, then ends it as stopLogThread does.
void finishLogThread(int timeoutMs);
void installLogHandlers();

void disableDebugInfoWarningLog();
void disableDebugInfoLog();
void disableDebugLog();
void enableAllLog();
void disableAllLog();
