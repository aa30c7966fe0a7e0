// Starting and stopping streams; queues of arrived frames and the display timers.
#include "KaeBll.h"

#include "KaeChartNames.h"
#include "KaeCommands.h"
#include "KaeConfig.h"
#include "KaeDisplayRate.h"
#include "KaeInvoke.h"
#include "KaeProtocol.h"
#include "KaeReplyStatus.h"
#include "KaeSaveDataThread.h"

#include <QDebug>

// The chart name picks the start. An unknown name returns false and leaves m_streamRunning as it
// was. The histHeat chart returns true even when its start sends nothing because the address is
// not Rkv8146.
bool KaeBll::startStream()
{
    if (m_currentChart == KaeChartNames::line())
        startLineStream();
    else if (m_currentChart == KaeChartNames::histogram())
        startHistogramStream();
    else if (m_currentChart == KaeChartNames::heat())
        startHeatStream();
    else if (m_currentChart == KaeChartNames::histHeat())
        startHistHeatStream();
    else
        return false;
    // retryBoardInfo acts only while this is true; stopStream clears it before anything else.
    m_streamRunning = true;
    return true;
}

void KaeBll::startLineStream()
{
    // Factors and decoder settings are requested before the start command. RKX8154 is chosen by
    // device type and RKV8146 by device name, but the start command below is chosen by address.
    if (m_deviceType == REG_RKX8154) {
        getBoardInfo();
    } else if (m_currentDevice == QLatin1String("RKV8146")) {
        getRkv8146BoardInfo();
        set8146LineSpadMode(KaeConfig::get8146LineChartSpadMode());
        set8146LineMask(KaeConfig::get8146LineChartMask());
        set8146LineZone(KaeConfig::get8146LineChartZone());
    }

    if (m_lineSaveMode != NONE)
        createLineSaveFile(m_lineSaveMode == RAWDATA);

    if (m_address == KaeAddress::Rkv8146) {
        const Kae8146LineData::Settings line = Kae8146LineData::settings();
        sendCommand(new Kae8146StartStreamLineCommand(line.m_spadMode, line.m_mask, nullptr));
    } else {
        sendCommand(new KaeStartStreamLineCommand(m_address, nullptr));
    }

    // Settings are read after the start command and before the timer starts, so the interval is in
    // place for the first tick. Because the timer is still stopped, a changed save mode found here
    // is only recorded.
    initLineSettings();
    m_lineTimer.start();
}

void KaeBll::startHistogramStream()
{
    if (m_hisRawDataSave)
        invokeSaveThread("slotCreateXlsxFile");

    if (m_address == KaeAddress::Rkv8146) {
        setZqHistSpadMode(KaeConfig::getZqHistChartSpadMode());
        setZqHistZone(KaeConfig::getZqHistChartZone());
        // The stored count is written back unchanged.
        const int stored = KaeConfig::getZqHistChartSumCount();
        KaeConfig::setZqHistChartSumCount(stored);
        // The decoder sums at most the mode's window; the user's count stays as stored.
        const int window = KaeZqHistData::binCountForMode(KaeZqHistData::getSpadMode());
        // The decoder gets the stored count bounded to the mode's window. For example, stored 100
        // with a window of 64 gives 64, and a window of 0 gives 1.
        KaeZqHistData::setSumCount(qBound(1, stored, qMax(1, window)));
        KaeZqHistData::resetFirstFlag();
        sendCommand(new Kae8146StartStreamHistogramCommand(KaeZqHistData::getSpadMode(), nullptr));
    } else {
        sendCommand(new KaeStartStreamHistogramCommand(m_address, nullptr));
    }

    initHisSettings();
    m_hisTimer.start();
}

void KaeBll::startHeatStream()
{
    if (m_address == KaeAddress::Rkv8146) {
        // The order is board info, then SPAD mode, then mask, then main value, because the main
        // value is checked against the stored mask. A refused setting leaves the decoder's
        // previous one, and settings() sends that.
        getRkv8146BoardInfo();
        set8146HeatSpadMode(KaeConfig::get8146HeatChartSpadMode());
        set8146HeatMask(KaeConfig::get8146HeatChartMask());
        set8146HeatMainValue(KaeConfig::get8146HeatChartMainValue());
        const Kae8146HeatData::Settings heat = Kae8146HeatData::settings();
        sendCommand(new Kae8146StartStreamHeatCommand(heat.m_spadMode, quint16(heat.m_mask), nullptr));
    } else {
        sendCommand(new KaeStartStreamHeatCommand(m_address, nullptr));
    }

    initHeatSettings();
    m_heatTimer.start();
}

void KaeBll::startHistHeatStream()
{
    if (m_address != KaeAddress::Rkv8146)
        return;
    // Parts of a frame left from an earlier run are dropped, so the first frame is built from
    // scratch.
    m_histHeatZones.clear();
    m_histHeatFrames.clear();
    sendCommand(new Kae8146StartStreamHistHeatCommand(nullptr));
}

