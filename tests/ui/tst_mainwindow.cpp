// The main window against the simulated module: connection flow, port arrival and removal,
// chart pages with live data, the system-log and sum-histogram windows, closing.
#include <QFileInfo>
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>

#include <memory>

#include <qcustomplot.h>

#include "Kae8146ChartDialog.h"
#include "KaeBll.h"
#include "KaeColorMapChart.h"
#include "KaeCommands.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeGuiTestSupport.h"
#include "KaeHistHeatChartWidget.h"
#include "KaeHistogramChart.h"
#include "KaeLineChart.h"
#include "KaePromptScript.h"
#include "KaeProtocol.h"
#include "KaeSimModule.h"
#include "KaeSysLogDialog.h"
#include "KaeUnitTest.h"
#include "MainWindow.h"

namespace {

// The connect button's text gives the state. ConnectText shows while idle and, with the button
// disabled, while the version is awaited; DisconnectText shows once connected.
const QString ConnectText = QStringLiteral("连接设备");
const QString DisconnectText = QStringLiteral("断开设备");

} // namespace

// init gives every test a fresh simulator at address 3, a fresh message-box answerer and a new
// MainWindow. cleanup closes the shared link before tearing them down. The hub, the communication
// thread and the port-source factory live for the whole run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUp_buildsFormWithDefaults();

    void connect_versionAnswer_data();
    void connect_versionAnswer();
    void connect_portThatWillNotOpen_emptiesPortList_andShowsSumWindowForRkv8146();
    void connect_noVersionAnswer_returnsToIdle();
    void connect_versionAnswerAfterRefusal_isIgnored();
    void disconnect_stopsStream_andResetsFrameRate();

    void removalOfSelectedPort_returnsToIdle_andReconnectCountsFrameRateOnce();
    void removalOfSelectedPortWhileIdle_stillResets();
    void portLostWhileStreaming_returnsToIdleWithMessage_andLeavesTheList();
    void portLost_thenReconnect_clearsTheLossMessage();
    void removalSeenFirst_moduleOwesNothingUnderThatName();
    void removalOfOtherPort_changesNothing();
    void arrivalOfPort_appendsOnce_keepsSelection();
    void arrivalIntoEmptyList_selectsIt();
    void clickOnPortList_refreshesOnlyWhileEnabled();

    void linePage_showsLiveValues_data();
    void linePage_showsLiveValues();
    void lineReadout_formatsAndSkipsNoMeasurement();
    void histogramPage_showsLiveFrames_reversedForVnq8215();
    void heatPage_showsLiveFrames();
    void histHeatPage_showsLiveHeatAndChosenZoneHistogram();
    void framesForOtherPages_areIgnored();
    void statusBar_showsCalibrationMessages();
    void firmwareUpdateEnd_removesItsProgress_data();
    void firmwareUpdateEnd_removesItsProgress();

    void sysLog_collectsLinkErrorsAndCalibrationLines_asPlainText();
    void sumHistogram_drawsSumsWhileHidden();

    void close_whileConnected_stopsStreamAndClosesPort();
    void close_whileWaitingForVersion_closesPort();
    void close_hidesCompanionWindows();

private:
    void buildWindow();
    void selectProduct(const QString &product);
    void selectPort(const QString &port);
    void connectAndWait(const QString &product, const QByteArray &version);
    void disconnectAndWait();
    bool idleState() const;
    // The status bar's first QLabel child, which shows the frame rate as FPS:n.
    QLabel *fpsLabel() const { return m_window->statusBar()->findChild<QLabel *>(); }

    template <typename T>
    T *child(const char *name) const
    {
        // Null when the window has no child of that type and name.
        return m_window->findChild<T *>(QLatin1String(name));
    }

    // cleanup resets the window first, then the answerer, then the simulator. The raw pointers
    // below point into the window, and each buildWindow sets them again.
    std::unique_ptr<KaeSimModule> m_sim;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<KaeMessageBoxAnswerer> m_boxes;
    QPushButton *m_button = nullptr;
    QComboBox *m_product = nullptr;
    QComboBox *m_chartType = nullptr;
    QComboBox *m_port = nullptr;
};

void TestMainWindow::initTestCase()
{
    // Runs once, because every test shares the hub and the communication thread.
    kaeGuiTestStartup();
    // Installed before any window is built, so every MainWindow takes a KaeTestPortSource that the
    // tests can drive.
    KaeTestPortSource::install();
}

void TestMainWindow::init()
{
    m_sim = std::make_unique<KaeSimModule>(3);
    // A 20 ms stream interval keeps the waits short.
    m_sim->setStreamIntervalMs(20);
    QVERIFY(m_sim->start());
    // This makes the window's port list include the simulator's pseudo-terminal.
    KaeBll::setExtraPorts({m_sim->portName()});
    // Created before the window, so boxes shown while the window is being built are answered too.
    m_boxes = std::make_unique<KaeMessageBoxAnswerer>();
    buildWindow();
}

void TestMainWindow::cleanup()
{
    if (m_window) {
        // Leave the shared link closed for the next test.
        if (m_button->text() == DisconnectText || !m_button->isEnabled()) {
            KaeBll::getInstance()->stopStream(false);
            KaeBll::getInstance()->closeSerial();
        }
    }
    m_window.reset();
    m_boxes.reset();
    m_sim.reset();
}

void TestMainWindow::buildWindow()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // A failed check here returns only from this helper, not from the calling test.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_button = child<QPushButton>("btn_serial_connect");
    m_product = child<QComboBox>("comboBox_product");
    m_chartType = child<QComboBox>("cmb_chart_type");
    m_port = child<QComboBox>("cmb_serial_port");
    QVERIFY(m_button && m_product && m_chartType && m_port);
}

