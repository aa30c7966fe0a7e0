/*
 * Wraps a KaeSimWorker, and after start() a dedicated QThread that the worker is moved to, behind
 * a test-facing API. Plain getters and setters lock the worker's mutex and touch its shared state
 * directly from the caller's thread. Work on the pty, outgoing bytes or busy timing goes through
 * runOnSim instead: before start() it runs inline, and afterwards it runs on the sim thread while
 * the caller blocks. Accepted requests reach the owner's thread as queued requestReceived signals,
 * and waitForRequest sleeps on the worker's wait condition. Destruction closes the pty on the sim
 * thread, then stops and joins that thread.
 */
#include "KaeSimModule.h"

#include "KaeFrameParser.h"
#include "KaeSimWorker.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

// The worker is created without a parent because Qt can only move parentless objects to another
// thread, which start() does.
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
    // m_thread is only set by start(). Without it, the worker still lives on this thread, no
    // deferred deletion was arranged, and it is deleted here directly.
    if (m_thread) {
        // The pty must be closed before quit(). Once the event loop has stopped, a blocking-queued
        // call to the worker would never be served and this destructor would hang.
        runOnSim([this] { m_worker->closePty(); });
        m_thread->quit();
        m_thread->wait();   // the worker is deleted on its thread when the loop ends
        // The thread object may only be deleted after wait() has returned; deleting a running
        // QThread aborts.
        delete m_thread;
    } else {
        delete m_worker;
    }
}

template <typename F>
void KaeSimModule::runOnSim(F &&f) const
{
    // A BlockingQueuedConnection aimed at the thread that is already running would deadlock, so
    // calls made on the sim thread itself, and all calls before start(), run inline.
    if (!m_thread || QThread::currentThread() == m_thread)
        f();
    else
        QMetaObject::invokeMethod(m_worker, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

bool KaeSimModule::start()
{
    // Only the first call creates and starts the thread. Later calls, such as start() after
    // unplug(), just open a new pty on the existing thread.
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("KaeSimModule"));
        m_worker->moveToThread(m_thread);
        // Deletion of the worker is tied to the thread finishing, which is why the destructor
        // deletes m_worker itself only in the never-started case.
        connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread->start();
    }
    bool ok = false;
    // ok can be captured by reference because runOnSim waits until the lambda has run.
    runOnSim([this, &ok] { ok = m_worker->openPty(); });
    return ok;
}

QString KaeSimModule::portName() const
{
    // Read under the mutex rather than through the sim thread, so it answers at once even while
    // the worker is busy.
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.portName;
}

void KaeSimModule::unplug()
{
    runOnSim([this] { m_worker->closePty(); });
}

bool KaeSimModule::replug()
{
    // replug() before any start() falls back to start(), which creates the thread and opens the
    // first pty.
    if (!m_thread)
        return start();
    bool ok = false;
    runOnSim([this, &ok] { ok = m_worker->openPty(); });
    return ok;
}

bool KaeSimModule::plugged() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.plugged;
}

void KaeSimModule::setDeviceAddress(quint8 address)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.address = address;
}

quint8 KaeSimModule::deviceAddress() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.address;
}

void KaeSimModule::setVersion(const QByteArray &text)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.version = text;
}

void KaeSimModule::setStreamIntervalMs(int ms)
{
    // The interval is kept in microseconds, so 50 ms becomes 50000 us.
    setStreamIntervalUs(ms * 1000);
}

void KaeSimModule::setStreamIntervalUs(int us)
{
    {
        QMutexLocker lock(&m_worker->m_mutex);
        // Zero or negative periods are stored as 1 us, so the stored interval is never below 1.
        m_worker->m_state.intervalUs = qMax(1, us);
    }
    // The timer restart is queued rather than blocking, so the caller does not wait for it. Before
    // start(), only the stored interval changes.
    if (m_thread)
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->restartStreamTimer(); }, Qt::QueuedConnection);
}

void KaeSimModule::setReplyDelayMs(quint8 cmd, int ms)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.faults[cmd].lateReplyMs = ms;
}

void KaeSimModule::setBusyAtRequest(int count, int ms)
{
    // Unlike the other fault setters, this goes through the sim thread rather than only the mutex.
    runOnSim([this, count, ms] { m_worker->setBusyAtRequest(count, ms); });
}

