/*
 * Decodes the RKV8146 heat frames into one vector of item values per zone, and keeps the
 * class-wide settings those frames are read with. setMask builds the list of selected item names
 * and decides whether zones get calibrated; setMainValue then puts the main item's name in front,
 * and that extra name is why a frame reads one word fewer per record than the list holds.
 * init8146HeatData makes the frame's SPAD mode current, copies the settings once and places each
 * record by the group and zone in its last word. get8146HeatData then calibrates the stored values
 * and prepends a row of main values.
 */
#include "Kae8146Data.h"

#include "Kae8146ZoneCalibration.h"
#include "KaeProtocol.h"
#include "KaeRecordBytes.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

// Indexed by mask bit: bit n of a mask selects ItemNames[n], so every item list comes out in bit
// order.
const char *const ItemNames[16] = {
    "sunB:",   "mpInt:",  "mpVa:",  "mpWtInt:", "spInt:", "spVa:",  "spWtInt:", "spWtFra:",
    "RsunB:",  "RmpInt:", "RmpVa:", "RmpWtInt:", "RSpInt:", "RSpVa:", "RSpWt:",  "RSpWtFra:",
};

const QString FractionItem = QStringLiteral("RSpWtFra:");
const QString WtIntItem = QStringLiteral("RmpWtInt:");
// Mask bit of the RmpWtInt: item; a mask without it never turns calibration on in setMask.
constexpr int WtIntBit = 0x0800;

// Zone layout of one SPAD mode: a picture of width x height zones arrives as groupCount groups of
// zonesPerGroup zones, e.g. mode 9 gives 8 x 8 = 4 groups x 16 zones.
struct Geometry
{
    int width;
    int height;
    int zonesPerGroup;
    int groupCount;
};

// Geometry per SPAD mode; mode 8 has none and is refused like modes outside 0 to 13.
bool geometryForMode(int mode, Geometry *g)
{
    // Indexed by SPAD mode value; in every row except mode 8, width x height equals zonesPerGroup
    // x groupCount, which the final size check in init8146HeatData relies on.
    static const Geometry table[14] = {
        {1, 1, 1, 1},   {2, 2, 4, 1},   {2, 2, 4, 1},   {4, 4, 16, 1}, {4, 4, 16, 1},
        {4, 4, 16, 1},  {4, 2, 8, 1},   {4, 2, 8, 1},   {0, 0, 0, 0},  {8, 8, 16, 4},
        {8, 8, 16, 4},  {8, 2, 16, 1},  {8, 2, 16, 1},  {8, 2, 16, 1},
    };
    if (mode < 0 || mode > 13 || mode == Rkv8146EnumType::mat4x2_16mod_seg)
        return false;
    *g = table[mode];
    return true;
}

void logRefusedMode(int mode)
{
    qDebug() << "static bool Kae8146HeatData::changeSpadMode(int)" << "error spad mode:" << mode;
}

} // namespace

QBasicMutex Kae8146HeatData::s_mutex;
Kae8146HeatData::Settings Kae8146HeatData::s_settings;

Kae8146HeatData::Settings Kae8146HeatData::settings()
{
    // Returns a copy taken under the lock, so a caller reads one consistent set even while the GUI
    // thread is writing.
    QMutexLocker lock(&s_mutex);
    return s_settings;
}

// A refused mode is still stored, so a repeat of it is taken as current and keeps the
// geometry of the mode before it.
bool Kae8146HeatData::changeSpadMode(Settings &s, int mode)
{
    if (mode == s.m_spadMode)
        return true;
    s.m_spadMode = quint8(mode);
    Geometry g;
    if (!geometryForMode(mode, &g))
        return false;
    s.m_width = g.width;
    s.m_height = g.height;
    s.m_zonesPerGroup = g.zonesPerGroup;
    s.m_groupCount = g.groupCount;
    return true;
}

bool Kae8146HeatData::changeSpadMode(int mode)
{
    bool ok;
    {
        QMutexLocker lock(&s_mutex);
        ok = changeSpadMode(s_settings, mode);
    }
    // The log is written after the lock is released, keeping qDebug out of the critical section.
    if (!ok)
        logRefusedMode(mode);
    return ok;
}

void Kae8146HeatData::setSpadMode(int mode)
{
    // The result is dropped; a refused mode is only logged.
    changeSpadMode(mode);
}

bool Kae8146HeatData::hasGeometry(int mode)
{
    Geometry g;
    return geometryForMode(mode, &g);
}

quint8 Kae8146HeatData::getSpadMode()
{
    return settings().m_spadMode;
}

int Kae8146HeatData::getWidth()
{
    return settings().m_width;
}

int Kae8146HeatData::getHeight()
{
    return settings().m_height;
}

void Kae8146HeatData::setBoardInfo(const Rkv8146BoardInfo &info)
{
    QMutexLocker lock(&s_mutex);
    s_settings.boardInfo = info;
}

