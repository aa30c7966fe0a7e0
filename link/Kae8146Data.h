#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include "Kae8146Enums.h"
#include "KaeBoardInfo.h"

// Frame records of the RKV8146 module (device address 4). Records are value types built
// fresh per frame on the communication thread; the class-wide settings are written on the
// GUI thread. Each class keeps its settings in one struct guarded by a mutex of its own, and
// a frame works on one copy of it, taken once.

// Heat frame (code 0x09): one vector of the selected items per zone.
class Kae8146HeatData
{
public:
    struct Settings
    {
        quint8 m_spadMode = Rkv8146EnumType::mat8x8_4to4mod_seg;
        int m_width = 8;
        int m_height = 8;
        int m_zonesPerGroup = 16;
        int m_groupCount = 4;          // 1 (group 0 only) or 4
        int m_mask = 0x8800;
        int m_mainValue = 0x0800;      // the main item, as its mask bit
        QStringList m_maskList;        // the main item's name, then the selected items' names
        int m_fractionIndex = 1;
        int m_wtIntIndex = 0;
        int m_mainIndex = 0;
        bool needCalibration = false;
        Rkv8146BoardInfo boardInfo;
    };

    Kae8146HeatData() = default;

    static Settings settings();

    static bool changeSpadMode(int mode);
    static void setSpadMode(int mode);
    static quint8 getSpadMode();
    // Whether a heat picture has a zone geometry in that SPAD mode.
    static bool hasGeometry(int mode);
    static int getWidth();
    static int getHeight();
    static void setBoardInfo(const Rkv8146BoardInfo &info);
    // The item list is empty until the first setMask, and frames are refused until then.
    static void setMask(int mask);
    static int getMask();
    // Puts the main item's name in front of the list; call after setMask.
    static void setMainValue(int bit);
    static QStringList getMaskList();
    static int updateMaskList();
    static int updateMainValueIndex();

    // False for a refused SPAD mode, no items, a bad group or zone, or a zone count
    // other than width x height; an empty payload is dropped.
    bool init8146HeatData(QByteArray payload);
    bool checkHeatDataSize();
    // Calibrates in place and puts the main values in front; call once per record.
    QVector<QVector<double>> get8146HeatData();
    QString toString() const;

    QVector<QVector<double>> m_data;

private:
    static bool changeSpadMode(Settings &s, int mode);
    static int updateMaskList(Settings &s);
    static int updateMainValueIndex(Settings &s);

    static QBasicMutex s_mutex;
    static Settings s_settings;
};

// Line frame (code 0x01): one distance value per reported zone.
class Kae8146LineData
{
public:
    struct Settings
    {
        quint8 m_spadMode = Rkv8146EnumType::mat4x4_16mod_glob;
        quint16 m_mask = Rkv8146EnumType::recal_cal_mp_wt_integer;
        quint8 m_zone = 0;
        bool needCalibration = false;
        Rkv8146BoardInfo boardInfo;
    };

    Kae8146LineData() = default;

    static Settings settings();

    static void setSpadMode(int mode);
    static quint8 getSpadMode();
    static void setMask(int mask);
    static quint16 getMask();
    static void setZone(int zone);
    static void setBoardInfo(const Rkv8146BoardInfo &info);
    static int rowsForSpadMode(int mode);
    static int getZoneCount(int mode);
    static int getCurrentZoneCount();

    // False (nothing stored) when the payload is shorter than the rows the SPAD mode needs.
    bool init8146LineData(QByteArray payload);
    // Value of the goal zone, calibrated in place; 0 when the zone is not present.
    double getGoalData();

    QVector<double> m_data;

private:
    static QBasicMutex s_mutex;
    static Settings s_settings;
};

// Plain histogram record; registered, though the module's 0x07 frames go to KaeZqHistData.
class Kae8146HistData
{
public:
    Kae8146HistData() = default;

    bool init8146HistData(QByteArray payload);
    QVector<double> getData() const;
    QString toString() const;

    QVector<double> m_data;
};

// One zone record of a histogram-plus-heat frame: words 0 to 6 are results (word 3 the heat
// value), word 7 the position (row in bits 15-12, column in bits 7-4).
struct Kae8146HistHeatZone
{
    quint16 word[8] = {};

    int row() const { return (word[7] >> 12) & 0xF; }
    int col() const { return (word[7] >> 4) & 0xF; }
};

// Histogram-plus-heat frame (code 0x08): 383 bins and 16 zone records.
class Kae8146HistHeatData
{
public:
    static constexpr int BinCount = 383;
    static constexpr int ZoneCount = 16;
    static constexpr int FullSize = BinCount * 2 + ZoneCount * 16; // 1022 bytes

    Kae8146HistHeatData() = default;

    // False (nothing stored) when the payload is shorter than a full frame.
    bool initData(QByteArray payload);
    QVector<double> getHistData() const;
    QVector<Kae8146HistHeatZone> getZoneData() const;
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getRow() const { return m_row; }
    int getCol() const { return m_col; }
    // True for the frame that begins a new 8 x 8 picture.
    bool isFrameStart() const;
    QString toString() const;

private:
    QVector<double> m_histData;
    QVector<Kae8146HistHeatZone> m_zoneData;
    int m_width = 8;
    int m_height = 8;
    int m_row = -1;
    int m_col = -1;
    bool m_valid = false;
};

// Gathers the module's histogram frames (code 0x07) into pictures and cuts out one zone's
// histogram and its summed form. Class-wide state only.
class KaeZqHistData
{
public:
    struct Settings
    {
        quint8 m_spadMode = Rkv8146EnumType::mat4x4_16mod_glob;
        quint8 m_zone = 1;
        int m_sumCount = 16;
    };

    static Settings settings();
    static void setSpadMode(int mode);
    static quint8 getSpadMode();
    static void setZone(int zone);
    static void setSumCount(int count);
    static int getSumCount();
    static void resetFirstFlag();

    // False (nothing changed) for a payload without a frame index.
    static bool initData(QByteArray payload);
    static bool isFirstFrame();
    static QVector<double> getData();
    static int binCountForMode();
    static int binCountForMode(int spadMode);
    static void setSumData(QVector<double> hist);
    static QVector<double> getSumData();

private:
    static QVector<double> sumOf(const QVector<double> &hist, int sumCount);

    static QBasicMutex s_mutex;
    static Settings s_settings;
    // The gathered frames, also under s_mutex.
    static int m_frameIndex;
    static int m_lastFrameCount;
    static QVector<double> m_values;
    static QVector<double> m_sumData;
    static bool m_firstFrameSeen;
};

Q_DECLARE_METATYPE(Kae8146HeatData)
Q_DECLARE_METATYPE(Kae8146LineData)
Q_DECLARE_METATYPE(Kae8146HistData)
Q_DECLARE_METATYPE(Kae8146HistHeatData)
Q_DECLARE_METATYPE(KaeZqHistData)
