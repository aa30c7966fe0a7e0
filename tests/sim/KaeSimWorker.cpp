/*
 * Simulates the serial module on a pseudo-terminal. openPty opens a pty under a fresh name;
 * onReadable gathers input and parseRequests cuts out frames with a checked CRC. accept records
 * each frame in m_state and then drops, queues (while busy), delays or processes it. process
 * dispatches to handlers that answer through reply or replyStatus. A start request sets
 * m_streamTimer driving onStreamTick, which asks nextStreamPayload for sequenced payloads. Every
 * outgoing frame passes queueFrame, where injected CRC errors, junk and false heads are added, and
 * then m_out, which flush writes without blocking, optionally in paced chunks. m_state is read and
 * written under m_mutex. closePty bumps m_generation so delayed callbacks scheduled before it do
 * nothing.
 */
#include "KaeSimWorker.h"

#include "KaeFrameParser.h"
#include "KaeProtocol.h"
#include "KaeSimModule.h"
#include "KaeSimPayloads.h"
#include "KaeUtils.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Returns exactly size bytes, truncating or zero-padding; a size of 0 gives an empty array.
QByteArray cutPad(const QByteArray &bytes, int size)
{
    QByteArray out = bytes.left(size);
    if (out.size() < size)
        out.append(QByteArray(size - out.size(), '\0'));
    return out;
}

// Copies the float's bit pattern through memcpy, then appends the 4 bytes in the chosen byte
// order.
void putFloat(QByteArray &out, float v, bool bigEndian)
{
    quint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    char b[4];
    if (bigEndian)
        qToBigEndian(bits, b);
    else
        qToLittleEndian(bits, b);
    out.append(b, 4);
}

// The caller must guarantee 4 readable bytes at p.
float readFloatBe(const char *p)
{
    const quint32 bits = qFromBigEndian<quint32>(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Resets to -1, so closePty can run again, from openPty or the destructor, without closing a
// descriptor twice.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The interval is kept in microseconds; the stream timer repeats, while the single-shot chunk
// timer only resumes flush. m_clock is the time base for nowUs and m_nextDueUs.
KaeSimWorker::KaeSimWorker(quint8 address)
{
    m_state.address = address;
    m_state.intervalUs = KaeSimModule::DefaultStreamIntervalMs * 1000;
    m_streamTimer = new QTimer(this);
    m_streamTimer->setTimerType(Qt::PreciseTimer);
    connect(m_streamTimer, &QTimer::timeout, this, &KaeSimWorker::onStreamTick);
    m_chunkTimer = new QTimer(this);
    m_chunkTimer->setTimerType(Qt::PreciseTimer);
    m_chunkTimer->setSingleShot(true);
    connect(m_chunkTimer, &QTimer::timeout, this, &KaeSimWorker::flush);
    m_clock.start();
}

KaeSimWorker::~KaeSimWorker()
{
    closePty();
}

bool KaeSimWorker::openPty()
{
    // Drops any previous descriptors, notifiers and pending output before a new pty is opened.
    closePty();
    QString previous;
    {
        QMutexLocker lock(&m_mutex);
        previous = m_state.portName;
    }

    // The kernel reuses freed pty numbers; a replugged device must show up under a new name.
    QList<QPair<int, int>> spare;
    int master = -1, slave = -1;
    QString name;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int m = -1, sl = -1;
        if (::openpty(&m, &sl, nullptr, nullptr, nullptr) != 0) {
            qWarning() << Q_FUNC_INFO << "openpty failed:" << std::strerror(errno);
            break;
        }
        char buf[256];
        if (::ttyname_r(sl, buf, sizeof buf) != 0) {
            ::close(m);
            ::close(sl);
            break;
        }
        if (QString::fromLocal8Bit(buf) == previous) {
            spare.append({m, sl});
            continue;
        }
        master = m;
        slave = sl;
        name = QString::fromLocal8Bit(buf);
        break;
    }
    for (auto &p : spare) {
        ::close(p.first);
        ::close(p.second);
    }
    if (master < 0)
        return false;

    termios tio;
    // Raw mode stops the line discipline from echoing or translating bytes. The master is
    // non-blocking so the read and write loops stop on EAGAIN instead of hanging.
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    m_master = master;
    m_slave = slave;   // kept open so the master never sees a hang-up while no one has the port open
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &KaeSimWorker::onReadable);
    // The write notifier starts disabled; flush enables it only when a write would block.
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &KaeSimWorker::onWritable);

    // The port name and plugged flag are published only once the descriptors and notifiers are
    // ready.
    QMutexLocker lock(&m_mutex);
    m_state.portName = name;
    m_state.plugged = true;
    return true;
}

