#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include "Kae8146Data.h"
#include "KaeBoardInfo.h"
#include "KaeFirmwareUpdateAction.h"
#include "KaeFrameData.h"
#include "KaeLineChartCalibration.h"
#include "KaeRegisterFactory.h"
#include "KaeSyncReply.h"

class QSettings;
class KaeAbsCommand;
class KaeSaveDataThread;
class RegisterBase;

// The business-logic hub between the user interface and the worker threads.
// Lives in the GUI thread; talks to the communication thread only by invoking its
// slots by name and receives its answers through queued signals.
class KaeBll : public QObject
{
    Q_OBJECT
public:
    enum LineDataSaveMode { NONE = 0, RAWDATA = 1, OUTPUT = 2 };
    Q_ENUM(LineDataSaveMode)

    static KaeBll *getInstance();
    // Destroys the process-wide hub, without shutting it down, so that the next getInstance()
    // builds a fresh one. The running program ends through shutdownInstance instead.
    static void resetInstanceForTests();
    // Sets the frame address byte, e.g. the RKV8146 module's, which no product of the device
    // table gives. For test programs only.
    void setAddressForTests(quint8 address);
    ~KaeBll() override;

    // Longest wait of the shutdown for the saving thread to end.
    static constexpr int SaveThreadStopMs = 10000;

    // The orderly end of the hub's own work: stops a running stream, closes the port, then stops
    // the saving thread, which saves every open workbook (both kinds) after the rows queued to it.
    // Runs once; nothing of the hub is used afterwards but its destruction. The threads the
    // program started (communication, logging) are the caller's to stop.
    void shutdown();
    // Shuts the one instance down and destroys it.
    static void shutdownInstance();

    static QString getSoftwareVersion();
    bool isConnected() const;
    // The port is open, whether or not the version has come.
    bool isPortOpen() const;
    // As isPortOpen, after acting on the link's reports already queued for the hub: a loss the
    // link found while this thread was busy is taken into account.
    bool portStillOpen();
    // Whether a step may talk to the module now: connected, the port not lost (as portStillOpen)
    // and no firmware update running.
    bool mayTalkToModule();
    // A stream was started on this connection and not stopped since.
    bool streamRunning() const;
    QString getCurrentDevice() const;
    int getDeviceType() const;
    QString getCurrentChart() const;
    QString getCurrentSerial() const;
    QString getFirmwareVersion() const;
    QStringList getDeviceList() const;

    // Ports the platform enumerates, followed by the extra device paths (virtual
    // ports, pseudo-terminals) named by setExtraPorts() and by the environment
    // variable KAE_EXTRA_PORTS (colon-separated).
    static QStringList getSerialList();
    static void setExtraPorts(const QStringList &ports);
    static QStringList extraPorts();

    QStringList getChartList();
    bool setCurrentDevice(QString name);
    bool setCurrentChart(QString name);

    // Link
    bool openSerial(QString port);
    // Also ends the display side of a running stream before the recording is saved.
    bool closeSerial();
    bool sendCommand(KaeAbsCommand *cmd);
    void queryVersion();

    // Streams and display timers
    bool startStream();
    void startLineStream();
    void startHistogramStream();
    void startHeatStream();
    void startHistHeatStream();
    // False on an error status and when no answer came in time; the display stops either way.
    // block: wait until the saving thread has closed its file.
    bool stopStream(bool block);
    void initLineSettings();
    void initHisSettings();
    void initHeatSettings();

