#include "KaeSimWorker.h"

#include "KaeSimPayloads.h"
#include "KaeUtils.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kMaxPendingOut = 128 * 1024;   // stream frames wait while this much is unwritten
constexpr qint64 kMaxLagUs = 100000;         // a stream further behind than this restarts its schedule

bool isNoDataRequest(quint8 cmd)
{
    // Get board info and get system setting carry the wanted reply size in the length field.
    return cmd == 0x06 || cmd == 0x0D;
}

QByteArray cutPad(const QByteArray &bytes, int size)
{
    QByteArray out = bytes.left(size);
    if (out.size() < size)
        out.append(QByteArray(size - out.size(), '\0'));
    return out;
}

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

float readFloatBe(const char *p)
{
    const quint32 bits = qFromBigEndian<quint32>(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

KaeSimWorker::KaeSimWorker(quint8 address)
{
    s.address = address;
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
    closePty();
    QString previous;
    {
        QMutexLocker lock(&mutex);
        previous = s.portName;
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
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &KaeSimWorker::onWritable);

    QMutexLocker lock(&mutex);
    s.portName = name;
    s.plugged = true;
    return true;
}

void KaeSimWorker::closePty()
{
    ++m_generation;
    m_streamTimer->stop();
    m_chunkTimer->stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    closeFd(m_master);
    closeFd(m_slave);
    m_in.clear();
    m_out.clear();
    m_outPos = 0;
    QMutexLocker lock(&mutex);
    s.plugged = false;
    s.streaming = false;
}

void KaeSimWorker::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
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
    parseRequests();
}

void KaeSimWorker::parseRequests()
{
    int pos = 0;
    for (;;) {
        const int head = m_in.indexOf(char(0xA5), pos);
        if (head < 0) {
            pos = m_in.size();
            break;
        }
        pos = head;
        if (m_in.size() - pos < 7)
            break;
        const auto *p = reinterpret_cast<const uchar *>(m_in.constData() + pos);
        const quint8 cmd = p[3];
        const int length = qFromBigEndian<quint16>(p + 5);
        const int total = isNoDataRequest(cmd) ? 9 : length + 9;
        if (m_in.size() - pos < total)
            break;
        const quint16 sent = qFromBigEndian<quint16>(p + total - 2);
        const quint16 computed = crc16(m_in.constData() + pos, total - 2, 0xFFFF);
        const bool rawRegister = sent == 0 && (cmd == 0x03 || cmd == 0x04);
        if (sent == computed || rawRegister) {
            const QByteArray frame = m_in.mid(pos, total);
            pos += total;
            accept(frame);
            if (m_master < 0)
                return;   // a handler unplugged the device
        } else {
            {
                QMutexLocker lock(&mutex);
                ++s.badCrc;
            }
            qDebug() << Q_FUNC_INFO << "request with bad crc ignored:" << m_in.mid(pos, total).toHex(' ');
            pos += 1;   // resume after the head byte
        }
    }
    m_in.remove(0, pos);
}

void KaeSimWorker::accept(const QByteArray &frame)
{
    const quint8 cmd = quint8(frame.at(3));
    bool dropped;
    int delay;
    {
        QMutexLocker lock(&mutex);
        s.received.append(frame);
        ++s.receivedCount[cmd];
        dropped = s.drop.value(cmd, false);
        delay = s.delayMs.value(cmd, 0);
    }
    requestArrived.wakeAll();
    emit requestAccepted(frame);

    if (dropped)
        return;
    if (delay > 0) {
        const quint64 generation = m_generation;
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, frame, generation] {
            if (generation == m_generation)
                process(frame);
        });
        return;
    }
    process(frame);
}

quint8 KaeSimWorker::statusFor(quint8 cmd) const
{
    QMutexLocker lock(&mutex);
    return quint8(s.status.value(cmd, 0));
}

