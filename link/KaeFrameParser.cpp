#include "KaeFrameParser.h"

#include "KaeUtils.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

QByteArray header(quint8 deviceAddress, quint8 cmd, quint16 length, int reserve)
{
    QByteArray frame;
    frame.reserve(reserve);
    frame.append(char(KaeFrame::Head));
    frame.append(char(deviceAddress));
    frame.append(char(KaeFrame::FixedByte));
    frame.append(char(cmd));
    frame.append(char(0));
    frame.append(char(length >> 8));
    frame.append(char(length & 0xFF));
    return frame;
}

void appendCrc(QByteArray &frame)
{
    const quint16 crc = crc16(frame, 0xFFFF);
    frame.append(char(crc >> 8));
    frame.append(char(crc & 0xFF));
}

} // namespace

quint16 KaeFrame::crc(const char *data, qsizetype size)
{
    return crc16(data, size, 0xFFFF);
}

QByteArray KaeFrame::encode(quint8 deviceAddress, quint8 cmd, const QByteArray &data)
{
    QByteArray frame = header(deviceAddress, cmd, quint16(data.size()), data.size() + Overhead);
    frame.append(data);
    appendCrc(frame);
    return frame;
}

QByteArray KaeFrame::encodeNoData(quint8 deviceAddress, quint8 cmd, quint16 length)
{
    QByteArray frame = header(deviceAddress, cmd, length, Overhead);
    appendCrc(frame);
    return frame;
}

namespace {

constexpr quint16 CrcInit = 0xFFFF;

// The reflected CRC-16 register is linear in its state and in the bytes: with S(i) the running
// state before byte i, the CRC of [p, e) from CrcInit is S(e) ^ Z^(e-p)(S(p) ^ CrcInit), where Z
// feeds one zero byte. Z^(2^j) is kept as two byte tables per j, so shifting over any window
// costs at most 17 steps; S(i) comes from the checkpoint before it.
struct CrcTables
{
    quint16 step[256];
    quint16 zeroLow[17][256];
    quint16 zeroHigh[17][256];

    CrcTables()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
            step[i] = crc;
        }
        auto zero = [this](quint16 v) { return quint16(step[v & 0xFF] ^ (v >> 8)); };
        for (int i = 0; i < 256; ++i) {
            zeroLow[0][i] = zero(quint16(i));
            zeroHigh[0][i] = zero(quint16(i << 8));
        }
        for (int j = 1; j < 17; ++j) {
            for (int i = 0; i < 256; ++i) {
                zeroLow[j][i] = apply(j - 1, apply(j - 1, quint16(i)));
                zeroHigh[j][i] = apply(j - 1, apply(j - 1, quint16(i << 8)));
            }
        }
    }

    quint16 apply(int j, quint16 v) const { return zeroLow[j][v & 0xFF] ^ zeroHigh[j][v >> 8]; }

    quint16 zeros(quint16 v, quint32 count) const
    {
        for (int j = 0; count; ++j, count >>= 1) {
            if (count & 1)
                v = apply(j, v);
        }
        return v;
    }
};

const CrcTables &crcTables()
{
    static const CrcTables tables;
    return tables;
}

} // namespace

int KaeFrameParser::feed(const char *data, qsizetype size, QVector<KaeParsedFrame> &out)
{
    if (size <= 0)
        return 0;
    if (m_front < 0) {
        // Nothing waits: drop the bytes before the first head straight from the chunk.
        const void *head = std::memchr(data, KaeFrame::Head, size_t(size));
        const qsizetype skip = head ? static_cast<const char *>(head) - data : size;
        m_end += skip;
        m_pos = m_scan = m_headSeek = m_base = m_end;
        if (!head)
            return 0;
        data += skip;
        size -= skip;
        m_buffer.clear();
        m_checkpoints.fill(CrcInit, 1);
        m_front = m_end;
    }
    append(data, size);
    int count = 0;
    advance(out, count);
    return count;
}

