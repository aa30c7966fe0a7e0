#include "KaeFrameParser.h"

#include "KaeUtils.h"

#include <QtEndian>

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

qsizetype frameTotal(const char *frame)
{
    return qsizetype(qFromBigEndian<quint16>(frame + 5)) + KaeFrame::Overhead;
}

quint16 storedCrc(const char *frame, qsizetype total)
{
    return qFromBigEndian<quint16>(frame + total - KaeFrame::CrcSize);
}

} // namespace

int KaeFrameParser::feed(const char *data, qsizetype size, QVector<KaeParsedFrame> &out)
{
    int count = 0;
    if (size <= 0)
        return 0;
    if (m_buffer.isEmpty()) {
        // Common case: cut straight from the chunk and keep only an unfinished tail.
        const qsizetype used = scan(data, size, out, count);
        if (used < size)
            m_buffer = QByteArray(data + used, int(size - used));
        m_offset += used;
        return count;
    }
    m_buffer.append(data, int(size));
    const qsizetype used = scan(m_buffer.constData(), m_buffer.size(), out, count);
    m_offset += used;
    if (used >= m_buffer.size())
        m_buffer.clear();
    else if (used > 0)
        m_buffer.remove(0, int(used));
    return count;
}

qsizetype KaeFrameParser::scan(const char *data, qsizetype size, QVector<KaeParsedFrame> &out,
                               int &count)
{
    qsizetype pos = 0;
    while (pos < size) {
        const void *head = std::memchr(data + pos, KaeFrame::Head, size_t(size - pos));
        if (!head)
            return size;
        pos = static_cast<const char *>(head) - data;
        if (size - pos < KaeFrame::HeaderSize)
            return pos;
        const qsizetype total = frameTotal(data + pos);
        // A head byte inside a failed frame is only a guess: when a whole valid frame lies
        // behind the failed frame, within the guessed length, the guess is no frame and must
        // not hold that frame back. Decided on the same bytes however the stream is chunked.
        const qint64 failedEnd = m_failedEnd - m_offset;
        if (failedEnd > pos
            && hasValidFrame(data, qMin(size, pos + total), qMax(pos + 1, qsizetype(failedEnd)))) {
            ++pos;
            continue;
        }
        if (size - pos < total)
            return pos;

        const char *frame = data + pos;
        KaeParsedFrame parsed;
        parsed.bytes = QByteArray(frame, int(total));
        parsed.receivedCrc = storedCrc(frame, total);
        parsed.computedCrc = KaeFrame::crc(frame, total - KaeFrame::CrcSize);
        const bool ok = parsed.crcOk();
        if (!ok) {
            const qint64 head = m_offset + pos;
            parsed.withinFailedFrame = head < m_failedEnd;
            if (!parsed.withinFailedFrame)
                m_failedEnd = head + total;
        }
        out.append(std::move(parsed));
        ++count;
        // A failed frame may have been a false head byte: search again from the byte after it.
        pos += ok ? total : 1;
    }
    return size;
}

bool KaeFrameParser::hasValidFrame(const char *data, qsizetype size, qsizetype from)
{
    for (qsizetype pos = from; pos < size; ++pos) {
        const void *head = std::memchr(data + pos, KaeFrame::Head, size_t(size - pos));
        if (!head)
            return false;
        pos = static_cast<const char *>(head) - data;
        if (size - pos < KaeFrame::Overhead)
            return false;
        const qsizetype total = frameTotal(data + pos);
        if (size - pos >= total
            && storedCrc(data + pos, total) == KaeFrame::crc(data + pos, total - KaeFrame::CrcSize))
            return true;
    }
    return false;
}

void KaeFrameParser::reset()
{
    m_offset += m_buffer.size();
    m_buffer.clear();
}

KaeFrameParser::State KaeFrameParser::state() const
{
    if (m_buffer.isEmpty())
        return SeekHead;
    return m_buffer.size() < KaeFrame::HeaderSize ? Header : Body;
}

quint16 KaeFrameParser::frameLength() const
{
    if (m_buffer.size() < KaeFrame::HeaderSize)
        return 0;
    return qFromBigEndian<quint16>(m_buffer.constData() + 5);
}
