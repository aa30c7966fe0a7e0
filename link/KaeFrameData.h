#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>

// Records of the streamed frames of device addresses 3 and 2. Each init operation checks the
// payload size before it reads and leaves the record unchanged when the size is refused.

// Device address 3, code 0x01: seven u16 little-endian words, stored in reverse member order.
class KaeLineData
{
public:
    static constexpr int PayloadSize = 14;

    bool initLineData(const QByteArray &data);

    quint16 getSunParam() const { return m_sunParam; }
    quint16 getMainPeakIntensity() const { return m_mainPeakIntensity; }
    quint16 getMainPeakReflect() const { return m_mainPeakReflect; }
    quint16 getMainPeakPos() const { return m_mainPeakPos; }
    quint16 getSunPeakIntensity() const { return m_sunPeakIntensity; }
    quint16 getSunPeakReflect() const { return m_sunPeakReflect; }
    quint16 getSunPeakPos() const { return m_sunPeakPos; }

    QString toString() const;

private:
    quint16 m_sunParam = 0;
    quint16 m_mainPeakIntensity = 0;
    quint16 m_mainPeakReflect = 0;
    quint16 m_mainPeakPos = 0;
    quint16 m_sunPeakIntensity = 0;
    quint16 m_sunPeakReflect = 0;
    quint16 m_sunPeakPos = 0;
};

// Device address 3, code 0x07: 1024 u16 LE words, four channels interleaved word by word;
// stored channel after channel.
class KaeHistogramData
{
public:
    static constexpr int Channels = 4;
    static constexpr int BinsPerChannel = 256;
    static constexpr int PayloadSize = Channels * BinsPerChannel * 2;

    bool initHistogramData(const QByteArray &data);
    QVector<double> getData() const { return m_data; }
    QString toString() const;

private:
    QVector<double> m_data;
};

// Device address 3, code 0x09: one u16 LE word per cell of a 16 x 8 map; 0xFFFF means no value.
class KaeHeatChartData
{
public:
    bool initHeatChartData(const QByteArray &data);
    void initRandomData();

    QVector<double> getData() const { return m_data; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    QString toString() const;
    // Appends toString()'s text.
    void appendText(QString &out) const;

private:
    QVector<double> m_data;
    int m_width = 16;
    int m_height = 8;
};

// Device address 2, code 0x01: four u16 big-endian words and two bytes; later bytes are ignored.
class Kae8203LineData
{
public:
    static constexpr int MinPayloadSize = 10;

    bool init8203LineData(const QByteArray &data);

    QVector<double> getData() const { return m_data; }
    quint16 getValue() const { return m_value; }
    quint16 getWord1() const { return m_word1; }
    quint16 getWord2() const { return m_word2; }
    quint16 getWord3() const { return m_word3; }
    quint8 getByte1() const { return m_byte1; }
    quint8 getByte2() const { return m_byte2; }
    QString toString() const;

private:
    QVector<double> m_data;
    quint16 m_value = 0;
    quint16 m_word1 = 0;
    quint16 m_word2 = 0;
    quint16 m_word3 = 0;
    quint8 m_byte1 = 0;
    quint8 m_byte2 = 0;
};

// Device address 2, code 0x07: one bin per payload byte.
class Kae8203HistData
{
public:
    bool init8203HistData(const QByteArray &data);
    QVector<double> getData() const { return m_data; }
    QString toString() const;
    // Appends toString()'s text.
    void appendText(QString &out) const;

private:
    QVector<double> m_data;
};

Q_DECLARE_METATYPE(KaeLineData)
Q_DECLARE_METATYPE(KaeHistogramData)
Q_DECLARE_METATYPE(KaeHeatChartData)
Q_DECLARE_METATYPE(Kae8203LineData)
Q_DECLARE_METATYPE(Kae8203HistData)
