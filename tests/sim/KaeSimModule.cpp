#include "KaeSimModule.h"

#include "KaeSimWorker.h"
#include "KaeUtils.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace {

QByteArray buildFrame(quint8 addr, quint8 cmd, const QByteArray &payload, bool withCrc)
{
    QByteArray f;
    f.reserve(payload.size() + 9);
    const quint16 length = quint16(payload.size());
    f.append(char(0xA5)).append(char(addr)).append(char(0x20)).append(char(cmd)).append('\0');
    f.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    const quint16 crc = withCrc ? crc16(f, 0xFFFF) : 0;
    f.append(char(crc >> 8)).append(char(crc & 0xFF));
    return f;
}

} // namespace

KaeSimModule::KaeSimModule(quint8 deviceAddress, QObject *parent)
    : QObject(parent)
    , m_worker(new KaeSimWorker(deviceAddress))
{
    // Queued into this object's thread, so receivers (and QSignalSpy) see it on the owner's thread.
    connect(m_worker, &KaeSimWorker::requestAccepted, this, &KaeSimModule::requestReceived,
            Qt::QueuedConnection);
}

KaeSimModule::~KaeSimModule()
{
    if (m_thread) {
        runOnSim([this] { m_worker->closePty(); });
        m_thread->quit();
        m_thread->wait();   // the worker is deleted on its thread when the loop ends
        delete m_thread;
    } else {
        delete m_worker;
    }
}

template <typename F>
void KaeSimModule::runOnSim(F &&f) const
{
    if (!m_thread || QThread::currentThread() == m_thread)
        f();
    else
        QMetaObject::invokeMethod(m_worker, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

bool KaeSimModule::start()
{
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("KaeSimModule"));
        m_worker->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread->start();
    }
    bool ok = false;
    runOnSim([this, &ok] { ok = m_worker->openPty(); });
    return ok;
}

QString KaeSimModule::portName() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.portName;
}

void KaeSimModule::unplug()
{
    runOnSim([this] { m_worker->closePty(); });
}

bool KaeSimModule::replug()
{
    if (!m_thread)
        return start();
    bool ok = false;
    runOnSim([this, &ok] { ok = m_worker->openPty(); });
    return ok;
}

bool KaeSimModule::plugged() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.plugged;
}

void KaeSimModule::setDeviceAddress(quint8 address)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.address = address;
}

quint8 KaeSimModule::deviceAddress() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.address;
}

void KaeSimModule::setVersion(const QByteArray &text)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.version = text;
}

void KaeSimModule::setStreamIntervalMs(int ms)
{
    setStreamIntervalUs(ms * 1000);
}

void KaeSimModule::setStreamIntervalUs(int us)
{
    {
        QMutexLocker lock(&m_worker->mutex);
        m_worker->s.intervalUs = qMax(1, us);
    }
    if (m_thread)
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->restartStreamTimer(); }, Qt::QueuedConnection);
}

void KaeSimModule::setReplyDelayMs(quint8 cmd, int ms)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.delayMs[cmd] = ms;
}

void KaeSimModule::setDropReplies(quint8 cmd, bool drop)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.drop[cmd] = drop;
}

void KaeSimModule::setReplyStatus(quint8 cmd, quint8 status)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.status[cmd] = status;
}

void KaeSimModule::setShortReply(quint8 cmd, bool shortPayload)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.shortReply[cmd] = shortPayload;
}

void KaeSimModule::clearFaults()
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.delayMs.clear();
    m_worker->s.drop.clear();
    m_worker->s.status.clear();
    m_worker->s.shortReply.clear();
    m_worker->s.corruptCount = 0;
    m_worker->s.chunkSize = 0;
}

void KaeSimModule::setBoardInfo(const QByteArray &bytes)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.boardInfo = bytes;
}

QByteArray KaeSimModule::lastBoardInfoWrite() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.lastBoardInfoWrite;
}

void KaeSimModule::setSystemSetting(const QByteArray &bytes)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.systemSetting = bytes;
}

QByteArray KaeSimModule::systemSetting() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.systemSetting;
}

void KaeSimModule::setRegister(quint16 address, quint16 value)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.registers[address] = quint8(value & 0xFF);
    m_worker->s.registers[quint16(address + 1)] = quint8(value >> 8);
}

quint16 KaeSimModule::registerValue(quint16 address) const
{
    QMutexLocker lock(&m_worker->mutex);
    const auto &r = m_worker->s.registers;
    return quint16(r.value(address, 0) | (r.value(quint16(address + 1), 0) << 8));
}

void KaeSimModule::setRegister32(quint16 address, quint32 value)
{
    QMutexLocker lock(&m_worker->mutex);
    for (int i = 0; i < 4; ++i)
        m_worker->s.registers[quint16(address + i)] = quint8(value >> (8 * i));
}

quint32 KaeSimModule::registerValue32(quint16 address) const
{
    QMutexLocker lock(&m_worker->mutex);
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(m_worker->s.registers.value(quint16(address + i), 0)) << (8 * i);
    return v;
}

qint32 KaeSimModule::exposureTime() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.exposure;
}

int KaeSimModule::lastTrim() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.trim;
}

void KaeSimModule::corruptNextCrc(int count)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.corruptCount = qMax(0, count);
}

void KaeSimModule::injectBytes(const QByteArray &bytes)
{
    runOnSim([this, bytes] { m_worker->queueBytes(bytes); });
}

void KaeSimModule::setWriteChunkSize(int bytes)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.chunkSize = qMax(0, bytes);
}

void KaeSimModule::sendFrame(quint8 cmd, const QByteArray &payload)
{
    runOnSim([this, cmd, payload] { m_worker->queueFrame(cmd, payload); });
}

QList<QByteArray> KaeSimModule::receivedFrames() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.received;
}

void KaeSimModule::clearReceivedFrames()
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->s.received.clear();
    m_worker->s.receivedCount.clear();
}

bool KaeSimModule::waitForRequest(quint8 cmd, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_worker->mutex);
    while (m_worker->s.receivedCount.value(cmd, 0) == 0) {
        if (!m_worker->requestArrived.wait(&m_worker->mutex, deadline))
            return m_worker->s.receivedCount.value(cmd, 0) > 0;
    }
    return true;
}

int KaeSimModule::badCrcRequests() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.badCrc;
}

int KaeSimModule::streamFramesSent() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.streamFrames;
}

bool KaeSimModule::streaming() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.streaming;
}

quint8 KaeSimModule::streamCommand() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.streamCmd;
}

QByteArray KaeSimModule::lastStreamPayload() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.lastStreamPayload;
}

quint32 KaeSimModule::streamSequence() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.streamSeq;
}

qint64 KaeSimModule::bytesWritten() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.bytesWritten;
}

QByteArray KaeSimModule::firmwareImage() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.firmware;
}

int KaeSimModule::firmwarePackets() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.firmwarePackets;
}

bool KaeSimModule::firmwareComplete() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->s.firmwareComplete;
}

QByteArray KaeSimModule::frame(quint8 addr, quint8 cmd, const QByteArray &payload)
{
    return buildFrame(addr, cmd, payload, true);
}

QByteArray KaeSimModule::rawFrame(quint8 addr, quint8 cmd, const QByteArray &payload)
{
    return buildFrame(addr, cmd, payload, false);
}
