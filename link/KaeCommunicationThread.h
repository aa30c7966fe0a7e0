#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QThread>
#include <QVector>

#include "Kae8146Data.h"
#include "KaeAbsCommand.h"
#include "KaeBoardInfo.h"
#include "KaeFrameData.h"
#include "KaeFrameParser.h"
#include "KaeSyncReply.h"

class QEventLoop;
class QTimer;
class KaeSerialPortComm;

// The device link's thread: owns the serial transport, cuts and checks incoming frames and
// emits their records, tracks pending requests and answers blocking ones. Other threads reach
// it only by invoking its slots by name (queued or blocking-queued) and through its signals.
class KaeCommunicationThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int SyncReplyTimeoutMs = 300;
    static constexpr int FpsIntervalMs = 1000;
    static constexpr int TimeoutSweepMs = 2000;
    // Silence on the line after which a frame behind a possibly false head is taken.
    static constexpr int LineIdleMs = 50;
    // Longest wait of a blocking request for a reply its code still owes to an earlier request.
    static constexpr int OwedReplyWaitMs = 1000;

    explicit KaeCommunicationThread(QObject *parent = nullptr);
    ~KaeCommunicationThread() override;

    // The process-wide instance, made during static initialisation and never deleted.
    static KaeCommunicationThread *instance();

signals:
    void sigGetVersion(QString);
    void sigGetLineData(KaeLineData);
    void sigGetHistogramData(KaeHistogramData);
    void sigGetHeatData(KaeHeatChartData);
    void sigGet8203LineData(Kae8203LineData);
    void sigGet8203HistData(Kae8203HistData);
    void sigGet8146LineData(Kae8146LineData);
    void sigGet8146HistData(Kae8146HistData);
    void sigGet8146HeatData(Kae8146HeatData);
    void sigGet8146HistHeatData(Kae8146HistHeatData);
    void sigReadyUpdateSuccess();
    void sigReadyUpdateFailed();
    void sigUpdateDataSuccess();
    void sigUpdateDataFailed();
    void sigCmdError(QString);
    void sigCmdAckError(uchar cmd);
    // The open port failed (unplugged, I/O error) and was closed.
    void sigPortLost(QString port);
    void sigGet8146Param(QByteArray);
    void sigGetCmdReturnData(uchar cmd, QByteArray cmdData);
    // A board-information reply that came after its blocking request stopped waiting, while the
    // request was still pending (before its deadline).
    void sigLateBoardInfo(QByteArray data);
    void sigUpdateFPS(int rate);
    void sigGetZqHistData(QVector<double>);
    void sigGetZqSumHistData(QVector<double>);

public slots:
    bool slotOpenSerial(QString name, int baudRate);
    bool slotCloseSerial();
    void slotSendCommand(QByteArray byte);
    void slotSendCommand(KaeAbsCommand *cmd);
    QByteArray slotSendCommandSync(QByteArray byte);
    QByteArray slotSendCommandSync(KaeAbsCommand *cmd);
    // A blocking request that first waits up to owedWaitMs for the replies its code still owes to
    // earlier requests: a blocking one of this connection or of an earlier one on the same port,
    // or a queued one; if they have not come by then, nothing is sent (Owed). A stop waits for
    // none, as any stop reply answers it, and a board-information request none of this connection
    // that asked the same: the module's answer is the same whichever request it answers.
    KaeSyncReply slotRequestSync(QByteArray byte, int owedWaitMs);
    KaeSyncReply slotRequestSync(KaeAbsCommand *cmd, int owedWaitMs);
    // How much longer a reply still owed to an earlier blocking request may come, on any port;
    // 0 when none is.
    int slotOwedReplyMs();
    void slotJudgeCmdTimeout();
    void slotRecvSerialData(QByteArray byteArray);

protected:
    void run() override;

private:
    void initData();
    void initConnection();
    void releaseData();

    QVector<KaeParsedFrame> splitFrames(const QByteArray &bytes);
    void resetFrameParser();
    void handleFrameData(const KaeParsedFrame &frame);
    void decodeCmdData(quint8 deviceAddress, quint8 cmd, const QByteArray &data);
    void decode8154CmdData(quint8 cmd, const QByteArray &data);
    void decode8203CmdData(quint8 cmd, const QByteArray &data);
    void decode8146CmdData(quint8 cmd, const QByteArray &data);

    void dropUnawaitedReply(quint8 cmd, const QByteArray &data);
    void decodeVersionData(const QByteArray &data);
    void decodeFirmwareUpdateData(const QByteArray &data);
    void decodeLineChartData(const QByteArray &data);
    void decodeHistogramData(const QByteArray &data);
    void decodeHeatChartData(const QByteArray &data);
    bool decode8154SetTrimData(const QByteArray &data);
    void decode8203LineData(const QByteArray &data);
    void decode8203HistData(const QByteArray &data);
    void decode8146LineData(const QByteArray &data);
    void decode8146HistData(const QByteArray &data);
    void decode8146HistHeatChartData(const QByteArray &data);
    void decode8146HeatChartData(const QByteArray &data);
    void decodeLateBoardInfo(const QByteArray &data);

    // Index of the oldest pending request with that code, -1 when none.
    int pendingIndex(quint8 cmd) const;
    void checkCommandListForDelete(quint8 cmd);
    void clearCommandList();
    bool writeBytes(const QByteArray &byte);
    bool writeRequest(KaeAbsCommand *cmd);
    template <typename Send>
    KaeSyncReply requestSync(quint8 cmd, const QByteArray &request, int owedWaitMs, Send &&send);
    KaeSyncReply waitForSyncReply(bool written);
    bool takeAbandonedReply(quint8 cmd);
    int abandonedIndex(quint8 cmd);
    void dropExpiredAbandoned();
    qint64 heldByOwedReplyMs(quint8 cmd, const QByteArray &request);
    int waitForOwedReply(quint8 cmd, const QByteArray &request, int limitMs);
    void wakeOwedReplyWait();
    void updateFps();
    void handleLineIdle();
    void handlePortLost(const QString &error);
    void reportError(const QString &what);

    KaeSerialPortComm *m_comm = nullptr;
    KaeFrameParser m_parser;
    QList<KaeAbsCommand *> m_cmdList;
    int m_frameCount = 0;
    QTimer *m_fpsTimer = nullptr;
    QElapsedTimer m_fpsInterval;    // since the open or the last frame-rate tick
    QTimer *m_timeoutTimer = nullptr;
    QTimer *m_lineIdleTimer = nullptr;
    quint8 m_syncCmd = 0;           // code a blocking request awaits; 0 when none
    QByteArray m_syncData;
    QDeadlineTimer m_syncDeadline;  // when the awaited request stops being pending
    QByteArray m_syncRequest;       // the frame it sent

    // A blocking request that stopped waiting: replies of one code come in the order of their
    // requests, so the next reply with its code on its port is still its own, until its deadline.
    // The module goes on answering across a close and an open of its port; one that was pulled
    // (a lost port) answers nothing more.
    struct AbandonedRequest
    {
        quint8 cmd;
        QDeadlineTimer deadline;
        QString port;
        quint64 connection;   // the open it was sent on
        QByteArray request;
    };
    QList<AbandonedRequest> m_abandoned;   // oldest first
    QString m_port;                         // the port opened last
    quint64 m_connection = 0;               // counts the opens
    QEventLoop *m_abandonedWait = nullptr;  // ended by each owed reply taken, a close and a loss
};