void KaeSimWorker::closePty()
{
    // Pending late-reply and firmware-ack callbacks compare against this value and skip themselves
    // once it changes.
    ++m_generation;
    m_streamTimer->stop();
    m_chunkTimer->stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    closeFd(m_master);
    closeFd(m_slave);
    // Partial input, busy state and unsent output all belong to the closed connection and are
    // discarded.
    m_in.clear();
    m_busyUntilUs = 0;
    m_busyQueue.clear();
    m_busyAtRequest = 0;
    m_out.clear();
    m_outPos = 0;
    QMutexLocker lock(&m_mutex);
    m_state.plugged = false;
    m_state.streaming = false;
}

void KaeSimWorker::onReadable()
{
    char buf[4096];
    // Reads until EAGAIN so a single notification drains everything pending.
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            // Marks when the first byte of a new request arrived; handleFirmwarePacket measures
            // turnaround from it.
            if (m_in.isEmpty())
                m_inputStartUs = nowUs();
            m_in.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EOF or an error: stop listening rather than spin on a dead descriptor.
        m_readNotifier->setEnabled(false);
        break;
    }
    // Still parses after EOF, so complete frames already read get handled.
    parseRequests();
}

void KaeSimWorker::parseRequests()
{
    // pos is the start of unconsumed input; everything before it is removed at the end.
    int pos = 0;
    for (;;) {
        // Bytes before a head byte are skipped, and with no head byte at all the whole buffer is
        // discarded.
        const int head = m_in.indexOf(char(KaeFrame::Head), pos);
        if (head < 0) {
            pos = m_in.size();
            break;
        }
        pos = head;
        if (m_in.size() - pos < KaeFrame::HeaderSize)
            break;
        const auto *p = reinterpret_cast<const uchar *>(m_in.constData() + pos);
        const quint8 cmd = p[3];
        const int length = qFromBigEndian<quint16>(p + 5);
        // No-data requests are exactly Overhead bytes whatever their length field says.
        const int total = KaeCode::isNoDataRequest(cmd) ? KaeFrame::Overhead : length + KaeFrame::Overhead;
        // Incomplete frame: keep it from its head byte and wait for more input.
        if (m_in.size() - pos < total)
            break;
        // The CRC is the last two bytes, big-endian, over everything before them.
        const quint16 sent = qFromBigEndian<quint16>(p + total - 2);
        const quint16 computed = crc16(m_in.constData() + pos, total - 2, 0xFFFF);
        // Register writes and reads with an all-zero CRC field pass without a check.
        const bool rawRegister = sent == 0 && (cmd == KaeCode::WriteRegister || cmd == KaeCode::ReadRegister);
        if (sent == computed || rawRegister) {
            const QByteArray frame = m_in.mid(pos, total);
            pos += total;
            accept(frame);
            // closePty has already cleared m_in, so parsing stops without touching it.
            if (m_master < 0)
                return;   // a handler unplugged the device
        } else {
            {
                QMutexLocker lock(&m_mutex);
                ++m_state.badCrc;
            }
            qDebug() << Q_FUNC_INFO << "request with bad crc ignored:" << m_in.mid(pos, total).toHex(' ');
            // Advances by one byte only, so a real head inside the rejected span can still be
            // found.
            pos += 1;   // resume after the head byte
        }
    }
    m_in.remove(0, pos);
}