    // Device operations. The status operations fail on an error status and on no answer.
    // Board factors that cannot calibrate (k 0, k or b not finite, a short record) make the
    // module count as uncalibrated: the configured factors apply and sigGetSettingParam reports them.
    void getBoardInfo();
    // answered: false when the board did not answer (k and b are then 0).
    BoardInfoZq getZqBoardInfo(bool *answered = nullptr);
    Rkv8146BoardInfo getRkv8146BoardInfo();
    // Refuses (sends nothing) a k of 0 or a factor that is not finite.
    bool setBoardInfo(float k, float b);
    bool resetSystemSetting();
    bool setExposureTime(int time);
    void set8154Trim(int trim);
    // Stops the stream and starts sending the image. Returns why the image was refused (a text
    // for the user; nothing is sent then, the stream keeps running), empty when the update started.
    QString startFirmwareUpdate(QString binPath);
    // Ends a running firmware update as failed, in the log only: for the window's close.
    void abandonFirmwareUpdate();
    bool firmwareUpdateRunning() const;
    void set8146DefaultSystemSetting();
    void query8146SystemSetting();

    // The RKV8146 stream settings. A refused value (false) changes nothing: a heat SPAD mode
    // without a zone geometry, a heat mask of 0 or beyond 16 bits, a main value that is not one
    // bit of the heat mask, a sum count outside 1 to the Zq SPAD mode's window length.
    bool set8146HeatSpadMode(int value);
    int get8146HeatSpadMode() const;
    bool set8146HeatMask(int value);
    int get8146HeatMask() const;
    bool set8146HeatMainValue(int value);
    int get8146HeatMainValue() const;
    void set8146LineSpadMode(int value);
    int get8146LineSpadMode() const;
    void set8146LineMask(int value);
    int get8146LineMask() const;
    void set8146LineZone(int value);
    int get8146LineZone() const;
    void setZqHistSpadMode(int value);
    int getZqHistSpadMode() const;
    void setZqHistZone(int value);
    int getZqHistZone() const;
    bool setZqHistSumCount(int value);
    int getZqHistSumCount() const;

    // Blocking requests (the request object passes to the link). One that finds a reply of its code
    // still owed to an earlier request waits for it up to OwedReplyWaitMs; if it has not come,
    // nothing is sent (Owed). Within a batch a request waits for the replies owed to earlier
    // requests of the batch up to their deadlines instead; one owed from before the batch, or the
    // module leaving two requests of the batch unanswered, stops the batch: nothing more of it is
    // sent (NotSent). A clean-up (the writes that put registers back) goes on when its batch has
    // stopped: each of its requests waits out every reply owed of its code up to its deadline, and
    // it stops only once the module has left two of its own requests unanswered. A stop waits for
    // no earlier reply and goes out also in a stopped batch.
    static constexpr int OwedReplyWaitMs = 1000;
    static constexpr int BatchSilentLimit = 2;
    // owedWaitMs >= 0 bounds the wait for an owed reply in place of the rule above.
    KaeSyncReply requestSync(KaeAbsCommand *cmd, int owedWaitMs = -1);
    KaeSyncReply requestSync(const QByteArray &frame);
    // For the user, when the latest blocking request was not sent: the module still owes an
    // earlier reply (and how long to wait), or its batch stopped. Empty otherwise.
    QString notAnsweringText() const;
    // failure, followed by notAnsweringText() when there is one.
    QString failureText(const QString &failure) const;
    // For the user, when the latest blocking request was sent and got no answer in time. Empty otherwise.
    QString noAnswerText() const;
    // Why the latest blocking request failed for want of an answer: notAnsweringText(), else
    // noAnswerText(). Empty when it was answered (an error status, a short reply).
    QString whyNotAnswered() const;
    // The latest blocking request was not sent: a reply still owed or its stopped batch held it back.
    bool lastRequestHeld() const;
    // The work of a batch, or the clean-up that puts back what the work changed.
    enum class BatchKind { Work, Cleanup };
    // Batches of each kind nest; use KaeRequestBatch.
    void beginBatch(BatchKind kind = BatchKind::Work);
    void endBatch(BatchKind kind = BatchKind::Work);
    // Why the current (or last) batch of that kind stopped; empty while it goes on.
    QString batchStopText(BatchKind kind = BatchKind::Work) const;
    // The port went away (its device node was removed): whatever the module on it still owed will
    // not come, whether or not the port is open.
    void forgetPort(const QString &port);

