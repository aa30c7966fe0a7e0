/*
 * Decodes RKV8146 records. Kae8146LineData keeps process-wide settings (SPAD mode, mask, zone,
 * board info) under one mutex. Each decode copies these settings once, so it works from a single
 * consistent set. init8146LineData turns a payload into zone distances, and getGoalData picks the
 * configured zone and calibrates it. Kae8146HistData appends 16-bit words, while
 * Kae8146HistHeatData splits a payload into histogram bins and zone records and tells whether it
 * starts a picture.
 */
#include "Kae8146Data.h"

#include "Kae8146ZoneCalibration.h"
#include "KaeRecordBytes.h"
#include "KaeRecordText.h"

#include <QDebug>
#include <QMutexLocker>

// ---- Kae8146LineData ----

QBasicMutex Kae8146LineData::s_mutex;
// Shared by every Kae8146LineData instance, so a setter call affects all later decodes.
Kae8146LineData::Settings Kae8146LineData::s_settings;

Kae8146LineData::Settings Kae8146LineData::settings()
{
    QMutexLocker lock(&s_mutex);
    // Returns a copy taken under the lock.
    return s_settings;
}

void Kae8146LineData::setSpadMode(int mode)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_spadMode = quint8(mode);
}

quint8 Kae8146LineData::getSpadMode()
{
    return settings().m_spadMode;
}

void Kae8146LineData::setMask(int mask)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_mask = quint16(mask);
}

quint16 Kae8146LineData::getMask()
{
    return settings().m_mask;
}

void Kae8146LineData::setZone(int zone)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_zone = quint8(zone);
}

void Kae8146LineData::setBoardInfo(const Rkv8146BoardInfo &info)
{
    QMutexLocker lock(&s_mutex);
    s_settings.boardInfo = info;
    // The flag is computed from the mode current at this call. Setting the mode afterwards leaves
    // it unchanged, so the mode must be set first.
    s_settings.needCalibration = s_settings.m_spadMode == info.spadMode;
}

// Rows per SPAD mode. Any mode not listed, 0 included, gives 1.
int Kae8146LineData::rowsForSpadMode(int mode)
{
    switch (mode) {
    case 1: case 2:
        return 4;
    case 6: case 7: case 8:
        return 8;
    case 3: case 4: case 5: case 11: case 12: case 13:
        return 16;
    case 9: case 10:
        return 64;
    default:
        return 1;
    }
}

int Kae8146LineData::getZoneCount(int mode)
{
    return mode == 0 ? 1 : rowsForSpadMode(mode);
}

int Kae8146LineData::getCurrentZoneCount()
{
    return getZoneCount(settings().m_spadMode);
}

bool Kae8146LineData::init8146LineData(QByteArray payload)
{
    m_data.clear();
    const Settings s = settings();
    const quint8 mode = s.m_spadMode;
    const quint16 mask = s.m_mask;
    const int rows = mode == 0 ? 1 : rowsForSpadMode(mode);
    // Each row takes 4 bytes, so mode 9 needs 256. A shorter payload leaves m_data empty.
    if (payload.size() < rows * 4) {
        qDebug() << Q_FUNC_INFO << "drop short 8146 line payload, size:" << payload.size()
                 << "rows:" << rows;
        return false;
    }

    constexpr double Missing = -100.0;
    // Four groups of 16 zones start at -100. Only positive slots are kept later, so slots without
    // a row and zero readings are both dropped.
    double zoneSlots[4][16];
    for (auto &group : zoneSlots)
        for (double &slot : group)
            slot = Missing;

    // The fraction is the tag's low nibble in sixteenths, so a nibble of 8 adds 0.5. It is used
    // only when the mask equals that enum value.
    const bool withFraction = mask == Rkv8146EnumType::recal_cal_mp_wt_integer;
    KaeRecordBytes::Reader reader(payload);
    for (int row = 0; row < rows; ++row) {
        const quint16 value = reader.u16();
        const quint16 tag = reader.u16();
        double fraction = 0.0;
        if (withFraction)
            fraction = (tag & 0xF) * 0.0625;
        else
            qDebug() << Q_FUNC_INFO << "data2 = 0";
        // Tag bits 15-12 give the group and bits 7-4 the zone. The zone always fits the 16 slots.
        const int group = (tag >> 12) & 0xF;
        const int zone = (tag >> 4) & 0xF;
        qDebug() << Q_FUNC_INFO << "get mask" << mask << 2048;
        qDebug() << Q_FUNC_INFO << "get row:" << group << "get col:" << zone << "data:" << value
                 << "order" << tag << "data2:" << fraction;
        // Groups above 3 are ignored. A later row for the same group and zone overwrites the
        // earlier one.
        if (group <= 3)
            zoneSlots[group][zone] = value + fraction;
    }

    // Values come out group by group and zone by zone within each group, not in arrival order.
    for (const auto &group : zoneSlots)
        for (double slot : group)
            if (slot > 0)
                m_data.append(slot);

    qDebug() << Q_FUNC_INFO << "get 8146 line size:" << m_data.size() << "data:" << m_data;
    return true;
}