void TestMainWindow::selectProduct(const QString &product)
{
    // setCurrentText does nothing for a text that is not in the list; the comparison catches that
    // case.
    m_product->setCurrentText(product);
    QCOMPARE(m_product->currentText(), product);
}

void TestMainWindow::selectPort(const QString &port)
{
    // Unlisted ports are added, so tests can pick paths that do not exist.
    if (m_port->findText(port) < 0)
        m_port->addItem(port);
    m_port->setCurrentText(port);
    QCOMPARE(m_port->currentText(), port);
}

void TestMainWindow::connectAndWait(const QString &product, const QByteArray &version)
{
    // The version is set before the click, since the window asks for it right after opening the
    // port.
    m_sim->setVersion(version);
    selectProduct(product);
    selectPort(m_sim->portName());
    m_button->click();
    // Connected once the button reads DisconnectText; the version answer gets up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(m_button->text(), DisconnectText, 5000);
    QVERIFY(m_button->isEnabled());
}

void TestMainWindow::disconnectAndWait()
{
    QCOMPARE(m_button->text(), DisconnectText);
    // Disconnecting is synchronous: the text is back at once, with no waiting.
    m_button->click();
    QCOMPARE(m_button->text(), ConnectText);
}

bool TestMainWindow::idleState() const
{
    // Idle means the connect text with the button and every selector enabled.
    return m_button->text() == ConnectText && m_button->isEnabled() && m_product->isEnabled()
        && m_chartType->isEnabled() && m_port->isEnabled();
}

// ---- start-up ----

void TestMainWindow::startUp_buildsFormWithDefaults()
{
    QCOMPARE(m_window->windowTitle(), KaeBll::getSoftwareVersion());
    QCOMPARE(m_window->size(), QSize(1171, 851));
    QVERIFY(!child<QMenuBar>("menuBar")->isVisible()); // General/ShowMenuBar defaults to false
    QVERIFY(!child<QGroupBox>("groupBox_volconf")->isVisible());
    // Three products with RKX8173M first, and the current one matches the hub's current device.
    QCOMPARE(m_product->count(), 3);
    QCOMPARE(m_product->itemText(0), QStringLiteral("RKX8173M"));
    QCOMPARE(m_product->currentText(), KaeBll::getInstance()->getCurrentDevice());
    QVERIFY(m_port->findText(m_sim->portName()) >= 0);
    QVERIFY(idleState());

    // These actions exist but sit in no menu or toolbar.
    for (const char *name : {"actionSerial_Setting", "action_Samples_Setting", "action8173SpadSetUnit"}) {
        auto *action = m_window->findChild<QAction *>(QLatin1String(name));
        QVERIFY2(action, name);
        QVERIFY2(action->associatedWidgets().isEmpty(), name); // in no menu
    }
    QCOMPARE(child<QAction>("m_sysLogAction")->text(), QStringLiteral("系统日志"));

    // The window registered its one suite; the companion windows exist as top-levels.
    auto *suite = qobject_cast<KaeMainWinTestSuit *>(KaeUnitTestInstance::instance()->suites().last());
    // suites().last() holds the suite of the window built in init, since that one registered last.
    QVERIFY(suite);
    QVERIFY(suite->form());
    QVERIFY(topLevel<KaeSysLogDialog>());
    QVERIFY(topLevel<Kae8146ChartDialog>());
    QVERIFY(!topLevel<KaeSysLogDialog>()->isVisible());
    QCOMPARE(topLevel<KaeSysLogDialog>()->windowTitle(), QStringLiteral("系统日志"));

    // VNQ8215 shows the exposure button and the centroid read-out.
    selectProduct(QStringLiteral("VNQ8215"));
    QVERIFY(child<QPushButton>("btn_setExposure")->isVisible());
    QCOMPARE(child<QLabel>("lbl_dist")->text(), QStringLiteral("质心位置"));
    QCOMPARE(child<QLabel>("label")->text(), QStringLiteral("pixel"));
    QCOMPARE(m_chartType->count(), 2);
    selectProduct(QStringLiteral("RKX8173M"));
    QVERIFY(!child<QPushButton>("btn_setExposure")->isVisible());
    QCOMPARE(child<QLabel>("lbl_dist")->text(), QStringLiteral("置信距离"));
    QCOMPARE(m_chartType->count(), 1);
    QCOMPARE(m_chartType->currentText(), QStringLiteral("折线图"));
    QVERIFY(m_window->findChild<KaeLineChart *>());
}

// ---- connection flow ----

void TestMainWindow::connect_versionAnswer_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("message");   // empty: accepted
    // Whether an accepted version starts a stream; boot-loader versions connect without one.
    QTest::addColumn<bool>("stream");

    QTest::newRow("RKX8173M") << "RKX8173M" << 3 << QByteArray("RKX8173M_V1.2.0") << QString() << true;
    QTest::newRow("RKX8186M") << "RKX8186M" << 3 << QByteArray("RKX8186M_V2.0.1") << QString() << true;
    QTest::newRow("VNQ8215") << "VNQ8215" << 2 << QByteArray("VNQ8215_V3.1") << QString() << true;
    // A version containing Boot or BOOT is accepted in either case, but it starts no stream.
    QTest::newRow("boot loader") << "RKX8173M" << 3 << QByteArray("RKX8173M_Boot_V1") << QString() << false;
    QTest::newRow("BOOT upper case") << "VNQ8215" << 2 << QByteArray("VNQ8215_BOOT") << QString() << false;
    // The message names the version up to its first underscore, or the whole version when it has
    // none, as the next row shows.
    QTest::newRow("wrong product") << "RKX8173M" << 3 << QByteArray("RKX8186M_V2.0.1")
                                   << QStringLiteral("产品型号选择错误，请选择模组型号：RKX8186M.") << false;
    QTest::newRow("wrong product, no underscore") << "VNQ8215" << 2 << QByteArray("RKX8173M-V1")
                                                  << QStringLiteral("产品型号选择错误，请选择模组型号：RKX8173M-V1.") << false;
    // Markup in the version must appear as literal text, which the plainText check below confirms.
    QTest::newRow("markup in version") << "RKX8173M" << 3 << QByteArray("<b>RKX8186M</b>_V1")
                                       << QStringLiteral("产品型号选择错误，请选择模组型号：<b>RKX8186M</b>.") << false;
    // An empty version gets its own message.
    QTest::newRow("empty version") << "RKX8173M" << 3 << QByteArray()
                                   << QStringLiteral("没有获取到当前固件版本.") << false;
}

