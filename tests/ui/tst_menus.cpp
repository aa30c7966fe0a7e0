// The main window's menu entries and panel buttons that run chip routines, set the exposure,
// update the firmware and show the version, against the simulated module; prompts answered by
// a script.
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBrowser>

#include <functional>
#include <memory>

#include "KaeBll.h"
#include "KaeChipRegisterAccess.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeGuiTestSupport.h"
#include "KaeHubTestSupport.h"
#include "KaePromptScript.h"
#include "KaeSimModule.h"
#include "KaeSysLogDialog.h"
#include "MainWindow.h"

namespace {

// Codes of the frames from the stop of the stream to its start: the handler's own exchanges.
QList<quint8> betweenStopAndStart(const QList<quint8> &codes)
{
    // Takes only a capture that opens with StopStream (index 0) and keeps what lies strictly
    // between it and the last StreamLine. For example, {Stop, Read, Write, Line} gives stop 0 and
    // start 3, and mid(1, 2) returns {Read, Write}. If there is no StreamLine, start is -1 and the
    // result is empty.
    const int stop = codes.indexOf(KaeCode::StopStream);
    const int start = codes.lastIndexOf(KaeCode::StreamLine);
    if (stop != 0 || start < stop)
        return {};
    QList<quint8> out = codes.mid(1, start - 1);
    // Every occurrence is removed, not just the first, so the expected lists hold register
    // exchanges only.
    out.removeAll(KaeCode::GetBoardInfo);   // the line stream of this chip asks for it first
    return out;
}

// These are the texts the connect button shows in each state and the prompt a refused entry
// raises; the tests compare them exactly.
const QString Connect = QStringLiteral("连接设备");
const QString Disconnect = QStringLiteral("断开设备");
const QString NotConnected = QStringLiteral("请先连接串口！");

// Each frame's fourth byte is read as its code, so the result has one code per frame, in the order
// the frames were received.
QList<quint8> codesOf(const QList<QByteArray> &frames)
{
    QList<quint8> codes;
    for (const QByteArray &f : frames)
        codes << quint8(f.at(3));
    return codes;
}

// While it lives, every dialog that runs modally (the prompts go to the script) gets `act`, then
// is closed with Cancel.
class ModalDialogCloser
{
public:
    // The 20 ms timer keeps firing inside the dialog's own exec() event loop, so a dialog opened
    // by a slot is reached before that slot returns. Destroying the closer destroys the timer,
    // which ends the polling.
    explicit ModalDialogCloser(std::function<void(QDialog *)> act = {})
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [act] {
            // Returns null when nothing modal is open, and modal widgets that are not QDialogs are
            // skipped.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (act)
                act(dialog);
            // reject() leaves exec() with the Rejected result, after `act` has had its chance to
            // press buttons inside the dialog.
            dialog->reject();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// Whatever was handed to the link has been sent or refused, and its reports have reached the window.
void settleLink()
{
    // Queued calls run in order, so when this empty call returns, everything queued to the link
    // thread earlier has run. It must be called from the GUI thread; a blocking call onto the
    // caller's own thread would wait forever.
    QMetaObject::invokeMethod(KaeCommunicationThread::instance(), [] {}, Qt::BlockingQueuedConnection);
    // Delivers the reports the link thread posted back while the call above was blocking.
    QCoreApplication::sendPostedEvents();
}

// Writes `size` bytes to `name` in the current directory and returns the absolute path, which the
// prompt script hands back as the chosen file. Returns an empty string if the file cannot be
// opened or the write is short.
QString writeImage(const QString &name, int size)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, '\x3C')) != size)
        return QString();
    return QFileInfo(file).absoluteFilePath();
}

// The refusal an entry shows while an update runs; tests also check that entries allowed during an
// update never show it.
const QString UpdateRunning = QStringLiteral("固件升级进行中，请等待本次升级结束！");

} // namespace

// QtTest runs the private slots in their declared order, with init() before each one and cleanup()
// after it. Each test therefore gets a fresh simulated module, prompt script and main window.
class TestMenus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusals_sendNothing_data();
    void refusals_sendNothing();
    void trim_runsWithStreamStopped();
    void dcdc_sendsVoltage_andShowsResult_data();
    void dcdc_sendsVoltage_andShowsResult();
    void exposure_setsChosenTime_andReportsFailure();
    void stepWithoutStream_startsNone_data();
    void stepWithoutStream_startsNone();
    void stepAfterReconnectToBootLoader_startsNone_data();
    void stepAfterReconnectToBootLoader_startsNone();
    void stepAfterUnansweredRead_sendsNothingAndSaysWhenToRetry_data();
    void stepAfterUnansweredRead_sendsNothingAndSaysWhenToRetry();
    void trim_moduleAnsweringNoWrite_namesWhatItCouldNotPutBack();
    void firmwareUpdate_successDisconnects();
    void firmwareUpdate_refusedOrFailed_data();
    void firmwareUpdate_refusedOrFailed();
    void firmwareUpdateRunning_refusesWhatWouldTalkToTheModule_data();
    void firmwareUpdateRunning_refusesWhatWouldTalkToTheModule();
    void firmwareUpdate_endedByDisconnectAsByALostPort();
    void portLostWhilePromptOpen_answerSendsNothing_data();
    void portLostWhilePromptOpen_answerSendsNothing();
    // Last of the updates: it leaves a packet unanswered, after which an update waits for quiet.
    void firmwareUpdate_endedByCloseWithoutMessage();
    void version_shown();
    void manualSpadVol_andSysLog_showTheirWindows();