void KaeSimWorker::accept(const QByteArray &frame)
{
    // Recording and counting come before any fault, so requests given no reply still show up in
    // m_state.
    const quint8 cmd = quint8(frame.at(3));
    SimFaults faults;
    {
        QMutexLocker lock(&m_mutex);
        m_state.received.append(frame);
        ++m_state.receivedCount[cmd];
        faults = m_state.faults.value(cmd);
    }
    m_requestArrived.wakeAll();
    emit requestAccepted(frame);

    // Counts down setBusyAtRequest. On the count-th request a busy spell of m_busyAtMs starts, and
    // the check below queues that same request. With count 2 and 100 ms, the first request is
    // answered at once and the second 100 ms later.
    if (m_busyAtRequest > 0 && --m_busyAtRequest == 0)
        setBusy(m_busyAtMs, 0);
    if (faults.noReply)
        return;
    // While anything is queued, later requests join the queue too, so answers keep arrival order
    // even during a gapped drain.
    if (!m_busyQueue.isEmpty() || nowUs() < m_busyUntilUs) {
        m_busyQueue.append(frame);
        return;
    }
    if (faults.lateReplyMs > 0) {
        const quint64 generation = m_generation;
        // The generation check drops the reply if the pty was closed or reopened during the delay.
        QTimer::singleShot(faults.lateReplyMs, Qt::PreciseTimer, this, [this, frame, generation] {
            if (generation == m_generation)
                process(frame);
        });
        return;
    }
    process(frame);
}

void KaeSimWorker::setBusy(int ms, int gapMs)
{
    // Each spell gets a new m_busyCount stamp; only the timer of the latest spell clears
    // m_busyUntilUs and releases the queue.
    m_busyUntilUs = nowUs() + qint64(ms) * 1000;
    m_busyGapMs = gapMs;
    const quint64 busy = ++m_busyCount;
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, busy] {
        if (busy != m_busyCount)
            return;   // a later busy spell ends it
        m_busyUntilUs = 0;
        answerBusyQueue(busy);
    });
}

void KaeSimWorker::setBusyAtRequest(int count, int ms)
{
    m_busyAtRequest = count;
    m_busyAtMs = ms;
}

// With no gap, all queued frames are processed at once. With a gap, one frame goes per
// m_busyGapMs, rescheduled under the same stamp, so a newer busy spell stops the drain.
void KaeSimWorker::answerBusyQueue(quint64 busy)
{
    if (busy != m_busyCount)
        return;
    if (m_busyGapMs <= 0) {
        // Takes the whole list first, so m_busyQueue is already empty while its frames are
        // processed.
        const QList<QByteArray> queued = std::exchange(m_busyQueue, {});
        for (const QByteArray &frame : queued)
            process(frame);
        return;
    }
    if (m_busyQueue.isEmpty())
        return;
    process(m_busyQueue.takeFirst());
    if (!m_busyQueue.isEmpty())
        QTimer::singleShot(m_busyGapMs, Qt::PreciseTimer, this, [this, busy] { answerBusyQueue(busy); });
}

SimFaults KaeSimWorker::faultsFor(quint8 cmd) const
{
    QMutexLocker lock(&m_mutex);
    return m_state.faults.value(cmd);
}

