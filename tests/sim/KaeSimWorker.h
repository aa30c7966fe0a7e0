#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

class QSocketNotifier;
class QTimer;

// The simulator's engine. Lives on the simulator thread; the I/O members are touched only there.
// Everything in SimState is shared with the public API and guarded by mutex.
struct SimState
{
    quint8 address = 3;
    QByteArray version = "KAE-SIM V1.0.0";
    qint64 intervalUs = 50000;
    int chunkSize = 0;

    QHash<int, int> delayMs;
    QHash<int, bool> drop;
    QHash<int, int> status;
    QHash<int, bool> shortReply;
    int corruptCount = 0;

    QByteArray boardInfo;           // override of the 0x06 reply; empty = built-in records
    float boardK = 1.0f, boardB = 0.0f;
    QByteArray lastBoardInfoWrite;
    QByteArray systemSetting;
    QMap<quint16, quint8> registers;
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
};

class KaeSimWorker : public QObject
{
    Q_OBJECT
public:
    explicit KaeSimWorker(quint8 address);
    ~KaeSimWorker() override;

    mutable QMutex mutex;
    QWaitCondition requestArrived;
    SimState s;

    // Simulator thread only.
    bool openPty();
    void closePty();
    void queueBytes(const QByteArray &bytes);
    void queueFrame(quint8 cmd, const QByteArray &payload);
    void restartStreamTimer();

signals:
    void requestAccepted(QByteArray frame);

private:
    void onReadable();
    void onWritable();
    void onStreamTick();
    void parseRequests();
    void accept(const QByteArray &frame);
    void process(const QByteArray &frame);
    void reply(quint8 cmd, QByteArray payload);
    void replyStatus(quint8 cmd);
    quint8 statusFor(quint8 cmd) const;
    void startStream(quint8 cmd, const QByteArray &payload);
    void stopStream();
    QByteArray nextStreamPayload();
    QByteArray boardInfoReply(int wanted) const;
    void flush();

    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_streamTimer = nullptr;
    QTimer *m_chunkTimer = nullptr;
    QByteArray m_in;
    QByteArray m_out;
    int m_outPos = 0;
    quint64 m_generation = 0;       // bumped on unplug: delayed replies of the old pty are dropped
    QElapsedTimer m_clock;
    qint64 m_nextDueUs = 0;
};
