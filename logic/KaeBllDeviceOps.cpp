// One-shot operations on the module: board information, calibration factors, reset,
// exposure, trim, firmware update, and the RKV8146 stream settings.
#include "KaeBll.h"

#include "KaeCommands.h"
#include "KaeConfig.h"
#include "KaeLineValue.h"
#include "KaeProtocol.h"
#include "KaeReplyStatus.h"
#include "KaeSystemSettings.h"

#include <QDebug>

namespace {

// The serial field need not end in a NUL: qstrnlen stops at the first NUL or at size bytes,
// whichever comes first. For example, a 16-byte field holding "AB" and then zeros gives "AB", and
// one with no zero byte gives all 16 characters.
QString serialText(const char *sn, int size)
{
    return QString::fromLatin1(sn, int(qstrnlen(sn, uint(size))));
}

} // namespace

// The request is sent through requestSync with owedWaitMs passed on. Only when the reply counts as
// sent does it record its size and whether a payload came back. A held request leaves those fields
// describing the earlier request, which is still the one awaited.
KaeSyncReply KaeBll::requestBoardInfo(int length, int owedWaitMs)
{
    const KaeSyncReply reply = requestSync(new KaeGetBoardInfoCommand(m_address, length, nullptr), owedWaitMs);
    // One not sent leaves the request awaited before it to decide.
    if (reply.sent()) {
        // False here marks a sent request whose answer has not come yet; slotLateBoardInfo accepts
        // a late reply only in that state.
        m_boardInfoAnswered = !reply.payload.isEmpty();
        // The size is kept so that a late reply is taken only when the last request sent asked for
        // BoardInfo::Size; the Zq and RKV8146 queries pass their own sizes through here.
        m_boardInfoSize = length;
        m_boardInfoFellBack = false;
    }
    return reply;
}

void KaeBll::getBoardInfo()
{
    // Stopped first so that a pending retry cannot send a second request after this one.
    m_boardInfoRetry.stop();
    // An answer the link holds the request for belongs to another request (of another size, or of
    // the connection before): not waited for, the module is asked again once it can no longer come.
    const KaeSyncReply reply = requestBoardInfo(BoardInfo::Size, 0);
    if (!reply.payload.isEmpty()) {
        takeBoardInfo(reply.payload);
        return;
    }
    // Sent but empty: m_boardInfoAnswered is now false, so an answer that arrives later still
    // reaches takeBoardInfo through slotLateBoardInfo.
    if (reply.sent()) {
        qDebug() << Q_FUNC_INFO << "no board info now; the factors in force stay until an answer or the fallback";
        return;
    }
    // The retry is armed one millisecond past the time the owed reply may still take. For example,
    // owedMs 250 arms it at 251 ms, when that reply can no longer come. slotOwedRepliesSettled may
    // bring the retry forward.
    if (reply.outcome == KaeSyncReply::Owed)
        m_boardInfoRetry.start(reply.owedMs + 1);
    // A nonzero size means an earlier request was recorded as sent; its outcome decides the
    // factors.
    if (m_boardInfoSize != 0) {
        qDebug() << Q_FUNC_INFO << "board info not asked yet; the factors in force stay until it is";
        return;
    }
    // Nothing asked on this connection yet: the configured factors, in force since the open, apply
    // until the module's answer.
    m_boardInfoSize = BoardInfo::Size;
    // Marked answered so that slotLateBoardInfo drops any reply that still arrives. The configured
    // factors stand in the meantime.
    m_boardInfoAnswered = true;
    useConfiguredCalibration("board info not asked yet, the module still owes an earlier reply");
}