void KaeSimWorker::process(const QByteArray &frame)
{
    const auto *p = reinterpret_cast<const uchar *>(frame.constData());
    Request r;
    r.cmd = p[3];
    r.length = qFromBigEndian<quint16>(p + 5);
    r.payload = KaeCode::isNoDataRequest(r.cmd) ? QByteArray() : frame.mid(KaeFrame::HeaderSize, r.length);
    // An injected error status is sent back instead of 0, and most handlers then skip their state
    // change.
    r.status = faultsFor(r.cmd).errorStatus;
    {
        QMutexLocker lock(&m_mutex);
        r.address = m_state.address;
    }

    switch (r.cmd) {
    case KaeCode::QueryVersion:
        handleQueryVersion(r);
        break;
    case KaeCode::StreamLine:
    case KaeCode::StreamHistogram:
        handleStartStream(r);
        break;
    // Hist-heat streams exist only for Rkv8146; other addresses get no reply.
    case KaeCode::StreamHistHeat:
        if (r.address == KaeAddress::Rkv8146)
            handleStartStream(r);
        break;
    // One code with two meanings: set exposure for Vnq8203, heat stream for every other address.
    case KaeCode::StreamHeat:   // also KaeCode::SetExposure
        if (r.address == KaeAddress::Vnq8203)
            handleSetExposure(r);
        else
            handleStartStream(r);
        break;
    case KaeCode::StopStream:
        handleStopStream(r);
        break;
    case KaeCode::WriteRegister:
        handleWriteRegister(r);
        break;
    case KaeCode::ReadRegister:   // also KaeCode::SetMode
        handleReadRegisterOrSetMode(r);
        break;
    case KaeCode::SetBoardInfo:
        handleSetBoardInfo(r);
        break;
    case KaeCode::GetBoardInfo:
        handleGetBoardInfo(r);
        break;
    case KaeCode::SetTrim:
        handleSetTrim(r);
        break;
    case KaeCode::SetSystemSetting:
        handleSetSystemSetting(r);
        break;
    case KaeCode::GetSystemSetting:
        handleGetSystemSetting(r);
        break;
    case KaeCode::ResetSystemSetting:
        handleResetSystemSetting(r);
        break;
    case KaeCode::ReadyFirmwareUpdate:
        handleReadyFirmwareUpdate(r);
        break;
    case KaeCode::FirmwarePacket:
        handleFirmwarePacket(r);
        break;
    // Unknown commands are only logged and never answered.
    default:
        qDebug() << Q_FUNC_INFO << "no answer to request" << frame.toHex(' ');
        break;
    }
}

void KaeSimWorker::handleQueryVersion(const Request &r)
{
    QByteArray version;
    {
        QMutexLocker lock(&m_mutex);
        version = m_state.version;
    }
    reply(r.cmd, version);
}

// The first frame goes out at once: it is also the reply.
void KaeSimWorker::handleStartStream(const Request &r)
{
    {
        QMutexLocker lock(&m_mutex);
        m_state.streaming = true;
        m_state.streamCmd = r.cmd;
        m_state.streamFrames = 0;
        m_state.streamSeq = 0;
        m_state.lastStreamPayload.clear();
        // The Rkv8146 start payload carries the SPAD mode in byte 0 and a big-endian item mask in
        // bytes 1..2; a shorter payload keeps the earlier values.
        if (r.address == KaeAddress::Rkv8146) {
            if (!r.payload.isEmpty())
                m_state.streamMode = quint8(r.payload.at(0));
            if (r.payload.size() >= 3)
                m_state.streamMask = qFromBigEndian<quint16>(r.payload.constData() + 1);
        }
    }
    // Due now, so the immediate tick sends exactly one frame, which serves as the reply, and the
    // next frame follows one interval later.
    m_nextDueUs = m_clock.nsecsElapsed() / 1000;
    restartStreamTimer();
    onStreamTick();
}

void KaeSimWorker::handleStopStream(const Request &r)
{
    // The stream stops only when no error status is injected; the reply carries that status either
    // way.
    if (r.status == 0)
        stopStream();
    replyStatus(r, r.status);
}

// Payload: register byte address, byte count, the bytes.
void KaeSimWorker::handleWriteRegister(const Request &r)
{
    quint8 status = r.status;
    // -1 marks a payload too short to hold the count; the declared count must also fit in the
    // payload.
    const int count = r.payload.size() >= 2 ? quint8(r.payload.at(1)) : -1;
    if (count < 0 || r.payload.size() < 2 + count)
        status = status ? status : 1;   // malformed write
    if (status == 0) {
        const quint16 reg = quint8(r.payload.at(0));
        QMutexLocker lock(&m_mutex);
        // 16-bit keys let a write run past 0xFF: register 0xFF with count 2 sets 0xFF and 0x100.
        for (int i = 0; i < count; ++i)
            m_state.registers[quint16(reg + i)] = quint8(r.payload.at(2 + i));
        // Writes to such a register are stored but left unanswered that many times.
        if (m_state.unansweredWrites.value(reg) > 0) {
            --m_state.unansweredWrites[reg];
            return;
        }
    }
    replyStatus(r, status);
}

