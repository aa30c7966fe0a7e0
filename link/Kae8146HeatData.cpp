#include "Kae8146Data.h"

#include "Kae8146ZoneCalibration.h"
#include "KaeProtocol.h"
#include "KaeRecordBytes.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

const char *const kItemNames[16] = {
    "sunB:",   "mpInt:",  "mpVa:",  "mpWtInt:", "spInt:", "spVa:",  "spWtInt:", "spWtFra:",
    "RsunB:",  "RmpInt:", "RmpVa:", "RmpWtInt:", "RSpInt:", "RSpVa:", "RSpWt:",  "RSpWtFra:",
};

const QString kFractionItem = QStringLiteral("RSpWtFra:");
const QString kWtIntItem = QStringLiteral("RmpWtInt:");
constexpr int kWtIntBit = 0x0800;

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
quint8 Kae8146HeatData::m_spadMode = Rkv8146EnumType::mat8x8_4to4mod_seg;
int Kae8146HeatData::m_width = 8;
int Kae8146HeatData::m_height = 8;
int Kae8146HeatData::m_zonesPerGroup = 16;
int Kae8146HeatData::m_groupCount = 4;
int Kae8146HeatData::m_mask = 0x8800;
int Kae8146HeatData::m_mainValue = 0x0800;
QStringList Kae8146HeatData::m_maskList;
int Kae8146HeatData::m_fractionIndex = 1;
int Kae8146HeatData::m_wtIntIndex = 0;
int Kae8146HeatData::m_mainIndex = 0;
bool Kae8146HeatData::needCalibration = false;
Rkv8146BoardInfo Kae8146HeatData::boardInfo;

// Caller holds s_mutex. A refused mode is still stored, so a repeat of it is taken as
// current and keeps the geometry of the mode before it.
bool Kae8146HeatData::changeSpadModeLocked(int mode)
{
    if (mode == m_spadMode)
        return true;
    m_spadMode = quint8(mode);
    Geometry g;
    if (!geometryForMode(mode, &g))
        return false;
    m_width = g.width;
    m_height = g.height;
    m_zonesPerGroup = g.zonesPerGroup;
    m_groupCount = g.groupCount;
    return true;
}

bool Kae8146HeatData::changeSpadMode(int mode)
{
    bool ok;
    {
        QMutexLocker lock(&s_mutex);
        ok = changeSpadModeLocked(mode);
    }
    if (!ok)
        logRefusedMode(mode);
    return ok;
}

void Kae8146HeatData::setSpadMode(int mode)
{
    changeSpadMode(mode);
}

quint8 Kae8146HeatData::getSpadMode()
{
    QMutexLocker lock(&s_mutex);
    return m_spadMode;
}

int Kae8146HeatData::getWidth()
{
    QMutexLocker lock(&s_mutex);
    return m_width;
}

int Kae8146HeatData::getHeight()
{
    QMutexLocker lock(&s_mutex);
    return m_height;
}

void Kae8146HeatData::setBoardInfo(const Rkv8146BoardInfo &info)
{
    QMutexLocker lock(&s_mutex);
    boardInfo = info;
}

int Kae8146HeatData::updateMaskListLocked()
{
    m_maskList.clear();
    for (int bit = 0; bit < 16; ++bit) {
        if (m_mask & (1 << bit))
            m_maskList.append(QString::fromLatin1(kItemNames[bit]));
    }
    return m_maskList.size();
}

int Kae8146HeatData::updateMaskList()
{
    QMutexLocker lock(&s_mutex);
    return updateMaskListLocked();
}

void Kae8146HeatData::setMask(int mask)
{
    int spadMode;
    int boardMode;
    bool calibrate;
    {
        QMutexLocker lock(&s_mutex);
        m_mask = mask;
        updateMaskListLocked();
        m_fractionIndex = m_maskList.indexOf(kFractionItem);
        needCalibration = m_spadMode == boardInfo.spadMode && (m_mask & kWtIntBit);
        if (needCalibration)
            m_wtIntIndex = m_maskList.indexOf(kWtIntItem);
        spadMode = m_spadMode;
        boardMode = boardInfo.spadMode;
        calibrate = needCalibration;
    }
    qDebug() << Q_FUNC_INFO << "setMask: " << mask << ", m_spadMode: " << spadMode
             << ", boardInfo.spadMode: " << boardMode << ", needCalibration: "
             << (calibrate ? "true" : "false");
}

int Kae8146HeatData::getMask()
{
    QMutexLocker lock(&s_mutex);
    return m_mask;
}

int Kae8146HeatData::updateMainValueIndexLocked()
{
    m_mainIndex = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (!(m_mask & (1 << bit)))
            continue;
        if (m_mainValue & (1 << bit)) {
            m_maskList.prepend(QString::fromLatin1(kItemNames[bit]));
            return m_mainIndex;
        }
        ++m_mainIndex;
    }
    return m_mainIndex;
}