private:
    // A version with "boot" in it connects without a stream.
    void connectAs(const QString &product, const QByteArray &version = QByteArray());
    // A QAction with that object name wins; otherwise a window slot of that name is invoked
    // directly, and the test fails if neither exists.
    void trigger(const QString &entry);
    // Everything the handler queued to the link has been written once this returns.
    QList<QByteArray> framesAfterHandler();

    // Looks up a descendant of the window by object name; returns null when none matches.
    template <typename T>
    T *child(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }

    // Destroyed in cleanup() in the reverse of their creation in init(), so the window is gone
    // before the module it talks to.
    std::unique_ptr<KaeSimModule> m_sim;
    std::unique_ptr<KaePromptScript> m_prompts;
    std::unique_ptr<MainWindow> m_window;
};

// Runs once for the whole run. The config file is written to the current directory and must load,
// or every test is skipped.
void TestMenus::initTestCase()
{
    kaeGuiTestStartup();
    KaeTestPortSource::install();
    // "寄存器使能配置" has a box to show.
    QFile config(QStringLiteral("config.ini"));
    // write() returns the number of bytes written, so "> 0" only checks that something was
    // written.
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write("[Registers]\nfields=laser_diode_driver.ldd_en\n") > 0);
    config.close();
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));
}

void TestMenus::init()
{
    // Every test starts on this address; connectAs() sets the address to match the chosen product.
    m_sim = std::make_unique<KaeSimModule>(KaeAddress::Rkx8154);
    // A short stream interval makes a restarted stream visible to the QTRY checks quickly.
    m_sim->setStreamIntervalMs(20);
    QVERIFY(m_sim->start());
    // Registered before the window is built, so the window's port list can offer the simulated
    // port.
    KaeBll::setExtraPorts({m_sim->portName()});
    m_prompts = std::make_unique<KaePromptScript>();
    // Created after the prompt script, so prompts the window raises go to the script from the
    // start.
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Teardown order matters: stop any update and the link first, then destroy the window, then the
// prompts, then the module.
void TestMenus::cleanup()
{
    // An update left running would later open a real box.
    KaeBll::getInstance()->abandonFirmwareUpdate();
    KaeConfig::setLineChartCalibration(false);   // "折线图校准" switches it
    if (KaeBll::getInstance()->isConnected()) {
        KaeBll::getInstance()->stopStream(false);
        KaeBll::getInstance()->closeSerial();
    }
    m_window.reset();
    m_prompts.reset();
    m_sim.reset();
    // The next module may get this one's port name: a reply left owed would hold its first request.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestMenus::connectAs(const QString &product, const QByteArray &version)
{
    // Only "VNQ8215" selects the Vnq8203 address and a VNQ version; every other product gets the
    // Rkx8154 address.
    const bool vnq = product == QLatin1String("VNQ8215");
    m_sim->setDeviceAddress(vnq ? KaeAddress::Vnq8203 : KaeAddress::Rkx8154);
    m_sim->setVersion(!version.isEmpty() ? version : QByteArray(vnq ? "VNQ8215_V1.2.3" : "RKX8173M_V1.2.3"));
    auto *productBox = child<QComboBox>("comboBox_product");
    auto *port = child<QComboBox>("cmb_serial_port");
    auto *button = child<QPushButton>("btn_serial_connect");
    productBox->setCurrentText(product);
    // Adds the simulated port by hand if the port list lacks it, so setCurrentText can select it.
    if (port->findText(m_sim->portName()) < 0)
        port->addItem(m_sim->portName());
    port->setCurrentText(m_sim->portName());
    button->click();
    // The button reads Disconnect once the connection is up; the wait allows up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), Disconnect, 5000);
    // The match ignores case, and an empty version falls back to the default name, so the default
    // always waits for the stream.
    if (!version.toLower().contains("boot"))
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
    // Clears what the connection itself produced, so each test sees only what its trigger causes.
    m_sim->clearReceivedFrames();
    m_prompts->requests.clear();
    m_window->statusBar()->clearMessage();   // the board-information line of the stream start
}

void TestMenus::trigger(const QString &entry)
{
    if (auto *action = m_window->findChild<QAction *>(entry))
        action->trigger();
    else
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), entry.toLatin1().constData()));
}