int KaeFrameParser::lineIdle(QVector<KaeParsedFrame> &out)
{
    int count = 0;
    if (m_front < 0)
        return 0;
    // A pause on the line ends the frame right before it.
    m_pauseAt = m_end;
    settle(out, count);
    return count;
}

void KaeFrameParser::append(const char *data, qsizetype size)
{
    m_buffer.append(data, int(size));
    m_end += size;
    const int blocks = m_buffer.size() / CheckpointBytes;
    m_checkpoints.reserve(blocks + 1);
    for (int k = m_checkpoints.size() - 1; k < blocks; ++k) {
        m_checkpoints.append(crc16(m_buffer.constData() + k * CheckpointBytes, CheckpointBytes,
                                   m_checkpoints.at(k)));
    }
}

quint16 KaeFrameParser::crcState(qint64 position) const
{
    const qint64 index = position - m_base;
    const qint64 block = index / CheckpointBytes;
    return crc16(m_buffer.constData() + block * CheckpointBytes, index - block * CheckpointBytes,
                 m_checkpoints.at(int(block)));
}

// Decides, in stream order, on each head whose header has come in and each frame whose last byte
// has come in, as if the bytes had arrived one at a time.
void KaeFrameParser::advance(QVector<KaeParsedFrame> &out, int &count)
{
    // A max-heap ordered by "ends later" gives the earliest end first, then the earliest start.
    auto heapLater = [](const Pending &a, const Pending &b) {
        const qint32 d = qint32(a.end - b.end);
        return d != 0 ? d > 0 : qint32(a.start - b.start) > 0;
    };
    while (m_front >= 0) {
        const qint64 head = nextHead();
        const qint64 headerIn = (head >= 0 && head + KaeFrame::HeaderSize <= m_end)
                                    ? head + KaeFrame::HeaderSize
                                    : -1;
        const qint64 completeAt = m_pending.empty() ? -1 : absolute(m_pending.front().end);
        if (completeAt >= 0 && completeAt <= m_end && (headerIn < 0 || completeAt <= headerIn)) {
            // A frame ending where a header comes in is decided first: it may hold that header.
            std::pop_heap(m_pending.begin(), m_pending.end(), heapLater);
            const qint64 start = absolute(m_pending.back().start);
            m_pending.pop_back();
            m_pos = completeAt;
            if (start < m_front)
                continue;           // dropped since
            if (start > m_front) {
                if (!crcRight(start, completeAt))
                    continue;
                m_valid.append({start, completeAt});
                m_anchor = qMax(m_anchor, start);
            }
            settle(out, count);
        } else if (headerIn >= 0) {
            m_pos = headerIn;
            m_scan = head + 1;
            m_pending.push_back({quint32(frameEnd(head)), quint32(head)});
            std::push_heap(m_pending.begin(), m_pending.end(), heapLater);
            const char *h = at(head);
            if (head > m_front && quint8(h[2]) == KaeFrame::FixedByte && h[4] == 0) {
                m_anchor = qMax(m_anchor, head);
                settle(out, count);
            }
        } else {
            break;
        }
    }
    m_pos = m_end;
}

// Takes the front frame while it is whole, then any confirmed frame behind it.
void KaeFrameParser::settle(QVector<KaeParsedFrame> &out, int &count)
{
    while (m_front >= 0) {
        if (takeFront(out, count))
            continue;
        qint64 next = -1;
        for (const Span &span : qAsConst(m_valid)) {
            if ((span.end <= m_anchor || span.end == m_pauseAt) && (next < 0 || span.start < next))
                next = span.start;
        }
        if (next < 0)
            return;
        // The heads before the confirmed frame were false: those still waiting for bytes are
        // given up, those whose bytes are all in are taken or reported as usual.
        while (m_front >= 0 && m_front < next) {
            if (!takeFront(out, count))
                moveFront(m_front + 1);
        }
    }
}