void KaeSimWorker::process(const QByteArray &frame)
{
    const auto *p = reinterpret_cast<const uchar *>(frame.constData());
    const quint8 cmd = p[3];
    const int length = qFromBigEndian<quint16>(p + 5);
    const QByteArray payload = isNoDataRequest(cmd) ? QByteArray() : frame.mid(7, length);
    quint8 address;
    {
        QMutexLocker lock(&mutex);
        address = s.address;
    }
    const quint8 status = statusFor(cmd);

    switch (cmd) {
    case 0x0A: {
        QByteArray version;
        {
            QMutexLocker lock(&mutex);
            version = s.version;
        }
        reply(cmd, version);
        break;
    }
    case 0x02:
        if (status == 0)
            stopStream();
        replyStatus(cmd);
        break;
    case 0x09:
        if (address == 2) {   // set exposure on this product
            if (status == 0 && payload.size() >= 4) {
                QMutexLocker lock(&mutex);
                s.exposure = qFromBigEndian<qint32>(payload.constData());
            }
            replyStatus(cmd);
        } else {
            startStream(cmd, payload);
        }
        break;
    case 0x01:
    case 0x07:
        startStream(cmd, payload);
        break;
    case 0x08:
        if (address == 4)
            startStream(cmd, payload);
        break;
    case 0x03: {
        quint8 st = status;
        const int count = payload.size() >= 2 ? quint8(payload.at(1)) : -1;
        if (count < 0 || payload.size() < 2 + count)
            st = st ? st : 1;   // malformed write
        if (st == 0) {
            const quint16 reg = quint8(payload.at(0));
            QMutexLocker lock(&mutex);
            for (int i = 0; i < count; ++i)
                s.registers[quint16(reg + i)] = quint8(payload.at(2 + i));
        }
        reply(cmd, QByteArray(1, char(st)));
        break;
    }
    case 0x04:
        if (payload.size() == 2) {   // register read: [status][width][value LE]
            const quint16 reg = quint8(payload.at(0));
            const int count = quint8(payload.at(1));
            QByteArray out;
            out.append(char(status));
            out.append(char(count));
            QMutexLocker lock(&mutex);
            for (int i = 0; i < count; ++i)
                out.append(char(s.registers.value(quint16(reg + i), 0)));
            lock.unlock();
            reply(cmd, out);
        } else {                     // set mode
            replyStatus(cmd);
        }
        break;
    case 0x05:
        if (status == 0) {
            QMutexLocker lock(&mutex);
            s.lastBoardInfoWrite = payload;
            if (payload.size() >= 8) {
                s.boardK = readFloatBe(payload.constData());
                s.boardB = readFloatBe(payload.constData() + 4);
            }
        }
        replyStatus(cmd);
        break;
    case 0x06:
        reply(cmd, boardInfoReply(length));
        break;
    case 0x0B:
        if (status == 0 && !payload.isEmpty()) {
            QMutexLocker lock(&mutex);
            s.trim = qint8(payload.at(0));
        }
        replyStatus(cmd);
        break;
    case 0x0C:
        if (status == 0) {
            QMutexLocker lock(&mutex);
            s.systemSetting = payload;
        }
        replyStatus(cmd);
        break;
    case 0x0D: {
        QMutexLocker lock(&mutex);
        const QByteArray setting = cutPad(s.systemSetting, length);
        lock.unlock();
        reply(cmd, setting);
        break;
    }
    case 0x0E:
        if (status == 0) {
            QMutexLocker lock(&mutex);
            s.systemSetting.clear();
        }
        replyStatus(cmd);
        break;
    case 0xF1:
        if (status == 0) {
            QMutexLocker lock(&mutex);
            s.firmware.clear();
            s.firmwarePackets = 0;
            s.firmwareComplete = false;
        }
        replyStatus(cmd);
        break;
    case 0xF0: {
        quint8 st = status;
        if (payload.size() < 2) {
            st = st ? st : 1;
        } else if (st == 0) {
            const int index = quint8(payload.at(0));
            const int last = quint8(payload.at(1));
            QMutexLocker lock(&mutex);
            if (s.firmwareComplete || index != (s.firmwarePackets & 0xFF)) {
                st = 1;   // out of order
            } else {
                s.firmware.append(payload.mid(2));
                ++s.firmwarePackets;
                s.firmwareComplete = index == last;
            }
        }
        reply(cmd, QByteArray(1, char(st)));
        break;
    }
    default:
        qDebug() << Q_FUNC_INFO << "no answer to request" << frame.toHex(' ');
        break;
    }
}

void KaeSimWorker::reply(quint8 cmd, QByteArray payload)
{
    bool shortPayload;
    {
        QMutexLocker lock(&mutex);
        shortPayload = s.shortReply.value(cmd, false);
    }
    if (shortPayload)
        payload.truncate(payload.size() / 2);
    queueFrame(cmd, payload);
}

void KaeSimWorker::replyStatus(quint8 cmd)
{
    reply(cmd, QByteArray(1, char(statusFor(cmd))));
}

QByteArray KaeSimWorker::boardInfoReply(int wanted) const
{
    QMutexLocker lock(&mutex);
    if (!s.boardInfo.isEmpty())
        return cutPad(s.boardInfo, wanted);
    QByteArray out;
    if (wanted == 8) {
        putFloat(out, s.boardK, true);
        putFloat(out, s.boardB, true);
        return out;
    }
    if (wanted == 523) {
        out = cutPad("SIM000001", 9);
        out.append(char(0xFF)).append(char(0xFF));   // SPAD mode -1: not calibrated
        for (int zone = 0; zone < 64; ++zone) {
            putFloat(out, s.boardK, false);
            putFloat(out, s.boardB, false);
        }
        return out;
    }
    putFloat(out, s.boardK, false);
    putFloat(out, s.boardB, false);
    out.append(cutPad("SIM000001", 9));
    return cutPad(out, wanted);
}