// The blocking read is a fence: once it returns, all frames the handler queued before it are on
// the simulator's side. When it is the last frame, it is removed from the result.
QList<QByteArray> TestMenus::framesAfterHandler()
{
    // When not connected, nothing is sent and the capture is returned as is.
    if (KaeBll::getInstance()->isConnected())
        KaeBll::getInstance()->syncReadRegister(chipReadText(0xFE, 2));
    QList<QByteArray> frames = m_sim->receivedFrames();
    if (!frames.isEmpty() && codesOf({frames.last()}).first() == KaeCode::ReadRegister)
        frames.removeLast();
    return frames;
}

void TestMenus::refusals_sendNothing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("product");   // empty: not connected
    QTest::addColumn<bool>("cancel");       // the prompt (if any) is cancelled
    QTest::addColumn<QStringList>("messages");

    // Each not-connected row expects exactly one prompt, the NotConnected text, and no frames.
    const QStringList none;
    const QStringList notConnected{NotConnected};
    for (const char *entry : {"actionTrim", "on_pushButton_volConfig_clicked", "on_btn_setExposure_clicked",
                              "actionFirmwareUpdate", "actionSoftwareVersion"}) {
        QTest::addRow("%s, not connected", entry) << entry << QString() << false << notConnected;
    }
    QTest::newRow("trim on VNQ8215") << "actionTrim" << "VNQ8215" << false
                                     << QStringList{QStringLiteral("当前产品型号不支持Trim功能！")};
    QTest::newRow("DC-DC on VNQ8215") << "on_pushButton_volConfig_clicked" << "VNQ8215" << false
                                      << QStringList{QStringLiteral("当前产品型号不支持DC-DC配置功能！")};
    // On RKX8173M the exposure entry raises no prompt at all and sends nothing.
    QTest::newRow("exposure on RKX8173M") << "on_btn_setExposure_clicked" << "RKX8173M" << false << none;
    QTest::newRow("trim cancelled") << "actionTrim" << "RKX8173M" << true << QStringList{QStringLiteral("请输入c_scale值：")};
    QTest::newRow("exposure cancelled") << "on_btn_setExposure_clicked" << "VNQ8215" << true
                                        << QStringList{QStringLiteral("曝光时间(us): ")};
    // The file chooser is a prompt with a title but no text, so its entry in texts() is an empty
    // string.
    QTest::newRow("firmware file not chosen") << "actionFirmwareUpdate" << "RKX8173M" << true << QStringList{QString()};
}

void TestMenus::refusals_sendNothing()
{
    QFETCH(QString, entry);
    QFETCH(QString, product);
    QFETCH(bool, cancel);
    QFETCH(QStringList, messages);
    // An empty product leaves the window disconnected.
    if (!product.isEmpty())
        connectAs(product);
    if (cancel)
        m_prompts->cancel();

    trigger(entry);

    QCOMPARE(m_prompts->texts(), messages);
    QCOMPARE(framesAfterHandler(), QList<QByteArray>());
    // A connected window must still stream: the refusal never stopped the stream.
    QCOMPARE(m_sim->streaming(), !product.isEmpty());
    QCOMPARE(m_window->statusBar()->currentMessage(), QString());
}

void TestMenus::trim_runsWithStreamStopped()
{
    connectAs(QStringLiteral("RKX8173M"));
    // Non-default values in the two registers the trim changes, so the checks below prove they
    // were written back.
    m_sim->setRegister(0xAA, 0x0081);
    m_sim->setRegister(0xD4, 0x0001);
    // 200 lies inside the prompt's 0..255 range, so the trim goes ahead.
    m_prompts->accept(200);

    trigger(QStringLiteral("actionTrim"));

    const KaePrompt::Request prompt = m_prompts->requests.value(0);
    QCOMPARE(prompt.title, QStringLiteral("Trim接口调用"));
    QCOMPARE(prompt.value.toInt(), 0);
    QCOMPARE(prompt.minimum.toInt(), 0);
    QCOMPARE(prompt.maximum.toInt(), 255);
    const QList<quint8> exchanges = betweenStopAndStart(codesOf(framesAfterHandler()));
    // Exactly 280 exchanges run between the stop and the restart, all of them register reads or
    // writes.
    QCOMPARE(exchanges.count(KaeCode::ReadRegister) + exchanges.count(KaeCode::WriteRegister), 280);
    QCOMPARE(exchanges.size(), 280);
    QCOMPARE(m_sim->registerValue(0xAA), quint16(0x0081));   // restored
    QCOMPARE(m_sim->registerValue(0xD4), quint16(0x0001));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("RKX8154_TdcManual_Trim result: 0"));
    // The busy cursor set during the trim has been removed.
    QVERIFY(!QApplication::overrideCursor());
    // The restart can lag behind the handler, hence the retrying check.
    QTRY_VERIFY(m_sim->streaming());
}

void TestMenus::dcdc_sendsVoltage_andShowsResult_data()
{
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<int>("result");
    QTest::newRow("success") << false << 0;
    QTest::newRow("read refused") << true << -1;
}