void TestMainWindow::connect_versionAnswer()
{
    QFETCH(QString, product);
    QFETCH(int, address);
    QFETCH(QByteArray, version);
    QFETCH(QString, message);
    QFETCH(bool, stream);

    // The simulator answers at the product's address: 3 for the RKX products, 2 for VNQ8215.
    m_sim->setDeviceAddress(quint8(address));
    m_sim->setVersion(version);
    selectProduct(product);
    selectPort(m_sim->portName());
    m_button->click();

    // Waiting: port open, version asked, everything locked.
    QCOMPARE(m_button->text(), ConnectText);
    QVERIFY(!m_button->isEnabled());
    QVERIFY(!m_product->isEnabled() && !m_chartType->isEnabled() && !m_port->isEnabled());
    QVERIFY(!KaeBll::getInstance()->isConnected());

    KaeBll *bll = KaeBll::getInstance();
    if (message.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(m_button->text(), DisconnectText, 5000);
        QVERIFY(m_button->isEnabled());
        // Once connected, the button is enabled again while the selectors stay locked.
        QVERIFY(!m_product->isEnabled() && !m_chartType->isEnabled() && !m_port->isEnabled());
        QVERIFY(bll->isConnected());
        QVERIFY(m_boxes->boxes().isEmpty());
        // There is exactly one sigUpdateFps receiver while streaming, so each frame is counted
        // once, and none without a stream.
        QCOMPARE(kaeReceiverCount(bll, SIGNAL(sigUpdateFps(int))), stream ? 1 : 0);
        if (stream) {
            QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
            // The line page starts the stream with command 0x01.
            QCOMPARE(m_sim->streamCommand(), quint8(0x01));
            auto *fps = fpsLabel();
            // A non-zero frame rate proves that frames reach the window.
            QTRY_VERIFY_WITH_TIMEOUT(fps->text().startsWith(QLatin1String("FPS:")) && fps->text() != QLatin1String("FPS:0"), 5000);
        } else {
            QVERIFY(!m_sim->streaming());
        }
        // The sum-histogram window stays hidden for these products.
        QVERIFY(!topLevel<Kae8146ChartDialog>()->isVisible());
        disconnectAndWait();
    } else {
        // A refused version shows exactly one box, and as plain text.
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 5000);
        const KaeMessageBoxAnswerer::Box box = m_boxes->boxes().first();
        QCOMPARE(box.text, message);
        QVERIFY(box.plainText);
        QTRY_VERIFY(idleState());
        QVERIFY(!bll->isConnected());
        QVERIFY(!m_sim->streaming());
        QCOMPARE(kaeReceiverCount(bll, SIGNAL(sigUpdateFps(int))), 0);
        QTRY_COMPARE(kaeOpenFdCount(m_sim->portName()), 1); // only the simulator's own end
    }
}

void TestMainWindow::connect_portThatWillNotOpen_emptiesPortList_andShowsSumWindowForRkv8146()
{
    // The product list offers no RKV8146 entry; the window's rule still holds for the text.
    m_product->addItem(QStringLiteral("RKV8146"));
    selectProduct(QStringLiteral("RKV8146"));
    // The path does not exist, so opening it fails.
    selectPort(QStringLiteral("/dev/kae-no-such-port"));
    m_button->click();

    // The open failure is the only box; the port list is emptied and the controls are freed.
    QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("串口打开失败， 请检查该串口是否被占用！！")});
    QCOMPARE(m_port->count(), 0);
    QVERIFY(idleState());
    // RKV8146 shows the sum-histogram window even though the connection failed.
    QVERIFY(topLevel<Kae8146ChartDialog>()->isVisible());

    // A click on the emptied list fills it again.
    QTest::mouseClick(m_port, Qt::LeftButton);
    QVERIFY(m_port->findText(m_sim->portName()) >= 0);
    // Lets the popup opened by the click appear before it is hidden, so it does not stay open into
    // the next test.
    QApplication::processEvents();
    m_port->hidePopup();
    // Later tests expect the sum window to be hidden.
    topLevel<Kae8146ChartDialog>()->hide();
}

void TestMainWindow::connect_noVersionAnswer_returnsToIdle()
{
    // Replies with code 0x0A are dropped, so the version never comes.
    m_sim->setDropReplies(0x0A, true);
    selectProduct(QStringLiteral("RKX8173M"));
    selectPort(m_sim->portName());
    m_button->click();
    QVERIFY(!m_button->isEnabled());

    // The version request times out after 5 s and is reported at the next 2 s sweep.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts(), QStringList{QStringLiteral("获取固件版本命令出错.")}, 15000);
    QTRY_VERIFY(idleState());
    QVERIFY(!KaeBll::getInstance()->isConnected());
    QTRY_COMPARE(kaeOpenFdCount(m_sim->portName()), 1);
}

