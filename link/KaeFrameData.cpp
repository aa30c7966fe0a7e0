/*
 * Turns fixed-layout stream payloads into records that keep their values as doubles, with text
 * forms for logging. Records of address 3 read little-endian words through wordLe, and those of
 * address 2 read big-endian words or raw bytes. Each text form runs its values through
 * KaeRecordText::appendValues behind a label.
 */
#include "KaeFrameData.h"

#include "KaeProtocol.h"
#include "KaeRecordText.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QtEndian>

namespace {

// The index counts 16-bit words, not bytes: index 3 reads bytes 6 and 7, low byte first.
inline quint16 wordLe(const char *p, int index)
{
    return qFromLittleEndian<quint16>(p + 2 * index);
}

void appendValuesText(QString &out, const char *label, const QVector<double> &values)
{
    out += QLatin1String(label);
    KaeRecordText::appendValues(out, values);
}

} // namespace

bool KaeLineData::initLineData(const QByteArray &data)
{
    if (data.size() != PayloadSize)
        return false;
    const char *p = data.constData();
    m_sunPeakPos = wordLe(p, 0);
    m_sunPeakReflect = wordLe(p, 1);
    m_sunPeakIntensity = wordLe(p, 2);
    m_mainPeakPos = wordLe(p, 3);
    m_mainPeakReflect = wordLe(p, 4);
    m_mainPeakIntensity = wordLe(p, 5);
    m_sunParam = wordLe(p, 6);
    return true;
}

QString KaeLineData::toString() const
{
    return QStringLiteral("sun param:%1 main peak intensity:%2 main peak reflect:%3 main peak pos:%4"
                          " sun peak intensity:%5 sun peak reflect:%6 sun peak pos:%7")
        .arg(m_sunParam)
        .arg(m_mainPeakIntensity)
        .arg(m_mainPeakReflect)
        .arg(m_mainPeakPos)
        .arg(m_sunPeakIntensity)
        .arg(m_sunPeakReflect)
        .arg(m_sunPeakPos);
}

bool KaeHistogramData::initHistogramData(const QByteArray &data)
{
    if (data.size() != PayloadSize)
        return false;
    const char *p = data.constData();
    m_data.resize(Channels * BinsPerChannel);
    double *out = m_data.data();
    for (int c = 0; c < Channels; ++c) {
        for (int k = 0; k < BinsPerChannel; ++k)
            *out++ = wordLe(p, Channels * k + c);
    }
    return true;
}

QString KaeHistogramData::toString() const
{
    QString text;
    appendValuesText(text, "his data:", m_data);
    return text;
}

bool KaeHeatChartData::initHeatChartData(const QByteArray &data)
{
    // Two bytes per cell are required, so the default 16 x 8 map needs 256 bytes and gives 128
    // values.
    if (data.size() != m_width * 2 * m_height)
        return false;
    const char *p = data.constData();
    const int count = data.size() / 2;
    m_data.resize(count);
    for (int i = 0; i < count; ++i) {
        const quint16 w = wordLe(p, i);
        // A no-value cell becomes 0.0, so afterwards it cannot be told apart from a measured zero.
        m_data[i] = (w == KaeMarker::NoValueWord) ? 0.0 : double(w);
    }
    m_width = 16;
    m_height = 8;
    return true;
}

void KaeHeatChartData::initRandomData()
{
    m_data.clear();
    // Fills width times height cells with whole numbers from 0 to 9.
    const int count = m_width * m_height;
    m_data.reserve(count);
    for (int i = 0; i < count; ++i)
        m_data.append(QRandomGenerator::global()->bounded(10));
}

QString KaeHeatChartData::toString() const
{
    QString text;
    appendText(text);
    return text;
}

void KaeHeatChartData::appendText(QString &out) const
{
    appendValuesText(out, "heat data:", m_data);
}

bool Kae8203LineData::init8203LineData(const QByteArray &data)
{
    if (data.size() < MinPayloadSize) {
        qDebug() << Q_FUNC_INFO << "8203 data size error";
        return false;
    }
    const char *p = data.constData();
    // Unlike the address 3 records, these words are big-endian. Bytes 0 and 1 give the value, and
    // bytes 8 and 9 give the two single bytes; m_data lists the six fields as doubles in that
    // order.
    m_value = qFromBigEndian<quint16>(p);
    m_word1 = qFromBigEndian<quint16>(p + 2);
    m_word2 = qFromBigEndian<quint16>(p + 4);
    m_word3 = qFromBigEndian<quint16>(p + 6);
    m_byte1 = quint8(p[8]);
    m_byte2 = quint8(p[9]);
    m_data = {double(m_value), double(m_word1), double(m_word2),
              double(m_word3), double(m_byte1), double(m_byte2)};
    return true;
}

QString Kae8203LineData::toString() const
{
    return QStringLiteral("value: %1").arg(m_value);
}

bool Kae8203HistData::init8203HistData(const QByteArray &data)
{
    // Any size is accepted, and an empty payload yields an empty vector; each byte gives one bin
    // from 0 to 255.
    m_data.resize(data.size());
    const uchar *p = reinterpret_cast<const uchar *>(data.constData());
    for (int i = 0; i < data.size(); ++i)
        m_data[i] = p[i];
    return true;
}

QString Kae8203HistData::toString() const
{
    QString text;
    appendText(text);
    return text;
}

void Kae8203HistData::appendText(QString &out) const
{
    appendValuesText(out, "his data:", m_data);
}