void TestMenus::dcdc_sendsVoltage_andShowsResult()
{
    QFETCH(bool, readFails);
    QFETCH(int, result);
    connectAs(QStringLiteral("RKX8173M"));
    // A non-zero reply status makes the module refuse register reads, so the step ends after its
    // first read and reports -1.
    if (readFails)
        m_sim->setReplyStatus(KaeCode::ReadRegister, 1);
    // The spin box's initial value is the voltage that ends up in register 0x66.
    QCOMPARE(child<QSpinBox>("spinBox_vol")->value(), 572);

    trigger(QStringLiteral("on_pushButton_volConfig_clicked"));

    // Cleared before the fence read in framesAfterHandler(), so that read is answered normally.
    m_sim->clearFaults();
    const QList<quint8> exchanges = betweenStopAndStart(codesOf(framesAfterHandler()));
    const quint8 r = KaeCode::ReadRegister;
    const quint8 w = KaeCode::WriteRegister;
    // On success the order is read, write, read, then three writes; a refused first read stops the
    // step at once.
    const QList<quint8> expected = readFails ? QList<quint8>{r} : QList<quint8>{r, w, r, w, w, w};
    QCOMPARE(exchanges, expected);
    if (!readFails) {
        QCOMPARE(m_sim->registerValue(0x64), quint16(635));
        QCOMPARE(m_sim->registerValue(0x66), quint16(572));
    }
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("RKX8154_ManualConSpadVol result: %1").arg(result));
    QTRY_VERIFY(m_sim->streaming());
}

void TestMenus::exposure_setsChosenTime_andReportsFailure()
{
    connectAs(QStringLiteral("VNQ8215"));
    m_prompts->accept(100);
    trigger(QStringLiteral("on_btn_setExposure_clicked"));
    QCOMPARE(m_prompts->requests.value(0).title, QStringLiteral("曝光时间设置"));
    // The first exposure prompt offers 25 us.
    QCOMPARE(m_prompts->requests.value(0).value.toInt(), 25);
    QCOMPARE(m_sim->exposureTime(), 100);
    QCOMPARE(codesOf(framesAfterHandler()),
             QList<quint8>({KaeCode::StopStream, KaeCode::SetExposure, KaeCode::StreamLine}));
    QCOMPARE(m_window->statusBar()->currentMessage(), QString());

    // the next prompt starts at the time set last; a refused set is reported
    m_sim->setReplyStatus(KaeCode::SetExposure, 1);
    m_prompts->accept(300);
    trigger(QStringLiteral("on_btn_setExposure_clicked"));
    QCOMPARE(m_prompts->requests.value(1).value.toInt(), 100);
    QCOMPARE(m_sim->exposureTime(), 100);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("曝光时间设置失败：300 us"));
    QTRY_VERIFY(m_sim->streaming());
}

void TestMenus::stepWithoutStream_startsNone_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("afterFailedUpdate");   // else a module in its boot loader
    QTest::addColumn<QString>("shown");            // the status bar after the step

    const QString rkx = QStringLiteral("RKX8173M");
    // Only the DC-DC and Trim rows show a result; the other entries leave the status bar empty.
    const QString dcdc = QStringLiteral("RKX8154_ManualConSpadVol result: 0");
    const QString trim = QStringLiteral("RKX8154_TdcManual_Trim result: 0");
    QTest::newRow("boot loader, DC-DC 配置") << "on_pushButton_volConfig_clicked" << rkx << false << dcdc;
    QTest::newRow("boot loader, Trim") << "actionTrim" << rkx << false << trim;
    QTest::newRow("boot loader, 曝光时间") << "on_btn_setExposure_clicked" << "VNQ8215" << false << QString();
    QTest::newRow("boot loader, 寄存器使能配置") << "actionRegistersEnables" << rkx << false << QString();
    QTest::newRow("boot loader, 8154参数设置") << "PerferencesActrion" << rkx << false << QString();
    QTest::newRow("boot loader, SpadSetUnit") << "actionSpadSetUnit" << rkx << false << QString();
    QTest::newRow("boot loader, 系统配置") << "actionSystemCfg" << rkx << false << QString();
    QTest::newRow("failed update, DC-DC 配置") << "on_pushButton_volConfig_clicked" << rkx << true << dcdc;
    QTest::newRow("failed update, Trim") << "actionTrim" << rkx << true << trim;
}