bool KaeFrameParser::takeFront(QVector<KaeParsedFrame> &out, int &count)
{
    const qint64 front = m_front;
    if (front + KaeFrame::HeaderSize > m_pos)
        return false;
    const qint64 end = frameEnd(front);
    if (end > m_pos)
        return false;
    if (crcRight(front, end)) {
        emitFrame(front, end, out, count);
        moveFront(end);
        return true;
    }
    // Reported once; a head inside it that fails too was only a guess.
    if (front >= m_failedEnd) {
        emitFrame(front, end, out, count);
        m_failedEnd = end;
    }
    moveFront(front + 1);
    return true;
}

void KaeFrameParser::moveFront(qint64 from)
{
    for (int i = m_valid.size() - 1; i >= 0; --i) {
        if (m_valid.at(i).start < from)
            m_valid.removeAt(i);
    }
    const void *head = from < m_end ? std::memchr(at(from), KaeFrame::Head, size_t(m_end - from)) : nullptr;
    if (!head) {
        m_front = -1;
        m_buffer.clear();
        m_checkpoints.fill(CrcInit, 1);
        m_base = m_scan = m_headSeek = m_end;
        m_pending.clear();
        m_valid.clear();
        return;
    }
    m_front = m_base + (static_cast<const char *>(head) - m_buffer.constData());
    // No head lies in [from, m_front): the search goes on from the front, whose bytes are kept.
    m_scan = qMax(m_scan, m_front);
    // Drop the bytes before the front once they are many; amortised over the bytes fed.
    const qint64 dead = (m_front - m_base) / CheckpointBytes;
    if (dead >= 64 && dead * CheckpointBytes * 2 >= m_buffer.size()) {
        m_buffer.remove(0, int(dead * CheckpointBytes));
        m_checkpoints.remove(0, int(dead));
        m_base += dead * CheckpointBytes;
    }
}

qint64 KaeFrameParser::nextHead()
{
    qint64 from = qMax(m_scan, m_headSeek);
    if (from < m_end && quint8(*at(from)) != KaeFrame::Head) {
        const void *head = std::memchr(at(from), KaeFrame::Head, size_t(m_end - from));
        from = head ? m_base + (static_cast<const char *>(head) - m_buffer.constData()) : m_end;
    }
    m_headSeek = from;
    return from < m_end ? from : -1;
}

qint64 KaeFrameParser::frameEnd(qint64 head) const
{
    return head + qFromBigEndian<quint16>(at(head) + 5) + KaeFrame::Overhead;
}

quint16 KaeFrameParser::crcOver(qint64 from, qint64 to) const
{
    const quint16 before = crcState(from);
    const quint16 after = crcState(to);
    return quint16(after ^ crcTables().zeros(quint16(before ^ CrcInit), quint32(to - from)));
}

bool KaeFrameParser::crcRight(qint64 start, qint64 end) const
{
    return crcOver(start, end - KaeFrame::CrcSize) == qFromBigEndian<quint16>(at(end - KaeFrame::CrcSize));
}

void KaeFrameParser::emitFrame(qint64 start, qint64 end, QVector<KaeParsedFrame> &out, int &count) const
{
    KaeParsedFrame frame;
    frame.bytes = QByteArray(at(start), int(end - start));
    frame.receivedCrc = qFromBigEndian<quint16>(at(end - KaeFrame::CrcSize));
    frame.computedCrc = crcOver(start, end - KaeFrame::CrcSize);
    out.append(std::move(frame));
    ++count;
}

void KaeFrameParser::reset()
{
    m_front = -1;
    m_buffer.clear();
    m_checkpoints.fill(CrcInit, 1);
    m_base = m_pos = m_scan = m_headSeek = m_end;
    m_pending.clear();
    m_valid.clear();
    m_anchor = -1;
    m_pauseAt = -1;
}

KaeFrameParser::State KaeFrameParser::state() const
{
    if (m_front < 0)
        return SeekHead;
    return m_end - m_front < KaeFrame::HeaderSize ? Header : Body;
}

quint16 KaeFrameParser::frameLength() const
{
    if (m_front < 0 || m_end - m_front < KaeFrame::HeaderSize)
        return 0;
    return qFromBigEndian<quint16>(at(m_front) + 5);
}
