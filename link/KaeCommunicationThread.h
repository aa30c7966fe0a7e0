#pragma once

#include <QByteArray>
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
#include "KaeOwedReplies.h"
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
    // Nothing of that code is owed on the port any more: its last owed reply came, passed its
    // deadline or was forgotten with the port.
    void sigOwedRepliesSettled(QString port, uchar cmd);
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
    // A blocking request that first waits for the replies its code still owes on this port, queued
    // and blocking alike, of this connection and of earlier ones: those of requests sent since
    // batchSinceMs (KaeClock::monotonicMs; -1: none) up to their deadlines, the others up to
    // owedWaitMs in all. If one is still owed then, nothing is sent (Owed). A stop waits for none,
    // as any stop reply answers it, and a board-information request none of this connection that
    // asked the same: the module's answer is the same whichever request it answers.
    KaeSyncReply slotRequestSync(QByteArray byte, int owedWaitMs, qint64 batchSinceMs = -1);
    KaeSyncReply slotRequestSync(KaeAbsCommand *cmd, int owedWaitMs, qint64 batchSinceMs = -1);
    // How much longer a reply still owed may come, on any port; 0 when none is.
    int slotOwedReplyMs();
    // The port went away (its device node was removed): the module that was on it answers nothing
    // more. Also while the port is closed.
    void slotForgetPort(QString port);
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

    void takeReply(quint8 deviceAddress, quint8 cmd, const QByteArray &data);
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
    void deletePending(KaeAbsCommand *cmd);
    void clearCommandList();
    bool writeBytes(const QByteArray &byte);
    bool writeRequest(KaeAbsCommand *cmd, KaeOwedReplies::Awaiter awaiter);
    quint64 addOwed(quint8 cmd, const QByteArray &request, KaeOwedReplies::Awaiter awaiter, KaeAbsCommand *command);
    void endOwed(const QList<KaeOwedReplies::Entry> &ended);
    void expireOwed();
    void armOwedTimer();
    template <typename Send>
    KaeSyncReply requestSync(quint8 cmd, const QByteArray &request, int owedWaitMs, qint64 batchSinceMs, Send &&send);
    KaeSyncReply waitForSyncReply();
    bool sameAnswer(const KaeOwedReplies::Entry &owed, quint8 cmd, const QByteArray &request) const;
    int waitForOwedReply(quint8 cmd, const QByteArray &request, int limitMs, qint64 batchSinceMs);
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
    QTimer *m_owedTimer = nullptr;  // fires at the next owed reply's deadline
    quint8 m_syncCmd = 0;           // code a blocking request awaits; 0 when none
    quint64 m_syncId = 0;           // its owed entry; 0 when it was not written or was answered
    bool m_syncAnswered = false;
    QByteArray m_syncData;
    QByteArray m_syncRequest;       // the frame it sent

    // Every reply still owed, on every port: the module goes on answering across a close and an
    // open of its port; one that was pulled (a lost port) answers nothing more.
    KaeOwedReplies m_owed;
    QString m_port;                  // the port opened last
    quint64 m_connection = 0;        // counts the opens
    QEventLoop *m_owedWait = nullptr;   // ended by each owed reply that ends, a close and a loss
};