// A step stops the stream and starts it again only when one ran: a module in its boot loader, or
// one whose update failed, is never told to stream.
void TestMenus::stepWithoutStream_startsNone()
{
    QFETCH(QString, entry);
    QFETCH(QString, product);
    QFETCH(bool, afterFailedUpdate);
    QFETCH(QString, shown);
    if (afterFailedUpdate) {
        connectAs(product);
        // Rejecting packet 0 makes the update fail on its first packet, leaving a connected module
        // that does not stream.
        m_sim->setFirmwareRejectPacket(0);
        m_prompts->accept(writeImage(QStringLiteral("one.bin"), 100));
        trigger(QStringLiteral("actionFirmwareUpdate"));
        // The second prompt is the failure warning; the first was the file chooser.
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts->texts().value(1), QStringLiteral("固件升级超时, 请重新操作！"), 5000);
        QVERIFY(!m_sim->streaming());
        m_sim->clearReceivedFrames();
        m_prompts->requests.clear();
    } else {
        connectAs(product, product.toLatin1() + "_boot_V1.0");
    }

    // A step that asks anything gets 1. The closer dismisses any window the entry opens, so
    // trigger() returns.
    m_prompts->accept(1);   // c_scale or exposure time
    {
        ModalDialogCloser closer;
        trigger(entry);
    }
    // Drops the answer if the entry never asked, so it cannot answer a later prompt.
    m_prompts->answers.clear();

    const QList<quint8> codes = codesOf(framesAfterHandler());
    // value(0) is 0 on an empty list, so the check also fails when nothing was sent.
    QCOMPARE(codes.value(0), KaeCode::StopStream);
    // None of these codes may appear, because each of them would start the stream again.
    for (quint8 start : {KaeCode::GetBoardInfo, KaeCode::StreamLine, KaeCode::StreamHistogram})
        QVERIFY2(!codes.contains(start), qPrintable(QString::number(start)));
    QVERIFY(!m_sim->streaming());
    QCOMPARE(m_window->statusBar()->currentMessage(), shown);
}

void TestMenus::stepAfterReconnectToBootLoader_startsNone_data()
{
    QTest::addColumn<bool>("portLost");   // else "断开设备"
    QTest::newRow("断开设备, then boot loader") << false;
    QTest::newRow("port lost, then boot loader") << true;
}

// The stream of the connection before is no reason to start one on a module in its boot loader.
void TestMenus::stepAfterReconnectToBootLoader_startsNone()
{
    QFETCH(bool, portLost);
    const QString rkx = QStringLiteral("RKX8173M");
    connectAs(rkx);
    auto *button = child<QPushButton>("btn_serial_connect");
    if (portLost) {
        // The simulated port disappears; waiting up to 10 s allows for the link's report to reach
        // the window.
        m_sim->unplug();   // the link's own report closes the port
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), Connect, 10000);
        QVERIFY(m_sim->replug());
        KaeBll::setExtraPorts({m_sim->portName()});
    } else {
        button->click();
        // A click on Disconnect takes effect at once, so no retry is needed.
        QCOMPARE(button->text(), Connect);
    }
    QVERIFY(!KaeBll::getInstance()->isConnected());
    connectAs(rkx, "RKX8173M_boot_V1.0");
    QVERIFY(!m_sim->streaming());

    trigger(QStringLiteral("on_pushButton_volConfig_clicked"));

    const quint8 r = KaeCode::ReadRegister;
    const quint8 w = KaeCode::WriteRegister;
    // The full DC-DC sequence runs after the stop, with no stream start following it.
    QCOMPARE(codesOf(framesAfterHandler()), QList<quint8>({KaeCode::StopStream, r, w, r, w, w, w}));
    QVERIFY(!m_sim->streaming());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("RKX8154_ManualConSpadVol result: 0"));
}

void TestMenus::stepAfterUnansweredRead_sendsNothingAndSaysWhenToRetry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("result");
    QTest::newRow("DC-DC 配置") << "on_pushButton_volConfig_clicked" << "RKX8154_ManualConSpadVol result: -1";
    QTest::newRow("Trim") << "actionTrim" << "RKX8154_TdcManual_Trim result: -1";
}

// Right after a register read the module left unanswered, a step's first read would find that
// reply still owed: the step sends no register request, says how long to wait, and the stream
// goes on.
void TestMenus::stepAfterUnansweredRead_sendsNothingAndSaysWhenToRetry()
{
    QFETCH(QString, entry);
    QFETCH(QString, result);
    connectAs(QStringLiteral("RKX8173M"));
    // Register reads go unanswered from here on, so this read leaves a reply owed; `read` reports
    // the failure.
    m_sim->setDropReplies(KaeCode::ReadRegister, true);
    bool read = true;
    KaeBll::getInstance()->syncReadRegister(chipReadText(0x00, 2), &read);
    QVERIFY(!read);
    m_sim->clearReceivedFrames();
    m_prompts->accept(1);   // c_scale

    trigger(entry);

    // Only the stream's stop and its restart (board information, then line) go out; the step sends
    // no register request.
    QCOMPARE(codesOf(framesAfterHandler()),
             QList<quint8>({KaeCode::StopStream, KaeCode::GetBoardInfo, KaeCode::StreamLine}));
    const QString shown = m_window->statusBar()->currentMessage();
    // The result text is escaped so it matches literally; the wait it names must be between 1 and
    // 5 seconds.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1：模组尚未应答上一次请求，请 [1-5] 秒后重试！$")
                                    .arg(QRegularExpression::escape(result)))
                 .match(shown)
                 .hasMatch(),
             qPrintable(shown));
    QTRY_VERIFY(m_sim->streaming());
}