bool KaeBll::stopStream(bool block)
{
    // Cleared before the stop request, so a retry timer that fires meanwhile asks nothing.
    m_streamRunning = false;
    m_boardInfoRetry.stop();
    const QByteArray reply = sendCommandSync(new KaeStopStreamCommand(m_address, nullptr));
    const bool stopped = kaeReplyStatusOk(reply);
    if (stopped)
        qDebug() << Q_FUNC_INFO << "stop stream success";
    else
        qDebug() << Q_FUNC_INFO << "stop stream failed" << (reply.isEmpty() ? "no reply" : "");

    // Timers stop and queues empty whether or not the module confirmed the stop.
    stopDisplayTimers();

    // With block true, the save thread finishes writing the file before this returns; false only
    // queues the save.
    const Qt::ConnectionType type = block ? Qt::BlockingQueuedConnection : Qt::QueuedConnection;
    if (m_currentChart == KaeChartNames::line() && m_lineSaveMode != NONE)
        invokeSaveThread("slotSaveCsvFile", type);
    else if (m_currentChart == KaeChartNames::histogram() && m_hisRawDataSave)
        invokeSaveThread("slotSaveXlsxFile", type);

    // The return reflects only the module's reply to the stop command, not the save.
    return stopped;
}

void KaeBll::stopDisplayTimers()
{
    m_hisTimer.stop();
    m_lineTimer.stop();
    m_heatTimer.stop();
    m_lineQueue.clear();
    m_hisQueue.clear();
    m_heatQueue.clear();
    m_8146HeatQueue.clear();
}

void KaeBll::initLineSettings()
{
    m_lineQueue.clear();
    m_lineInterval = KaeDisplayRate::intervalFor(KaeConfig::getLineChartFPS(), m_lineInterval);
    m_lineTimer.setInterval(m_lineInterval);
    qDebug() << Q_FUNC_INFO << "init line char time val:" << m_lineInterval;

    // A file opens at once only while a line stream runs; otherwise its next start opens it.
    const int mode = KaeConfig::getLineChartDataSaveStrategy();
    // When a change is found while connected: switching to NONE saves and closes the CSV; another
    // mode opens a new file only while the line timer runs. When not connected, the mode is only
    // recorded.
    if (m_connected && m_lineSaveMode != mode) {
        m_lineSaveMode = mode;
        if (mode == NONE)
            invokeSaveThread("slotSaveCsvFile");
        else if (m_lineTimer.isActive())
            createLineSaveFile(mode == RAWDATA);
    } else {
        m_lineSaveMode = mode;
    }
}

void KaeBll::initHisSettings()
{
    m_hisQueue.clear();
    bool accepted = true;
    const int fps = KaeConfig::getBarChartFPS();
    // The current interval is passed along, and accepted reports whether the configured fps was
    // taken.
    m_hisInterval = KaeDisplayRate::intervalFor(fps, m_hisInterval, &accepted);
    if (!accepted)
        qCritical() << Q_FUNC_INFO << "fps can set to 0, will use default fps set.";
    m_hisTimer.setInterval(m_hisInterval);
    qDebug() << Q_FUNC_INFO << "init his char time val:" << m_hisInterval;

    // As for the line file: opened at once only while a histogram stream runs.
    const bool save = KaeConfig::getBarChartOriginDataSave();
    if (m_connected && m_hisRawDataSave != save) {
        m_hisRawDataSave = save;
        if (!save)
            invokeSaveThread("slotSaveXlsxFile");
        else if (m_hisTimer.isActive())
            invokeSaveThread("slotCreateXlsxFile");
    } else {
        m_hisRawDataSave = save;
    }
}

void KaeBll::initHeatSettings()
{
    m_heatQueue.clear();
    m_8146HeatQueue.clear();
    bool accepted = true;
    m_heatInterval = KaeDisplayRate::intervalFor(KaeConfig::getHeatChartFPS(), m_heatInterval, &accepted);
    if (!accepted)
        qCritical() << Q_FUNC_INFO << "fps can not set to 0, will use default fps set.";
    m_heatTimer.setInterval(m_heatInterval);
    qDebug() << Q_FUNC_INFO << "init his char time val:" << m_heatInterval;
}

// Data slots only queue; frames that arrive while their timer is stopped would only be
// dropped at the next start, so they are not kept at all.

void KaeBll::slotGetLineData(KaeLineData data)
{
    // Each data slot below appends only while its chart timer runs, so stopDisplayTimers leaves
    // nothing that can refill the queues.
    if (m_lineTimer.isActive())
        m_lineQueue.append(double(data.getMainPeakPos()));
}

void KaeBll::slotGet8203LineData(Kae8203LineData data)
{
    if (m_lineTimer.isActive())
        m_lineQueue.append(double(data.getValue()));
    // The raw 8203 data is emitted on every frame, whether or not the line timer runs.
    emit sigGet8203LineData(data.getData());
}

void KaeBll::slotGet8146LineData(Kae8146LineData data)
{
    if (m_lineTimer.isActive())
        m_lineQueue.append(data.getGoalData());
}