// A two-byte payload (register byte address, width) is a register read, answered with
// [status][width][value LE]; any other is a set-mode request.
void KaeSimWorker::handleReadRegisterOrSetMode(const Request &r)
{
    // Any payload that is not 2 bytes is a set-mode request, answered with the status only and
    // changing no state.
    if (r.payload.size() != 2) {
        replyStatus(r, r.status);
        return;
    }
    const quint16 reg = quint8(r.payload.at(0));
    int count = quint8(r.payload.at(1));
    {
        QMutexLocker lock(&m_mutex);
        // Silent registers never answer; narrow registers answer one byte whatever width was
        // asked.
        if (m_state.silentRegisters.contains(reg))
            return;
        if (m_state.narrowRegisters.contains(reg))
            count = 1;
    }
    QByteArray out;
    out.append(char(r.status));
    out.append(char(count));
    {
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < count; ++i)
            out.append(char(m_state.registers.value(quint16(reg + i), 0)));
    }
    reply(r.cmd, out);
}

void KaeSimWorker::handleSetBoardInfo(const Request &r)
{
    if (r.status == 0) {
        QMutexLocker lock(&m_mutex);
        m_state.lastBoardInfoWrite = r.payload;
        // The whole payload is kept, but K and B are updated only from a payload of at least 8
        // bytes, as two big-endian floats.
        if (r.payload.size() >= 8) {
            m_state.boardK = readFloatBe(r.payload.constData());
            m_state.boardB = readFloatBe(r.payload.constData() + 4);
        }
    }
    replyStatus(r, r.status);
}

void KaeSimWorker::handleGetBoardInfo(const Request &r)
{
    // The request's length field picks the reply layout in boardInfoReply.
    reply(r.cmd, boardInfoReply(r.length));
}

void KaeSimWorker::handleSetExposure(const Request &r)
{
    if (r.status == 0 && r.payload.size() >= 4) {
        QMutexLocker lock(&m_mutex);
        m_state.exposure = qFromBigEndian<qint32>(r.payload.constData());
    }
    replyStatus(r, r.status);
}

void KaeSimWorker::handleSetTrim(const Request &r)
{
    if (r.status == 0 && !r.payload.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_state.trim = qint8(r.payload.at(0));
    }
    replyStatus(r, r.status);
}

void KaeSimWorker::handleSetSystemSetting(const Request &r)
{
    if (r.status == 0) {
        QMutexLocker lock(&m_mutex);
        m_state.systemSetting = r.payload;
    }
    replyStatus(r, r.status);
}

void KaeSimWorker::handleGetSystemSetting(const Request &r)
{
    QByteArray setting;
    {
        QMutexLocker lock(&m_mutex);
        // The reply is cut or zero-padded to the requested length, so after a reset it is all
        // zeros.
        setting = cutPad(m_state.systemSetting, r.length);
    }
    reply(r.cmd, setting);
}

void KaeSimWorker::handleResetSystemSetting(const Request &r)
{
    if (r.status == 0) {
        QMutexLocker lock(&m_mutex);
        m_state.systemSetting.clear();
    }
    replyStatus(r, r.status);
}

void KaeSimWorker::handleReadyFirmwareUpdate(const Request &r)
{
    if (r.status == 0) {
        QMutexLocker lock(&m_mutex);
        // A fresh transfer: m_state.firmwareAckUs -1 means the first packet records no turnaround.
        m_state.firmware.clear();
        m_state.firmwarePackets = 0;
        m_state.firmwareComplete = false;
        m_state.firmwareAckUs = -1;
        m_state.firmwareTurnaroundsUs.clear();
    }
    replyStatus(r, r.status);
}

