#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class KaeAbsCommand;

// Sends a firmware image to the module in packets, one at a time: each packet leaves only after
// the module acknowledged the previous one. Lives in the GUI thread; commands go to the
// communication thread, whose acknowledgement signals come back queued.
//
// Every update ends with sigUpgradeSuccess or sigUpgradeFailed: a rejected packet, a packet not
// acknowledged within the acknowledgement time and the loss of the port all fail it.
//
// Acknowledgements carry no packet index, so updates are kept apart in time: after an update
// that failed with a packet unanswered, the next one starts only once no acknowledgement has
// arrived for the acknowledgement time; acknowledgements with no packet out are dropped.
class KaeFirmwareUpdateAction : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultPacketSize = 2048;
    static constexpr int MaxPacketSize = 65533;    // the frame's length field also counts the two index bytes
    static constexpr int MaxPackets = 256;         // index and last index travel as one byte each
    static constexpr int ReadyDelayMs = 500;       // between the ready command and the first packet
    static constexpr int DefaultAckTimeoutMs = 5000;

    explicit KaeFirmwareUpdateAction(QObject *parent = nullptr);

    void setPacketSize(int bytes);
    void setAckTimeoutMs(int ms);
    bool isRunning() const;
    // Why nothing else may be sent to the module now, for the user.
    static QString runningText();

    // Reads the image and cuts it into packets. Returns why it cannot be sent (a text for the
    // user), or an empty text when it is ready; nothing is sent either way.
    QString loadBinFile(const QString &path);
    // Sends the loaded image to the device address. False, with nothing sent, while an update
    // runs or when no image is loaded.
    bool startBinFile(int address);

    // Ends a running update as failed, in the log only (no signal): for a shutdown, where
    // nobody is left to tell.
    void abandon(const char *why);

    static void sendCommand(KaeAbsCommand *command);

signals:
    void sigUpgradeSuccess();
    void sigUpgradeFailed();
    void sigUpgradeProgress(int currentPos, int totalCnt);

public slots:
    void slotFirmwareUpdateSuccess();
    void slotFirmwareUpdateFailed();
    // The port is gone: a running update fails at once.
    void slotPortLost();

private:
    void startSendCmd();
    void fail(const char *why);
    void end(const char *why);
    // Milliseconds until a new update may start; 0 when nothing of an earlier one may still answer.
    int settleRemainingMs() const;

    QVector<QByteArray> m_packets;
    QString m_binPath;
    int m_address = 0;
    int m_packetCount = 0;
    int m_packetIndex = 0;
    int m_packetSize = DefaultPacketSize;

    bool m_running = false;
    bool m_awaitingAck = false;    // a packet is out and not yet answered
    int m_ackTimeoutMs = DefaultAckTimeoutMs;
    QTimer m_readyDelay;
    QTimer m_ackWatchdog;
    bool m_ackOwed = false;        // an ended update left a packet unanswered
    QElapsedTimer m_sinceAnswer;   // since that end or the last acknowledgement after it
};
