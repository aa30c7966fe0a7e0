/*
 * Routes each payload of the 8146 module by its command code to a decoder, which turns it into a
 * record and emits a signal carrying it. The line, heat and hist-heat decoders build a fresh local
 * record per frame, while the histogram decoder goes through static functions of KaeZqHistData. A
 * payload that its record refuses is logged and dropped without a signal.
 */
#include "KaeCommunicationThread.h"

#include "KaeProtocol.h"

#include <QDebug>

// Frames of the RKV8146 module family (device address 4).

void KaeCommunicationThread::decode8146CmdData(quint8 cmd, const QByteArray &data)
{
    // Codes other than these five are logged as critical and dropped, and no signal goes out for
    // them.
    switch (cmd) {
    case KaeCode::StreamLine:
        decode8146LineData(data);
        break;
    case KaeCode::StreamHistogram:
        decode8146HistData(data);
        break;
    case KaeCode::StreamHistHeat:
        decode8146HistHeatChartData(data);
        break;
    case KaeCode::StreamHeat:
        decode8146HeatChartData(data);
        break;
    case KaeCode::GetSystemSetting:
        qDebug() << Q_FUNC_INFO << "get 8146 param" << data.toHex();
        // The settings payload is emitted whatever its size; the size check that follows only
        // keeps the log from reading past a short payload.
        emit sigGet8146Param(data);
        // Bytes 4 and 5 are the scale and the calibration count of the settings record.
        if (data.size() >= 6)
            qDebug() << Q_FUNC_INFO << "get 8146 param cal num:" << quint8(data.at(5))
                     << "c_scal:" << quint8(data.at(4));
        else
            qDebug() << Q_FUNC_INFO << "get 8146 param cal num: none c_scal: none, size:" << data.size();
        break;
    default:
        qCritical() << Q_FUNC_INFO << "cmd not handled.";
        break;
    }
}

void KaeCommunicationThread::decode8146LineData(const QByteArray &data)
{
    Kae8146LineData record;
    if (!record.init8146LineData(data)) {
        qDebug() << Q_FUNC_INFO << "decode 8146 line data error";
        return;
    }
    emit sigGet8146LineData(record);
}

void KaeCommunicationThread::decode8146HistData(const QByteArray &data)
{
    if (!KaeZqHistData::initData(data)) {
        qDebug() << Q_FUNC_INFO << "decode 8146 hist data error";
        return;
    }
    // Both signals go out only when isFirstFrame() reports true, so a frame that decodes but is
    // not the first emits nothing.
    if (!KaeZqHistData::isFirstFrame())
        return;
    emit sigGetZqHistData(KaeZqHistData::getData());
    emit sigGetZqSumHistData(KaeZqHistData::getSumData());
}

void KaeCommunicationThread::decode8146HistHeatChartData(const QByteArray &data)
{
    Kae8146HistHeatData record;
    if (!record.initData(data)) {
        qDebug() << Q_FUNC_INFO << "decode 8146 hist heat data error";
        return;
    }
    qDebug() << Q_FUNC_INFO << "8146 hist heat data:" << record.toString();
    emit sigGet8146HistHeatData(record);
}

void KaeCommunicationThread::decode8146HeatChartData(const QByteArray &data)
{
    Kae8146HeatData record;
    if (!record.init8146HeatData(data)) {
        qDebug() << Q_FUNC_INFO << "decode 8146 heat data error";
        return;
    }
    emit sigGet8146HeatData(record);
}