// The checks mirror startLineStream, which asks for board info only for REG_RKX8154. A retry that
// fires after the stream stopped or disconnected does nothing.
void KaeBll::retryBoardInfo()
{
    // Only for the stream that could not ask, while it runs; a batch in progress goes first.
    if (!m_streamRunning || !m_connected || m_deviceType != REG_RKX8154)
        return;
    // Rearmed rather than sent, so that this request does not land inside a batch or clean-up and
    // change its counts or stop state.
    if (m_batch.depth > 0 || m_cleanup.depth > 0) {
        m_boardInfoRetry.start(BoardInfoRetryAfterBatchMs);
        return;
    }
    qDebug() << Q_FUNC_INFO << "the earlier board info answer can no longer come: ask the module";
    getBoardInfo();
}

// The answer that held the stream start's request has come or can no longer come: ask now.
void KaeBll::slotOwedRepliesSettled(QString port, uchar code)
{
    // Only a retry that is already pending is rearmed, with no delay; other codes, other ports, or
    // no pending retry change nothing.
    if (code == KaeCode::GetBoardInfo && port == m_currentSerial && m_boardInfoRetry.isActive())
        m_boardInfoRetry.start(0);
}

void KaeBll::slotLateBoardInfo(QByteArray reply)
{
    // Only a stream start's request still waiting takes it: a dialog's K/B query has reported no
    // answer already, and a reply queued across a reconnection is another module's.
    if (m_boardInfoAnswered || m_boardInfoSize != BoardInfo::Size) {
        qDebug() << Q_FUNC_INFO << "board info reply not awaited, dropped";
        return;
    }
    // Set before parsing, so that a second late reply is dropped by the check above.
    m_boardInfoAnswered = true;
    qDebug() << Q_FUNC_INFO << "board info answered late";
    takeBoardInfo(reply);
}

// A reply too short to parse, or factors that fail isUsableCalibration, both fall back to the
// configured factors. Only usable factors are announced through sigGetBoardInfo; the fallback
// announces through sigGetSettingParam instead.
void KaeBll::takeBoardInfo(const QByteArray &reply)
{
    BoardInfo info;
    if (!BoardInfo::fromBytes(reply, &info)) {
        useConfiguredCalibration("board info reply too short");
        return;
    }

    // For this device name the module's factors are replaced by k 1 and b 0 before they are stored
    // and checked.
    if (m_currentDevice == QLatin1String("RKX8186M")) {
        info.k = 1.0f;
        info.b = 0.0f;
    }
    // Stored before the usability check, so the parsed fields are in m_boardInfo whichever branch
    // follows.
    m_boardInfo = info;

    if (!KaeLineValue::isUsableCalibration(info.k, info.b)) {
        qWarning() << Q_FUNC_INFO << "module calibration unusable, k:" << info.k << "b:" << info.b;
        useConfiguredCalibration("module calibration unusable");
        return;
    }

    qDebug() << Q_FUNC_INFO << "getBoardInfo success, SN: " << serialText(m_boardInfo.sn, sizeof m_boardInfo.sn)
             << ", param K: " << m_boardInfo.k << ", param B: " << m_boardInfo.b;
    emit sigGetBoardInfo(m_boardInfo);
}

// answered may be null. An empty reply returns a default BoardInfoZq and sets *answered to false.
// Only k and b are copied into m_boardInfo, so the serial number logged is whatever an earlier
// board-info answer left there.
BoardInfoZq KaeBll::getZqBoardInfo(bool *answered)
{
    const QByteArray reply = requestBoardInfo(BoardInfoZq::Size).payload;
    if (answered)
        *answered = !reply.isEmpty();
    if (reply.isEmpty())
        return BoardInfoZq();

    const BoardInfoZq zq = BoardInfoZq::fromBytes(reply);
    if (!KaeLineValue::isUsableCalibration(zq.k, zq.b)) {
        qWarning() << Q_FUNC_INFO << "module calibration unusable, k:" << zq.k << "b:" << zq.b;
        useConfiguredCalibration("module calibration unusable");
        // The unusable values are still returned to the caller after the configured factors are
        // applied.
        return zq;
    }

    m_boardInfo.k = zq.k;
    m_boardInfo.b = zq.b;
    qDebug() << Q_FUNC_INFO << "getBoardInfo success, SN: " << serialText(m_boardInfo.sn, sizeof m_boardInfo.sn)
             << ", param K: " << m_boardInfo.k << ", param B: " << m_boardInfo.b;
    emit sigGetBoardInfo(m_boardInfo);
    return zq;
}