void KaeSimModule::setBusyMs(int ms, int gapMs)
{
    runOnSim([this, ms, gapMs] { m_worker->setBusy(ms, gapMs); });
}

void KaeSimModule::setDropReplies(quint8 cmd, bool drop)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.faults[cmd].noReply = drop;
}

void KaeSimModule::setReplyStatus(quint8 cmd, quint8 status)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.faults[cmd].errorStatus = status;
}

void KaeSimModule::setShortReply(quint8 cmd, bool shortPayload)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.faults[cmd].shortPayload = shortPayload;
}

void KaeSimModule::setLongReply(quint8 cmd, int extraBytes)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.faults[cmd].extraBytes = extraBytes;
}

void KaeSimModule::clearFaults()
{
    QMutexLocker lock(&m_worker->m_mutex);
    // Busy spells from setBusyMs and setBusyAtRequest are not reset here. The firmware indices go
    // back to -1, meaning no packet.
    m_worker->m_state.faults.clear();
    m_worker->m_state.badCrcFrames = 0;
    m_worker->m_state.chunkSize = 0;
    m_worker->m_state.falseHeads = 0;
    m_worker->m_state.junkPercent = 0;
    m_worker->m_state.silentRegisters.clear();
    m_worker->m_state.unansweredWrites.clear();
    m_worker->m_state.narrowRegisters.clear();
    m_worker->m_state.firmwareRejectIndex = -1;
    m_worker->m_state.firmwareDropIndex = -1;
    m_worker->m_state.firmwareAckDelayMs = 0;
}

void KaeSimModule::setFirmwareRejectPacket(int index)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.firmwareRejectIndex = index;
}

void KaeSimModule::setFirmwareDropAck(int index)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.firmwareDropIndex = index;
}

void KaeSimModule::setFirmwareAckDelayMs(int ms)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.firmwareAckDelayMs = ms;
}

void KaeSimModule::setBoardInfo(const QByteArray &bytes)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.boardInfo = bytes;
}

QByteArray KaeSimModule::lastBoardInfoWrite() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.lastBoardInfoWrite;
}

void KaeSimModule::setSystemSetting(const QByteArray &bytes)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.systemSetting = bytes;
}

QByteArray KaeSimModule::systemSetting() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.systemSetting;
}

// Stored little-endian in byte-keyed memory. For example, setRegister(0x10, 0x1234) puts 0x34 at
// 0x10 and 0x12 at 0x11; the address for the high byte wraps, so 0xFFFF pairs with 0x0000.
void KaeSimModule::setRegister(quint16 address, quint16 value)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.registers[address] = quint8(value & 0xFF);
    m_worker->m_state.registers[quint16(address + 1)] = quint8(value >> 8);
}

quint16 KaeSimModule::registerValue(quint16 address) const
{
    QMutexLocker lock(&m_worker->m_mutex);
    const auto &r = m_worker->m_state.registers;
    // Bytes never set read as 0, so an untouched register reads 0 without adding entries to the
    // map.
    return quint16(r.value(address, 0) | (r.value(quint16(address + 1), 0) << 8));
}

void KaeSimModule::setRegister32(quint16 address, quint32 value)
{
    QMutexLocker lock(&m_worker->m_mutex);
    // For example, setRegister32(0x20, 0x11223344) stores 0x44, 0x33, 0x22 and 0x11 at 0x20
    // through 0x23.
    for (int i = 0; i < 4; ++i)
        m_worker->m_state.registers[quint16(address + i)] = quint8(value >> (8 * i));
}

quint32 KaeSimModule::registerValue32(quint16 address) const
{
    QMutexLocker lock(&m_worker->m_mutex);
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(m_worker->m_state.registers.value(quint16(address + i), 0)) << (8 * i);
    return v;
}

QMap<quint16, quint8> KaeSimModule::registerMemory() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.registers;
}

void KaeSimModule::setSilentRegister(quint16 address, bool silent)
{
    QMutexLocker lock(&m_worker->m_mutex);
    if (silent)
        m_worker->m_state.silentRegisters.insert(address);
    else
        m_worker->m_state.silentRegisters.remove(address);
}

void KaeSimModule::setUnansweredWrites(quint16 address, int count)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.unansweredWrites[address] = count;
}

