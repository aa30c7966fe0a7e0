// Device, chart and port selection, User.ini, and control of the serial link.
#include "KaeBll.h"

#include "KaeChartNames.h"
#include "KaeCommands.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeInvoke.h"
#include "KaeLineValue.h"
#include "KaeSaveDataThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>

namespace {

const char *const UserGroup = "User";

QStringList s_extraPorts;

} // namespace

void KaeBll::initUserSettings()
{
    m_userSettings = new QSettings(QStringLiteral("User.ini"), QSettings::IniFormat, this);
}

// Every access syncs first, so a value another instance wrote is seen.
QString KaeBll::readUserValue(const QString &key, const QString &fallback)
{
    m_userSettings->sync();
    m_userSettings->beginGroup(QLatin1String(UserGroup));
    const QString value = m_userSettings->value(key, fallback).toString();
    m_userSettings->endGroup();
    return value;
}

void KaeBll::saveUserValue(const QString &key, const QString &value)
{
    m_userSettings->sync();
    m_userSettings->beginGroup(QLatin1String(UserGroup));
    m_userSettings->setValue(key, value);
    m_userSettings->endGroup();
}

QString KaeBll::readCurrentDevice()
{
    return readUserValue(QStringLiteral("CurrentDevice"), QStringLiteral("RKX8173M"));
}

void KaeBll::saveCurrentDevice()
{
    saveUserValue(QStringLiteral("CurrentDevice"), m_currentDevice);
}

QString KaeBll::readCurrentChart()
{
    return readUserValue(QStringLiteral("CurrentChart"), KaeChartNames::line());
}

void KaeBll::saveCurrentChart()
{
    saveUserValue(QStringLiteral("CurrentChart"), m_currentChart);
}

QString KaeBll::readCurrentSerial()
{
    const QStringList ports = getSerialList();
    const QString fallback = ports.isEmpty() ? QString() : ports.first();
    const QString serial = readUserValue(QStringLiteral("CurrentSerial"), fallback);
    return ports.contains(serial) ? serial : fallback;
}

void KaeBll::saveCurrentSerial()
{
    saveUserValue(QStringLiteral("CurrentSerial"), m_currentSerial);
}

int KaeBll::deviceTypeOf(const QString &device)
{
    if (device == QLatin1String("RKX8173M") || device == QLatin1String("RKX8186M"))
        return REG_RKX8154;
    if (device == QLatin1String("RKV8146"))
        return REG_RKV8146;
    if (device == QLatin1String("VNQ8215"))
        return REG_VNQ8203;
    return REG_NONE;
}

bool KaeBll::isConnected() const
{
    return m_connected && !m_firmwareVersion.isEmpty();
}

bool KaeBll::isPortOpen() const
{
    return m_connected;
}

bool KaeBll::portStillOpen()
{
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return m_connected;
}

bool KaeBll::mayTalkToModule()
{
    return portStillOpen() && isConnected() && !firmwareUpdateRunning();
}

bool KaeBll::streamRunning() const
{
    return m_streamRunning;
}

QString KaeBll::getCurrentDevice() const { return m_currentDevice; }
int KaeBll::getDeviceType() const { return m_deviceType; }
QString KaeBll::getCurrentChart() const { return m_currentChart; }
QString KaeBll::getCurrentSerial() const { return m_currentSerial; }
QString KaeBll::getFirmwareVersion() const { return m_firmwareVersion; }
QStringList KaeBll::getDeviceList() const { return m_addressTable.keys(); }

QStringList KaeBll::getSerialList()
{
    QStringList ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports << info.portName();
    // An extra port whose device node has gone (an unplugged pseudo-terminal) leaves the list
    // as a removed port does.
    const QStringList extras = extraPorts();
    for (const QString &port : extras) {
        const QString node = QDir::isAbsolutePath(port) ? port : QStringLiteral("/dev/") + port;
        if (!ports.contains(port) && QFileInfo::exists(node))
            ports << port;
    }
    return ports;
}

void KaeBll::setExtraPorts(const QStringList &ports)
{
    s_extraPorts = ports;
}

QStringList KaeBll::extraPorts()
{
    QStringList ports = s_extraPorts;
    const QString env = qEnvironmentVariable("KAE_EXTRA_PORTS");
    const QStringList fromEnv = env.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &port : fromEnv) {
        if (!ports.contains(port))
            ports << port;
    }
    return ports;
}

QStringList KaeBll::getChartList()
{
    QStringList charts;
    switch (m_deviceType) {
    case REG_RKX8154:
        charts << KaeChartNames::line();
        break;
    case REG_VNQ8203:
        charts << KaeChartNames::line() << KaeChartNames::histogram();
        break;
    case REG_RKV8146:
        charts << KaeChartNames::line() << KaeChartNames::histogram() << KaeChartNames::heat();
        break;
    default:
        return m_chartList;
    }
    if (!charts.contains(m_currentChart)) {
        qDebug() << Q_FUNC_INFO << "current chart" << m_currentChart << "not offered, use" << KaeChartNames::line();
        setCurrentChart(KaeChartNames::line());
    }
    return charts;
}

bool KaeBll::setCurrentDevice(QString name)
{
    bool changed = false;
    if (m_addressTable.contains(name) && name != m_currentDevice) {
        m_currentDevice = name;
        m_address = quint8(m_addressTable.value(name));
        saveCurrentDevice();
        changed = true;
    }
    m_deviceType = deviceTypeOf(m_currentDevice);
    return changed;
}