void KaeBll::useConfiguredCalibration(const char *why)
{
    // The log and the signal below read m_boardInfo after this call, so they report the factors
    // now in force, not the rejected ones.
    applyConfiguredCalibration();
    qWarning() << Q_FUNC_INFO << why << "- module counts as uncalibrated, use k:" << m_boardInfo.k
               << "b:" << m_boardInfo.b;
    emit sigGetSettingParam(m_boardInfo.k, m_boardInfo.b);
}

// An empty or too-short reply leaves the previous m_8146BoardInfo in place and returns it. A
// parsed one is pushed into both the heat and the line decoders before it is returned.
Rkv8146BoardInfo KaeBll::getRkv8146BoardInfo()
{
    const QByteArray reply = requestBoardInfo(Rkv8146BoardInfo::Size).payload;
    if (!reply.isEmpty()) {
        Rkv8146BoardInfo info;
        if (Rkv8146BoardInfo::fromBytes(reply, &info)) {
            m_8146BoardInfo = info;
            Kae8146HeatData::setBoardInfo(m_8146BoardInfo);
            Kae8146LineData::setBoardInfo(m_8146BoardInfo);
            qDebug() << Q_FUNC_INFO << "getRkv8146BoardInfo success, SN: "
                     << serialText(m_8146BoardInfo.sn, sizeof m_8146BoardInfo.sn)
                     << ", spadMode: " << m_8146BoardInfo.spadMode;
        } else {
            qWarning() << Q_FUNC_INFO << "board info reply too short:" << reply.size() << "bytes, keep the previous one";
        }
    }
    return m_8146BoardInfo;
}

bool KaeBll::setBoardInfo(float k, float b)
{
    // Refused before anything is sent. The last request's outcome is dropped as well, the same way
    // setExposureTime does when it sends nothing.
    if (!KaeLineValue::isUsableCalibration(k, b)) {
        qWarning() << Q_FUNC_INFO << "refused factors, k:" << k << "b:" << b;
        forgetLastRequest();
        return false;
    }
    const QByteArray reply = sendCommandSync(new KaeSetBoardInfoCommand(m_address, k, b, nullptr));
    // A reply that is present but not an OK status also counts as failure; the log tells the two
    // apart only by the "no reply" text.
    if (!kaeReplyStatusOk(reply)) {
        qDebug() << Q_FUNC_INFO << "set board failed" << (reply.isEmpty() ? "no reply" : "");
        return false;
    }
    qDebug() << Q_FUNC_INFO << "set board success";
    return true;
}

bool KaeBll::resetSystemSetting()
{
    const QByteArray reply = sendCommandSync(new KaeResetSystemSettingCommand(m_address, nullptr));
    if (!kaeReplyStatusOk(reply)) {
        qDebug() << Q_FUNC_INFO << "reset system setting failed" << (reply.isEmpty() ? "no reply" : "");
        return false;
    }
    qDebug() << Q_FUNC_INFO << "reset system setting success";
    return true;
}

bool KaeBll::setExposureTime(int time)
{
    // Only a REG_VNQ8203 module takes this command, which carries no m_address, unlike the other
    // commands here.
    if (m_deviceType != REG_VNQ8203) {
        forgetLastRequest();
        return false;
    }
    const QByteArray reply = sendCommandSync(new Kae8203SetExposureCommand(time, nullptr));
    if (!kaeReplyStatusOk(reply)) {
        qDebug() << Q_FUNC_INFO << (reply.isEmpty() ? "setExposureTime failed no reply, time: "
                                                    : "setExposureTime failed, time: ") << time;
        return false;
    }
    qDebug() << Q_FUNC_INFO << "setExposureTime success, time: " << time;
    return true;
}