// A module that answers no write: the trim's first write and the one putting it back go out, and the
// status bar names the register not put back, with why.
void TestMenus::trim_moduleAnsweringNoWrite_namesWhatItCouldNotPutBack()
{
    connectAs(QStringLiteral("RKX8173M"));
    // Writes go unanswered while reads are still answered, so the trim reaches its first write.
    m_sim->setDropReplies(KaeCode::WriteRegister, true);
    m_sim->clearReceivedFrames();
    m_prompts->accept(1);   // c_scale

    trigger(QStringLiteral("actionTrim"));

    QCOMPARE(codesOf(framesAfterHandler()).count(KaeCode::WriteRegister), 2);
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("RKX8154_TdcManual_Trim result: -1：未恢复寄存器：tdc_trim_mode；模组未在300 ms内应答！"));
}

void TestMenus::firmwareUpdate_successDisconnects()
{
    connectAs(QStringLiteral("RKX8173M"));
    // 5000 bytes is enough for the three packets whose progress is checked below.
    const QByteArray image = QByteArray(5000, '\x5A');
    QFile file(QStringLiteral("FW.BIN"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();
    m_prompts->accept(QFileInfo(file).absoluteFilePath());
    QAction *action = child<QAction>("actionFirmwareUpdate");
    // Records every status message, because the progress text is replaced before the update ends.
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);

    action->trigger();

    const KaePrompt::Request chooser = m_prompts->requests.value(0);
    QCOMPARE(chooser.title, QStringLiteral("请选择固件bin文件"));
    QCOMPARE(chooser.filter, QStringLiteral("bin File(*.bin *.BIN)"));
    // The entry is greyed while the update runs and enabled again once it ends.
    QVERIFY(!action->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->texts().value(1), QStringLiteral("固件升级成功."), 10000);
    // Each recorded emission is a list of arguments, so one emission is matched as a whole.
    QVERIFY(shown.contains(QVariantList{QStringLiteral("固件升级中，进度：3 / 3")}));
    QCOMPARE(m_sim->firmwareImage(), image);
    QVERIFY(action->isEnabled());
    // A successful update leaves the module disconnected.
    QCOMPARE(child<QPushButton>("btn_serial_connect")->text(), Connect);
}

void TestMenus::firmwareUpdate_refusedOrFailed_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("reject");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty image") << 0 << false << QStringLiteral("固件文件为空，未升级！");
    QTest::newRow("rejected packet") << 5000 << true << QStringLiteral("固件升级超时, 请重新操作！");
}

