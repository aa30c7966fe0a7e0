#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstring>

// Field-by-field readers and writers for the packed records. The Reader never reads past
// the end of its bytes: a field beyond the end reads as zero and sets overrun().
namespace KaeRecordBytes {

class Reader
{
public:
    explicit Reader(const QByteArray &bytes, int pos = 0) : m_bytes(bytes), m_pos(pos) {}

    quint8 u8() { return take(1) ? quint8(m_bytes.constData()[m_pos - 1]) : 0; }
    quint16 u16() { return take(2) ? qFromLittleEndian<quint16>(at(2)) : 0; }
    qint16 i16() { return take(2) ? qFromLittleEndian<qint16>(at(2)) : 0; }
    quint32 u32() { return take(4) ? qFromLittleEndian<quint32>(at(4)) : 0; }
    float f32() { return take(4) ? qFromLittleEndian<float>(at(4)) : 0.0f; }
    float f32be() { return take(4) ? qFromBigEndian<float>(at(4)) : 0.0f; }
    void raw(void *out, int n)
    {
        if (take(n))
            std::memcpy(out, at(n), size_t(n));
        else
            std::memset(out, 0, size_t(n));
    }

    int pos() const { return m_pos; }
    bool overrun() const { return m_overrun; }

private:
    bool take(int n)
    {
        if (n < 0 || m_pos < 0 || n > m_bytes.size() - m_pos) {
            m_overrun = true;
            return false;
        }
        m_pos += n;
        return true;
    }
    const char *at(int n) const { return m_bytes.constData() + m_pos - n; }

    const QByteArray &m_bytes;
    int m_pos;
    bool m_overrun = false;
};

class Writer
{
public:
    explicit Writer(int reserve) { m_bytes.reserve(reserve); }

    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u16(quint16 v) { put(qToLittleEndian(v)); }
    void i16(qint16 v) { put(qToLittleEndian(v)); }
    void u32(quint32 v) { put(qToLittleEndian(v)); }
    void f32(float v) { put(qToLittleEndian(v)); }
    void f32be(float v) { put(qToBigEndian(v)); }
    void raw(const void *p, int n) { m_bytes.append(static_cast<const char *>(p), n); }

    const QByteArray &bytes() const { return m_bytes; }

private:
    template<typename T>
    void put(T v) { m_bytes.append(reinterpret_cast<const char *>(&v), int(sizeof v)); }

    QByteArray m_bytes;
};

// A record layout is one field list that serves both directions, written over a copy of the
// record as
//     c.field = v.u16(c.field);
// or, where other visitors need the field's name (and index in an array),
//     c.field = v.u16(c.field, "field");
// The Decoder ignores the value it is given and returns the field it reads; the Encoder writes
// the value and returns it unchanged.
class Decoder
{
public:
    explicit Decoder(const QByteArray &bytes) : m_reader(bytes) {}

    quint8 u8(quint8, const char * = nullptr, int = -1) { return m_reader.u8(); }
    quint16 u16(quint16, const char * = nullptr, int = -1) { return m_reader.u16(); }
    qint16 i16(qint16, const char * = nullptr, int = -1) { return m_reader.i16(); }
    quint32 u32(quint32, const char * = nullptr, int = -1) { return m_reader.u32(); }
    float f32(float, const char * = nullptr, int = -1) { return m_reader.f32(); }
    float f32be(float, const char * = nullptr, int = -1) { return m_reader.f32be(); }
    void raw(void *p, int n) { m_reader.raw(p, n); }

private:
    Reader m_reader;
};

class Encoder
{
public:
    explicit Encoder(int reserve) : m_writer(reserve) {}

    quint8 u8(quint8 v, const char * = nullptr, int = -1) { m_writer.u8(v); return v; }
    quint16 u16(quint16 v, const char * = nullptr, int = -1) { m_writer.u16(v); return v; }
    qint16 i16(qint16 v, const char * = nullptr, int = -1) { m_writer.i16(v); return v; }
    quint32 u32(quint32 v, const char * = nullptr, int = -1) { m_writer.u32(v); return v; }
    float f32(float v, const char * = nullptr, int = -1) { m_writer.f32(v); return v; }
    float f32be(float v, const char * = nullptr, int = -1) { m_writer.f32be(v); return v; }
    void raw(void *p, int n) { m_writer.raw(p, n); }

    const QByteArray &bytes() const { return m_writer.bytes(); }

private:
    Writer m_writer;
};

// fields(v, record) is the record's field list. Decoding fails, leaving *out untouched, on
// fewer than T::Size bytes and ignores extra bytes; encoding yields the fields in order.
template<typename T, typename Fields>
bool decodeRecord(const QByteArray &bytes, T *out, Fields fields)
{
    if (!out || bytes.size() < T::Size)
        return false;
    Decoder decoder(bytes);
    T record;
    fields(decoder, record);
    *out = record;
    return true;
}

template<typename T, typename Fields>
QByteArray encodeRecord(const T &record, Fields fields)
{
    Encoder encoder(T::Size);
    T copy = record;
    fields(encoder, copy);
    return encoder.bytes();
}

} // namespace KaeRecordBytes
