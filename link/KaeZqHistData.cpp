/*
 * Gathers histogram values from a stream of packets into one shared buffer and cuts one zone's
 * window out of each finished picture. All state is static and guarded by one mutex, so every
 * caller shares it. initData appends each packet's values after reading its frame index.
 * isFirstFrame lines the buffer up on the first index-0 packet after resetFirstFlag. getData takes
 * everything before the newest packet as the picture and cuts out the window for the current SPAD
 * mode and zone. It also folds that window into per-column sums, which getSumData returns.
 */
#include "Kae8146Data.h"

#include "KaeRecordBytes.h"

#include <QDebug>
#include <QMutexLocker>

namespace {
// Far above the largest real picture (64 zones of 1535 values); a stream that never sends
// a picture start must not grow the gathered values without bound.
constexpr int MaxGatheredValues = 64 * 6143;
}

QBasicMutex KaeZqHistData::s_mutex;
// Stays -1 until the first packet arrives, so isFirstFrame answers false before any data.
int KaeZqHistData::m_frameIndex = -1;
int KaeZqHistData::m_lastFrameCount = 0;
QVector<double> KaeZqHistData::m_values;
QVector<double> KaeZqHistData::m_sumData;
bool KaeZqHistData::m_firstFrameSeen = false;
KaeZqHistData::Settings KaeZqHistData::s_settings;

// Returns a copy taken under the lock, so mode, zone and sum count are read together as one
// consistent set.
KaeZqHistData::Settings KaeZqHistData::settings()
{
    QMutexLocker lock(&s_mutex);
    return s_settings;
}

void KaeZqHistData::setSpadMode(int mode)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_spadMode = quint8(mode);
}

quint8 KaeZqHistData::getSpadMode()
{
    return settings().m_spadMode;
}

void KaeZqHistData::setZone(int zone)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_zone = quint8(zone);
}

void KaeZqHistData::setSumCount(int count)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_sumCount = count;
}

int KaeZqHistData::getSumCount()
{
    return settings().m_sumCount;
}

void KaeZqHistData::resetFirstFlag()
{
    {
        QMutexLocker lock(&s_mutex);
        m_firstFrameSeen = false;
    }
    qDebug() << Q_FUNC_INFO << "reset first flag";
}

bool KaeZqHistData::initData(QByteArray payload)
{
    if (payload.size() < 2) {
        qDebug() << Q_FUNC_INFO << "drop 8146 hist payload without frame index, size:" << payload.size();
        return false;
    }
    KaeRecordBytes::Reader reader(payload);
    const int index = reader.u16();
    // Each value takes two bytes after the two-byte index, and an odd trailing byte is ignored;
    // for example, a 7-byte payload gives 2 values.
    const int count = (payload.size() - 2) / 2;
    bool dropped = false;
    {
        QMutexLocker lock(&s_mutex);
        m_frameIndex = index;
        m_lastFrameCount = count;
        // Clearing before the append keeps this packet's values, so the buffer stays at or below
        // MaxGatheredValues.
        if (m_values.size() + count > MaxGatheredValues) {
            m_values.clear();
            dropped = true;
        }
        m_values.reserve(m_values.size() + count);
        for (int i = 0; i < count; ++i)
            m_values.append(reader.u16());
    }
    if (dropped)
        qDebug() << Q_FUNC_INFO << "no picture start in too many values, gathered values dropped";
    return true;
}

bool KaeZqHistData::isFirstFrame()
{
    bool first;
    bool seenBefore;
    {
        QMutexLocker lock(&s_mutex);
        // Only a packet of index 0 can mark a picture start.
        if (m_frameIndex != 0)
            return false;
        seenBefore = m_firstFrameSeen;
        // The first index-0 packet after resetFirstFlag returns false and trims the buffer to that
        // packet's own values. Later index-0 packets return true.
        first = seenBefore;
        if (!seenBefore) {
            m_firstFrameSeen = true;
            // Values of a picture already under way would shift the windows of the first one.
            m_values = m_values.mid(m_values.size() - qBound(0, m_lastFrameCount, m_values.size()));
        }
    }
    if (seenBefore)
        qDebug() << Q_FUNC_INFO << "is first frame and have enough data";
    else
        qDebug() << Q_FUNC_INFO << "is first frame but not enough data";
    return first;
}

int KaeZqHistData::binCountForMode(int spadMode)
{
    switch (spadMode) {
    case 0: case 2: case 8:
        return 6143;
    case 1: case 4: case 6: case 9: case 12:
        return 1535;
    case 3: case 5: case 7: case 10: case 11: case 13:
        return 383;
    default:
        // getData's n > 0 check turns this into an empty result.
        return 0; // no window: nothing is cut out
    }
}

int KaeZqHistData::binCountForMode()
{
    return binCountForMode(settings().m_spadMode);
}

// Folds the values into sumCount columns, adding value r * sumCount + i into column i. A count
// below 1 or above 6143 gives an empty vector.
QVector<double> KaeZqHistData::sumOf(const QVector<double> &hist, int sumCount)
{
    // No window is longer than mode 0's; a larger count would only allocate zeros.
    if (sumCount < 1 || sumCount > binCountForMode(Rkv8146EnumType::mat1x1_16mod_glob))
        return {};
    // Values past the last full row are left out; for example, 1535 values with a count of 100
    // give 15 rows, and the last 35 values are not added.
    const int rows = hist.size() / sumCount;
    QVector<double> sum(sumCount, 0.0);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < sumCount; ++i)
            sum[i] += hist[r * sumCount + i];
    return sum;
}

void KaeZqHistData::setSumData(QVector<double> hist)
{
    const QVector<double> sum = sumOf(hist, settings().m_sumCount);
    {
        QMutexLocker lock(&s_mutex);
        m_sumData = sum;
    }
    qDebug() << Q_FUNC_INFO << sum;
}

QVector<double> KaeZqHistData::getSumData()
{
    QMutexLocker lock(&s_mutex);
    return m_sumData;
}

QVector<double> KaeZqHistData::getData()
{
    // The finished picture and one copy of the settings, then the cutting outside the lock.
    QVector<double> picture;
    Settings s;
    {
        QMutexLocker lock(&s_mutex);
        const int total = m_values.size();
        // The newest packet's values stay in the buffer as the start of the next picture, and
        // everything before them forms this picture.
        const int keep = qBound(0, m_lastFrameCount, total);
        picture = m_values.mid(0, total - keep);
        m_values = m_values.mid(total - keep);
        s = s_settings;
    }
    const int n = binCountForMode(s.m_spadMode);
    const int begin = s.m_zone * n;
    const int end = begin + n - 1;
    QVector<double> result;
    // The whole window must lie in the picture. For example, mode 1 and zone 2 give n = 1535,
    // begin 3070 and end 4604, so the picture needs at least 4605 values. Otherwise, or for a mode
    // with no window, the result and the stored sums are empty.
    if (n > 0 && end < picture.size())
        result = picture.mid(begin, n);
    const QVector<double> sum = sumOf(result, s.m_sumCount);
    {
        QMutexLocker lock(&s_mutex);
        m_sumData = sum;
    }
    qDebug() << Q_FUNC_INFO << "get 8146 hist data size:" << picture.size() << "data:" << picture;
    qDebug() << Q_FUNC_INFO << "return data begin order:" << begin << "endOrder:" << end;
    qDebug() << "static void KaeZqHistData::setSumData(QVector<double>)" << sum;
    return result;
}