void TestMainWindow::connect_versionAnswerAfterRefusal_isIgnored()
{
    // The answer comes after the time-out was reported, while its box is still open.
    m_sim->setVersion("RKX8173M_V1");
    // A 9 s delay lands after the 5 s time-out and its report, so the answer arrives while the box
    // is open.
    m_sim->setReplyDelayMs(KaeCode::QueryVersion, 9000);
    KaePromptScript prompts;
    QSignalSpy version(KaeBll::getInstance(), &KaeBll::sigGetVersion);
    // whileShown holds the prompt open until the late sigGetVersion arrives (up to 15 s), so the
    // hub handles the answer during the prompt.
    prompts.whileShown = [&version](const KaePrompt::Request &) { version.wait(15000); };
    selectProduct(QStringLiteral("RKX8173M"));
    selectPort(m_sim->portName());
    m_button->click();

    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts(), QStringList{QStringLiteral("获取固件版本命令出错.")}, 15000);
    // The late answer reached the hub exactly once, yet the window stays idle and no stream was
    // asked for (stream command 0).
    QCOMPARE(version.count(), 1);
    QVERIFY(idleState());
    QVERIFY(!KaeBll::getInstance()->isConnected());
    QVERIFY(!m_sim->streaming());
    QCOMPARE(m_sim->streamCommand(), quint8(0));
    QTRY_COMPARE(kaeOpenFdCount(m_sim->portName()), 1);
}

void TestMainWindow::disconnect_stopsStream_andResetsFrameRate()
{
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
    auto *fps = fpsLabel();
    // Waits for a real rate so the reset below can be seen.
    QTRY_VERIFY_WITH_TIMEOUT(fps->text() != QLatin1String("FPS:0") && !fps->text().isEmpty(), 5000);

    m_button->click();
    // Disconnecting resets at once: idle state, FPS:0 and no sigUpdateFps receiver.
    QVERIFY(idleState());
    QCOMPARE(fps->text(), QStringLiteral("FPS:0"));
    // The simulator stops only once the stop request reaches it, hence the wait.
    QTRY_VERIFY(!m_sim->streaming());
    QCOMPARE(kaeReceiverCount(KaeBll::getInstance(), SIGNAL(sigUpdateFps(int))), 0);
    QTRY_COMPARE(kaeOpenFdCount(m_sim->portName()), 1);
    // The chart keeps its last picture after a disconnect.
    auto *line = m_window->findChild<KaeLineChart *>();
    QVERIFY(line->plot()->graph(0)->dataCount() > 0);
}

// ---- port arrival and removal ----

void TestMainWindow::removalOfSelectedPort_returnsToIdle_andReconnectCountsFrameRateOnce()
{
    KaeBll *bll = KaeBll::getInstance();
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    auto *fps = fpsLabel();
    QTRY_VERIFY_WITH_TIMEOUT(fps->text() != QLatin1String("FPS:0") && !fps->text().isEmpty(), 5000);
    // One receiver before the removal; the reconnect below must again leave one, not two.
    QCOMPARE(kaeReceiverCount(bll, SIGNAL(sigUpdateFps(int))), 1);

    const QString oldPort = m_sim->portName();
    // The port is unplugged first and the removal event comes after, the way the port watcher
    // would report it.
    m_sim->unplug();
    KaeTestPortSource::current()->remove(oldPort);

    // The removal is handled synchronously.
    QVERIFY(idleState());
    QVERIFY(!bll->isConnected());
    QCOMPARE(fps->text(), QStringLiteral("FPS:0"));
    QCOMPARE(kaeReceiverCount(bll, SIGNAL(sigUpdateFps(int))), 0);
    // Zero descriptors: the simulator's end went with the unplug, and the window closed its own.
    QTRY_COMPARE(kaeOpenFdCount(oldPort), 0);

    // The module comes back on a new port; the user connects again.
    QVERIFY(m_sim->replug());
    KaeBll::setExtraPorts({m_sim->portName()});
    KaeTestPortSource::current()->arrive(m_sim->portName());
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    QCOMPARE(kaeReceiverCount(bll, SIGNAL(sigUpdateFps(int))), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
    disconnectAndWait();
}

// No removal event: the link's own report of the lost port brings the window back to idle.
void TestMainWindow::portLostWhileStreaming_returnsToIdleWithMessage_andLeavesTheList()
{
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    auto *fps = fpsLabel();
    QTRY_VERIFY_WITH_TIMEOUT(fps->text() != QLatin1String("FPS:0") && !fps->text().isEmpty(), 5000);

    const QString port = m_sim->portName();
    m_sim->unplug();
    // With no removal event sent, the link gets up to 5 s to notice the loss.
    QTRY_VERIFY_WITH_TIMEOUT(idleState(), 5000);
    // The status bar names the lost port.
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("串口已断开：%1").arg(port));
    QVERIFY(!KaeBll::getInstance()->isConnected());
    QCOMPARE(fps->text(), QStringLiteral("FPS:0"));
    // The vanished pseudo-terminal left the list (unless another program's new one took its name).
    QVERIFY(m_port->findText(port) == -1 || QFileInfo::exists(port));
    QTRY_COMPARE(kaeOpenFdCount(port), 0);
}

// The module comes back and is connected again: the loss no longer holds, so it is no longer shown.
void TestMainWindow::portLost_thenReconnect_clearsTheLossMessage()
{
    m_sim->setDeviceAddress(2);   // no calibration message on this product to replace it by chance
    selectProduct(QStringLiteral("VNQ8215"));
    m_chartType->setCurrentText(QStringLiteral("直方图"));
    QCOMPARE(m_chartType->currentText(), QStringLiteral("直方图"));
    connectAndWait(QStringLiteral("VNQ8215"), "VNQ8215_V1.0");
    const QString port = m_sim->portName();
    m_sim->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(idleState(), 5000);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("串口已断开：%1").arg(port));

    QVERIFY(m_sim->replug());
    KaeBll::setExtraPorts({m_sim->portName()});
    connectAndWait(QStringLiteral("VNQ8215"), "VNQ8215_V1.0");
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
    // The successful reconnect clears the loss message.
    QCOMPARE(m_window->statusBar()->currentMessage(), QString());
    disconnectAndWait();
}