void KaeSimWorker::startStream(quint8 cmd, const QByteArray &payload)
{
    {
        QMutexLocker lock(&mutex);
        s.streaming = true;
        s.streamCmd = cmd;
        s.streamFrames = 0;
        s.streamSeq = 0;
        s.lastStreamPayload.clear();
        if (s.address == 4) {
            if (!payload.isEmpty())
                s.streamMode = quint8(payload.at(0));
            if (payload.size() >= 3)
                s.streamMask = qFromBigEndian<quint16>(payload.constData() + 1);
        }
    }
    m_nextDueUs = m_clock.nsecsElapsed() / 1000;
    restartStreamTimer();
    onStreamTick();   // the first frame goes out at once: it is also the reply
}

void KaeSimWorker::stopStream()
{
    m_streamTimer->stop();
    QMutexLocker lock(&mutex);
    s.streaming = false;
}

void KaeSimWorker::restartStreamTimer()
{
    qint64 intervalUs;
    bool streaming;
    {
        QMutexLocker lock(&mutex);
        intervalUs = s.intervalUs;
        streaming = s.streaming;
    }
    if (!streaming || m_master < 0)
        return;
    m_streamTimer->start(int(qBound<qint64>(1, intervalUs / 1000, 1000000)));
}

QByteArray KaeSimWorker::nextStreamPayload()
{
    QMutexLocker lock(&mutex);
    const quint32 seq = s.streamFrames == 0 ? 0 : s.streamSeq + 1;
    QByteArray payload;
    switch (s.address) {
    case 2:
        payload = s.streamCmd == 0x01 ? KaeSimPayloads::line2(seq) : KaeSimPayloads::histogram2(seq);
        break;
    case 4:
        switch (s.streamCmd) {
        case 0x01: payload = KaeSimPayloads::line4(seq, s.streamMode); break;
        case 0x07: payload = KaeSimPayloads::histogram4(seq, s.streamMode); break;
        case 0x08: payload = KaeSimPayloads::histHeat4(seq); break;
        default: payload = KaeSimPayloads::heat4(seq, s.streamMode, s.streamMask); break;
        }
        break;
    default:
        switch (s.streamCmd) {
        case 0x01: payload = KaeSimPayloads::line3(seq); break;
        case 0x07: payload = KaeSimPayloads::histogram3(seq); break;
        default: payload = KaeSimPayloads::heat3(seq); break;
        }
        break;
    }
    if (s.shortReply.value(s.streamCmd, false))
        payload.truncate(payload.size() / 2);
    s.streamSeq = seq;
    ++s.streamFrames;
    s.lastStreamPayload = payload;
    return payload;
}

void KaeSimWorker::onStreamTick()
{
    qint64 intervalUs;
    quint8 cmd;
    {
        QMutexLocker lock(&mutex);
        if (!s.streaming)
            return;
        intervalUs = qMax<qint64>(1, s.intervalUs);
        cmd = s.streamCmd;
    }
    // Send every frame that is due, so the average rate holds whatever the timer's jitter.
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    while (now >= m_nextDueUs && m_master >= 0 && m_out.size() - m_outPos < kMaxPendingOut) {
        queueFrame(cmd, nextStreamPayload());
        m_nextDueUs += intervalUs;
    }
    if (now - m_nextDueUs > kMaxLagUs)
        m_nextDueUs = now;   // the reader is slower than the stream: slow down, never burst
}

void KaeSimWorker::queueFrame(quint8 cmd, const QByteArray &payload)
{
    if (m_master < 0)
        return;
    QByteArray f;
    bool corrupt = false;
    {
        QMutexLocker lock(&mutex);
        f.reserve(payload.size() + 9);
        f.append(char(0xA5)).append(char(s.address)).append(char(0x20)).append(char(cmd)).append('\0');
        if (s.corruptCount > 0) {
            --s.corruptCount;
            corrupt = true;
        }
    }
    const quint16 length = quint16(payload.size());
    f.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    quint16 crc = crc16(f, 0xFFFF);
    if (corrupt)
        crc ^= 0x5A5A;
    f.append(char(crc >> 8)).append(char(crc & 0xFF));
    queueBytes(f);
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
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    flush();
}

void KaeSimWorker::flush()
{
    if (m_master < 0) {
        m_out.clear();
        m_outPos = 0;
        return;
    }
    int chunk;
    {
        QMutexLocker lock(&mutex);
        chunk = s.chunkSize;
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
                    m_chunkTimer->start(1);
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            break;
        }
        qWarning() << Q_FUNC_INFO << "write to pty failed:" << std::strerror(errno);
        m_out.clear();
        m_outPos = 0;
        break;
    }
    if (m_outPos >= m_out.size()) {
        m_out.clear();
        m_outPos = 0;
    } else if (m_outPos > 64 * 1024) {
        m_out.remove(0, m_outPos);
        m_outPos = 0;
    }
    if (written > 0) {
        QMutexLocker lock(&mutex);
        s.bytesWritten += written;
    }
}