int Kae8146HeatData::updateMainValueIndex()
{
    QMutexLocker lock(&s_mutex);
    return updateMainValueIndexLocked();
}

void Kae8146HeatData::setMainValue(int bit)
{
    QMutexLocker lock(&s_mutex);
    m_mainValue = bit;
    updateMainValueIndexLocked();
}

QStringList Kae8146HeatData::getMaskList()
{
    QMutexLocker lock(&s_mutex);
    return m_maskList;
}

bool Kae8146HeatData::checkHeatDataSize()
{
    int width;
    int height;
    {
        QMutexLocker lock(&s_mutex);
        width = m_width;
        height = m_height;
    }
    const bool ok = m_data.size() == width * height;
    if (!ok)
        qDebug() << Q_FUNC_INFO << "8146 heat data size not same " << width << height << m_data.size();
    return ok;
}

bool Kae8146HeatData::init8146HeatData(QByteArray payload)
{
    m_data.clear();
    if (payload.isEmpty()) {
        qDebug() << Q_FUNC_INFO << "drop empty 8146 heat payload";
        return false;
    }

    // One consistent set of settings for the whole frame.
    const int frameMode = quint8(payload.at(0));
    bool modeOk;
    int items = 0;
    int zonesPerGroup = 0;
    int groupCount = 0;
    int width = 0;
    int height = 0;
    {
        QMutexLocker lock(&s_mutex);
        modeOk = changeSpadModeLocked(frameMode);
        items = m_maskList.size() - 1;
        zonesPerGroup = m_zonesPerGroup;
        groupCount = m_groupCount;
        width = m_width;
        height = m_height;
    }
    if (!modeOk) {
        logRefusedMode(frameMode);
        return false;
    }
    if (items < 1)
        return false;

    const int records = ((payload.size() - 1) / items) / 2;
    QVector<QVector<QVector<double>>> groups(4, QVector<QVector<double>>(zonesPerGroup, QVector<double>(items, 0.0)));

    KaeRecordBytes::Reader reader(payload, 1);
    for (int r = 0; r < records; ++r) {
        QVector<double> values(items);
        for (int i = 0; i < items; ++i) {
            const quint16 word = reader.u16();
            values[i] = word == KaeMarker::NoValueWord ? 0.0 : double(word);
        }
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

    for (int g = 0; g < (groupCount == 4 ? 4 : 1); ++g)
        m_data += groups[g];

    if (m_data.size() != width * height) {
        qDebug() << "bool Kae8146HeatData::checkHeatDataSize()" << "8146 heat data size not same "
                 << width << height << m_data.size();
        return false;
    }
    return true;
}

QVector<QVector<double>> Kae8146HeatData::get8146HeatData()
{
    bool calibrate;
    int fractionIndex;
    int wtIntIndex;
    int mainIndex;
    Rkv8146BoardInfo info;
    {
        QMutexLocker lock(&s_mutex);
        calibrate = needCalibration;
        fractionIndex = m_fractionIndex;
        wtIntIndex = m_wtIntIndex;
        mainIndex = m_mainIndex;
        info = boardInfo;
    }

    QVector<double> mainValues;
    mainValues.reserve(m_data.size());
    for (int p = 0; p < m_data.size(); ++p) {
        QVector<double> &v = m_data[p];
        // The settings may have changed since the frame was decoded: never index outside v.
        if (calibrate && wtIntIndex >= 0 && wtIntIndex < v.size() && p < Rkv8146BoardInfo::ZoneCount) {
            if (fractionIndex >= 0 && fractionIndex < v.size()) {
                const int fraction = (int(v[fractionIndex]) >> 8) & 0xF;
                v[wtIntIndex] += fraction * 0.0625;
            }
            const double before = v[wtIntIndex];
            const double k = info.zones[p].k;
            const double b = info.zones[p].b;
            if (!kaeCalibrateZone(v[wtIntIndex], k, b))
                qWarning() << Q_FUNC_INFO << "zone" << p << "has no usable calibration, k:" << k << "b:" << b;
            else
                qDebug() << Q_FUNC_INFO << "wtInter avgr before cal: " << before << ", after cal : "
                         << v[wtIntIndex] << ", used k: " << k << ", b: " << b;
        }
        mainValues.append(mainIndex >= 0 && mainIndex < v.size() ? v[mainIndex] : 0.0);
    }
    m_data.prepend(mainValues);
    return m_data;
}

QString Kae8146HeatData::toString() const
{
    quint8 mode;
    int width;
    int height;
    {
        QMutexLocker lock(&s_mutex);
        mode = m_spadMode;
        width = m_width;
        height = m_height;
    }
    return QStringLiteral("8146 heat type: %1 width:%2 height:%3 data:").arg(mode).arg(width).arg(height);
}