// The port watcher sees the device node go before the link notices anything: what the module on it
// still owed will not come, so a module plugged in under that name is asked at once.
void TestMainWindow::removalSeenFirst_moduleOwesNothingUnderThatName()
{
    // Asks the communication thread how long it still waits for a reply. BlockingQueuedConnection
    // runs the slot in that thread and waits for the result, so it must not be called from that
    // thread itself.
    const auto owedReplyMs = [] {
        int owed = -1;
        QMetaObject::invokeMethod(KaeCommunicationThread::instance(), "slotOwedReplyMs",
                                  Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, owed));
        return owed;
    };
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    // Register reads go unanswered, so the read below fails and leaves a reply owed.
    m_sim->setDropReplies(KaeCode::ReadRegister, true);
    bool ok = true;
    // The text is a register read that the simulator will not answer.
    KaeBll::getInstance()->syncReadRegister(QStringLiteral("04000002 7c02 0000"), &ok);
    QVERIFY(!ok);
    QVERIFY(owedReplyMs() > 0);

    // Only the removal event is sent, while the port is still plugged in.
    KaeTestPortSource::current()->remove(m_sim->portName());
    QVERIFY(idleState());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("串口已断开：%1").arg(m_sim->portName()));
    // The removal dropped what was owed, so a module later plugged in under that name is asked at
    // once.
    QCOMPARE(owedReplyMs(), 0);
}

void TestMainWindow::removalOfSelectedPortWhileIdle_stillResets()
{
    selectPort(m_sim->portName());
    // A stale entry that shows whether the removal refreshes the list.
    m_port->addItem(QStringLiteral("/dev/kae-stale"));
    // Nothing is connected, yet removing the selected port still resets the window and refreshes
    // the list.
    KaeTestPortSource::current()->remove(m_sim->portName());
    QVERIFY(idleState());
    // The list was refreshed: the stale entry is gone.
    QCOMPARE(m_port->findText(QStringLiteral("/dev/kae-stale")), -1);
}

void TestMainWindow::removalOfOtherPort_changesNothing()
{
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    const int count = m_port->count();
    // The removal is of a port other than the selected one, so the connection, the locked list and
    // its count all stay as they were.
    KaeTestPortSource::current()->remove(QStringLiteral("/dev/kae-other"));
    QCOMPARE(m_button->text(), DisconnectText);
    QVERIFY(!m_port->isEnabled());
    QCOMPARE(m_port->count(), count);
    QVERIFY(KaeBll::getInstance()->isConnected());
    disconnectAndWait();
}

void TestMainWindow::arrivalOfPort_appendsOnce_keepsSelection()
{
    selectPort(m_sim->portName());
    const int count = m_port->count();
    // A new port is appended at the end without moving the selection.
    KaeTestPortSource::current()->arrive(QStringLiteral("/dev/kae-new"));
    QCOMPARE(m_port->count(), count + 1);
    QCOMPARE(m_port->itemText(count), QStringLiteral("/dev/kae-new"));
    QCOMPARE(m_port->currentText(), m_sim->portName());

    // Arrivals of ports already in the list add nothing.
    KaeTestPortSource::current()->arrive(QStringLiteral("/dev/kae-new"));
    KaeTestPortSource::current()->arrive(m_sim->portName());
    QCOMPARE(m_port->count(), count + 1);
}

void TestMainWindow::arrivalIntoEmptyList_selectsIt()
{
    // Arriving into an empty list, the port becomes the selection.
    m_port->clear();
    KaeTestPortSource::current()->arrive(QStringLiteral("/dev/kae-first"));
    QCOMPARE(m_port->count(), 1);
    QCOMPARE(m_port->currentText(), QStringLiteral("/dev/kae-first"));
}

void TestMainWindow::clickOnPortList_refreshesOnlyWhileEnabled()
{
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    m_port->addItem(QStringLiteral("/dev/kae-stale"));
    // While connected the list is disabled and a click does not refresh it, so the stale entry
    // stays.
    QTest::mouseClick(m_port, Qt::LeftButton);
    QVERIFY(m_port->findText(QStringLiteral("/dev/kae-stale")) >= 0);
    disconnectAndWait();

    // Once the list is enabled again after the disconnect, a click refreshes it: the stale entry
    // goes and the selection stays on the port just used.
    QTest::mouseClick(m_port, Qt::LeftButton);
    QCOMPARE(m_port->findText(QStringLiteral("/dev/kae-stale")), -1);
    QCOMPARE(m_port->currentText(), m_sim->portName()); // the port of the last session
    QApplication::processEvents();
    // Closes the popup that the click opened.
    m_port->hidePopup();
}

// ---- chart pages ----

void TestMainWindow::linePage_showsLiveValues_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("version");
    // Each product comes with the address its simulator answers at.
    QTest::newRow("RKX8173M") << "RKX8173M" << 3 << QByteArray("RKX8173M_V1");
    QTest::newRow("VNQ8215") << "VNQ8215" << 2 << QByteArray("VNQ8215_V1");
}

void TestMainWindow::linePage_showsLiveValues()
{
    QFETCH(QString, product);
    QFETCH(int, address);
    QFETCH(QByteArray, version);

    m_sim->setDeviceAddress(quint8(address));
    selectProduct(product);
    m_chartType->setCurrentText(QStringLiteral("折线图"));
    auto *line = m_window->findChild<KaeLineChart *>();
    QVERIFY(line);
    // The distance box shows only with the line page.
    QVERIFY(child<QGroupBox>("m_distanceGroupBox")->isVisible());
    auto *readout = child<QLabel>("lbl_LOCS_OUT");
    // Reset to 0 so that any change proves a live value arrived.
    readout->setText(QStringLiteral("0"));

    connectAndWait(product, version);
    QTRY_VERIFY_WITH_TIMEOUT(line->plot()->graph(0)->dataCount() >= 3, 5000);
    QTRY_VERIFY(readout->text() != QLatin1String("0"));
    // Readouts are padded to 8 characters.
    QCOMPARE(readout->text().size(), 8);
    disconnectAndWait();
}