void KaeBll::slotGetHistogramData(KaeHistogramData data)
{
    qDebug() << Q_FUNC_INFO << "get his data:";
    if (m_hisTimer.isActive())
        m_hisQueue.append(data.getData());
}

void KaeBll::slotGet8203HistData(Kae8203HistData data)
{
    if (m_hisTimer.isActive())
        m_hisQueue.append(data.getData());
}

void KaeBll::slotGet8146HistData(Kae8146HistData data)
{
    if (m_hisTimer.isActive())
        m_hisQueue.append(data.getData());
}

void KaeBll::slotGetZqHistData(QVector<double> vData)
{
    if (m_hisTimer.isActive())
        m_hisQueue.append(vData);
}

void KaeBll::slotGetHeatData(KaeHeatChartData data)
{
    // The size is updated on every frame, even when it is not queued, so the timeout draws with
    // the latest size.
    m_heatWidth = data.getWidth();
    m_heatHeight = data.getHeight();
    if (m_heatTimer.isActive())
        m_heatQueue.append(data.getData());
}

void KaeBll::slotGet8146HeatData(Kae8146HeatData data)
{
    const Kae8146HeatData::Settings heat = Kae8146HeatData::settings();
    m_heatWidth = heat.m_width;
    m_heatHeight = heat.m_height;
    if (m_heatTimer.isActive())
        m_8146HeatQueue.append(data);
}

void KaeBll::slotGet8146HistHeatData(Kae8146HistHeatData data)
{
    // A frame start drops any partial frame. Pieces then collect until their count equals width ×
    // height; for example, width 4 and height 4 emit on the 16th piece.
    if (data.isFrameStart()) {
        m_histHeatZones.clear();
        m_histHeatFrames.clear();
        qDebug() << Q_FUNC_INFO << "get first frame 8146 hist heat data";
    }
    m_histHeatFrames.append(data);
    m_histHeatZones += data.getZoneData();

    const int n = m_histHeatFrames.size();
    qDebug() << Q_FUNC_INFO << "get 8146 hist heat data size:" << n;
    // The check is for equality only; a count that grows past width × height emits nothing until
    // the next frame start.
    if (n != data.getWidth() * data.getHeight())
        return;

    emit sigGet8146HistHeatData(m_histHeatFrames);
    m_histHeatFrames.clear();

    QVector<double> heat;
    heat.reserve(n);
    // One value is made per piece from word[3] of the zone at the same index. NoValueWord becomes
    // 0, and pieces without a zone also get 0.
    for (int i = 0; i < n; ++i) {
        if (i < m_histHeatZones.size()) {
            const quint16 word = m_histHeatZones.at(i).word[3];
            heat.append(word == KaeMarker::NoValueWord ? 0.0 : double(word));
        } else {
            heat.append(0.0);
        }
    }
    m_histHeatZones.clear();
    emit sigGetHeatData(heat, data.getWidth(), data.getHeight());
}

void KaeBll::slotLineChartTimeout()
{
    if (m_lineQueue.isEmpty())
        return;
    QVector<double> values;
    values.swap(m_lineQueue);
    // Everything queued since the last tick becomes one trimmed mean; for example, five values
    // queued give one output. Vnq8203 is passed calibrate false, so it takes the CentroidScale
    // path.
    ProcessLineData(values, m_address != KaeAddress::Vnq8203);
}

void KaeBll::slotHisChartTimeout()
{
    if (m_hisQueue.isEmpty())
        return;
    // Only the oldest queued frame is shown and saved; the rest are dropped.
    const QVector<double> oldest = m_hisQueue.first();
    m_hisQueue.clear();
    qDebug() << Q_FUNC_INFO << "his chart timeout emit his data";
    emit sigGetHistogramData(oldest);
    WriteHistogramRawData(oldest);
}

void KaeBll::slotHeatChartTimeout()
{
    // The two heat queues are handled independently, so a tick may emit from both.
    if (!m_heatQueue.isEmpty()) {
        const QVector<double> oldest = m_heatQueue.first();
        m_heatQueue.clear();
        qDebug() << Q_FUNC_INFO << "heat chart timeout emit heat data";
        emit sigGetHeatData(oldest, m_heatWidth, m_heatHeight);
    }
    if (!m_8146HeatQueue.isEmpty()) {
        Kae8146HeatData oldest = m_8146HeatQueue.first();
        m_8146HeatQueue.clear();
        qDebug() << Q_FUNC_INFO << "heat chart timeout emit heat data";
        const QVector<QVector<double> > calibrated = oldest.get8146HeatData();
        const Kae8146HeatData::Settings heat = Kae8146HeatData::settings();
        emit sigGet8146HeatData(calibrated, heat.m_maskList, heat.m_width, heat.m_height);
    }
}

void KaeBll::WriteHistogramRawData(QVector<double> data)
{
    if (!m_hisRawDataSave)
        return;
    // Queued to the save thread; nothing is written while raw saving is off.
    kaeInvoke(Q_FUNC_INFO, m_saveThread, "slotAddDataToXlsxFile", Qt::QueuedConnection, Q_ARG(QVector<double>, data));
}
