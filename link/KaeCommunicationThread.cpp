/*
 * A single thread object owns the serial link. run() creates the transport and four timers on the
 * thread itself, connects them, runs the event loop, and frees everything when the loop ends.
 * Received bytes are cut into frames and checked by CRC. Each good frame is matched by code and
 * port against m_owed, the replies still owed, and then either answers the waiting blocking
 * request or is decoded into a record and emitted as a signal, or is dropped. m_frameCount drives
 * the frame-rate signal, and m_syncId, m_syncCmd and m_syncData carry the blocking request's
 * answer back to its caller.
 */
#include "KaeCommunicationThread.h"

#include "KaeProtocol.h"
#include "KaeRecordText.h"
#include "KaeSerialPortComm.h"
#include "KaeTimeText.h"

#include <QDebug>
#include <QTimer>

namespace {

// Made during static initialisation and never deleted: the thread runs until the process ends.
KaeCommunicationThread *const s_instance = new KaeCommunicationThread(nullptr);

} // namespace

KaeCommunicationThread::KaeCommunicationThread(QObject *parent)
    : QThread(parent)
{
    // These registrations let the types travel through queued signals and blocking-queued slot
    // calls between threads; they run before any connection can need them.
    qRegisterMetaType<KaeAbsCommand *>("KaeAbsCommand*");
    qRegisterMetaType<KaeLineData>("KaeLineData");
    qRegisterMetaType<KaeHistogramData>("KaeHistogramData");
    qRegisterMetaType<KaeHeatChartData>("KaeHeatChartData");
    qRegisterMetaType<Kae8203HistData>("Kae8203HistData");
    qRegisterMetaType<Kae8203LineData>("Kae8203LineData");
    qRegisterMetaType<Kae8146HistData>("Kae8146HistData");
    qRegisterMetaType<Kae8146LineData>("Kae8146LineData");
    qRegisterMetaType<Kae8146HeatData>("Kae8146HeatData");
    qRegisterMetaType<Kae8146HistHeatData>("Kae8146HistHeatData");
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<QVector<double>>("QVector<double>");
    qRegisterMetaType<BoardInfo>("BoardInfo");
    qRegisterMetaType<KaeZqHistData>("KaeZqHistData");
    qRegisterMetaType<KaeSyncReply>("KaeSyncReply");
}

KaeCommunicationThread::~KaeCommunicationThread()
{
    // quit ends exec() in run(), and wait blocks until run() has returned through releaseData, so
    // the command list is not cleared while the thread still uses it.
    if (isRunning()) {
        quit();
        wait();
    }
    clearCommandList();
}

KaeCommunicationThread *KaeCommunicationThread::instance()
{
    return s_instance;
}

void KaeCommunicationThread::run()
{
    qDebug() << Q_FUNC_INFO << "kae communication is running";
    // The transport and timers are created here rather than in the constructor, so they belong to
    // the thread running run() and are served by its exec() loop.
    initData();
    initConnection();
    exec();
    releaseData();
}

void KaeCommunicationThread::initData()
{
    qDebug() << Q_FUNC_INFO << "kae comm thread init data";
    m_comm = new KaeSerialPortComm(QStringLiteral("unknown"), 115200, this);
    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setInterval(TimeoutSweepMs);
    m_fpsTimer = new QTimer(this);
    // A precise timer avoids the coarse timer's slack; updateFps still scales by the time that
    // actually passed.
    m_fpsTimer->setTimerType(Qt::PreciseTimer);
    m_fpsTimer->setInterval(FpsIntervalMs);
    m_lineIdleTimer = new QTimer(this);
    // Single-shot and restarted on every chunk that leaves bytes buffered, so it fires only after
    // LineIdleMs (50 ms) of silence.
    m_lineIdleTimer->setSingleShot(true);
    m_lineIdleTimer->setInterval(LineIdleMs);
    m_owedTimer = new QTimer(this);
    m_owedTimer->setSingleShot(true);
    m_owedTimer->setTimerType(Qt::PreciseTimer);
    m_frameCount = 0;
    m_syncCmd = 0;
}

void KaeCommunicationThread::initConnection()
{
    connect(m_comm, &KaeAbsComm::sigRecv, this, &KaeCommunicationThread::slotRecvSerialData);
    connect(m_comm, &KaeSerialPortComm::sigPortLost, this, &KaeCommunicationThread::handlePortLost);
    connect(m_timeoutTimer, &QTimer::timeout, this, &KaeCommunicationThread::slotJudgeCmdTimeout);
    connect(m_fpsTimer, &QTimer::timeout, this, &KaeCommunicationThread::updateFps);
    connect(m_lineIdleTimer, &QTimer::timeout, this, &KaeCommunicationThread::handleLineIdle);
    // m_owedTimer is single-shot, so after expiring the overdue entries the lambda must re-arm it
    // for the next deadline, or later deadlines would go unchecked.
    connect(m_owedTimer, &QTimer::timeout, this, [this] {
        expireOwed();
        armOwedTimer();
    });
}