void KaeSimModule::setNarrowRegister(quint16 address, bool narrow)
{
    QMutexLocker lock(&m_worker->m_mutex);
    if (narrow)
        m_worker->m_state.narrowRegisters.insert(address);
    else
        m_worker->m_state.narrowRegisters.remove(address);
}

qint32 KaeSimModule::exposureTime() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.exposure;
}

int KaeSimModule::lastTrim() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.trim;
}

void KaeSimModule::corruptNextCrc(int count)
{
    QMutexLocker lock(&m_worker->m_mutex);
    // Negative counts are clamped to 0, which means no corrupted frames.
    m_worker->m_state.badCrcFrames = qMax(0, count);
}

void KaeSimModule::injectBytes(const QByteArray &bytes)
{
    runOnSim([this, bytes] { m_worker->queueBytes(bytes); });
}

void KaeSimModule::falseHeadBeforeNext(int count, quint16 length)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.falseHeads = qMax(0, count);
    m_worker->m_state.falseHeadLength = length;
}

void KaeSimModule::setJunkPercent(int percent)
{
    QMutexLocker lock(&m_worker->m_mutex);
    // Clamped to 0..100, so setJunkPercent(150) stores 100.
    m_worker->m_state.junkPercent = qBound(0, percent, 100);
}

void KaeSimModule::floodHeadBytes(int bytes)
{
    // Negative sizes give an empty array. The bytes take the same path as injectBytes, so they go
    // out on the sim thread.
    injectBytes(QByteArray(qMax(0, bytes), char(KaeFrame::Head)));
}

void KaeSimModule::setWriteChunkSize(int bytes)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_state.chunkSize = qMax(0, bytes);
}

void KaeSimModule::sendFrame(quint8 cmd, const QByteArray &payload)
{
    runOnSim([this, cmd, payload] { m_worker->queueFrame(cmd, payload); });
}

QList<QByteArray> KaeSimModule::receivedFrames() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.received;
}

void KaeSimModule::clearReceivedFrames()
{
    QMutexLocker lock(&m_worker->m_mutex);
    // Both containers are cleared together so that waitForRequest stops seeing requests accepted
    // before this call.
    m_worker->m_state.received.clear();
    m_worker->m_state.receivedCount.clear();
}

bool KaeSimModule::waitForRequest(quint8 cmd, int timeoutMs)
{
    // The deadline is fixed once, so repeated wakeups for other codes do not stretch the total
    // wait past timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_worker->m_mutex);
    // The wait can end before a request with this code has arrived, so the count for cmd is
    // checked again after every wakeup.
    while (m_worker->m_state.receivedCount.value(cmd, 0) == 0) {
        // wait() re-takes the mutex before returning, so the count is checked once more under the
        // lock on timeout; this catches a request that arrived right at the deadline.
        if (!m_worker->m_requestArrived.wait(&m_worker->m_mutex, deadline))
            return m_worker->m_state.receivedCount.value(cmd, 0) > 0;
    }
    return true;
}

int KaeSimModule::badCrcRequests() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.badCrc;
}

int KaeSimModule::streamFramesSent() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.streamFrames;
}

bool KaeSimModule::streaming() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.streaming;
}

quint8 KaeSimModule::streamCommand() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.streamCmd;
}

QByteArray KaeSimModule::lastStreamPayload() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.lastStreamPayload;
}

quint32 KaeSimModule::streamSequence() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.streamSeq;
}

qint64 KaeSimModule::bytesWritten() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.bytesWritten;
}

QByteArray KaeSimModule::firmwareImage() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.firmware;
}

int KaeSimModule::firmwarePackets() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.firmwarePackets;
}

bool KaeSimModule::firmwareComplete() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.firmwareComplete;
}

QList<qint64> KaeSimModule::firmwareTurnaroundsUs() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_state.firmwareTurnaroundsUs;
}

QByteArray KaeSimModule::frame(quint8 addr, quint8 cmd, const QByteArray &payload)
{
    // frame() and rawFrame() differ only in the CRC mode passed to buildFrame: GoodCrc here, NoCrc
    // in rawFrame().
    return KaeSimWorker::buildFrame(addr, cmd, payload, KaeSimWorker::GoodCrc);
}

QByteArray KaeSimModule::rawFrame(quint8 addr, quint8 cmd, const QByteArray &payload)
{
    return KaeSimWorker::buildFrame(addr, cmd, payload, KaeSimWorker::NoCrc);
}