void KaeBll::set8154Trim(int trim)
{
    // Sent without waiting for a reply and without a device check; no failure reaches the caller.
    sendCommand(new Kae8154SetTrimCommand(trim, nullptr));
}

QString KaeBll::startFirmwareUpdate(QString binPath)
{
    // A non-empty return is the reason the file was refused; the caller gets an empty string only
    // when the update started.
    const QString refusal = m_firmwareUpdate.loadBinFile(binPath);
    if (!refusal.isEmpty()) {
        qDebug() << Q_FUNC_INFO << "firmware update refused:" << refusal;
        return refusal;
    }
    // The stream is stopped only after the file is accepted, so a refused file leaves the stream
    // running. The save-file flush is queued, not awaited.
    stopStream(false);
    if (!m_firmwareUpdate.startBinFile(m_address)) {
        qDebug() << Q_FUNC_INFO << "firmware update did not start";
        return QStringLiteral("固件升级未能开始，请重新操作！");
    }
    return QString();
}

void KaeBll::abandonFirmwareUpdate()
{
    m_firmwareUpdate.abandon("window closed");
}

bool KaeBll::firmwareUpdateRunning() const
{
    return m_firmwareUpdate.isRunning();
}

void KaeBll::set8146DefaultSystemSetting()
{
    rkv8146_par_config config;
    config.config_boot = 0;
    config.cscal = 51;
    config.cal_num = 154;
    config.ldd_mode = 0;
    config.ldd_pw = 2;
    config.ldd_drv = 1;
    config.ldd_trim = 3;
    config.laser_cyc_act = 15;
    config.sa_sub_fix0 = 0;
    config.sa_sub_fix1 = 0;
    config.sa_sub_fix_range = 0;
    config.sa_sub_avg_num = 0;
    config.cop_sa_range = 1023;
    config.sa_sub_scale = 7;
    config.sa_fpt_range = 127;
    config.sa_bgf_range = 0;
    config.tdc_sub_fix = 2;
    config.va_fix_scale = 46;
    config.tdc_en = 1;
    config.va_scale = 10;
    config.stop_gate_max = 17;
    config.laser_rand_period = 0;
    config.zone_sel = 0;
    config.cop_csum_min = 5;
    config.cop_sp_peak_min = 100;
    config.va_mod_range = 1023;
    config.spad_vol_integer = 28;
    config.spad_vol_fraction = 100;
    config.fps = 30;
    config.fre = 5000000;
    config.spad_set.spad_mode = 1;
    // Ten entries: index 4 gets 64 and all the others get 0.
    for (int i = 0; i < 10; ++i)
        config.spad_set.spad_uint_deal[i] = i == 4 ? 64 : 0;
    sendCommand(new Kae8146SetSystemSettingCommand(config, nullptr));
}

void KaeBll::query8146SystemSetting()
{
    // Asks for rkv8146_par_config::Size bytes and returns at once; the reply is not awaited here.
    sendCommand(new Kae8146GetSystemSettingCommand(rkv8146_par_config::Size, nullptr));
}

bool KaeBll::set8146HeatSpadMode(int value)
{
    // A mode without a geometry changes neither the decoder nor the stored setting. On success
    // both change, decoder first.
    if (!Kae8146HeatData::hasGeometry(value)) {
        qWarning() << Q_FUNC_INFO << "refused heat SPAD mode without a geometry:" << value;
        return false;
    }
    qDebug() << Q_FUNC_INFO << "set8146HeatSpadMode" << value;
    Kae8146HeatData::setSpadMode(value);
    KaeConfig::set8146HeatChartSpadMode(value);
    return true;
}

int KaeBll::get8146HeatSpadMode() const { return KaeConfig::get8146HeatChartSpadMode(); }

bool KaeBll::set8146HeatMask(int value)
{
    // The mask must be 1 to 0xFFFF, which fits the quint16 that startHeatStream sends; 0 is
    // refused.
    if (value <= 0 || value > 0xFFFF) {
        qWarning() << Q_FUNC_INFO << "refused heat mask:" << value;
        return false;
    }
    qDebug() << Q_FUNC_INFO << "set8146HeatMask" << value;
    Kae8146HeatData::setMask(value);
    KaeConfig::set8146HeatChartMask(value);
    return true;
}

