#pragma once

#include "Kae8146Data.h"

#include <QByteArray>

// Feeds arbitrary bytes through every RKV8146 record the way the decoders and the hub use
// them; the first four bytes pick SPAD mode, item mask, main item and zone. For the fuzz
// target and the records' tests.
inline void kae8146ExerciseRecords(const QByteArray &data)
{
    if (data.size() < 4)
        return;
    const int mode = quint8(data.at(0));
    const int mask = (quint8(data.at(1)) << 8) | quint8(data.at(2));
    const int mainBit = 1 << (quint8(data.at(3)) & 0xF);
    const int zone = quint8(data.at(3)) >> 4;
    const QByteArray payload = data.mid(4);

    // Calibration for the chosen mode; a long payload doubles as board information.
    Rkv8146BoardInfo info;
    info.spadMode = qint16(mode);
    if (Rkv8146BoardInfo::fromBytes(payload, &info))
        info.spadMode = qint16(mode);

    Kae8146HeatData::setBoardInfo(info);
    Kae8146HeatData::setSpadMode(mode);
    Kae8146HeatData::setMask(mask);
    Kae8146HeatData::setMainValue(mainBit);
    Kae8146HeatData heat;
    if (heat.init8146HeatData(payload))
        heat.get8146HeatData();
    heat.toString();

    Kae8146LineData::setSpadMode(mode);
    Kae8146LineData::setBoardInfo(info);
    Kae8146LineData::setMask(mask);
    Kae8146LineData::setZone(zone);
    Kae8146LineData line;
    if (line.init8146LineData(payload))
        line.getGoalData();

    Kae8146HistData hist;
    hist.init8146HistData(payload);
    hist.toString();

    Kae8146HistHeatData histHeat;
    histHeat.initData(payload);
    histHeat.getHistData();
    histHeat.getZoneData();
    histHeat.isFrameStart();

    KaeZqHistData::setSpadMode(mode);
    KaeZqHistData::setZone(zone);
    KaeZqHistData::setSumCount(zone);
    if (KaeZqHistData::initData(payload) && KaeZqHistData::isFirstFrame()) {
        KaeZqHistData::getData();
        KaeZqHistData::getSumData();
    }
}