// Only reached when the thread is told to quit (separate instances); the objects made in
// run() belong to this thread and are destroyed here.
void KaeCommunicationThread::releaseData()
{
    clearCommandList();
    delete m_fpsTimer;
    m_fpsTimer = nullptr;
    delete m_timeoutTimer;
    m_timeoutTimer = nullptr;
    delete m_lineIdleTimer;
    m_lineIdleTimer = nullptr;
    delete m_owedTimer;
    m_owedTimer = nullptr;
    delete m_comm;
    m_comm = nullptr;
}

// ---- receive path ----

void KaeCommunicationThread::slotRecvSerialData(QByteArray byteArray)
{
    const QVector<KaeParsedFrame> frames = splitFrames(byteArray);
    for (const KaeParsedFrame &frame : frames)
        handleFrameData(frame);
}

QVector<KaeParsedFrame> KaeCommunicationThread::splitFrames(const QByteArray &bytes)
{
    QVector<KaeParsedFrame> frames;
    // feed returns how many frames it completed, and these are counted for the frame rate even if
    // their CRC fails later.
    m_frameCount += m_parser.feed(bytes, frames);
    // Bytes left waiting may hold a reply behind a false head: a pause on the line decides.
    if (!m_lineIdleTimer)
        return frames;
    if (m_parser.bufferedBytes() > 0)
        m_lineIdleTimer->start();
    else
        m_lineIdleTimer->stop();
    return frames;
}

void KaeCommunicationThread::handleLineIdle()
{
    QVector<KaeParsedFrame> frames;
    // After the pause, the parser decides on the bytes it held back, and any frames it releases go
    // through the same path as live ones.
    m_frameCount += m_parser.lineIdle(frames);
    for (const KaeParsedFrame &frame : qAsConst(frames))
        handleFrameData(frame);
}

void KaeCommunicationThread::resetFrameParser()
{
    m_parser.reset();
    // The idle timer is stopped so it cannot fire on a buffer that has just been emptied.
    if (m_lineIdleTimer)
        m_lineIdleTimer->stop();
}

void KaeCommunicationThread::handleFrameData(const KaeParsedFrame &frame)
{
    const quint8 deviceAddress = frame.deviceAddress();
    const quint8 cmd = frame.cmd();
    // A frame that fails its CRC is never matched to a request, so the request stays owed until a
    // good reply comes or its deadline passes.
    if (!frame.crcOk()) {
        reportError(QStringLiteral(":cmd:") + QString::number(cmd) + QStringLiteral(":crc error"));
        qCritical() << Q_FUNC_INFO << "CRC ERROR." << "DST CRC:" << frame.receivedCrc
                    << ", cacl crc:" << frame.computedCrc << ", frameData: " << frame.bytes.toHex();
        return;
    }
    takeReply(deviceAddress, cmd, frame.payload());
}

// The reply of a code belongs to the oldest request of that code still owed on this port.
void KaeCommunicationThread::takeReply(quint8 deviceAddress, quint8 cmd, const QByteArray &data)
{
    // Overdue entries are expired first, so a reply that comes after its deadline falls into the
    // unowed branch instead of answering a request nobody waits for.
    expireOwed();
    // Matching uses the code and the current port only. For example, two queued version queries on
    // one port are answered in order of sending, whatever address each reply carries.
    const int index = m_owed.oldest(cmd, m_port);
    if (index < 0) {
        // Asked by nobody, or past its deadline: decoded as any frame; the request object of a reply
        // past its deadline that the sweep has not reported yet is done with.
        decodeCmdData(deviceAddress, cmd, data);
        checkCommandListForDelete(cmd);
        return;
    }
    const KaeOwedReplies::Entry owed = m_owed.take(index);
    KaeOwedReplies::Entry *sync = m_syncId ? m_owed.find(m_syncId) : nullptr;
    // If the matched entry is not the blocking request's own, sameAnswer decides whether this
    // reply serves it anyway; the awaiter is cleared so the entry's own reply, when it comes, is
    // not taken as an answer again.
    if (owed.id == m_syncId || (sync && sameAnswer(owed, sync->cmd, sync->request))) {
        // Its own reply, or an earlier request's that is as good (a stop, the same board
        // information): its own then stays owed.
        if (sync)
            sync->awaiter = KaeOwedReplies::Nobody;
        m_syncId = 0;
        m_syncCmd = 0;
        m_syncAnswered = true;
        // Matched by its code alone: a module may answer from another address.
        m_syncData = data;
        qDebug() << Q_FUNC_INFO << "emit sig get cmd return data";
        emit sigGetCmdReturnData(cmd, data);
    } else if (owed.connection != m_connection) {
        qDebug() << Q_FUNC_INFO << "late reply of an earlier connection dropped, cmd:" << cmd << "data:" << data.toHex();
    } else if (owed.awaiter == KaeOwedReplies::Queued) {
        decodeCmdData(deviceAddress, cmd, data);
    } else if (cmd == KaeCode::GetBoardInfo) {
        qDebug() << Q_FUNC_INFO << "late board info reply, size:" << data.size();
        emit sigLateBoardInfo(data);
    } else {
        qDebug() << Q_FUNC_INFO << "late reply of an earlier blocking request dropped, cmd:" << cmd
                 << "data:" << data.toHex();
    }
    // Every matched branch ends here: the request object is deleted and the entry is closed
    // through endOwed.
    deletePending(owed.command);
    endOwed({owed});
}

