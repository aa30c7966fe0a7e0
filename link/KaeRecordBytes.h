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

} // namespace KaeRecordBytes
