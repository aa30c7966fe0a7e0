#pragma once

#include <QByteArray>
#include <QVector>

#include <vector>

// The serial frame: A5, device address, 0x20, code, 0x00, u16 BE length N, N data bytes,
// CRC-16/MODBUS of everything before it, high byte first.
namespace KaeFrame {

constexpr quint8 Head = 0xA5;
constexpr quint8 FixedByte = 0x20;
constexpr int HeaderSize = 7;
constexpr int CrcSize = 2;
constexpr int Overhead = HeaderSize + CrcSize;

// CRC-16/MODBUS: crc16 with the initial value 0xFFFF.
quint16 crc(const char *data, qsizetype size);

// A complete frame with data (length field = data size).
QByteArray encode(quint8 deviceAddress, quint8 cmd, const QByteArray &data);
// A 9-byte frame whose length field carries the size of the reply asked for.
QByteArray encodeNoData(quint8 deviceAddress, quint8 cmd, quint16 length);

} // namespace KaeFrame

// A frame the parser cut: one with a right CRC, or a failed frame of its own to report.
struct KaeParsedFrame
{
    QByteArray bytes;          // head through CRC, at least 9 bytes
    quint16 receivedCrc = 0;   // last two bytes, big-endian
    quint16 computedCrc = 0;

    bool crcOk() const { return receivedCrc == computedCrc; }
    quint8 deviceAddress() const { return quint8(bytes.at(1)); }
    quint8 cmd() const { return quint8(bytes.at(3)); }
    int length() const { return bytes.size() - KaeFrame::Overhead; }
    QByteArray payload() const { return bytes.mid(KaeFrame::HeaderSize, length()); }
};

// Cuts a byte stream into frames. Bytes before a head byte are dropped. The frame at the front
// is taken once all its bytes are in: with a right CRC it comes out; with a wrong one it comes
// out as failed and the search goes on at the byte after its head (a head inside it that fails
// again is dropped unreported). A head that may be false never holds back the frames behind
// it: a later frame with a right CRC becomes the front as soon as the bytes confirm it, that is
// when a header as modules send it (A5 ?? 20 ?? 00) or another frame with a right CRC begins at
// or after its end, or when the line goes quiet right after it (lineIdle). A frame inside the payload
// of the front frame is thus only cut when such bytes lie inside that payload as well.
// Decisions depend on the bytes alone, never on how they were chunked; work per byte is
// bounded (CRCs come from running CRC states, no candidate is copied) and so is memory (the
// bytes of one frame of the largest length, their CRC states and one entry per head in them).
class KaeFrameParser
{
public:
    enum State { SeekHead = 0, Header = 1, Body = 2 };

    // Appends every frame the bytes complete to out, in stream order; returns how many.
    int feed(const char *data, qsizetype size, QVector<KaeParsedFrame> &out);
    int feed(const QByteArray &bytes, QVector<KaeParsedFrame> &out)
    {
        return feed(bytes.constData(), bytes.size(), out);
    }
    // The line has gone quiet: a frame with a right CRC that ends with the bytes fed is confirmed.
    int lineIdle(QVector<KaeParsedFrame> &out);

    // Drops a partial frame.
    void reset();

    State state() const;
    quint16 frameLength() const;       // length field of the partial frame, 0 before its header
    int bufferedBytes() const { return m_front < 0 ? 0 : int(m_end - m_front); }

private:
    struct Pending          // a head whose header is in; positions modulo 2^32
    {
        quint32 end;
        quint32 start;
    };
    struct Span
    {
        qint64 start;
        qint64 end;
    };

    void append(const char *data, qsizetype size);
    void advance(QVector<KaeParsedFrame> &out, int &count);
    void settle(QVector<KaeParsedFrame> &out, int &count);
    bool takeFront(QVector<KaeParsedFrame> &out, int &count);
    void moveFront(qint64 from);
    qint64 nextHead();
    qint64 frameEnd(qint64 head) const;
    bool crcRight(qint64 start, qint64 end) const;
    quint16 crcOver(qint64 from, qint64 to) const;
    quint16 crcState(qint64 position) const;
    void emitFrame(qint64 start, qint64 end, QVector<KaeParsedFrame> &out, int &count) const;
    qint64 absolute(quint32 position) const { return m_end + qint32(position - quint32(m_end)); }
    const char *at(qint64 position) const { return m_buffer.constData() + (position - m_base); }

    QByteArray m_buffer;            // bytes from m_base on; empty while there is no front
    static constexpr int CheckpointBytes = 64;
    QVector<quint16> m_checkpoints; // running CRC state before every CheckpointBytes-th byte of m_buffer
    qint64 m_base = 0;              // stream position of m_buffer[0]
    qint64 m_end = 0;               // stream position after the last byte fed
    qint64 m_pos = 0;               // bytes up to here are decided on
    qint64 m_front = -1;            // stream position of the head at the front; -1: none
    qint64 m_scan = 0;              // heads before here are registered
    qint64 m_headSeek = 0;          // no head in [m_scan, m_headSeek)
    qint64 m_anchor = -1;           // latest start of something frame-like behind the front
    qint64 m_pauseAt = -1;          // stream position at which the line last went quiet
    qint64 m_failedEnd = 0;         // stream position just past the last frame reported as failed
    std::vector<Pending> m_pending; // min-heap by end: heads waiting for their last byte
    QVector<Span> m_valid;          // frames with a right CRC behind the front, not yet confirmed
};