bool KaeBll::setCurrentChart(QString name)
{
    if (!m_chartList.contains(name) || name == m_currentChart)
        return false;
    m_currentChart = name;
    saveCurrentChart();
    qDebug() << Q_FUNC_INFO << "set current chart: " << name;
    return true;
}

bool KaeBll::openSerial(QString port)
{
    const int baudRate = m_baudTable.value(m_currentDevice, 0);
    qDebug() << Q_FUNC_INFO << "open serial name:" << port << "rate:" << baudRate;

    bool opened = m_connected;
    kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotOpenSerial", Qt::BlockingQueuedConnection,
              Q_RETURN_ARG(bool, opened), Q_ARG(QString, port), Q_ARG(int, baudRate));
    m_connected = opened;
    forgetConnection();
    // Another module may be on the port now: its values never use the factors of the one before.
    m_boardInfo = BoardInfo();
    applyConfiguredCalibration();
    if (!m_connected)
        return false;

    sendCommandSync(new KaeStopStreamCommand(m_address, nullptr));

    // File names start with the module name: a device path must not put them under /dev.
    const QString moduleName = QFileInfo(port).fileName();
    kaeInvoke(Q_FUNC_INFO, m_saveThread, "slotSetModuleName", Qt::QueuedConnection, Q_ARG(QString, moduleName));

    m_currentSerial = port;
    return true;
}

bool KaeBll::closeSerial()
{
    bool closed = false;
    kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotCloseSerial", Qt::BlockingQueuedConnection,
              Q_RETURN_ARG(bool, closed));
    if (closed)
        m_connected = false;
    forgetConnection();
    m_firmwareUpdate.slotPortLost();
    // A tick after the save would begin a new file with what was still queued.
    stopDisplayTimers();

    if (m_currentChart == KaeChartNames::histogram() && m_hisRawDataSave)
        invokeSaveThread("slotSaveXlsxFile");
    else if (m_currentChart == KaeChartNames::line() && m_lineSaveMode != NONE)
        invokeSaveThread("slotSaveCsvFile");

    m_firmwareVersion.clear();
    return closed;
}

void KaeBll::forgetConnection()
{
    m_streamRunning = false;
    m_boardInfoRetry.stop();
    // Board-information answers and time-outs still queued for the hub belong to the port's last connection.
    m_boardInfoAnswered = false;
    m_boardInfoSize = 0;
    m_boardInfoFellBack = false;
}

void KaeBll::handlePortLost(const QString &port)
{
    // A report of a port closed since (a removal got there first, then a new connection) is stale.
    if (!m_connected || port != m_currentSerial)
        return;
    qWarning() << Q_FUNC_INFO << "serial port lost:" << m_currentSerial;
    // The stream ends here as well, whether or not the window closes the port after this.
    closeSerial();
    emit sigPortLost(m_currentSerial);
}

bool KaeBll::sendCommand(KaeAbsCommand *cmd)
{
    const bool posted = kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotSendCommand",
                                  Qt::QueuedConnection, Q_ARG(KaeAbsCommand *, cmd));
    if (!posted)
        delete cmd;
    return posted;
}

void KaeBll::queryVersion()
{
    m_firmwareVersion.clear();
    sendCommand(new KaeQueryVersionCommand(m_address, nullptr));
}

void KaeBll::slotGetVersion(QString version)
{
    qDebug() << Q_FUNC_INFO << "get firmware version: " << version;
    m_firmwareVersion = version;
    saveCurrentSerial();
    qDebug() << Q_FUNC_INFO << "set current serial to ini:" << m_currentSerial;
    emit sigGetVersion(version);
}

void KaeBll::slotCmdAckError(uchar code)
{
    if (code == 6) {
        // Requests go out one at a time: an error after the latest was answered belongs to an earlier
        // one; with none awaited the port has closed since.
        if (m_boardInfoAnswered || m_boardInfoSize == 0 || m_boardInfoFellBack) {
            qDebug() << Q_FUNC_INFO << "kae get param ack error not awaited, ignored; k:" << m_boardInfo.k
                     << "b:" << m_boardInfo.b;
            return;
        }
        // Said once: the error of a request asked again changes nothing more.
        m_boardInfoFellBack = true;
        applyConfiguredCalibration();
        const float k = m_boardInfo.k;
        const float b = m_boardInfo.b;
        qDebug() << Q_FUNC_INFO << "kae get param ack error k:" << k << "b:" << b;
        emit sigGetSettingParam(k, b);
    } else if (code == 10) {
        qDebug() << Q_FUNC_INFO << "kae query firmware version ack error.";
        emit sigQueryVersionCmdAckError();
    }
}

// k and b of the configuration; factors that cannot calibrate fall back to 1 and 0.
void KaeBll::applyConfiguredCalibration()
{
    float k = KaeLineValue::toFactor(KaeConfig::getSampleParamK());
    float b = KaeLineValue::toFactor(KaeConfig::getSampleParamB());
    if (!KaeLineValue::isUsableCalibration(k, b)) {
        if (!m_configuredCalibrationWarned)
            qWarning() << Q_FUNC_INFO << "configured calibration unusable, k:" << k << "b:" << b
                       << "- line values stay uncalibrated (k 1, b 0)";
        m_configuredCalibrationWarned = true;
        k = 1.0f;
        b = 0.0f;
    }
    m_boardInfo.k = k;
    m_boardInfo.b = b;
}
