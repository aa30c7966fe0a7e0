#pragma once

#include <QByteArray>
#include <QVector>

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

// A frame the parser completed, whether or not its CRC matched.
struct KaeParsedFrame
{
    QByteArray bytes;          // head through CRC, at least 9 bytes
    quint16 receivedCrc = 0;   // last two bytes, big-endian
    quint16 computedCrc = 0;
    // A failed frame that began inside the bytes of an earlier failed frame: a head byte found
    // while searching those bytes again, not a frame of its own on the wire.
    bool withinFailedFrame = false;

    bool crcOk() const { return receivedCrc == computedCrc; }
    quint8 deviceAddress() const { return quint8(bytes.at(1)); }
    quint8 cmd() const { return quint8(bytes.at(3)); }
    int length() const { return bytes.size() - KaeFrame::Overhead; }
    QByteArray payload() const { return bytes.mid(KaeFrame::HeaderSize, length()); }
};

// Cuts a byte stream into frames. Bytes before a head byte are dropped; a frame waits for its
// remaining bytes however long they take. When a completed frame fails its CRC, the search
// resumes at the byte after its head byte, so a false head byte or a corrupted frame never
// swallows the valid frames behind it.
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

    // Drops a partial frame.
    void reset();

    State state() const;
    quint16 frameLength() const;       // length field of the partial frame, 0 before its header
    int bufferedBytes() const { return m_buffer.size(); }

private:
    // Cuts the frames from [data, data + size); returns the count of bytes resolved (dropped or
    // cut); the rest, from a head byte on, still waits for bytes.
    qsizetype scan(const char *data, qsizetype size, QVector<KaeParsedFrame> &out, int &count);

    // True when a frame with a right CRC lies whole in [from, size).
    static bool hasValidFrame(const char *data, qsizetype size, qsizetype from);

    QByteArray m_buffer;        // unresolved bytes; when not empty it starts with a head byte
    qint64 m_offset = 0;        // stream position of the first unresolved byte
    qint64 m_failedEnd = 0;     // stream position just past the last frame that failed on its own
};