// Rebuilds the list from scratch in bit order, dropping any main-item name put in front earlier;
// e.g. mask 0x8800 gives RmpWtInt:, RSpWtFra: and returns 2.
int Kae8146HeatData::updateMaskList(Settings &s)
{
    s.m_maskList.clear();
    for (int bit = 0; bit < 16; ++bit) {
        if (s.m_mask & (1 << bit))
            s.m_maskList.append(QString::fromLatin1(ItemNames[bit]));
    }
    return s.m_maskList.size();
}

int Kae8146HeatData::updateMaskList()
{
    QMutexLocker lock(&s_mutex);
    return updateMaskList(s_settings);
}

void Kae8146HeatData::setMask(int mask)
{
    Settings now;
    {
        QMutexLocker lock(&s_mutex);
        Settings &s = s_settings;
        s.m_mask = mask;
        updateMaskList(s);
        // Index into a frame's value vector, taken before setMainValue prepends a name, so it
        // counts from the first selected item; -1 when the fraction item is not selected. With
        // mask 0x8800 it is 1.
        s.m_fractionIndex = s.m_maskList.indexOf(FractionItem);
        // Calibration needs the current SPAD mode to match the mode the board's zone pairs were
        // made for, and is decided only here, so a later mode change leaves it as it was until the
        // next setMask.
        s.needCalibration = s.m_spadMode == s.boardInfo.spadMode && (s.m_mask & WtIntBit);
        // Otherwise m_wtIntIndex keeps its earlier value; get8146HeatData does not read it while
        // needCalibration is false.
        if (s.needCalibration)
            s.m_wtIntIndex = s.m_maskList.indexOf(WtIntItem);
        // The copy lets the log line below run without holding the lock.
        now = s;
    }
    qDebug() << Q_FUNC_INFO << "setMask: " << mask << ", m_spadMode: " << now.m_spadMode
             << ", boardInfo.spadMode: " << now.boardInfo.spadMode << ", needCalibration: "
             << (now.needCalibration ? "true" : "false");
}

int Kae8146HeatData::getMask()
{
    return settings().m_mask;
}

// Counts the selected items that come before the first selected item also set in m_mainValue; that
// count is the main item's place in a value vector. Example: mask 0x8800 with main 0x8000 skips
// bit 11 (index 1), prepends RSpWtFra: and returns 1. With no match nothing is prepended and the
// index equals the number of selected items.
int Kae8146HeatData::updateMainValueIndex(Settings &s)
{
    s.m_mainIndex = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (!(s.m_mask & (1 << bit)))
            continue;
        if (s.m_mainValue & (1 << bit)) {
            s.m_maskList.prepend(QString::fromLatin1(ItemNames[bit]));
            return s.m_mainIndex;
        }
        ++s.m_mainIndex;
    }
    return s.m_mainIndex;
}

int Kae8146HeatData::updateMainValueIndex()
{
    QMutexLocker lock(&s_mutex);
    return updateMainValueIndex(s_settings);
}

void Kae8146HeatData::setMainValue(int bit)
{
    QMutexLocker lock(&s_mutex);
    s_settings.m_mainValue = bit;
    updateMainValueIndex(s_settings);
}

QStringList Kae8146HeatData::getMaskList()
{
    return settings().m_maskList;
}

bool Kae8146HeatData::checkHeatDataSize()
{
    const Settings s = settings();
    // Judged against the current settings, not the copy the frame was decoded with.
    const bool ok = m_data.size() == s.m_width * s.m_height;
    if (!ok)
        qDebug() << Q_FUNC_INFO << "8146 heat data size not same " << s.m_width << s.m_height << m_data.size();
    return ok;
}