void TestMainWindow::lineReadout_formatsAndSkipsNoMeasurement()
{
    KaeBll *bll = KaeBll::getInstance();
    auto *line = m_window->findChild<KaeLineChart *>();
    QVERIFY(line);
    auto *readout = child<QLabel>("lbl_LOCS_OUT");

    // The signals are emitted directly, with no link. At precision 0, 12.6 rounds to 13,
    // right-aligned in 8 characters.
    emit bll->sigGetLineData(12.6);
    QCOMPARE(readout->text(), QStringLiteral("      13"));
    QCOMPARE(line->plot()->graph(0)->dataCount(), 1);

    // 65535 means no measurement: the readout shows NAN and no point is added, so the count stays
    // at 1.
    emit bll->sigGetLineData(65535.0);
    QCOMPARE(readout->text(), QStringLiteral("NAN"));
    QCOMPARE(line->plot()->graph(0)->dataCount(), 1);

    // At precision 2, 1234.5 reads " 1234.50", still 8 wide, and adds a point. The precision is
    // set back before the check, so a failure does not leave it at 2.
    KaeConfig::setLineChartPrecision(2);
    emit bll->sigGetLineData(1234.5);
    KaeConfig::setLineChartPrecision(0);
    QCOMPARE(readout->text(), QStringLiteral(" 1234.50"));
    QCOMPARE(line->plot()->graph(0)->dataCount(), 2);
}

void TestMainWindow::histogramPage_showsLiveFrames_reversedForVnq8215()
{
    m_sim->setDeviceAddress(2);
    selectProduct(QStringLiteral("VNQ8215"));
    m_chartType->setCurrentText(QStringLiteral("直方图"));
    auto *hist = m_window->findChild<KaeHistogramChart *>();
    QVERIFY(hist);
    QVERIFY(!m_window->findChild<KaeLineChart *>());
    QVERIFY(!child<QGroupBox>("m_distanceGroupBox")->isVisible());
    // The page takes the BarChart range at once.
    QCOMPARE(hist->plot()->yAxis->range().lower, KaeConfig::getBarChartMinValue());
    QCOMPARE(hist->plot()->yAxis->range().upper, KaeConfig::getBarChartMaxValue());

    connectAndWait(QStringLiteral("VNQ8215"), "VNQ8215_V1");
    // The VNQ8215 simulator sends 256 bins per frame.
    QTRY_COMPARE_WITH_TIMEOUT(hist->bars()->dataCount(), 256, 5000);
    QVERIFY(hist->peakText()->text() != QLatin1String("PeakPos:(Nan, Nan)"));
    disconnectAndWait();

    // VNQ8215 frames are drawn last bin first.
    emit KaeBll::getInstance()->sigGetHistogramData({1, 2, 3});
    QCOMPARE(hist->bars()->dataCount(), 3);
    QCOMPARE(hist->bars()->data()->at(0)->value, 3.0);
    QCOMPARE(hist->bars()->data()->at(2)->value, 1.0);

    selectProduct(QStringLiteral("RKX8173M"));
    // RKX8173M lists no histogram page, so the page is built by name. Being a new page, its
    // pointer is taken again, and it keeps the bins in their order.
    QMetaObject::invokeMethod(m_window.get(), "on_cmb_chart_type_currentIndexChanged", Q_ARG(QString, QStringLiteral("直方图")));
    hist = m_window->findChild<KaeHistogramChart *>();
    emit KaeBll::getInstance()->sigGetHistogramData({1, 2, 3});
    QCOMPARE(hist->bars()->data()->at(0)->value, 1.0);
}

void TestMainWindow::heatPage_showsLiveFrames()
{
    // The RKX8173M list offers only the line chart; the heat page is built by name.
    selectProduct(QStringLiteral("RKX8173M"));
    QMetaObject::invokeMethod(m_window.get(), "on_cmb_chart_type_currentIndexChanged", Q_ARG(QString, QStringLiteral("热力图")));
    auto *heat = m_window->findChild<KaeColorMapChart *>();
    QVERIFY(heat);
    // The colour range comes from the heat settings in the config.
    QCOMPARE(heat->colorMin(), KaeConfig::getHeatChartMinValue());
    QCOMPARE(heat->colorMax(), KaeConfig::getHeatChartMaxValue());
    // The hub tracks the page that was chosen by name.
    QCOMPARE(KaeBll::getInstance()->getCurrentChart(), QStringLiteral("热力图"));

    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1");
    // The heat page asks for stream 0x09.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->streamCommand(), quint8(0x09), 5000);
    // Cell labels count from 1, and the live map is 16 by 8.
    QTRY_VERIFY_WITH_TIMEOUT(heat->cellTexts().value(0) && heat->cellTexts().at(0)->text().startsWith(QLatin1String("row:1\ncol:1\n")), 5000);
    QCOMPARE(heat->mapWidth(), 16);
    QCOMPARE(heat->mapHeight(), 8);
    disconnectAndWait();
}