int KaeBll::get8146HeatMask() const { return KaeConfig::get8146HeatChartMask(); }

bool KaeBll::set8146HeatMainValue(int value)
{
    // value & (value - 1) clears the lowest set bit, so the result is 0 only for a single bit.
    // With a stored mask of 0x0F, 8 passes (8 & 7 is 0, 0x0F & 8 is nonzero), 12 fails (12 & 11 is
    // 8), and 16 fails the mask test.
    const bool oneBit = value > 0 && (value & (value - 1)) == 0;
    // The mask tested is the stored one, so a mask set just before through set8146HeatMask is
    // already the one checked.
    if (!oneBit || (get8146HeatMask() & value) == 0) {
        qWarning() << Q_FUNC_INFO << "refused heat main value outside the mask:" << value;
        return false;
    }
    qDebug() << Q_FUNC_INFO << "set8146HeatMainValue" << value;
    Kae8146HeatData::setMainValue(value);
    KaeConfig::set8146HeatChartMainValue(value);
    return true;
}

int KaeBll::get8146HeatMainValue() const { return KaeConfig::get8146HeatChartMainValue(); }

// Unlike the heat setters, the line and Zq mode, mask and zone setters accept any value.
void KaeBll::set8146LineSpadMode(int value)
{
    qDebug() << Q_FUNC_INFO << "set8146LineSpadMode" << value;
    Kae8146LineData::setSpadMode(value);
    KaeConfig::set8146LineChartSpadMode(value);
}

int KaeBll::get8146LineSpadMode() const { return KaeConfig::get8146LineChartSpadMode(); }

void KaeBll::set8146LineMask(int value)
{
    qDebug() << Q_FUNC_INFO << "set8146LineMask" << value;
    Kae8146LineData::setMask(value);
    KaeConfig::set8146LineChartMask(value);
}

int KaeBll::get8146LineMask() const { return KaeConfig::get8146LineChartMask(); }

void KaeBll::set8146LineZone(int value)
{
    qDebug() << Q_FUNC_INFO << "set8146LineZone" << value;
    Kae8146LineData::setZone(value);
    KaeConfig::set8146LineChartZone(value);
}

int KaeBll::get8146LineZone() const { return KaeConfig::get8146LineChartZone(); }

void KaeBll::setZqHistSpadMode(int value)
{
    qDebug() << Q_FUNC_INFO << "setZqHistSpadMode" << value;
    KaeZqHistData::setSpadMode(value);
    KaeConfig::setZqHistChartSpadMode(value);
}

int KaeBll::getZqHistSpadMode() const { return KaeConfig::getZqHistChartSpadMode(); }

void KaeBll::setZqHistZone(int value)
{
    qDebug() << Q_FUNC_INFO << "setZqHistZone" << value;
    KaeZqHistData::setZone(value);
    KaeConfig::setZqHistChartZone(value);
}

int KaeBll::getZqHistZone() const { return KaeConfig::getZqHistChartZone(); }

bool KaeBll::setZqHistSumCount(int value)
{
    // The upper bound follows the stored SPAD mode. For example, a mode with 64 bins accepts 1 to
    // 64; if binCountForMode gives 0, every value is refused.
    if (value < 1 || value > KaeZqHistData::binCountForMode(getZqHistSpadMode())) {
        qWarning() << Q_FUNC_INFO << "refused sum count:" << value << "SPAD mode:" << getZqHistSpadMode();
        return false;
    }
    // Persisted before the decoder takes it; a refused value changes neither.
    KaeConfig::setZqHistChartSumCount(value);
    KaeZqHistData::setSumCount(value);
    return true;
}

int KaeBll::getZqHistSumCount() const { return KaeConfig::getZqHistChartSumCount(); }
