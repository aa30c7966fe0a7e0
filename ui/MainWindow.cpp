/*
 * Main window: product and chart selection, connecting to a serial port, and routing of live
 * device data to the current chart page. Connecting is a two-step handshake. A successful open
 * sets m_versionAwaited and queries the version, and slotGetVersion, slotQueryVersionCmdAckError
 * or a port removal then settles it. The connect button's text doubles as the connection state,
 * and waitingForVersion, closeEvent and the button's own handler all read it. Port arrivals and
 * removals come from KaePortEventSource and, on Windows, also from WM_DEVICECHANGE. Status
 * messages the window sets itself are remembered, so clearIfShown removes only those still on
 * display.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "KaeBll.h"
#include "KaeChartNames.h"
#include "KaeColorMapChart.h"
#include "KaeConfig.h"
#include "KaeDataSettingDlg.h"
#include "KaeFirmwareUpdateAction.h"
#include "KaeHistHeatChartWidget.h"
#include "KaeHistogramChart.h"
#include "KaeLineChart.h"
#include "KaeProtocol.h"
#include "KaePortWatcher.h"
#include "KaePrompt.h"
#include "KaeUnitTest.h"

#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QStatusBar>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dbt.h>
#endif

namespace {

// These texts are compared with the button's text to tell the connect branch from the disconnect
// branch.
const QString ConnectText = QStringLiteral("连接设备");
const QString DisconnectText = QStringLiteral("断开设备");
const QString NotConnectedText = QStringLiteral("请先连接串口！");

// Exact names only; for these products the chart dialog is shown after a connect attempt.
bool isRkv8146Product(const QString &product)
{
    return product == QLatin1String("RKV8146") || product == QLatin1String("RKV8146-Zq");
}

// Takes a message of the window's off the bar, unless another has replaced it, and forgets it.
void clearIfShown(QStatusBar *bar, QString &message)
{
    if (bar->currentMessage() == message)
        bar->clearMessage();
    message.clear();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_chart(nullptr)
    , m_histogramChart(nullptr)
    , m_exposureTime(25)
    , m_sysLogDialog(nullptr)
    , m_histHeatWidget(nullptr)
    , m_chartDialog(nullptr)
{
    // The two companion windows must not keep the program alive once this window is closed.
    m_sysLogDialog.setAttribute(Qt::WA_QuitOnClose, false);
    m_chartDialog.setAttribute(Qt::WA_QuitOnClose, false);

    ui->setupUi(this);
    initUi();
    initConnection();

    // initUi has already filled the port list, so the watcher starts from the same names and
    // reports no arrival for them.
    QStringList listed;
    for (int i = 0; i < ui->cmb_serial_port->count(); ++i)
        listed << ui->cmb_serial_port->itemText(i);
    m_portEvents = KaePortEventSource::create(this, listed);
    connect(m_portEvents, &KaePortEventSource::portArrived, this, &MainWindow::portArrived);
    connect(m_portEvents, &KaePortEventSource::portRemoved, this, &MainWindow::portRemoved);
    connect(KaeBll::getInstance(), &KaeBll::sigPortLost, this, &MainWindow::portLost);

    KaeUnitTestInstance::instance()->addSuite(new KaeMainWinTestSuit(ui, nullptr));
}

MainWindow::~MainWindow()
{
    // Saves the settings when the window is destroyed.
    KaeConfig::save();
    delete ui;
}

void MainWindow::initUi()
{
    KaeBll *bll = KaeBll::getInstance();
    setWindowTitle(bll->getSoftwareVersion());
    ui->menuBar->setVisible(KaeConfig::getGeneralShowMenuBar());

    // Blocked so that setCurrentText does not run the slot; it is called once by hand below
    // instead.
    ui->comboBox_product->blockSignals(true);
    ui->comboBox_product->clear();
    ui->comboBox_product->addItems(bll->getDeviceList());
    ui->comboBox_product->setCurrentText(bll->getCurrentDevice());
    // Also fills the chart list and builds the current chart page.
    on_comboBox_product_currentIndexChanged(ui->comboBox_product->currentText());
    ui->comboBox_product->blockSignals(false);

    ui->groupBox_volconf->hide();
    ui->m_distanceGroupBox->setStyleSheet(QStringLiteral("border:none"));

    const QFont readoutFont(QStringLiteral("宋体"), 24);
    ui->lbl_LOCS_OUT->setFont(readoutFont);
    ui->lbl_dist->setFont(readoutFont);
    ui->label->setFont(readoutFont);

    // Fills the list before the filter is installed; later refills happen when the enabled combo
    // box is pressed.
    refreshSerialPortList();
    ui->cmb_serial_port->installEventFilter(this);
    ui->actionLineChartCalibration->setChecked(KaeConfig::getLineChartCalibration());

    m_fpsLabel = new QLabel(this);
    ui->statusBar->addPermanentWidget(m_fpsLabel, 0);
}

void MainWindow::initConnection()
{
    KaeBll *bll = KaeBll::getInstance();
    connect(ui->PerferencesActrion, &QAction::triggered, this, &MainWindow::slot8154PerferencesTriggered);
    connect(bll, &KaeBll::sigGetVersion, this, &MainWindow::slotGetVersion);
    connect(bll, &KaeBll::sigGetLineData, this, &MainWindow::slotGetLineData);
    connect(bll, &KaeBll::sigGetHistogramData, this, &MainWindow::slotGetHisData);
    connect(bll, &KaeBll::sigGetHeatData, this, &MainWindow::slotGetHeatData);
    connect(bll, &KaeBll::sigGet8146HeatData, this, &MainWindow::slotGet8146HeatData);
    connect(bll, &KaeBll::sigGetBoardInfo, this, &MainWindow::slotGetBoardInfo);
    connect(bll, &KaeBll::sigGetSettingParam, this, &MainWindow::slotGetSettingParam);
    connect(bll, &KaeBll::sigUpgradeSuccess, this, &MainWindow::slotUpgradeSuccess);
    connect(bll, &KaeBll::sigUpgradeFailed, this, &MainWindow::slotUpgradeFailed);
    connect(bll, &KaeBll::sigUpgradeProgress, this, &MainWindow::slotUpgradeProgress);
    connect(bll, &KaeBll::sigQueryVersionCmdAckError, this, &MainWindow::slotQueryVersionCmdAckError);
    connect(ui->m_sysLogAction, &QAction::triggered, this, &MainWindow::slotSysLogTriggered);
    // Stays until another message replaces it: recorded data were lost.
    connect(bll, &KaeBll::sigSaveDataFailed, ui->statusBar, [this](const QString &message) {
        ui->statusBar->showMessage(message);
    });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    KaeBll *bll = KaeBll::getInstance();
    // Before the port closes, which would fail it with a message box.
    bll->abandonFirmwareUpdate();
    // Also while the version answer is awaited: the port is open then too.
    if (bll->isConnected() || waitingForVersion()) {
        bll->stopStream(true);
        bll->closeSerial();
    }
    qDebug() << Q_FUNC_INFO << bll->getSoftwareVersion() << " is about to quit. ";
    // Both companion windows are closed here because closing this window does not end the program
    // for them.
    m_sysLogDialog.close();
    m_chartDialog.close();
    event->accept();
}

// ---- connection flow ----

void MainWindow::on_btn_serial_connect_clicked()
{
    KaeBll *bll = KaeBll::getInstance();
    const QString product = ui->comboBox_product->currentText();
    const QString port = ui->cmb_serial_port->currentText();

    // The button shows ConnectText, so this branch opens the port; otherwise the code below
    // disconnects.
    if (ui->btn_serial_connect->text() == ConnectText) {
        bll->setCurrentDevice(product);
        if (bll->openSerial(port)) {
            qDebug() << Q_FUNC_INFO << " open serial success, port: " << port;
            // Set before the query, so slotGetVersion accepts the answer. The button stays
            // disabled with ConnectText until then, which is the state waitingForVersion detects.
            m_versionAwaited = true;
            bll->queryVersion();
            setSerialChartDeviceUiIsEnable(false);
            ui->btn_serial_connect->setEnabled(false);
        } else {
            qDebug() << Q_FUNC_INFO << " open serial failed, port: " << port;
            KaePrompt::message(this, QStringLiteral("串口打开失败， 请检查该串口是否被占用！！"));
            // The list is emptied after a failed open; the next press on the combo box refills it
            // through eventFilter.
            ui->cmb_serial_port->clear();
            setSerialChartDeviceUiIsEnable(true);
        }
        // Runs whether or not the open succeeded.
        if (isRkv8146Product(product))
            m_chartDialog.show();
        return;
    }

    ui->btn_serial_connect->setEnabled(false);
    // The frame-rate connection is dropped and the label set to 0 before the stream stops.
    stopFpsDisplay();
    bll->stopStream(false);
    if (bll->closeSerial()) {
        ui->btn_serial_connect->setText(ConnectText);
        qDebug() << Q_FUNC_INFO << "close serial success. ";
    } else {
        qDebug() << Q_FUNC_INFO << "close serial failed. ";
        KaePrompt::message(this, QStringLiteral("串口关闭失败， 请检查该串口是否被占用！！"));
        ui->cmb_serial_port->clear();
    }
    setSerialChartDeviceUiIsEnable(true);
    ui->btn_serial_connect->setEnabled(true);
}

void MainWindow::slotGetVersion(QString version)
{
    // Once refused (a time-out), the module is not taken however late its answer comes.
    if (!m_versionAwaited) {
        qWarning() << Q_FUNC_INFO << "version answer while none is awaited, ignored:" << version;
        return;
    }
    m_versionAwaited = false;

    KaeBll *bll = KaeBll::getInstance();
    if (version.isEmpty()) {
        KaePrompt::message(this, QStringLiteral("没有获取到当前固件版本."));
        resetAfterRefusedVersion();
        return;
    }

    // The version must contain the first six characters of the selected product. The model name
    // offered to the user is the version up to its first underscore, so "ABC123_v2" suggests
    // "ABC123".
    const QString productPrefix = bll->getCurrentDevice().left(6);
    if (!version.contains(productPrefix, Qt::CaseSensitive)) {
        const int underscore = version.indexOf(QLatin1Char('_'));
        const QString model = underscore >= 0 ? version.left(underscore) : version;
        KaePrompt::message(this, QStringLiteral("产品型号选择错误，请选择模组型号：%1.").arg(model));
        resetAfterRefusedVersion();
        return;
    }

    if (m_chart)
        m_chart->clearData();
    ui->btn_serial_connect->setText(DisconnectText);
    // A loss before this connection no longer holds; other messages stay.
    clearIfShown(ui->statusBar, m_portLostMessage);
    // A version containing "boot" in any case gets the disconnect button but no stream and no
    // frame-rate display.
    if (!version.toLower().contains(QLatin1String("boot"))) {
        bll->startStream();
        // Unique: a connection left over from an earlier session must not double the updates.
        connect(bll, &KaeBll::sigUpdateFps, this, &MainWindow::slotUpdateFps, Qt::UniqueConnection);
    }
    ui->btn_serial_connect->setEnabled(true);
}

void MainWindow::slotQueryVersionCmdAckError()
{
    m_versionAwaited = false;
    KaePrompt::message(this, QStringLiteral("获取固件版本命令出错."));
    resetAfterRefusedVersion();
}

// The button keeps ConnectText and becomes enabled again, so waitingForVersion turns false.
void MainWindow::resetAfterRefusedVersion()
{
    KaeBll::getInstance()->closeSerial();
    setSerialChartDeviceUiIsEnable(true);
    ui->btn_serial_connect->setEnabled(true);
}

void MainWindow::on_comboBox_product_currentIndexChanged(const QString &arg1)
{
    // Only VNQ8215 shows the exposure button, and it labels the readout in pixels instead of mm.
    if (arg1 == QLatin1String("VNQ8215")) {
        ui->btn_setExposure->show();
        ui->lbl_dist->setText(QStringLiteral("质心位置"));
        ui->label->setText(QStringLiteral("pixel"));
    } else {
        ui->lbl_dist->setText(QStringLiteral("置信距离"));
        ui->label->setText(QStringLiteral("mm"));
        ui->btn_setExposure->hide();
    }
    KaeBll::getInstance()->setCurrentDevice(arg1);
    // Rebuilds the chart list for the new product, which also replaces the chart page.
    refreshChartTypeList();
}

void MainWindow::slotUpgradeSuccess()
{
    clearIfShown(ui->statusBar, m_upgradeProgressMessage);
    ui->actionFirmwareUpdate->setEnabled(true);
    if (m_chart)
        m_chart->clearData();
    // Runs whichever branch the button's current text selects.
    on_btn_serial_connect_clicked();
    KaePrompt::information(nullptr, QStringLiteral("提示"), QStringLiteral("固件升级成功."));
}

void MainWindow::slotUpgradeFailed()
{
    clearIfShown(ui->statusBar, m_upgradeProgressMessage);
    ui->actionFirmwareUpdate->setEnabled(true);
    KaePrompt::warning(nullptr, QStringLiteral("警告"), QStringLiteral("固件升级超时, 请重新操作！"));
}

void MainWindow::setSerialChartDeviceUiIsEnable(bool enable)
{
    ui->cmb_serial_port->setEnabled(enable);
    ui->cmb_chart_type->setEnabled(enable);
    ui->comboBox_product->setEnabled(enable);
    qDebug() << Q_FUNC_INFO << "set device enable:" << (enable ? "true" : "false");
}

bool MainWindow::requireSerialConnected()
{
    const bool connected = KaeBll::getInstance()->isConnected();
    if (!connected)
        KaePrompt::message(this, NotConnectedText);
    return connected;
}

// Returns true only when KaeBll allows talking to the module. A running firmware update says so. A
// lost port, whether it was known connected or the caller already prompted, is only logged.
// Otherwise the user is told to connect.
bool MainWindow::requireModuleFree(bool afterPrompt)
{
    KaeBll *bll = KaeBll::getInstance();
    const bool knownConnected = bll->isConnected();
    if (bll->mayTalkToModule())
        return true;
    if (bll->firmwareUpdateRunning())
        KaePrompt::message(this, KaeFirmwareUpdateAction::runningText());
    else if (knownConnected || afterPrompt)
        qDebug() << Q_FUNC_INFO << "port lost, the step sends nothing";
    else
        KaePrompt::message(this, NotConnectedText);
    return false;
}

bool MainWindow::requireDeviceType(int type, const QString &refusal)
{
    // An empty refusal makes the check silent.
    if (KaeBll::getInstance()->getDeviceType() == type)
        return true;
    if (!refusal.isEmpty())
        KaePrompt::message(this, refusal);
    return false;
}

// Paired with startStreamAfterStep: pass this result there once the step is done, so a stream that
// was not running stays off.
bool MainWindow::stopStreamForStep()
{
    KaeBll *bll = KaeBll::getInstance();
    const bool streamRan = bll->streamRunning();
    bll->stopStream(false);
    return streamRan;
}

bool MainWindow::startStreamAfterStep(bool streamRan)
{
    KaeBll *bll = KaeBll::getInstance();
    // A port lost during the step stays closed: nothing is sent to it and no recording opens.
    if (!bll->mayTalkToModule()) {
        qDebug() << Q_FUNC_INFO << "port lost during the step, stream not started";
        return false;
    }
    // A module in its boot loader or after a failed update had none: it is not told to stream.
    if (streamRan)
        bll->startStream();
    return true;
}

void MainWindow::refreshSerialPortList()
{
    ui->cmb_serial_port->clear();
    ui->cmb_serial_port->addItems(KaeBll::getSerialList());
    ui->cmb_serial_port->setCurrentText(KaeBll::getInstance()->getCurrentSerial());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only presses on the enabled port list refill it, so the list cannot change under a
    // connection in progress. The press still passes on and opens the popup.
    if (event->type() == QEvent::MouseButtonPress && watched == ui->cmb_serial_port
        && ui->cmb_serial_port->isEnabled()) {
        refreshSerialPortList();
    }
    return QObject::eventFilter(watched, event);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return false;
#ifdef Q_OS_WIN
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_DEVICECHANGE)
        return false;
    // Only port devices count; the name from the broadcast goes through the same slots the watcher
    // uses.
    if (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE) {
        const auto *hdr = reinterpret_cast<const DEV_BROADCAST_HDR *>(msg->lParam);
        if (hdr && hdr->dbch_devicetype == DBT_DEVTYP_PORT) {
            const auto *port = reinterpret_cast<const DEV_BROADCAST_PORT_W *>(hdr);
            const QString name = QString::fromWCharArray(port->dbcp_name);
            if (msg->wParam == DBT_DEVICEARRIVAL)
                portArrived(name);
            else
                portRemoved(name);
        }
    }
    // Every WM_DEVICECHANGE is reported as handled here, including the ones not acted on.
    return true;
#else
    // Elsewhere the port watcher delivers arrivals and removals.
    Q_UNUSED(message)
    return false;
#endif
}

void MainWindow::portArrived(const QString &name)
{
    qDebug() << Q_FUNC_INFO << "device arrival: " << name;
    // Exact, case-sensitive match, so a name already listed is not added twice.
    if (ui->cmb_serial_port->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        ui->cmb_serial_port->addItem(name);
}

void MainWindow::portRemoved(const QString &name)
{
    qDebug() << Q_FUNC_INFO << "device remove complete: " << name;
    KaeBll *bll = KaeBll::getInstance();
    // A module under that name later is another one: it owes nothing, connected or not.
    bll->forgetPort(name);
    // Removal of any other port only forgets that port; the window state changes only when the
    // selected port goes.
    if (name != ui->cmb_serial_port->currentText())
        return;
    // The watcher may see the open port go before the link does: the loss is said either way.
    if (bll->isPortOpen() && bll->getCurrentSerial() == name)
        showPortLost(name);
    // The port is closed, the handshake is dropped and the frame-rate display stops, so a later
    // slotGetVersion is ignored and a reconnect starts clean.
    bll->closeSerial();
    m_versionAwaited = false;
    // The stream ends with the port: drop its frame-rate connection so a reconnect adds only one.
    stopFpsDisplay();
    ui->btn_serial_connect->setText(ConnectText);
    ui->btn_serial_connect->setEnabled(true);
    refreshSerialPortList();
    setSerialChartDeviceUiIsEnable(true);
}

// The link lost the open port: the window goes where the port's removal takes it, and says why.
void MainWindow::portLost(const QString &name)
{
    // The message is shown first. portRemoved may set the same text again when the port is still
    // open.
    showPortLost(name);
    portRemoved(name);
}

void MainWindow::showPortLost(const QString &name)
{
    m_portLostMessage = QStringLiteral("串口已断开：%1").arg(name);
    ui->statusBar->showMessage(m_portLostMessage);
}

bool MainWindow::waitingForVersion() const
{
    // A disabled button that still shows ConnectText occurs only from a successful open until the
    // version is accepted or refused.
    return !ui->btn_serial_connect->isEnabled() && ui->btn_serial_connect->text() == ConnectText;
}

void MainWindow::stopFpsDisplay()
{
    disconnect(KaeBll::getInstance(), &KaeBll::sigUpdateFps, this, &MainWindow::slotUpdateFps);
    // Resets the label to "FPS:0".
    slotUpdateFps(0);
}

// ---- chart pages and live data ----

void MainWindow::on_cmb_chart_type_currentIndexChanged(const QString &arg1)
{
    KaeBll::getInstance()->setCurrentChart(arg1);

    // m_histogramChart is the same object as m_chart when it is set, so both pointers are cleared
    // after one delete.
    if (m_chart) {
        delete m_chart;
        m_chart = nullptr;
        m_histogramChart = nullptr;
    }
    if (m_histHeatWidget) {
        delete m_histHeatWidget;
        m_histHeatWidget = nullptr;
    }

    // Each chart name builds exactly one page. An unknown name leaves no page, and the function
    // returns before touching the layout.
    QWidget *page = nullptr;
    if (arg1 == KaeChartNames::line()) {
        m_chart = new KaeLineChart(ui->centralwidget);
        page = m_chart;
        ui->m_distanceGroupBox->show();
    } else if (arg1 == KaeChartNames::histogram()) {
        ui->m_distanceGroupBox->hide();
        m_histogramChart = new KaeHistogramChart(ui->centralwidget);
        m_chart = m_histogramChart;
        page = m_chart;
    } else if (arg1 == KaeChartNames::heat()) {
        ui->m_distanceGroupBox->hide();
        m_chart = new KaeColorMapChart(ui->centralwidget);
        page = m_chart;
    } else if (arg1 == KaeChartNames::histHeat()) {
        ui->m_distanceGroupBox->hide();
        m_histHeatWidget = new KaeHistHeatChartWidget(ui->centralwidget);
        page = m_histHeatWidget;
    }
    if (!page)
        return;

    // Inserted at index 0 with stretch 1; the ranges below are applied only once the page exists.
    ui->horizontalLayout->insertWidget(0, page, 1);
    if (m_histogramChart) {
        applyBarChartRange();
    } else if (qobject_cast<KaeColorMapChart *>(m_chart)) {
        applyHeatChartRange();
    } else if (m_histHeatWidget) {
        applyHeatChartRange();
        applyBarChartRange();
    }
}

void MainWindow::refreshChartTypeList()
{
    KaeBll *bll = KaeBll::getInstance();
    ui->cmb_chart_type->blockSignals(true);
    ui->cmb_chart_type->clear();
    ui->cmb_chart_type->addItems(bll->getChartList());
    ui->cmb_chart_type->setCurrentText(bll->getCurrentChart());
    ui->cmb_chart_type->blockSignals(false);
    // Called by hand because signals were blocked, so the page is rebuilt even when the index did
    // not change.
    on_cmb_chart_type_currentIndexChanged(ui->cmb_chart_type->currentText());
}

void MainWindow::on_btn_dataSetting_clicked()
{
    KaeDataSettingDlg dialog(this);
    dialog.exec();
    // The dialog may have changed the stored ranges, so both are applied again to whatever page is
    // shown.
    applyHeatChartRange();
    applyBarChartRange();
}

void MainWindow::on_actionLineChartCalibration_triggered(bool checked)
{
    KaeConfig::setLineChartCalibration(checked);
}

void MainWindow::applyHeatChartRange()
{
    if (auto *heat = qobject_cast<KaeColorMapChart *>(m_chart))
        heat->setColorRange(KaeConfig::getHeatChartMinValue(), KaeConfig::getHeatChartMaxValue());
    if (m_histHeatWidget)
        m_histHeatWidget->setColorRange(KaeConfig::getHeatChartMinValue(), KaeConfig::getHeatChartMaxValue());
}

void MainWindow::applyBarChartRange()
{
    if (m_histogramChart)
        m_histogramChart->setValueRange(KaeConfig::getBarChartMinValue(), KaeConfig::getBarChartMaxValue());
    if (m_histHeatWidget)
        m_histHeatWidget->setValueRange(KaeConfig::getBarChartMinValue(), KaeConfig::getBarChartMaxValue());
}

void MainWindow::slotGetLineData(double value)
{
    // The no-target marker shows "NAN" and leaves the chart unchanged.
    if (value == KaeMarker::NoTarget) {
        ui->lbl_LOCS_OUT->setText(QStringLiteral("NAN"));
        return;
    }
    if (m_chart)
        m_chart->setData(QVector<double>{value});
    // Width 8, padded with spaces, with the configured number of decimals; for example, 3.14159
    // with precision 2 shows "    3.14".
    ui->lbl_LOCS_OUT->setText(
        QStringLiteral("%1").arg(value, 8, 'f', KaeConfig::getLineChartPrecision(), QLatin1Char(' ')));
}

void MainWindow::slotGetHisData(QVector<double> data)
{
    // Histogram data is dropped unless the histogram page is shown.
    auto *chart = qobject_cast<KaeHistogramChart *>(m_chart);
    if (!chart)
        return;
    // VNQ8215 data is shown in reverse order.
    if (KaeBll::getInstance()->getCurrentDevice() == QLatin1String("VNQ8215"))
        std::reverse(data.begin(), data.end());
    chart->setData(data);
}

void MainWindow::slotGetHeatData(QVector<double> data, int width, int height)
{
    auto *chart = qobject_cast<KaeColorMapChart *>(m_chart);
    if (!chart)
        return;
    // The size is set before the data it describes.
    chart->setMapSize(width, height);
    chart->setData(data);
}

void MainWindow::slotGet8146HeatData(QVector<QVector<double> > data, QStringList maskList, int width, int height)
{
    auto *chart = qobject_cast<KaeColorMapChart *>(m_chart);
    if (!chart)
        return;
    chart->setMapSize(width, height);
    chart->set8146Data(data, maskList);
}

void MainWindow::slotUpdateFps(float fps)
{
    m_fpsLabel->setText(QStringLiteral("FPS:%1").arg(double(fps)));
}

void MainWindow::slotGetBoardInfo(BoardInfo param)
{
    // The message disappears after 2000 ms.
    ui->statusBar->showMessage(
        QStringLiteral("标定参数k=%1, b=%2").arg(double(param.k)).arg(double(param.b)), 2000);
}

void MainWindow::slotGetSettingParam(float k, float b)
{
    ui->statusBar->showMessage(
        QStringLiteral("当前模组未标定，使用配置标定参数k=%1, b=%2").arg(double(k)).arg(double(b)), 2000);
}

void MainWindow::slotUpgradeProgress(int currentPos, int totalCnt)
{
    // Remembered so that the end of the upgrade clears the message only while it is still on the
    // bar.
    m_upgradeProgressMessage = QStringLiteral("固件升级中，进度：%1 / %2").arg(currentPos).arg(totalCnt);
    ui->statusBar->showMessage(m_upgradeProgressMessage);
}