void TestMainWindow::histHeatPage_showsLiveHeatAndChosenZoneHistogram()
{
    selectProduct(QStringLiteral("RKX8173M"));
    QMetaObject::invokeMethod(m_window.get(), "on_cmb_chart_type_currentIndexChanged", Q_ARG(QString, QStringLiteral("直方热力图")));
    auto *page = m_window->findChild<KaeHistHeatChartWidget *>();
    QVERIFY(page);
    QVERIFY(!m_window->findChild<KaeLineChart *>());
    auto *heat = page->findChild<KaeColorMapChart *>();
    auto *hist = page->findChild<KaeHistogramChart *>();
    QVERIFY(heat && hist);
    // Row 1, column 2 is chosen before any frame arrives.
    page->findChild<QLineEdit *>(QStringLiteral("m_rowLineEdit"))->setText(QStringLiteral("1"));
    page->findChild<QLineEdit *>(QStringLiteral("m_colLineEdit"))->setText(QStringLiteral("2"));

    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1");
    // No product of the list streams this view: the module (now at address 4) sends the frames
    // of one picture by hand, one per zone, through the real link and hub.
    m_sim->setDeviceAddress(4);
    // Peak base 20, so frame f's histogram peaks at bin 20 + f.
    const QList<QByteArray> picture = kaeHistHeatPicture(20);
    for (const QByteArray &payload : picture)
        m_sim->sendFrame(0x08, payload);
    // The 64 zones of one picture form an 8 by 8 map.
    QTRY_COMPARE_WITH_TIMEOUT(heat->mapWidth(), 8, 5000);
    QCOMPARE(heat->mapHeight(), 8);
    // The first cell shows zone 0's heat word, 100 + 10 × 0 = 100.
    QTRY_VERIFY(heat->cellTexts().value(0) && heat->cellTexts().at(0)->text() == QLatin1String("row:1\ncol:1\n100"));
    // Row 1, column 2 picks the picture's second frame.
    QTRY_COMPARE_WITH_TIMEOUT(hist->bars()->dataCount(), 383, 5000);
    // The second frame's 383 bins peak at 20 + 1 = 21.
    QCOMPARE(hist->peakIndex(), 21);
    disconnectAndWait();
}

void TestMainWindow::framesForOtherPages_areIgnored()
{
    KaeBll *bll = KaeBll::getInstance();
    selectProduct(QStringLiteral("VNQ8215"));
    m_chartType->setCurrentText(QStringLiteral("直方图"));
    auto *hist = m_window->findChild<KaeHistogramChart *>();
    // Heat data sent to the histogram page leaves it empty.
    emit bll->sigGetHeatData(QVector<double>(128, 5.0), 16, 8);
    QCOMPARE(hist->bars()->dataCount(), 0);

    // The heat page replaces the histogram page; there it ignores histogram data and takes the 8
    // by 8 heat frame.
    QMetaObject::invokeMethod(m_window.get(), "on_cmb_chart_type_currentIndexChanged", Q_ARG(QString, QStringLiteral("热力图")));
    auto *heat = m_window->findChild<KaeColorMapChart *>();
    QVERIFY(!m_window->findChild<KaeHistogramChart *>());
    emit bll->sigGetHistogramData({1, 2, 3});
    emit bll->sigGetHeatData(QVector<double>(64, 7.0), 8, 8);
    QCOMPARE(heat->mapWidth(), 8);
}

void TestMainWindow::statusBar_showsCalibrationMessages()
{
    KaeBll *bll = KaeBll::getInstance();
    BoardInfo info;
    info.k = 1.5f;
    info.b = 0.0f;
    // Board info with k = 1.5 and b = 0 shows a calibration message that clears by itself within 4
    // s.
    emit bll->sigGetBoardInfo(info);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("标定参数k=1.5, b=0"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->statusBar()->currentMessage(), QString(), 4000);

    // The firmware progress and the uncalibrated notice replace each other at once; -1e-5 prints
    // as -1e-05.
    emit bll->sigUpgradeProgress(3, 10);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("固件升级中，进度：3 / 10"));
    emit bll->sigGetSettingParam(1.0f, -1e-5f);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("当前模组未标定，使用配置标定参数k=1, b=-1e-05"));
}

// Once the update has ended the progress no longer holds; a message shown since stays.
void TestMainWindow::firmwareUpdateEnd_removesItsProgress_data()
{
    QTest::addColumn<int>("rejectPacket");    // -1: none
    QTest::addColumn<int>("dropAckPacket");   // -1: none
    QTest::addColumn<QString>("since");       // shown after the progress; empty: nothing
    QTest::addColumn<QString>("endText");
    // Both failure rows end with the time-out message.
    const QString failed = QStringLiteral("固件升级超时, 请重新操作！");
    QTest::newRow("success") << -1 << -1 << QString() << QStringLiteral("固件升级成功.");
    QTest::newRow("packet refused") << 1 << -1 << QString() << failed;
    // The packet's acknowledgment is dropped and a save failure is shown while the update runs;
    // that later message must survive the end.
    QTest::newRow("packet unanswered, another message since")
        << -1 << 1 << QStringLiteral("数据保存失败：line.csv（No space left on device）") << failed;
}

void TestMainWindow::firmwareUpdateEnd_removesItsProgress()
{
    QFETCH(int, rejectPacket);
    QFETCH(int, dropAckPacket);
    QFETCH(QString, since);
    QFETCH(QString, endText);
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1.0");
    // -1 leaves the simulator accepting and acknowledging every packet.
    m_sim->setFirmwareRejectPacket(rejectPacket);
    m_sim->setFirmwareDropAck(dropAckPacket);
    QFile image(QStringLiteral("fw.bin"));
    // A 5000-byte image in the working directory, sent in three packets according to the progress
    // text.
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(QByteArray(5000, '\3')) == 5000);
    image.close();
    KaePromptScript prompts;
    // The first prompt, the file choice, gets the image's path; every later prompt falls back to
    // the script's default answer.
    prompts.accept(QFileInfo(image).absoluteFilePath());
    // Progress messages may be replaced quickly, so every change of message is recorded.
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);

    child<QAction>("actionFirmwareUpdate")->trigger();
    // Each acknowledged packet is shown, if only briefly.
    const QVariantList first{QStringLiteral("固件升级中，进度：1 / 3")};
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(first), 10000);
    if (!since.isEmpty())
        emit KaeBll::getInstance()->sigSaveDataFailed(since);

    // Up to the module's 5 s to acknowledge a packet, on a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts().value(1), endText, 20000);
    // The progress is gone: the status bar shows the later message, or nothing.
    QCOMPARE(m_window->statusBar()->currentMessage(), since);
}