void KaeCommunicationThread::decodeCmdData(quint8 deviceAddress, quint8 cmd, const QByteArray &data)
{
    // Codes in this first switch are handled the same way for every module; any other code is
    // routed by the sending module's address.
    switch (cmd) {
    case KaeCode::QueryVersion:
        decodeVersionData(data);
        return;
    case KaeCode::FirmwarePacket:
        decodeFirmwareUpdateData(data);
        return;
    case KaeCode::SetSystemSetting:
        qDebug() << Q_FUNC_INFO << "init param return " << data.toHex();
        return;
    case KaeCode::GetBoardInfo:
        decodeLateBoardInfo(data);
        return;
    case KaeCode::StopStream:
    case KaeCode::WriteRegister:
    case KaeCode::ReadRegister:
    case KaeCode::SetBoardInfo:
    case KaeCode::ResetSystemSetting:
        dropUnawaitedReply(cmd, data);
        return;
    default:
        break;
    }
    switch (deviceAddress) {
    case KaeAddress::Rkx8154:
        decode8154CmdData(cmd, data);
        break;
    case KaeAddress::Vnq8203:
        decode8203CmdData(cmd, data);
        break;
    case KaeAddress::Rkv8146:
        decode8146CmdData(cmd, data);
        break;
    default:
        qCritical() << Q_FUNC_INFO << "cmd not handled.";
        break;
    }
}

void KaeCommunicationThread::decode8154CmdData(quint8 cmd, const QByteArray &data)
{
    switch (cmd) {
    case KaeCode::StreamLine:
        decodeLineChartData(data);
        break;
    case KaeCode::StreamHistogram:
        decodeHistogramData(data);
        break;
    case KaeCode::StreamHeat:
        decodeHeatChartData(data);
        break;
    case KaeCode::SetTrim:
        decode8154SetTrimData(data);
        break;
    case KaeCode::GetSystemSetting:
        dropUnawaitedReply(cmd, data);
        break;
    default:
        qCritical() << Q_FUNC_INFO << "cmd not handled: " << cmd << ", dataByte: " << data.toHex();
        break;
    }
}

void KaeCommunicationThread::decode8203CmdData(quint8 cmd, const QByteArray &data)
{
    switch (cmd) {
    case KaeCode::StreamLine:
        decode8203LineData(data);
        break;
    case KaeCode::StreamHistogram:
        decode8203HistData(data);
        break;
    case KaeCode::SetExposure:
        dropUnawaitedReply(cmd, data);
        break;
    default:
        qCritical() << Q_FUNC_INFO << "cmd not handled.";
        break;
    }
}

// A reply only: its request stopped waiting and is past its deadline, or was never made.
void KaeCommunicationThread::dropUnawaitedReply(quint8 cmd, const QByteArray &data)
{
    qDebug() << Q_FUNC_INFO << "reply no request awaits dropped, cmd:" << cmd << "data:" << data.toHex();
}

void KaeCommunicationThread::decodeVersionData(const QByteArray &data)
{
    // The version text stops at the first NUL byte; a payload with no NUL is used whole.
    const int end = data.indexOf('\0');
    emit sigGetVersion(QString::fromUtf8(end < 0 ? data : data.left(end)));
}