// Payload: packet index, last index, packet bytes. Packets must come in order from 0.
void KaeSimWorker::handleFirmwarePacket(const Request &r)
{
    quint8 status = r.status;
    bool drop = false;
    int ackDelayMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        ackDelayMs = m_state.firmwareAckDelayMs;
        if (m_state.firmwareAckUs >= 0)
            m_state.firmwareTurnaroundsUs.append(m_inputStartUs - m_state.firmwareAckUs);
        m_state.firmwareAckUs = -1;
    }
    if (r.payload.size() < 2) {
        status = status ? status : 1;
    } else if (status == 0) {
        const int index = quint8(r.payload.at(0));
        const int last = quint8(r.payload.at(1));
        QMutexLocker lock(&m_mutex);
        // The expected index is the packet count modulo 256, so it wraps like the one-byte field.
        // After the last packet every further packet is refused, as is firmwareRejectIndex.
        if (m_state.firmwareComplete || index != (m_state.firmwarePackets & 0xFF)
            || index == m_state.firmwareRejectIndex) {
            status = 1;   // out of order, or refused on purpose
        } else {
            m_state.firmware.append(r.payload.mid(2));
            ++m_state.firmwarePackets;
            m_state.firmwareComplete = index == last;
            // A packet at firmwareDropIndex is stored and counted but never acknowledged.
            drop = index == m_state.firmwareDropIndex;
        }
    }
    if (drop)
        return;
    // Stamps the send time only on success; that stamp starts the next packet's turnaround.
    auto acknowledge = [this, r, status] {
        replyStatus(r, status);
        if (status == 0) {
            QMutexLocker lock(&m_mutex);
            m_state.firmwareAckUs = nowUs();
        }
    };
    if (ackDelayMs <= 0) {
        acknowledge();
        return;
    }
    const quint64 generation = m_generation;
    // The generation check abandons the acknowledgement if the pty was closed or reopened
    // meanwhile.
    QTimer::singleShot(ackDelayMs, Qt::PreciseTimer, this, [this, generation, acknowledge] {
        if (generation == m_generation)
            acknowledge();
    });
}

qint64 KaeSimWorker::nowUs() const
{
    return m_clock.nsecsElapsed() / 1000;
}

void KaeSimWorker::reply(quint8 cmd, QByteArray payload)
{
    const SimFaults faults = faultsFor(cmd);
    // Per-command faults: shortPayload halves the payload and extraBytes appends that many 0xEE
    // bytes.
    if (faults.shortPayload)
        payload.truncate(payload.size() / 2);
    payload.append(QByteArray(faults.extraBytes, '\xEE'));
    queueFrame(cmd, payload);
}

void KaeSimWorker::replyStatus(const Request &r, quint8 status)
{
    reply(r.cmd, QByteArray(1, char(status)));
}

QByteArray KaeSimWorker::boardInfoReply(int wanted) const
{
    QMutexLocker lock(&m_mutex);
    // Stored board info overrides the generated layouts. A length of 8 gives big-endian K and B. A
    // length of 523 gives the 9-byte serial, two 0xFF bytes and 64 zones of little-endian K and B
    // (9 + 2 + 512). Any other length gives little-endian K, B and the serial, cut or padded to
    // that length.
    if (!m_state.boardInfo.isEmpty())
        return cutPad(m_state.boardInfo, wanted);
    QByteArray out;
    if (wanted == 8) {
        putFloat(out, m_state.boardK, true);
        putFloat(out, m_state.boardB, true);
        return out;
    }
    if (wanted == 523) {
        out = cutPad("SIM000001", 9);
        out.append(char(0xFF)).append(char(0xFF));   // SPAD mode -1: not calibrated
        for (int zone = 0; zone < 64; ++zone) {
            putFloat(out, m_state.boardK, false);
            putFloat(out, m_state.boardB, false);
        }
        return out;
    }
    putFloat(out, m_state.boardK, false);
    putFloat(out, m_state.boardB, false);
    out.append(cutPad("SIM000001", 9));
    return cutPad(out, wanted);
}

void KaeSimWorker::stopStream()
{
    m_streamTimer->stop();
    QMutexLocker lock(&m_mutex);
    m_state.streaming = false;
}

