// Construction, connections and lifetime of the hub.
#include "KaeBll.h"

#include "KaeAbsCommand.h"
#include "KaeChartNames.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeInvoke.h"
#include "KaeProtocol.h"
#include "KaeSaveDataThread.h"
#include "KaeUtils.h"

#include <QDebug>
#include <QSettings>

// Created by the first getInstance call and deleted by resetInstanceForTests or shutdownInstance.
KaeBll *KaeBll::s_instance = nullptr;

// Creates the hub on first use; later calls return the same object until it is deleted.
KaeBll *KaeBll::getInstance()
{
    if (!s_instance)
        s_instance = new KaeBll();
    return s_instance;
}

void KaeBll::resetInstanceForTests()
{
    // Deletes the hub without calling shutdown, but the destructor still stops the save thread.
    delete s_instance;
    s_instance = nullptr;
}

void KaeBll::setAddressForTests(quint8 address)
{
    m_address = address;
}

KaeBll::KaeBll()
    : QObject(nullptr)
{
    // The link registers its records and the pointer type when it is created; these are the
    // argument types only the hub's own signals carry.
    qRegisterMetaType<QVector<QVector<double> > >("QVector<QVector<double> >");
    qRegisterMetaType<QVector<Kae8146HistHeatData> >("QVector<Kae8146HistHeatData>");
    qRegisterMetaType<LineDataSaveMode>("LineDataSaveMode");

    // Children by name, so the display timers can be inspected (never deleted by the parent:
    // a member unlinks itself before the hub's QObject part goes).
    for (QTimer *timer : {&m_lineTimer, &m_hisTimer, &m_heatTimer, &m_boardInfoRetry})
        timer->setParent(this);
    // Each start of the retry timer gives at most one retryBoardInfo call.
    m_boardInfoRetry.setSingleShot(true);
    m_lineTimer.setObjectName(QStringLiteral("lineTimer"));
    m_hisTimer.setObjectName(QStringLiteral("hisTimer"));
    m_heatTimer.setObjectName(QStringLiteral("heatTimer"));

    // initData must run first because initConnection connects to m_saveThread, which initData
    // creates.
    initData();
    initConnection();
}

KaeBll::~KaeBll()
{
    stopSaveThread();
}

// The thread saves what is still open as it ends, within the bound; deleting a running thread would abort, so one
// that does not end in time is left to the process's end.
void KaeBll::stopSaveThread()
{
    if (!m_saveThread)
        return;
    if (stopThread(m_saveThread, SaveThreadStopMs, "save thread"))
        delete m_saveThread;
    // The pointer is cleared in every case, so a second call (shutdown, then the destructor)
    // returns at once.
    m_saveThread = nullptr;
}

void KaeBll::shutdown()
{
    // Repeated calls do nothing.
    if (m_shutDown)
        return;
    m_shutDown = true;
    qDebug() << Q_FUNC_INFO << getSoftwareVersion() << "shutting down";
    // The stream is stopped and the port closed only while a connection is open.
    if (m_connected) {
        stopStream(false);
        closeSerial();
    }
    stopDisplayTimers();
    stopSaveThread();
    qDebug() << Q_FUNC_INFO << "save thread stopped";
}

// Runs the full shutdown before deleting. The destructor's stopSaveThread then finds no thread and
// returns.
void KaeBll::shutdownInstance()
{
    if (!s_instance)
        return;
    s_instance->shutdown();
    resetInstanceForTests();
}

QString KaeBll::getSoftwareVersion()
{
    return QStringLiteral("TarvoLaser Viewer V1.7.0");
}

void KaeBll::initData()
{
    // User settings are loaded first, because the device, chart and serial port below are read
    // from the stored choices.
    initUserSettings();
    m_connected = false;

    // Both RKX device names map to the same address, and all three devices use 921600 baud.
    m_addressTable.insert(QStringLiteral("VNQ8215"), KaeAddress::Vnq8203);
    m_addressTable.insert(QStringLiteral("RKX8173M"), KaeAddress::Rkx8154);
    m_addressTable.insert(QStringLiteral("RKX8186M"), KaeAddress::Rkx8154);
    m_baudTable.insert(QStringLiteral("VNQ8215"), 921600);
    m_baudTable.insert(QStringLiteral("RKX8173M"), 921600);
    m_baudTable.insert(QStringLiteral("RKX8186M"), 921600);

    setCurrentDevice(readCurrentDevice());

    m_chartList.clear();
    // The chart list is filled before the stored chart is applied.
    m_chartList << KaeChartNames::line() << KaeChartNames::histogram() << KaeChartNames::heat();
    setCurrentChart(readCurrentChart());

    m_currentSerial = readCurrentSerial();

    if (m_lineCalibration.Init(QStringLiteral("./calibration.xlsx")))
        qDebug() << Q_FUNC_INFO << "line calibration init successed.";

    applyConfiguredCalibration();

    m_hisRawDataSave = KaeConfig::getBarChartOriginDataSave();
    m_lineSaveMode = KaeConfig::getLineChartDataSaveStrategy();

    // The thread object has no parent, because stopSaveThread deletes it itself. Moving it onto
    // its own thread makes its slots run there when they are invoked with a queued connection.
    m_saveThread = new KaeSaveDataThread(nullptr);
    m_saveThread->moveToThread(m_saveThread);
    m_saveThread->start(QThread::InheritPriority);

    qDebug() << Q_FUNC_INFO << "kae bll init version:" << getSoftwareVersion();

    // The firmware-update packet size comes from the configuration and is set once at start.
    m_firmwareUpdate.setPacketSize(KaeConfig::getFirmwareUpdatePacketSize());
}