double Kae8146LineData::getGoalData()
{
    const Settings s = settings();
    const int zone = s.m_zone;
    Rkv8146ZonePair pair;
    // A zone beyond the board info's zones uses a default pair.
    if (zone < Rkv8146BoardInfo::ZoneCount)
        pair = s.boardInfo.zones[zone];

    double result = 0.0;
    // A zone outside the decoded data gives 0. Calibration runs only when needCalibration is set
    // and k is non-zero, and a failure only logs a warning.
    if (zone < m_data.size()) {
        const double k = pair.k;
        const double b = pair.b;
        if (s.needCalibration && k != 0.0 && !kaeCalibrateZone(m_data[zone], k, b))
            qWarning() << Q_FUNC_INFO << "zone" << zone << "has no usable calibration, k:" << k << "b:" << b;
        result = m_data[zone];
    }
    qDebug() << Q_FUNC_INFO << "get goal zone:" << zone << result;
    return result;
}

// ---- Kae8146HistData ----

bool Kae8146HistData::init8146HistData(QByteArray payload)
{
    KaeRecordBytes::Reader reader(payload);
    // A trailing odd byte is ignored. Words are appended to any earlier data rather than replacing
    // it.
    const int count = payload.size() / 2;
    m_data.reserve(m_data.size() + count);
    for (int i = 0; i < count; ++i)
        m_data.append(reader.u16());
    return true;
}

QVector<double> Kae8146HistData::getData() const
{
    return m_data;
}

QString Kae8146HistData::toString() const
{
    QString text = QStringLiteral("8146 data:");
    KaeRecordText::appendValues(text, m_data);
    return text;
}

// ---- Kae8146HistHeatData ----

bool Kae8146HistHeatData::initData(QByteArray payload)
{
    const int size = payload.size();
    // The picture size is fixed at 8 by 8 whatever the payload holds.
    m_width = 8;
    m_height = 8;
    qDebug() << Q_FUNC_INFO << "8146 his heat size:" << size;
    // Words past the end were read as zeros, which made a cut-off frame look like a
    // picture start; keep only what the payload really holds.
    if (size < BinCount * 2) {
        qDebug() << Q_FUNC_INFO << "drop short 8146 hist heat payload, size:" << size;
        return false;
    }

    KaeRecordBytes::Reader reader(payload);
    m_histData.reserve(BinCount);
    for (int i = 0; i < BinCount; ++i)
        m_histData.append(reader.u16());
    qDebug() << Q_FUNC_INFO << "his data size:" << m_histData.size();

    // Reset first so a histogram-only frame never satisfies isFrameStart.
    m_row = -1;
    m_col = -1;
    if (size < FullSize) {
        // A histogram without (complete) zone records: shown, but never starts a picture.
        qDebug() << Q_FUNC_INFO << "his data " << m_histData;
        m_valid = false;
        return true;
    }

    m_zoneData.reserve(ZoneCount);
    for (int z = 0; z < ZoneCount; ++z) {
        Kae8146HistHeatZone zone;
        for (quint16 &w : zone.word)
            w = reader.u16();
        qDebug() << Q_FUNC_INFO << "fraction:" << zone.word[7] << "get row: " << zone.row()
                 << "get col:" << zone.col();
        m_zoneData.append(zone);
    }
    m_valid = true;
    qDebug() << Q_FUNC_INFO << "heat data size:" << m_zoneData.size();
    // The first zone record gives the frame's position.
    m_row = m_zoneData.first().row();
    m_col = m_zoneData.first().col();
    qDebug() << Q_FUNC_INFO << "recv full data frame row: " << m_row << "col:" << m_col;
    return true;
}

QVector<double> Kae8146HistHeatData::getHistData() const
{
    return m_histData;
}

QVector<Kae8146HistHeatZone> Kae8146HistHeatData::getZoneData() const
{
    return m_zoneData;
}

bool Kae8146HistHeatData::isFrameStart() const
{
    // Only a full frame whose first zone is at row 0, column 0 starts a picture.
    return m_valid && m_row == 0 && m_col == 0;
}

QString Kae8146HistHeatData::toString() const
{
    // Always empty.
    return QString();
}