void KaeCommunicationThread::decodeFirmwareUpdateData(const QByteArray &data)
{
    // A module may acknowledge without a status byte: that counts as status 0.
    if (data.isEmpty() || data.at(0) == 0) {
        qDebug() << Q_FUNC_INFO << "firmware update data success";
        emit sigUpdateDataSuccess();
    } else {
        qDebug() << Q_FUNC_INFO << "firmware update data failed";
        emit sigUpdateDataFailed();
    }
}

void KaeCommunicationThread::decodeLineChartData(const QByteArray &data)
{
    KaeLineData record;
    // A record that fails to initialise is logged and not emitted, so listeners only ever receive
    // decoded records.
    if (!record.initLineData(data)) {
        qDebug() << Q_FUNC_INFO << "decode line data error";
        return;
    }
    emit sigGetLineData(record);
}

void KaeCommunicationThread::decodeHistogramData(const QByteArray &data)
{
    KaeHistogramData record;
    if (!record.initHistogramData(data)) {
        qDebug() << Q_FUNC_INFO << "decode his data error";
        return;
    }
    emit sigGetHistogramData(record);
}

void KaeCommunicationThread::decodeHeatChartData(const QByteArray &data)
{
    KaeHeatChartData record;
    if (!record.initHeatChartData(data)) {
        qDebug() << Q_FUNC_INFO << "decode heat data error";
        return;
    }
    // The text is built inside the lambda, which debugQuoted calls to fill the line it logs.
    KaeRecordText::debugQuoted(Q_FUNC_INFO, "heat data:", [&record](QString &line) { record.appendText(line); });
    emit sigGetHeatData(record);
}

bool KaeCommunicationThread::decode8154SetTrimData(const QByteArray &data)
{
    // A reply without its status byte cannot confirm the trim.
    if (data.isEmpty()) {
        qDebug() << Q_FUNC_INFO << "8154 set trim reply without status";
        return false;
    }
    // Status byte 0 means success; any other value means failure. The result is only logged here.
    if (data.at(0) == 0) {
        qDebug() << Q_FUNC_INFO << "8154 set trim success";
        return true;
    }
    qDebug() << Q_FUNC_INFO << "8154 set trim failed";
    return false;
}

void KaeCommunicationThread::decode8203LineData(const QByteArray &data)
{
    Kae8203LineData record;
    if (!record.init8203LineData(data)) {
        qDebug() << Q_FUNC_INFO << "decode 8203 line data error";
        return;
    }
    KaeRecordText::debugQuoted(Q_FUNC_INFO, "8203 line data info:",
                               [&record](QString &line) { line += record.toString(); });
    emit sigGet8203LineData(record);
}

void KaeCommunicationThread::decode8203HistData(const QByteArray &data)
{
    Kae8203HistData record;
    record.init8203HistData(data);
    KaeRecordText::debugQuoted(Q_FUNC_INFO, "8203  data info:", [&record](QString &line) { record.appendText(line); });
    emit sigGet8203HistData(record);
}

void KaeCommunicationThread::decodeLateBoardInfo(const QByteArray &data)
{
    // Past its deadline and before the sweep reports its request (the fallback), the answer still
    // counts; with nothing pending (the list is emptied at every open and close) it is no answer of
    // this connection.
    if (pendingIndex(KaeCode::GetBoardInfo) < 0) {
        qDebug() << Q_FUNC_INFO << "board info reply without a pending request, dropped";
        return;
    }
    qDebug() << Q_FUNC_INFO << "late board info reply, size:" << data.size();
    emit sigLateBoardInfo(data);
}

// Even a precise tick comes late on a busy machine: the count is taken per second of the
// interval it covers.
void KaeCommunicationThread::updateFps()
{
    const qint64 ns = m_fpsInterval.nsecsElapsed();
    m_fpsInterval.restart();
    // The count is divided by the real elapsed time. For example, 45 frames over a tick that came
    // after 1.02 s give 45·1e9/1.02e9 ≈ 44.1, which rounds to 44.
    const int rate = qRound(m_frameCount * 1e9 / double(ns));
    qDebug() << Q_FUNC_INFO << "updata Data Fps: " << rate << "frames:" << m_frameCount << "ms:" << ns / 1000000;
    emit sigUpdateFPS(rate);
    // Frames are counted again from zero for the next interval, and m_fpsInterval was restarted
    // above, so each count and its time cover the same span.
    m_frameCount = 0;
}

void KaeCommunicationThread::reportError(const QString &what)
{
    // A timestamp is put in front of every error text before it is logged and emitted through
    // sigCmdError.
    const QString text = KaeTimeText::now("yyyy-MM-dd-hh:mm:ss:") + what;
    qDebug() << Q_FUNC_INFO << "cmd error: " << text;
    emit sigCmdError(text);
}
