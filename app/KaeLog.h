#pragma once

#include <QDateTime>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class QFile;

// The logging thread: the message handler stamps every message and queues it by level; this
// thread writes the queues to debugLogFile.txt, infoLogFile.txt, warnLogFile.txt and
// criticalLogFile.txt in <application dir>/log/, rotates a file into log/backup/ when it reaches
// its size limit and removes backups older than seven days when it starts.
class KaeLog : public QThread
{
    Q_OBJECT
public:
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
    static void setReopenDelayForTest(int ms);                       // pause before retrying a failed open
    static void discardQueuedLinesForTest();
    void setCriticalMaxSizeForTest(int bytes);
    QString logDir() const { return m_logDir; }

protected:
    void run() override;

private:
    KaeLog();
    bool writePass();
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
};

// The process's Qt message handler; runs on whichever thread logs.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// At-exit function: ends the thread and closes the files; lines still queued are not written.
void stopLogThread();
void installLogHandlers();

void disableDebugInfoWarningLog();
void disableDebugInfoLog();
void disableDebugLog();
void enableAllLog();
void disableAllLog();
