#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWaitCondition>

class QSocketNotifier;
class QTimer;

// The faults one request code suffers, chosen per test.
struct SimFaults
{
    bool noReply = false;        // recorded, otherwise ignored: no action, no reply
    int lateReplyMs = 0;         // acted on and answered this late
    quint8 errorStatus = 0;      // status byte of replies that carry one; nonzero leaves the state unchanged
    bool shortPayload = false;   // replies (and streams) carry only the first half of their payload
    int extraBytes = 0;          // replies carry this many bytes (0xEE) beyond their payload
};

// What the simulated module knows, shared between its thread and the public API.
struct SimState
{
    quint8 address = 3;
    QByteArray version = "KAE-SIM V1.0.0";
    qint64 intervalUs = 0;

    QHash<int, SimFaults> faults;
    int badCrcFrames = 0;        // the next outgoing frames that carry a bad CRC
    int chunkSize = 0;           // outgoing bytes are written in pieces of this size; 0 = whole
    int falseHeads = 0;          // the next outgoing frames that have a false head in front of them
    quint16 falseHeadLength = 0xFFFF;
    int junkPercent = 0;         // random bytes in front of each outgoing frame, this share of its size
    quint32 junkSeed = 1;

    QByteArray boardInfo;        // override of the board-info reply; empty = built-in records
    float boardK = 1.0f, boardB = 0.0f;
    QByteArray lastBoardInfoWrite;
    QByteArray systemSetting;
    QMap<quint16, quint8> registers;
    QSet<quint16> silentRegisters;   // reads from these byte addresses get no reply
    QMap<quint16, int> unansweredWrites;   // so many next writes to the byte address: taken, no reply
    QSet<quint16> narrowRegisters;   // reads from these byte addresses answer a width of 1
    qint32 exposure = 0;
    int trim = -1;

    QList<QByteArray> received;
    QHash<int, int> receivedCount;
    int badCrc = 0;

    bool plugged = false;
    QString portName;
    bool streaming = false;
    quint8 streamCmd = 0;
    int streamMode = 9;
    int streamMask = 0x8800;
    int streamFrames = 0;
    quint32 streamSeq = 0;
    QByteArray lastStreamPayload;
    qint64 bytesWritten = 0;

    QByteArray firmware;
    int firmwarePackets = 0;
    bool firmwareComplete = false;
    int firmwareRejectIndex = -1;   // the packet with this index is refused (status 1)
    int firmwareDropIndex = -1;     // the packet with this index is taken but never acknowledged
    int firmwareAckDelayMs = 0;     // packets are acted on at once and acknowledged this late
    qint64 firmwareAckUs = -1;      // when the last acknowledgement was written
    QList<qint64> firmwareTurnaroundsUs;
};

// The simulator's engine. Lives on the simulator thread; the I/O members are touched only there.
// Its state is guarded by its mutex and reached only through KaeSimModule.
class KaeSimWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int ChunkGapMs = 1;                   // pause between the pieces of a split write
    static constexpr qint64 MaxStreamLagUs = 100000;       // further behind, a stream restarts its schedule
    static constexpr int MaxPendingOutBytes = 128 * 1024;  // stream frames wait while this much is unwritten

    explicit KaeSimWorker(quint8 address);
    ~KaeSimWorker() override;

    // Simulator thread only.
    bool openPty();
    void closePty();
    void queueBytes(const QByteArray &bytes);
    void queueFrame(quint8 cmd, const QByteArray &payload);
    void restartStreamTimer();
    void setBusy(int ms, int gapMs);
    // The count-th request accepted from now on begins a busy spell of ms (it is answered at its end).
    void setBusyAtRequest(int count, int ms);
    void answerBusyQueue(quint64 busy);

    enum CrcField { GoodCrc, BadCrc, NoCrc };   // NoCrc: 0x0000, as raw register frames carry
    static QByteArray buildFrame(quint8 address, quint8 cmd, const QByteArray &payload, CrcField crcField);

signals:
    void requestAccepted(QByteArray frame);

private:
    friend class KaeSimModule;

    // A request as its handler sees it.
    struct Request
    {
        quint8 cmd = 0;
        quint16 length = 0;      // length field: data size, or the wanted reply size
        QByteArray payload;
        quint8 address = 0;      // the module's own address when the request arrived
        quint8 status = 0;       // status the module answers with
    };

    void onReadable();
    void onWritable();
    void onStreamTick();
    void parseRequests();
    void accept(const QByteArray &frame);
    void process(const QByteArray &frame);

    void handleQueryVersion(const Request &r);
    void handleStartStream(const Request &r);
    void handleStopStream(const Request &r);
    void handleWriteRegister(const Request &r);
    void handleReadRegisterOrSetMode(const Request &r);
    void handleSetBoardInfo(const Request &r);
    void handleGetBoardInfo(const Request &r);
    void handleSetExposure(const Request &r);
    void handleSetTrim(const Request &r);
    void handleSetSystemSetting(const Request &r);
    void handleGetSystemSetting(const Request &r);
    void handleResetSystemSetting(const Request &r);
    void handleReadyFirmwareUpdate(const Request &r);
    void handleFirmwarePacket(const Request &r);

    void reply(quint8 cmd, QByteArray payload);
    void replyStatus(const Request &r, quint8 status);
    SimFaults faultsFor(quint8 cmd) const;
    void stopStream();
    QByteArray nextStreamPayload();
    QByteArray boardInfoReply(int wanted) const;
    void flush();
    qint64 nowUs() const;

    mutable QMutex m_mutex;
    QWaitCondition m_requestArrived;
    SimState m_state;

    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_streamTimer = nullptr;
    QTimer *m_chunkTimer = nullptr;
    QByteArray m_in;
    QByteArray m_out;
    int m_outPos = 0;
    qint64 m_inputStartUs = 0;      // when the first byte of what m_in holds was read
    quint64 m_generation = 0;       // bumped on unplug: delayed replies of the old pty are dropped
    qint64 m_busyUntilUs = 0;
    quint64 m_busyCount = 0;        // busy spells begun; only the last one's end answers
    QList<QByteArray> m_busyQueue;  // requests accepted while busy, oldest first
    int m_busyGapMs = 0;            // between the answers of the queued requests
    int m_busyAtRequest = 0;        // requests to come until the planned busy spell; 0: none
    int m_busyAtMs = 0;
    QElapsedTimer m_clock;
    qint64 m_nextDueUs = 0;
};