    // Register access through raw register frames
    QByteArray sendDataSync(QString cmdText);
    int syncWriteRegister(QString cmdText);
    // The register value; on failure (no reply, error status, short reply, unknown
    // width) -1 with *ok false. A 32-bit register with all bits set also reads as -1,
    // but with *ok true.
    // expectedBytes > 0: a reply carrying fewer value bytes fails (its value would lose the high bytes).
    int syncReadRegister(QString cmdText, bool *ok = nullptr, int expectedBytes = 0);
    QByteArray syncSendReadRegisterReturnByteArray(QString cmdText);
    int getRegisterFieldValue(QString reg, QString field, bool &ok);
    bool setRegisterFieldValue(QString reg, QString field, int value);

signals:
    void sigGetVersion(QString version);
    void sigGetLineData(double value);
    void sigGet8203LineData(QVector<double> data);
    void sigGet8146HistHeatData(QVector<Kae8146HistHeatData> data);
    void sigGetHistogramData(QVector<double> data);
    void sigGetHeatData(QVector<double> data, int width, int height);
    void sigGet8146HeatData(QVector<QVector<double> > data, QStringList maskList, int width, int height);
    void sigGetBoardInfo(BoardInfo info);
    void sigGetSettingParam(float k, float b);
    void sigUpgradeSuccess();
    void sigUpgradeFailed();
    void sigUpgradeProgress(int currentPos, int totalCnt);
    void sigUpdateFps(int rate);
    void sigCmdError(QString error);
    void sigQueryVersionCmdAckError();
    void sigGetZqSumHistData(QVector<double> data);
    // A data file could not be created or written (relayed from the saving thread).
    void sigSaveDataFailed(QString message);
    // The open port went away (the device was unplugged); the link and the hub have closed it.
    void sigPortLost(QString port);

public slots:
    QByteArray sendCommandSync(KaeAbsCommand *cmd);
    void WriteHistogramRawData(QVector<double> data);

private slots:
    void slotGetVersion(QString version);
    void slotHisChartTimeout();
    void slotLineChartTimeout();
    void slotHeatChartTimeout();
    void slotGetHistogramData(KaeHistogramData data);
    void slotGetLineData(KaeLineData data);
    void slotGetHeatData(KaeHeatChartData data);
    void slotGet8203LineData(Kae8203LineData data);
    void slotGet8203HistData(Kae8203HistData data);
    void slotGet8146LineData(Kae8146LineData data);
    void slotGet8146HistData(Kae8146HistData data);
    void slotGet8146HeatData(Kae8146HeatData data);
    void slotGet8146HistHeatData(Kae8146HistHeatData data);
    void slotCmdAckError(uchar code);
    void slotLateBoardInfo(QByteArray reply);
    void slotOwedRepliesSettled(QString port, uchar code);
    void slotGetZqHistData(QVector<double> vData);

private:
    KaeBll();

    void initData();
    void initConnection();
    void stopSaveThread();
    void handlePortLost(const QString &port);
    // No tick after this: nothing of the stream reaches the saving thread later.
    void stopDisplayTimers();
    void initUserSettings();

    QString readUserValue(const QString &key, const QString &fallback);
    void saveUserValue(const QString &key, const QString &value);
    QString readCurrentDevice();
    void saveCurrentDevice();
    QString readCurrentChart();
    void saveCurrentChart();
    QString readCurrentSerial();
    void saveCurrentSerial();
    static int deviceTypeOf(const QString &device);