void TestMenus::firmwareUpdate_refusedOrFailed()
{
    QFETCH(int, size);
    QFETCH(bool, reject);
    QFETCH(QString, message);
    connectAs(QStringLiteral("RKX8173M"));
    // The module rejects packet 1, so the update fails after the first packet has gone.
    if (reject)
        m_sim->setFirmwareRejectPacket(1);
    QFile file(QStringLiteral("fw.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, '\1')) == size);
    file.close();
    m_prompts->accept(QFileInfo(file).absoluteFilePath());
    QAction *action = child<QAction>("actionFirmwareUpdate");

    action->trigger();

    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->texts().value(1), message, 5000);
    QCOMPARE(m_prompts->requests.value(1).type, KaePrompt::Type::Warning);
    QCOMPARE(m_prompts->requests.value(1).title, QStringLiteral("警告"));
    QVERIFY(action->isEnabled());
    QCOMPARE(child<QPushButton>("btn_serial_connect")->text(), Disconnect);
    // An empty file is refused before the stream is stopped; a failed transfer leaves the stream
    // off.
    QCOMPARE(m_sim->streaming(), !reject);   // a refused image leaves the stream alone
}

void TestMenus::firmwareUpdate_endedByCloseWithoutMessage()
{
    connectAs(QStringLiteral("RKX8173M"));
    // Packet 0 is never acknowledged, so the update stays open at its first packet.
    m_sim->setFirmwareDropAck(0);
    QFile file(QStringLiteral("fw.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(5000, '\2')) == 5000);
    file.close();
    m_prompts->accept(QFileInfo(file).absoluteFilePath());
    child<QAction>("actionFirmwareUpdate")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(codesOf(m_sim->receivedFrames()).contains(KaeCode::FirmwarePacket), 3000);

    // QtTest fails the test if this warning is not emitted, so the close must end the update.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("firmware update failed: window closed at packet 0 of 3")));
    m_window->close();
    // Closing the window shows no failure prompt.
    QCOMPARE(m_prompts->texts(), QStringList{QString()});   // the file chooser alone
    QVERIFY(!KaeBll::getInstance()->isConnected());
}

void TestMenus::firmwareUpdateRunning_refusesWhatWouldTalkToTheModule_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("refused");

    const QString rkx = QStringLiteral("RKX8173M");
    QTest::newRow("寄存器配置") << "actionRegisterConf" << rkx << true;
    QTest::newRow("寄存器使能配置") << "actionRegistersEnables" << rkx << true;
    QTest::newRow("8154参数设置") << "PerferencesActrion" << rkx << true;
    QTest::newRow("Trim") << "actionTrim" << rkx << true;
    QTest::newRow("SpadSetUnit") << "actionSpadSetUnit" << rkx << true;
    QTest::newRow("系统配置") << "actionSystemCfg" << rkx << true;
    QTest::newRow("DC-DC 配置") << "on_pushButton_volConfig_clicked" << rkx << true;
    QTest::newRow("曝光时间") << "on_btn_setExposure_clicked" << "VNQ8215" << true;
    // The update entry is greyed while the update runs.
    QTest::newRow("固件升级, greyed") << "actionFirmwareUpdate" << rkx << true;
    // Those that do not talk to the module stay usable.
    QTest::newRow("固件版本") << "actionSoftwareVersion" << rkx << false;
    QTest::newRow("显示配置") << "on_btn_dataSetting_clicked" << rkx << false;
    QTest::newRow("折线图校准") << "actionLineChartCalibration" << rkx << false;
    QTest::newRow("ManualSpadVol") << "actionManualSpadVol" << rkx << false;
    QTest::newRow("系统日志") << "m_sysLogAction" << rkx << false;
}

// The entry is used while the module holds the update's only packet unanswered; then it answers.
void TestMenus::firmwareUpdateRunning_refusesWhatWouldTalkToTheModule()
{
    QFETCH(QString, entry);
    QFETCH(QString, product);
    QFETCH(bool, refused);
    connectAs(product);
    // Holding the only packet's acknowledgement keeps the update running while the entry is used.
    m_sim->setFirmwareDropAck(0);
    // A 100-byte image is sent as a single packet.
    m_prompts->accept(writeImage(QStringLiteral("one.bin"), 100));
    QAction *update = child<QAction>("actionFirmwareUpdate");
    update->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(codesOf(m_sim->receivedFrames()).contains(KaeCode::FirmwarePacket), 5000);
    m_prompts->requests.clear();

    m_prompts->accept(1);   // a prompt that opens is answered, so that its step would go on
    {
        ModalDialogCloser closer;
        trigger(entry);
    }
    m_prompts->answers.clear();
    const QList<KaePrompt::Request> during = m_prompts->requests;
    // The entry must not have ended or re-enabled the running update.
    QVERIFY(!update->isEnabled());

    m_prompts->requests.clear();
    // The acknowledgement is sent late, and the update completes with it.
    m_sim->sendFrame(KaeCode::FirmwarePacket, QByteArray(1, '\0'));
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->texts(), QStringList{QStringLiteral("固件升级成功.")}, 5000);
    // Nothing but the update went out until it ended; then the disconnect's stop.
    QCOMPARE(codesOf(m_sim->receivedFrames()),
             QList<quint8>({KaeCode::StopStream, KaeCode::ReadyFirmwareUpdate, KaeCode::FirmwarePacket,
                            KaeCode::StopStream}));
    if (refused) {
        // A refused entry raises only the refusal, parented to the window; its own prompt never
        // opens.
        QCOMPARE(during.size(), 1);
        QCOMPARE(during.first().text, UpdateRunning);
        QCOMPARE(during.first().type, KaePrompt::Type::Plain);
        QCOMPARE(during.first().parent, m_window.get());
    } else {
        for (const KaePrompt::Request &r : during)
            QVERIFY2(r.text != UpdateRunning, qPrintable(entry));
    }
    QVERIFY(!m_sim->streaming());
}

// Pressed before the first packet went: the update ends at once, with the message of a lost port,
// and nothing but the disconnect's own stop follows it.
void TestMenus::firmwareUpdate_endedByDisconnectAsByALostPort()
{
    connectAs(QStringLiteral("RKX8173M"));
    // The window is connected with the stream running, and the update is started on it.
    m_prompts->accept(writeImage(QStringLiteral("one.bin"), 100));
    QAction *update = child<QAction>("actionFirmwareUpdate");
    update->trigger();
    QVERIFY(!update->isEnabled());
    auto *button = child<QPushButton>("btn_serial_connect");
    QVERIFY(button->isEnabled());

    // Clicked right after trigger() returns, before any packet went out.
    button->click();

    // The chooser comes first; after it, only the same timeout warning a lost port gives.
    QCOMPARE(m_prompts->texts().mid(1), QStringList{QStringLiteral("固件升级超时, 请重新操作！")});
    QCOMPARE(button->text(), Connect);
    QVERIFY(update->isEnabled());
    QVERIFY(!KaeBll::getInstance()->isConnected());
    // No FirmwarePacket appears: only the preparation and the two stops.
    QCOMPARE(codesOf(m_sim->receivedFrames()),
             QList<quint8>({KaeCode::StopStream, KaeCode::ReadyFirmwareUpdate, KaeCode::StopStream}));
}

void TestMenus::portLostWhilePromptOpen_answerSendsNothing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("asks");   // title or text of the prompt open when the module goes
    // An invalid answer means the prompt's own default value is given back.
    QTest::addColumn<QVariant>("answer"); // invalid: the prompt's own value

    QTest::newRow("Trim") << "actionTrim" << "RKX8173M" << "Trim接口调用" << QVariant(7);
    QTest::newRow("曝光时间") << "on_btn_setExposure_clicked" << "VNQ8215" << "曝光时间设置" << QVariant(100);
    QTest::newRow("固件升级") << "actionFirmwareUpdate" << "RKX8173M" << "请选择固件bin文件" << QVariant();
    QTest::newRow("寄存器配置, 配置") << "actionRegisterConf" << "RKX8173M" << "laser_diode_driver config" << QVariant();
    QTest::newRow("系统配置 on VNQ8215") << "actionSystemCfg" << "VNQ8215"
                                         << "当前产品型号系统配置功能暂未实现！" << QVariant();
    QTest::newRow("SpadSetUnit on VNQ8215") << "actionSpadSetUnit" << "VNQ8215" << "此型号spadUnit set功能暂未实现!"
                                            << QVariant();
}