void KaeSimWorker::restartStreamTimer()
{
    qint64 intervalUs;
    bool streaming;
    {
        QMutexLocker lock(&m_mutex);
        intervalUs = m_state.intervalUs;
        streaming = m_state.streaming;
    }
    if (!streaming || m_master < 0)
        return;
    // Converts to milliseconds clamped to 1..1000000; for sub-millisecond intervals onStreamTick
    // catches up by sending several frames per tick.
    m_streamTimer->start(int(qBound<qint64>(1, intervalUs / 1000, 1000000)));
}

QByteArray KaeSimWorker::nextStreamPayload()
{
    QMutexLocker lock(&m_mutex);
    // Sequence 0 for the first frame after a start, then one more than the last sent.
    const quint32 seq = m_state.streamFrames == 0 ? 0 : m_state.streamSeq + 1;
    QByteArray payload;
    switch (m_state.address) {
    case KaeAddress::Vnq8203:
        payload = m_state.streamCmd == KaeCode::StreamLine ? KaeSimPayloads::line2(seq) : KaeSimPayloads::histogram2(seq);
        break;
    case KaeAddress::Rkv8146:
        switch (m_state.streamCmd) {
        case KaeCode::StreamLine: payload = KaeSimPayloads::line4(seq, m_state.streamMode); break;
        case KaeCode::StreamHistogram: payload = KaeSimPayloads::histogram4(seq, m_state.streamMode); break;
        case KaeCode::StreamHistHeat: payload = KaeSimPayloads::histHeat4(seq); break;
        default: payload = KaeSimPayloads::heat4(seq, m_state.streamMode, m_state.streamMask); break;
        }
        break;
    default:
        switch (m_state.streamCmd) {
        case KaeCode::StreamLine: payload = KaeSimPayloads::line3(seq); break;
        case KaeCode::StreamHistogram: payload = KaeSimPayloads::histogram3(seq); break;
        default: payload = KaeSimPayloads::heat3(seq); break;
        }
        break;
    }
    // Stream frames bypass reply, so only this truncation applies to them, and extraBytes never
    // does.
    if (m_state.faults.value(m_state.streamCmd).shortPayload)
        payload.truncate(payload.size() / 2);
    m_state.streamSeq = seq;
    ++m_state.streamFrames;
    m_state.lastStreamPayload = payload;
    return payload;
}

void KaeSimWorker::onStreamTick()
{
    qint64 intervalUs;
    quint8 cmd;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_state.streaming)
            return;
        // At least 1 us, so the catch-up loop below always advances.
        intervalUs = qMax<qint64>(1, m_state.intervalUs);
        cmd = m_state.streamCmd;
    }
    // Send every frame that is due, so the average rate holds whatever the timer's jitter.
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    // Catch-up loop, capped by pending output: with a 500 us interval and a 1 ms timer, about two
    // frames go out per tick.
    while (now >= m_nextDueUs && m_master >= 0 && m_out.size() - m_outPos < MaxPendingOutBytes) {
        queueFrame(cmd, nextStreamPayload());
        m_nextDueUs += intervalUs;
    }
    // Beyond MaxStreamLagUs behind, the backlog is dropped instead of being sent later.
    if (now - m_nextDueUs > MaxStreamLagUs)
        m_nextDueUs = now;   // the reader is slower than the stream: slow down, never burst
}