void KaeBll::initConnection()
{
    // Data, acknowledgement, FPS and port-loss signals from the communication singleton go to the
    // hub's slots. Command errors and summed histograms are passed straight on as the hub's own
    // signals, as are the firmware-update signals.
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    connect(comm, &KaeCommunicationThread::sigGetVersion, this, &KaeBll::slotGetVersion);
    connect(comm, &KaeCommunicationThread::sigGetLineData, this, &KaeBll::slotGetLineData);
    connect(comm, &KaeCommunicationThread::sigGet8203HistData, this, &KaeBll::slotGet8203HistData);
    connect(comm, &KaeCommunicationThread::sigGet8203LineData, this, &KaeBll::slotGet8203LineData);
    connect(comm, &KaeCommunicationThread::sigGet8146HistData, this, &KaeBll::slotGet8146HistData);
    connect(comm, &KaeCommunicationThread::sigGet8146LineData, this, &KaeBll::slotGet8146LineData);
    connect(comm, &KaeCommunicationThread::sigGet8146HeatData, this, &KaeBll::slotGet8146HeatData);
    connect(comm, &KaeCommunicationThread::sigGet8146HistHeatData, this, &KaeBll::slotGet8146HistHeatData);
    connect(comm, &KaeCommunicationThread::sigGetHistogramData, this, &KaeBll::slotGetHistogramData);
    connect(comm, &KaeCommunicationThread::sigGetHeatData, this, &KaeBll::slotGetHeatData);
    connect(comm, &KaeCommunicationThread::sigCmdAckError, this, &KaeBll::slotCmdAckError);
    connect(comm, &KaeCommunicationThread::sigLateBoardInfo, this, &KaeBll::slotLateBoardInfo);
    connect(comm, &KaeCommunicationThread::sigOwedRepliesSettled, this, &KaeBll::slotOwedRepliesSettled);
    connect(comm, &KaeCommunicationThread::sigCmdError, this, &KaeBll::sigCmdError);
    connect(comm, &KaeCommunicationThread::sigGetZqHistData, this, &KaeBll::slotGetZqHistData);
    connect(comm, &KaeCommunicationThread::sigGetZqSumHistData, this, &KaeBll::sigGetZqSumHistData);
    connect(&m_firmwareUpdate, &KaeFirmwareUpdateAction::sigUpgradeSuccess, this, &KaeBll::sigUpgradeSuccess);
    connect(&m_firmwareUpdate, &KaeFirmwareUpdateAction::sigUpgradeFailed, this, &KaeBll::sigUpgradeFailed);
    connect(&m_firmwareUpdate, &KaeFirmwareUpdateAction::sigUpgradeProgress, this, &KaeBll::sigUpgradeProgress);
    connect(comm, &KaeCommunicationThread::sigUpdateFPS, this, &KaeBll::sigUpdateFps);
    connect(comm, &KaeCommunicationThread::sigPortLost, this, &KaeBll::handlePortLost);
    connect(&m_hisTimer, &QTimer::timeout, this, &KaeBll::slotHisChartTimeout);
    connect(&m_lineTimer, &QTimer::timeout, this, &KaeBll::slotLineChartTimeout);
    connect(&m_heatTimer, &QTimer::timeout, this, &KaeBll::slotHeatChartTimeout);
    connect(&m_boardInfoRetry, &QTimer::timeout, this, &KaeBll::retryBoardInfo);
    connect(m_saveThread, &KaeSaveDataThread::sigSaveFailed, this, &KaeBll::sigSaveDataFailed);
}

void KaeBll::invokeSaveThread(const char *slot, Qt::ConnectionType type)
{
    // Calls the save thread's slot by its name, with the connection type the caller chooses.
    kaeInvoke(Q_FUNC_INFO, m_saveThread, slot, type);
}

void KaeBll::createLineSaveFile(bool rawData)
{
    // Queued, so the CSV file is created on the save thread after the calls already waiting there.
    kaeInvoke(Q_FUNC_INFO, m_saveThread, "slotCreateCsvFile", Qt::QueuedConnection, Q_ARG(bool, rawData));
}
