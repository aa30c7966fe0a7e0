/*
 * Drives a firmware update in the GUI thread: loadBinFile cuts the image into packets,
 * startBinFile sends the ready command and arms a single-shot delay, and each acknowledgement from
 * the communication thread sends the next packet under a fresh watchdog. m_running, m_awaitingAck
 * and m_ackOwed are shared by the slots. Every failure path goes through end, which stops both
 * timers and, when a packet was still out, starts the quiet period that settleRemainingMs measures
 * before the next load is allowed.
 */
#include "KaeFirmwareUpdateAction.h"

#include "KaeCommands.h"
#include "KaeCommunicationThread.h"
#include "KaeInvoke.h"

#include <QDebug>
#include <QFile>

KaeFirmwareUpdateAction::KaeFirmwareUpdateAction(QObject *parent)
    : QObject(parent)
{
    m_readyDelay.setSingleShot(true);
    m_ackWatchdog.setSingleShot(true);
    connect(&m_readyDelay, &QTimer::timeout, this, &KaeFirmwareUpdateAction::startSendCmd);
    connect(&m_ackWatchdog, &QTimer::timeout, this, [this] { fail("no acknowledgement"); });
}

void KaeFirmwareUpdateAction::setPacketSize(int bytes)
{
    m_packetSize = bytes;
}

void KaeFirmwareUpdateAction::setAckTimeoutMs(int ms)
{
    m_ackTimeoutMs = ms;
}

bool KaeFirmwareUpdateAction::isRunning() const
{
    return m_running;
}

QString KaeFirmwareUpdateAction::runningText()
{
    return QStringLiteral("固件升级进行中，请等待本次升级结束！");
}

QString KaeFirmwareUpdateAction::loadBinFile(const QString &path)
{
    if (m_running)
        return runningText();
    if (const int ms = settleRemainingMs()) {
        qDebug() << Q_FUNC_INFO << "an earlier update may still be answered, wait" << ms << "ms";
        // Seconds are rounded up, e.g. 1200 ms left shows as 2 s.
        return QStringLiteral("上次固件升级未正常结束，模组可能仍在应答，请 %1 秒后重试！").arg((ms + 999) / 1000);
    }
    // State is cleared before any check, so a failed load leaves no packets and startBinFile then
    // refuses.
    m_packets.clear();
    m_packetCount = 0;
    m_packetIndex = 0;
    m_binPath = path;

    if (m_packetSize < 1 || m_packetSize > MaxPacketSize) {
        qDebug() << Q_FUNC_INFO << "packet size out of range:" << m_packetSize;
        return QStringLiteral("固件升级包大小配置错误：%1，应为 1 到 %2 字节！").arg(m_packetSize).arg(MaxPacketSize);
    }

    QFile file(path);
    const qint64 size = file.size();
    // Ceiling division: 5000 bytes at 2048 per packet give 3 packets, the last of 904 bytes.
    const qint64 count = (size + m_packetSize - 1) / m_packetSize;
    qDebug() << Q_FUNC_INFO << "bin file size:" << size << "send cnt:" << count;
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << Q_FUNC_INFO << "Can not open bin file: " + path;
        return QStringLiteral("无法打开固件文件：%1").arg(path);
    }
    if (size == 0)
        return QStringLiteral("固件文件为空，未升级！");
    // With 2048-byte packets the limit is 256 * 2048 = 524288 bytes.
    if (count > MaxPackets) {
        return QStringLiteral("固件文件过大：%1 字节，每包 %2 字节时最多 %3 字节！")
            .arg(size).arg(m_packetSize).arg(qint64(MaxPackets) * m_packetSize);
    }
    const QByteArray image = file.readAll();
    // A short read would send a truncated image, so the load is refused instead.
    if (image.size() != size) {
        qDebug() << Q_FUNC_INFO << "read" << image.size() << "of" << size << "bytes";
        return QStringLiteral("固件文件读取不完整：读到 %1 / %2 字节，未升级！").arg(image.size()).arg(size);
    }

    m_packets.reserve(int(count));
    for (int pos = 0; pos < image.size(); pos += m_packetSize) {
        m_packets.append(image.mid(pos, m_packetSize));
        qDebug() << Q_FUNC_INFO << "size:" << m_packets.last().size() << "pos:" << pos + m_packets.last().size();
    }
    m_packetCount = m_packets.size();
    return QString();
}

bool KaeFirmwareUpdateAction::startBinFile(int address)
{
    if (m_running || m_packets.isEmpty())
        return false;
    m_address = address;
    m_packetIndex = 0;
    m_running = true;
    m_awaitingAck = false;
    // The owed flag is cleared here; the quiet wait is checked only in loadBinFile.
    m_ackOwed = false;

    sendCommand(new KaeReadyFirmwareUpdateCommand(quint8(address), nullptr));

    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    // UniqueConnection keeps repeated starts from connecting the slots twice, which would handle
    // each acknowledgement twice.
    connect(comm, &KaeCommunicationThread::sigUpdateDataSuccess, this,
            &KaeFirmwareUpdateAction::slotFirmwareUpdateSuccess, Qt::UniqueConnection);
    connect(comm, &KaeCommunicationThread::sigUpdateDataFailed, this,
            &KaeFirmwareUpdateAction::slotFirmwareUpdateFailed, Qt::UniqueConnection);
    connect(comm, &KaeCommunicationThread::sigPortLost, this, &KaeFirmwareUpdateAction::slotPortLost,
            Qt::UniqueConnection);

    m_readyDelay.start(ReadyDelayMs);
    return true;
}