// ---- companion windows ----

void TestMainWindow::sysLog_collectsLinkErrorsAndCalibrationLines_asPlainText()
{
    auto *dialog = topLevel<KaeSysLogDialog>();
    QVERIFY(dialog);
    auto *log = dialog->findChild<QTextBrowser *>(QStringLiteral("m_logTextBrowser"));
    QVERIFY(log);
    QVERIFY(!dialog->isVisible());
    // An empty document still has one block, so it counts as zero lines.
    const int before = log->document()->toPlainText().isEmpty() ? 0 : log->document()->blockCount();

    // The line stream of RKX8173M fetches the board information first; the simulator's
    // calibration is k = 1, b = 0.
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1");
    // Calibration lines reach the log while it is hidden.
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("标定参数k=1, b=0")), 5000);
    // A frame with a bad CRC is reported by the link.
    m_sim->corruptNextCrc(1);
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral(":crc error")), 5000);
    disconnectAndWait();

    // Markup must appear as literal text, and an empty error still adds a line.
    emit KaeBll::getInstance()->sigCmdError(QStringLiteral("<b>bold</b> & <i>x</i>"));
    emit KaeBll::getInstance()->sigCmdError(QString());
    QVERIFY(log->toPlainText().contains(QStringLiteral("<b>bold</b> & <i>x</i>")));
    // At least four new lines: the calibration line, the CRC error and the two errors.
    QVERIFY(log->document()->blockCount() >= before + 4);
    QVERIFY(log->toPlainText().endsWith(QLatin1Char('\n'))); // the empty error is an empty line

    // Showing it again keeps every line.
    dialog->show();
    dialog->close();
    dialog->show();
    QVERIFY(log->toPlainText().contains(QStringLiteral("<b>bold</b>")));
    // Hidden again for later tests.
    dialog->hide();
}

void TestMainWindow::sumHistogram_drawsSumsWhileHidden()
{
    auto *dialog = topLevel<Kae8146ChartDialog>();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Dialog"));
    auto *chart = dialog->findChild<KaeHistogramChart *>(QStringLiteral("m_histChart"));
    QVERIFY(chart);
    QCOMPARE(chart->geometry(), QRect(30, 40, 1011, 681));

    // A Zq histogram stream of the RKV8146 module, asked for directly.
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1");
    // Once connected, the simulator answers as the RKV8146 module at address 4, and the stream is
    // started by a command sent straight to the hub.
    m_sim->setDeviceAddress(4);
    KaeBll::getInstance()->sendCommand(new Kae8146StartStreamHistogramCommand(9));
    // The bar count reaches the configured sum count within 8 s, drawn while the window stays
    // hidden.
    QTRY_COMPARE_WITH_TIMEOUT(chart->bars()->dataCount(), KaeConfig::getZqHistChartSumCount(), 8000);
    QVERIFY(!dialog->isVisible());

    // An empty sum leaves the picture.
    emit KaeBll::getInstance()->sigGetZqSumHistData({});
    QCOMPARE(chart->bars()->dataCount(), KaeConfig::getZqHistChartSumCount());
    disconnectAndWait();
}

// ---- closing ----

void TestMainWindow::close_whileConnected_stopsStreamAndClosesPort()
{
    connectAndWait(QStringLiteral("RKX8173M"), "RKX8173M_V1");
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
    // Two descriptors: the simulator's end and the window's.
    QCOMPARE(kaeOpenFdCount(m_sim->portName()), 2);
    // Cleared so that the wait below sees only the request sent on close.
    m_sim->clearReceivedFrames();

    m_window->close();
    // Closing sends a 0x02 request within 2 s and then closes the port.
    QVERIFY(m_sim->waitForRequest(0x02, 2000));
    QVERIFY(!KaeBll::getInstance()->isConnected());
    QTRY_COMPARE(kaeOpenFdCount(m_sim->portName()), 1);
    QTRY_VERIFY(!m_sim->streaming());
    // Reset here so cleanup finds no window and skips closing the link.
    m_window.reset();
}

void TestMainWindow::close_whileWaitingForVersion_closesPort()
{
    // Without a version answer the window stays in the waiting state.
    m_sim->setDropReplies(0x0A, true);
    selectProduct(QStringLiteral("RKX8173M"));
    selectPort(m_sim->portName());
    m_button->click();
    QVERIFY(!m_button->isEnabled());
    QCOMPARE(kaeOpenFdCount(m_sim->portName()), 2);
    m_sim->clearReceivedFrames();

    m_window->close();
    // Even while the version is awaited, closing sends 0x02 and closes the port.
    QVERIFY(m_sim->waitForRequest(0x02, 2000));
    QTRY_COMPARE(kaeOpenFdCount(m_sim->portName()), 1);
    m_window.reset();
}

void TestMainWindow::close_hidesCompanionWindows()
{
    auto *log = topLevel<KaeSysLogDialog>();
    auto *sum = topLevel<Kae8146ChartDialog>();
    log->show();
    sum->show();
    // Neither companion window keeps the application running when it is closed.
    QVERIFY(!log->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!sum->testAttribute(Qt::WA_QuitOnClose));
    // Closing the main window hides both companions.
    m_window->close();
    QVERIFY(!log->isVisible());
    QVERIFY(!sum->isVisible());
    m_window.reset();
    // Destroying the main window removes the companions as top-levels too.
    QVERIFY(!topLevel<KaeSysLogDialog>());
}

// Creates the QApplication and runs every private slot of TestMainWindow in order, with init and
// cleanup around each test.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