void KaeSimWorker::queueFrame(quint8 cmd, const QByteArray &payload)
{
    if (m_master < 0)
        return;
    quint8 address;
    bool corrupt = false;
    QByteArray before;
    {
        QMutexLocker lock(&m_mutex);
        address = m_state.address;
        // Each of the next badCrcFrames frames gets a corrupted CRC, one per frame.
        if (m_state.badCrcFrames > 0) {
            --m_state.badCrcFrames;
            corrupt = true;
        }
        if (m_state.junkPercent > 0) {
            // Random bytes, head bytes included; on average junkPercent % of the frame's size.
            quint32 &seed = m_state.junkSeed;
            auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 24; };
            const int frameSize = payload.size() + KaeFrame::Overhead;
            // next() gives 0..255, so run falls in 0..2 * frameSize * pct / 100. With a 100-byte
            // frame and 10 %, the factor is 21 and run falls in 0..20, averaging about 10.
            const int run = int(next() * quint32(2 * frameSize * m_state.junkPercent / 100 + 1) / 256);
            for (int i = 0; i < run; ++i)
                before.append(char(next()));
        }
        if (m_state.falseHeads > 0) {
            --m_state.falseHeads;
            const quint16 length = m_state.falseHeadLength;
            // A header only, with no payload or CRC behind it, so a reader must resynchronise on
            // the real frame that follows.
            before.append(char(KaeFrame::Head)).append(char(address)).append(char(KaeFrame::FixedByte));
            before.append(char(KaeCode::StreamLine)).append('\0');
            before.append(char(length >> 8)).append(char(length & 0xFF));
        }
    }
    if (!before.isEmpty())
        queueBytes(before);
    queueBytes(buildFrame(address, cmd, payload, corrupt ? BadCrc : GoodCrc));
}

QByteArray KaeSimWorker::buildFrame(quint8 address, quint8 cmd, const QByteArray &payload, CrcField crcField)
{
    QByteArray f;
    f.reserve(payload.size() + KaeFrame::Overhead);
    const quint16 length = quint16(payload.size());
    // The header is head, address, fixed byte, command, zero and the big-endian length; the
    // big-endian CRC covers header and payload. BadCrc flips bits and NoCrc writes zero.
    f.append(char(KaeFrame::Head)).append(char(address)).append(char(KaeFrame::FixedByte)).append(char(cmd)).append('\0');
    f.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    quint16 crc = crc16(f, 0xFFFF);
    if (crcField == BadCrc)
        crc ^= 0x5A5A;
    else if (crcField == NoCrc)
        crc = 0;
    f.append(char(crc >> 8)).append(char(crc & 0xFF));
    return f;
}

void KaeSimWorker::queueBytes(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    m_out.append(bytes);
    flush();
}

void KaeSimWorker::onWritable()
{
    // Disabled before flushing, so it fires again only if this flush meets EAGAIN.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    flush();
}

void KaeSimWorker::flush()
{
    // Without a pty, pending output is thrown away.
    if (m_master < 0) {
        m_out.clear();
        m_outPos = 0;
        return;
    }
    int chunk;
    {
        QMutexLocker lock(&m_mutex);
        chunk = m_state.chunkSize;
    }
    // Paced chunks: one write, then wait for the timer (or for room in the pty).
    if (chunk > 0 && (m_chunkTimer->isActive() || m_writeNotifier->isEnabled()))
        return;

    qint64 written = 0;
    while (m_outPos < m_out.size()) {
        const int want = chunk > 0 ? qMin(chunk, m_out.size() - m_outPos) : m_out.size() - m_outPos;
        const ssize_t n = ::write(m_master, m_out.constData() + m_outPos, size_t(want));
        if (n > 0) {
            m_outPos += int(n);
            written += n;
            if (chunk > 0) {
                if (m_outPos < m_out.size())
                    m_chunkTimer->start(ChunkGapMs);
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The pty is full: resume when the write notifier reports room.
            m_writeNotifier->setEnabled(true);
            break;
        }
        qWarning() << Q_FUNC_INFO << "write to pty failed:" << std::strerror(errno);
        // Any other write error discards all pending output.
        m_out.clear();
        m_outPos = 0;
        break;
    }
    if (m_outPos >= m_out.size()) {
        m_out.clear();
        m_outPos = 0;
    } else if (m_outPos > 64 * 1024) {
        // Compacts the buffer once more than 64 KiB has been written, so m_out does not grow
        // without bound during long partial writes.
        m_out.remove(0, m_outPos);
        m_outPos = 0;
    }
    if (written > 0) {
        QMutexLocker lock(&m_mutex);
        // Counts only bytes the pty actually accepted.
        m_state.bytesWritten += written;
    }
}
