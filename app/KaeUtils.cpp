/*
 * Shared free helpers: a table-driven CRC-16, hex text conversion, sample trimming and statistics,
 * axis rounding, and waiting on or stopping threads. The CRC tables are fixed at compile time and
 * only read afterwards, so crc16 keeps no state between calls and can continue from any running
 * value. trimSamples appends to whatever out already holds, while fitLine clears out first.
 */
#include "KaeUtils.h"

#include <QDebug>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Slicing-by-8 tables: Crc16Tables[k][b] is the register contribution of byte b followed by k zero bytes.
using CrcTables = std::array<std::array<quint16, 256>, 8>;

// t[0][b] is byte b run through eight reflected shift steps; each t[k] pushes t[k-1] through one
// more zero byte.
constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (int b = 0; b < 256; ++b) {
        quint16 crc = quint16(b);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        t[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (int b = 0; b < 256; ++b)
            t[k][b] = quint16((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    return t;
}

constexpr CrcTables Crc16Tables = makeCrcTables();

} // namespace

quint16 crc16(const char *data, qsizetype size, quint16 init)
{
    const auto *p = reinterpret_cast<const quint8 *>(data);
    const auto &t = Crc16Tables;
    quint32 crc = init;
    while (size >= 8) {
        // Each of the eight bytes uses t[7-i], the table for the 7-i bytes that still follow it in
        // the block. The register's two bytes are folded into p[0] and p[1] first, because those
        // are the bytes it meets next.
        crc = t[7][p[0] ^ (crc & 0xFF)] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^ t[4][p[3]]
            ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        size -= 8;
    }
    // The bytes left over (fewer than 8, e.g. 6 of a 14-byte buffer) are taken one at a time.
    while (size-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return quint16(crc);
}

quint16 crc16(const QByteArray &data, quint16 init)
{
    return crc16(data.constData(), data.size(), init);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Any other character counts as 0, so "1G" reads as 0x10.
    return 0;
}

QString hexToDecString(const QString &hexText)
{
    quint32 value = 0;
    for (const QChar ch : hexText) {
        const ushort unit = ch.unicode();
        const int digit = unit < 256 ? hexDigitValue(char(unit)) : 0;
        // "1A" gives 1*16+10 = 26. Past eight digits quint32 wraps, so "100000000" gives "0".
        value = value * 16u + quint32(digit);
    }
    return QString::number(value);
}

void trimSamples(const QVector<double> &in, QVector<double> &out, int marker, float fraction)
{
    const double markerValue = marker;
    for (double v : in) {
        if (v != markerValue)
            out.append(v);
    }
    // n also counts values that out held before the call.
    const int n = out.size();
    // float product as the callers have always computed it; range-checked before the cast
    const float scaled = float(n) * fraction;
    if (!(scaled >= 1.0f) || scaled >= float(n))
        return;
    const int e = int(scaled);
    // Each end loses e values. With n=3 and fraction 0.5, e=1 and one value is left. With n=2 and
    // fraction 0.5, e=1 but 2*e >= n, so out is left unsorted and untrimmed.
    if (2 * e >= n)
        return;
    // NaN orders after every number so the sort sees a strict weak order; trimming may then drop it
    std::sort(out.begin(), out.end(), [](double a, double b) {
        if (std::isnan(a))
            return false;
        return std::isnan(b) || a < b;
    });
    out.remove(0, e);
    out.remove(out.size() - e, e);
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

bool stopThread(QThread *thread, int timeoutMs, const char *name)
{
    thread->quit();
    if (thread->wait(ulong(timeoutMs)))
        return true;
    qCritical() << Q_FUNC_INFO << name << "did not end within" << timeoutMs << "ms";
    return false;
}

QString groupHexPairs(const QString &text)
{
    QString result = text;
    int p = result.size();
    // Spaces go in every two characters counting from the right: "ABCDE" becomes "A BC DE".
    while (p > 2) {
        p -= 2;
        result.insert(p, QLatin1Char(' '));
    }
    return result;
}

int valueSpan(const QVector<int> &values)
{
    if (values.isEmpty())
        return 0;
    const auto [lo, hi] = std::minmax_element(values.cbegin(), values.cend());
    const qint64 span = qint64(*hi) - qint64(*lo);
    return int(std::min<qint64>(span, std::numeric_limits<int>::max()));
}

int snapToDecade(int value, bool up)
{
    qint64 d = 10;
    // d ends as 10 or the largest power of ten not above the value. For 4567, d=1000 and q=4,
    // giving 5000 up and 4000 down. For 2000000000 up, the result 3e9 is clamped to INT_MAX.
    while (value / (d * 10) != 0)
        d *= 10;
    const qint64 q = value / d;
    const qint64 result = (up ? q + 1 : q) * d;
    return int(std::clamp<qint64>(result, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool fitLine(QVector<double> &out, const QVector<QPoint> &points)
{
    out.clear();
    const int n = points.size();
    if (n < 2)
        return false;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const QPoint &pt : points) {
        sx += pt.x();
        sy += pt.y();
        // 64-bit products: exact where 32-bit ones would overflow
        sxx += double(qint64(pt.x()) * pt.x());
        sxy += double(qint64(pt.x()) * pt.y());
    }
    const double den = n * sxx - sx * sx;
    double k = 0, b = 0;
    // When every x is equal, den is 0, so k and b stay 0 and true is still returned. Example:
    // (0,1) and (1,3) give den 1, k 2 and b 1.
    if (std::fabs(den) > 1e-15) {
        k = (n * sxy - sx * sy) / den;
        b = (sy * sxx - sx * sxy) / den;
    }
    out.append(k);
    out.append(b);
    return true;
}

double standardDeviation(const QVector<double> &values)
{
    const int n = values.size();
    if (n < 2)
        return 0.0;
    double sum = 0;
    for (double v : values)
        sum += v;
    const double mean = sum / n;
    double sq = 0;
    for (double v : values)
        sq += (v - mean) * (v - mean);
    // Divides by n, not n-1: {2,4} gives 1.
    return std::sqrt(sq / n);
}