    void ProcessLineData(const QVector<double> &values, bool calibrate);
    void applyConfiguredCalibration();
    void invokeSaveThread(const char *slot, Qt::ConnectionType type = Qt::QueuedConnection);
    void createLineSaveFile(bool rawData);
    // Module factors that cannot calibrate: the configured ones apply and are reported.
    void useConfiguredCalibration(const char *why);
    // A get-board-info exchange of the wanted reply size, noting whether it was answered.
    KaeSyncReply requestBoardInfo(int length, int owedWaitMs = -1);
    // The stream start's board information, once the answer that held its request can no longer come.
    void retryBoardInfo();
    static constexpr int BoardInfoRetryAfterBatchMs = 100;
    KaeSyncReply exchange(QGenericArgument request, quint8 code, int owedWaitMs, bool *taken);
    // "请 N 秒后重试" for an owed reply that may still come for owedMs (N at least 1).
    static QString owedReplyText(qint64 owedMs);
    // An operation that refuses sends nothing: no earlier request explains its failure.
    void forgetLastRequest() { m_lastOutcome = KaeSyncReply::Answered; }
    // The module's 100-byte record: its factors apply (k 1, b 0 on RKX8186M) and are reported.
    void takeBoardInfo(const QByteArray &reply);
    // Nothing awaited or running on the port outlives its close or a new open.
    void forgetConnection();
    RegisterBase *fieldRegister(const QString &reg, const QString &field);
    bool readRegisterInto(RegisterBase *registerObject, int *value = nullptr);

    bool m_connected = false;
    bool m_streamRunning = false;
    QMap<QString, int> m_addressTable;
    QMap<QString, int> m_baudTable;
    QString m_currentDevice;
    QString m_currentSerial;
    quint8 m_address = 0;
    QStringList m_chartList;
    QString m_currentChart;

    // The three display timers are children named "lineTimer", "hisTimer" and "heatTimer".
    QTimer m_heatTimer;
    int m_heatInterval = 0;
    QVector<QVector<double> > m_heatQueue;
    QVector<Kae8146HeatData> m_8146HeatQueue;   // records: the tick calibrates the oldest in place
    int m_heatWidth = 0;
    int m_heatHeight = 0;

    QTimer m_hisTimer;
    int m_hisInterval = 0;
    QList<QVector<double> > m_hisQueue;

    QTimer m_lineTimer;
    int m_lineInterval = 0;
    QVector<double> m_lineQueue;
    QVector<double> m_lineKept;   // scratch of the line tick, kept to spare an allocation

    KaeLineChartCalibration m_lineCalibration;
    BoardInfo m_boardInfo;
    bool m_configuredCalibrationWarned = false;   // config.ini k and b stay as read: said once
    Rkv8146BoardInfo m_8146BoardInfo;
    bool m_boardInfoAnswered = false;   // the latest board-info request got its answer
    int m_boardInfoSize = 0;            // wanted size of that request; 0: none on this connection
    bool m_boardInfoFellBack = false;   // its acknowledgement error put the configured factors in force
    QTimer m_boardInfoRetry;            // asks again for a stream start whose request was held
    KaeFirmwareUpdateAction m_firmwareUpdate;
    QString m_firmwareVersion;
    KaeSaveDataThread *m_saveThread = nullptr;
    bool m_hisRawDataSave = false;
    int m_lineSaveMode = NONE;
    int m_deviceType = REG_NONE;

    QVector<Kae8146HistHeatZone> m_histHeatZones;
    QVector<Kae8146HistHeatData> m_histHeatFrames;

    QSettings *m_userSettings = nullptr;
    bool m_shutDown = false;

    KaeSyncReply::Outcome m_lastOutcome = KaeSyncReply::Answered;
    QDeadlineTimer m_lastOwedUntil;   // Owed: until when the module may still send that reply
    QString m_notSentText;      // NotSent: why
    struct BatchState
    {
        int depth = 0;
        int silent = 0;         // requests of the batch without an answer
        QString stopText;       // why the batch stopped; empty while it goes on
    };
    BatchState m_batch;
    BatchState m_cleanup;
    qint64 m_batchSinceMs = 0;  // when the work's batch began (KaeClock::monotonicMs)
    BatchState &batchState(BatchKind kind) { return kind == BatchKind::Cleanup ? m_cleanup : m_batch; }

    static KaeBll *s_instance;
};