// The module is pulled while the entry's prompt is open; the window has gone back to "连接设备" when
// the prompt is answered.
void TestMenus::portLostWhilePromptOpen_answerSendsNothing()
{
    QFETCH(QString, entry);
    QFETCH(QString, product);
    QFETCH(QString, asks);
    QFETCH(QVariant, answer);
    if (entry == QLatin1String("actionFirmwareUpdate"))
        answer = writeImage(QStringLiteral("one.bin"), 100);
    connectAs(product);
    // Taken before the unplug, for the status-bar check below.
    const QString port = m_sim->portName();
    auto *button = child<QPushButton>("btn_serial_connect");
    // The system-log window is a top-level widget of its own, found by type.
    auto *log = topLevel<KaeSysLogDialog>()->findChild<QTextBrowser *>(QStringLiteral("m_logTextBrowser"));
    QVERIFY(log);
    bool pulled = false;
    // The callback runs for each prompt while it is shown. Only the first matching prompt pulls
    // the module, and the wait lets the window return to "连接设备" before the answer is queued.
    m_prompts->whileShown = [&](const KaePrompt::Request &r) {
        if (pulled || (r.title != asks && r.text != asks))
            return;
        pulled = true;
        m_sim->unplug();
        QVERIFY(QTest::qWaitFor([button] { return button->text() == Connect; }, 10000));
        m_prompts->answers.push_back({true, answer.isValid() ? answer : r.value});
    };
    // The register dialog asks once it has read the register; its exchanges are logged in it.
    QString dialogLog;
    ModalDialogCloser closer([&dialogLog](QDialog *dialog) {
        // Only the register dialog has this field. The read it triggers opens the prompt that
        // pulls the module, and its log is copied before the closer rejects it.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("writeLineEdit"))) {
            name->setText(QStringLiteral("laser_diode_driver"));
            dialog->findChild<QPushButton *>(QStringLiteral("btnRgConf"))->click();
            dialogLog = dialog->findChild<QTextBrowser *>()->toPlainText();
        }
    });

    trigger(entry);
    // Lets the link's last reports reach the window before the checks.
    settleLink();

    QVERIFY(pulled);
    QCOMPARE(button->text(), Connect);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("串口已断开：%1").arg(port));
    // The answer must not have reached the closed link, which would log a send error.
    QVERIFY2(!log->toPlainText().contains(QLatin1String("send error")), qPrintable(log->toPlainText()));
    QVERIFY2(!dialogLog.contains(QLatin1String("writeCmd")), qPrintable(dialogLog));
    // A lost port leaves the update entry usable.
    QVERIFY(child<QAction>("actionFirmwareUpdate")->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

void TestMenus::version_shown()
{
    connectAs(QStringLiteral("RKX8173M"));
    trigger(QStringLiteral("actionSoftwareVersion"));
    // The prompt names the version the simulated module reported at connect time.
    QCOMPARE(m_prompts->texts(), QStringList{QStringLiteral("当前固件版本： RKX8173M_V1.2.3")});
    QCOMPARE(m_prompts->requests.value(0).parent, m_window.get());
}

void TestMenus::manualSpadVol_andSysLog_showTheirWindows()
{
    auto *box = child<QGroupBox>("groupBox_volconf");
    auto *action = child<QAction>("actionManualSpadVol");
    // Each trigger toggles the group box's visibility.
    QVERIFY(!box->isVisible());
    action->trigger();
    QVERIFY(box->isVisible());
    action->trigger();
    QVERIFY(!box->isVisible());

    KaeSysLogDialog *log = nullptr;
    // The system-log dialog already exists before its action is used; it is only hidden.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<KaeSysLogDialog *>(w))
            log = dialog;
    }
    QVERIFY(log);
    QVERIFY(!log->isVisible());
    child<QAction>("m_sysLogAction")->trigger();
    QVERIFY(log->isVisible());
    log->close();
}

// Builds the application QtTest needs and runs the slots in the order they are declared.
QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