void KaeFirmwareUpdateAction::sendCommand(KaeAbsCommand *command)
{
    // The queued call hands the command to the communication thread; when the invocation fails
    // nothing else holds it, so it is deleted here.
    if (!kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotSendCommand", Qt::QueuedConnection,
                   Q_ARG(KaeAbsCommand *, command)))
        delete command;
}

void KaeFirmwareUpdateAction::startSendCmd()
{
    qDebug() << Q_FUNC_INFO << "send packet " << m_packetIndex + 1 << "total cnt " << m_packetCount;
    m_awaitingAck = true;
    m_ackWatchdog.start(m_ackTimeoutMs);
    // Index and last index go as one byte each, e.g. 3 packets send indexes 0 to 2 with last index
    // 2; MaxPackets keeps both within a byte.
    sendCommand(new KaeFirmwareUpdateCommand(quint8(m_address), quint8(m_packetIndex), quint8(m_packetCount - 1),
                                             m_packets.at(m_packetIndex), nullptr));
}

void KaeFirmwareUpdateAction::slotFirmwareUpdateSuccess()
{
    if (!m_awaitingAck) {
        // A late answer restarts the quiet period, so the next update waits until answers have
        // stopped for a whole acknowledgement time.
        m_sinceAnswer.restart();
        qDebug() << Q_FUNC_INFO << "acknowledgement without a packet out (a late answer?), dropped";
        return;
    }
    m_awaitingAck = false;
    m_ackWatchdog.stop();
    qDebug() << Q_FUNC_INFO << "update data success:" << m_packetIndex << "cnt:" << m_packetCount;
    ++m_packetIndex;
    const bool finished = m_packetIndex == m_packetCount;
    // Cleared before the signals, so receivers of the final progress and of sigUpgradeSuccess see
    // the update as over.
    if (finished)
        m_running = false;
    // Progress counts acknowledged packets, e.g. (1, 3) after the first of three.
    emit sigUpgradeProgress(m_packetIndex, m_packetCount);
    if (!finished) {
        startSendCmd();
        return;
    }
    qDebug() << Q_FUNC_INFO << "update finished";
    emit sigUpgradeSuccess();
}

void KaeFirmwareUpdateAction::slotFirmwareUpdateFailed()
{
    if (!m_awaitingAck) {
        m_sinceAnswer.restart();
        qDebug() << Q_FUNC_INFO << "rejection without a packet out (a late answer?), dropped";
        return;
    }
    qDebug() << Q_FUNC_INFO << "update data failed:" << m_packetIndex << "cnt:" << m_packetCount;
    m_awaitingAck = false;   // answered: nothing of this packet is owed
    fail("packet rejected");
}

void KaeFirmwareUpdateAction::slotPortLost()
{
    if (m_running)
        fail("port lost");
}

void KaeFirmwareUpdateAction::abandon(const char *why)
{
    if (!m_running)
        return;
    qWarning() << Q_FUNC_INFO << "firmware update failed:" << why << "at packet" << m_packetIndex << "of"
               << m_packetCount;
    end(why);
}

void KaeFirmwareUpdateAction::fail(const char *why)
{
    qDebug() << Q_FUNC_INFO << why << "at packet" << m_packetIndex << "of" << m_packetCount;
    // end runs before the signal, so its handlers find the action stopped and may start again.
    end(why);
    emit sigUpgradeFailed();
}

void KaeFirmwareUpdateAction::end(const char *why)
{
    // Only an unanswered packet may still draw an answer; a rejection clears m_awaitingAck first
    // and so owes nothing.
    if (m_awaitingAck) {
        m_ackOwed = true;
        m_sinceAnswer.restart();
        qDebug() << Q_FUNC_INFO << why << "- packet" << m_packetIndex << "unanswered, the next update waits for quiet";
    }
    m_running = false;
    m_awaitingAck = false;
    // Stopping both timers keeps a pending ready delay or watchdog from sending a packet or
    // failing an update that has already ended.
    m_readyDelay.stop();
    m_ackWatchdog.stop();
}

int KaeFirmwareUpdateAction::settleRemainingMs() const
{
    if (!m_ackOwed)
        return 0;
    // E.g. a timeout of 5000 ms with 3800 ms since the last answer leaves 1200 ms; never negative.
    return int(qMax<qint64>(0, m_ackTimeoutMs - m_sinceAnswer.elapsed()));
}