bool Kae8146HeatData::init8146HeatData(QByteArray payload)
{
    // Cleared first, so a refused frame leaves no values behind.
    m_data.clear();
    if (payload.isEmpty()) {
        qDebug() << Q_FUNC_INFO << "drop empty 8146 heat payload";
        return false;
    }

    // The frame's mode becomes current; the frame then works on one copy of the settings.
    const int frameMode = quint8(payload.at(0));
    bool modeOk;
    Settings s;
    {
        QMutexLocker lock(&s_mutex);
        // The mode byte is applied to the shared settings under the same lock as the copy, so
        // geometry, groups and item list all belong to one state.
        modeOk = changeSpadMode(s_settings, frameMode);
        s = s_settings;
    }
    // The list's first entry is the main item's name, not a word on the wire, so it is not
    // counted; e.g. the list RmpWtInt:, RmpWtInt:, RSpWtFra: gives 2 words per record.
    const int items = s.m_maskList.size() - 1;
    const int zonesPerGroup = s.m_zonesPerGroup;
    // Checked after the copy so that the log call runs outside the lock.
    if (!modeOk) {
        logRefusedMode(frameMode);
        return false;
    }
    if (items < 1)
        return false;

    // Whole records only, each of items 16-bit words after the mode byte: a 257-byte payload with
    // 2 items gives (256 / 2) / 2 = 64 records, and leftover bytes are ignored.
    const int records = ((payload.size() - 1) / items) / 2;
    // Four groups are always allocated so any group value 0 to 3 can be stored; zones the frame
    // does not send stay all zeros.
    QVector<QVector<QVector<double>>> groups(4, QVector<QVector<double>>(zonesPerGroup, QVector<double>(items, 0.0)));

    KaeRecordBytes::Reader reader(payload, 1);
    for (int r = 0; r < records; ++r) {
        QVector<double> values(items);
        for (int i = 0; i < items; ++i) {
            const quint16 word = reader.u16();
            // The no-value marker word is stored as 0.
            values[i] = word == KaeMarker::NoValueWord ? 0.0 : double(word);
        }
        // The last item word carries the zone's place: e.g. 0x3050 is group 3, zone 5. A later
        // record for the same place overwrites an earlier one.
        const int tag = int(values.last());
        const int group = (tag >> 12) & 0xF;
        const int zone = (tag >> 4) & 0xF;
        if (group > 3) {
            qDebug() << Q_FUNC_INFO << "get heat error row col datarow" << group << "col:" << zone
                     << "mask data:" << values;
            return false;
        }
        // A zone the group has no room for makes the frame as bad as a wrong group.
        if (zone >= zonesPerGroup) {
            qDebug() << Q_FUNC_INFO << "zone outside its group, group:" << group << "zone:" << zone
                     << "zones per group:" << zonesPerGroup;
            return false;
        }
        groups[group][zone] = values;
    }

    // Only group 0 is used unless the mode has four groups, so a 4 x 4 mode takes groups[0] with
    // its 16 zones.
    for (int g = 0; g < (s.m_groupCount == 4 ? 4 : 1); ++g)
        m_data += groups[g];

    // Same test as checkHeatDataSize, but on the frame's own copy of the settings.
    if (m_data.size() != s.m_width * s.m_height) {
        qDebug() << "bool Kae8146HeatData::checkHeatDataSize()" << "8146 heat data size not same "
                 << s.m_width << s.m_height << m_data.size();
        return false;
    }
    return true;
}

QVector<QVector<double>> Kae8146HeatData::get8146HeatData()
{
    // Settings are read again here, so they may differ from the copy used when the frame was
    // decoded.
    const Settings s = settings();
    const int fractionIndex = s.m_fractionIndex;
    const int wtIntIndex = s.m_wtIntIndex;
    const int mainIndex = s.m_mainIndex;

    QVector<double> mainValues;
    mainValues.reserve(m_data.size());
    for (int p = 0; p < m_data.size(); ++p) {
        QVector<double> &v = m_data[p];
        // The settings may have changed since the frame was decoded: never index outside v.
        if (s.needCalibration && wtIntIndex >= 0 && wtIntIndex < v.size() && p < Rkv8146BoardInfo::ZoneCount) {
            if (fractionIndex >= 0 && fractionIndex < v.size()) {
                // Bits 11-8 of the fraction word count sixteenths: 0x0300 gives 3, adding 0.1875
                // to the whole-number value before calibration.
                const int fraction = (int(v[fractionIndex]) >> 8) & 0xF;
                v[wtIntIndex] += fraction * 0.0625;
            }
            const double before = v[wtIntIndex];
            // Zone p's own pair; the p < ZoneCount test above keeps this inside the 64 stored
            // pairs.
            const double k = s.boardInfo.zones[p].k;
            const double b = s.boardInfo.zones[p].b;
            // On success the value becomes (v - b) / k, e.g. 10.1875 with k 2 and b 0.1875 becomes
            // 5; a non-finite k or b leaves it unchanged.
            if (!kaeCalibrateZone(v[wtIntIndex], k, b))
                qWarning() << Q_FUNC_INFO << "zone" << p << "has no usable calibration, k:" << k << "b:" << b;
            else
                qDebug() << Q_FUNC_INFO << "wtInter avgr before cal: " << before << ", after cal : "
                         << v[wtIntIndex] << ", used k: " << k << ", b: " << b;
        }
        // A zone too short for the main index adds 0, keeping one main value per zone.
        mainValues.append(mainIndex >= 0 && mainIndex < v.size() ? v[mainIndex] : 0.0);
    }
    // Row 0 becomes the main values and zone p moves to row p + 1; a second call would prepend
    // another row.
    m_data.prepend(mainValues);
    return m_data;
}

QString Kae8146HeatData::toString() const
{
    const Settings s = settings();
    // Only the header is formatted; the zone values are not printed.
    return QStringLiteral("8146 heat type: %1 width:%2 height:%3 data:").arg(s.m_spadMode).arg(s.m_width).arg(s.m_height);
}
