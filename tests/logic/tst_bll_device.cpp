// Device, chart and port selection, User.ini, and the link to the simulated module.
#include "KaeConfig.h"
#include "KaeHubTestSupport.h"
#include "KaeIniFile.h"
#include "KaeMessageCatcher.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace KaeHubTest;

namespace {

// Reads a key from the User group of User.ini in the current directory, where the hub keeps its
// choices. A key that was never written gives an invalid QVariant.
QVariant userValue(const QString &key)
{
    QSettings ini(QStringLiteral("User.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("User/") + key);
}

// Puts a value into User.ini ahead of a hub reset, or plants a marker so a test can tell whether
// the hub overwrote it.
void writeUser(const QString &key, const QString &value)
{
    QSettings ini(QStringLiteral("User.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("User/") + key, value);
}

} // namespace

class TestBllDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void noUserIni_defaultsWrittenBack();
    void unknownDeviceInIni_isRefused();
    void currentSerial_fallsBackToFirstPort();
    void serialList_appendsExtraPortsOnce();
    void deviceList_inKeyOrder();
    void setCurrentDevice_acceptsOnlyTableEntries();
    void setCurrentChart_data();
    void setCurrentChart();
    void chartList_followsDeviceType_data();
    void chartList_followsDeviceType();
    void chartList_replacesChartTheDeviceLacks();
    void openSerial_missingPortFails();
    void connect_stopsStreamThenVersionConnects();
    void queryVersion_disconnectsUntilAnswer();
    void versionAnswerWhilePortClosed_stillStored();
    void missingVersionAnswer_reportsAckError();
    void closeSerial_clearsState();
    void ackError_boardInfoFallsBackToConfig();
    void ackError_otherCodesIgnored();
    void configuredCalibrationUnusable_saidOnceAndUncalibrated_data();
    void configuredCalibrationUnusable_saidOnceAndUncalibrated();

private:
    // Connects and leaves a board-information request unanswered within its wait: its time-out is
    // what the hub awaits.
    void awaitBoardInfo(KaeBll *hub);

    // Created in initTestCase and deleted in cleanupTestCase, after the hub has closed its port.
    KaeSimModule *m_sim = nullptr;
};

void TestBllDevice::initTestCase()
{
    initHubTestCase(m_sim);
}

void TestBllDevice::cleanup()
{
    // Undoes the faults a test set on the module (dropped or short replies) and any configuration
    // a test loaded, so the next test starts from the defaults.
    m_sim->clearFaults();
    configIni = KaeIniFile();
    // Last, so that a failure here leaves nothing else unrestored. A reply left owed would hold the
    // next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestBllDevice::cleanupTestCase()
{
    // A connected hub first has its stream stopped and then its port closed; otherwise the port is
    // only closed. The singleton is reset before the simulator that owns the port is deleted.
    KaeBll *hub = KaeBll::getInstance();
    if (hub->isConnected())
        disconnectFrom(hub);
    else
        hub->closeSerial();
    KaeBll::resetInstanceForTests();
    delete m_sim;
}

void TestBllDevice::noUserIni_defaultsWrittenBack()
{
    // Needs a fresh working directory. The first getInstance() builds the hub from defaults
    // (RKX8173M, device type 2, line chart) and writes the device and chart back.
    QVERIFY(!QFile::exists(QStringLiteral("User.ini")));
    KaeBll *hub = KaeBll::getInstance();
    QCOMPARE(hub->getCurrentDevice(), QStringLiteral("RKX8173M"));
    QCOMPARE(hub->getDeviceType(), 2);
    QCOMPARE(hub->getCurrentChart(), LineChart);
    QVERIFY(!hub->isConnected());
    QCOMPARE(userValue(QStringLiteral("CurrentDevice")).toString(), QStringLiteral("RKX8173M"));
    QCOMPARE(userValue(QStringLiteral("CurrentChart")).toString(), LineChart);
    // The port is written only once a version answer arrives.
    QVERIFY(!userValue(QStringLiteral("CurrentSerial")).isValid());
    // A current serial is still chosen from the port list, even though none is stored yet.
    QVERIFY(KaeBll::getSerialList().contains(hub->getCurrentSerial()));
}

void TestBllDevice::unknownDeviceInIni_isRefused()
{
    // A device name outside the hub's table leaves the current device empty, the device type at 4,
    // and three charts offered.
    writeUser(QStringLiteral("CurrentDevice"), QStringLiteral("RKX9999"));
    KaeBll::resetInstanceForTests();
    KaeBll *hub = KaeBll::getInstance();
    QCOMPARE(hub->getCurrentDevice(), QString());
    QCOMPARE(hub->getDeviceType(), 4);
    QCOMPARE(hub->getChartList(), (QStringList{LineChart, HistogramChart, HeatChart}));

    // No register map: field access fails before anything is sent.
    m_sim->clearReceivedFrames();
    // ok starts out true, so a false result shows that the call set it.
    bool ok = true;
    QCOMPARE(hub->getRegisterFieldValue(QStringLiteral("laser_diode_driver"), QStringLiteral("ldd_trim"), ok), -1);
    QVERIFY(!ok);
    QVERIFY(!hub->setRegisterFieldValue(QStringLiteral("laser_diode_driver"), QStringLiteral("ldd_trim"), 1));
    QVERIFY(m_sim->receivedFrames().isEmpty());

    QVERIFY(hub->setCurrentDevice(QStringLiteral("RKX8173M")));
    QCOMPARE(userValue(QStringLiteral("CurrentDevice")).toString(), QStringLiteral("RKX8173M"));
}

void TestBllDevice::currentSerial_fallsBackToFirstPort()
{
    // A stored port that exists is kept after a reset. A stored port that does not exist falls
    // back to the first listed port (an empty string if the list is empty).
    writeUser(QStringLiteral("CurrentSerial"), m_sim->portName());
    KaeBll::resetInstanceForTests();
    QCOMPARE(KaeBll::getInstance()->getCurrentSerial(), m_sim->portName());

    writeUser(QStringLiteral("CurrentSerial"), QStringLiteral("/dev/kae-no-such-port"));
    KaeBll::resetInstanceForTests();
    QCOMPARE(KaeBll::getInstance()->getCurrentSerial(), KaeBll::getSerialList().value(0));
}

void TestBllDevice::serialList_appendsExtraPortsOnce()
{
    // Stand-ins for device nodes: extra ports are listed while their node exists.
    QTemporaryDir nodes;
    QVERIFY(nodes.isValid());
    const QString a = nodes.filePath(QStringLiteral("kae-a"));
    const QString b = nodes.filePath(QStringLiteral("kae-b"));
    const QString gone = nodes.filePath(QStringLiteral("kae-gone"));
    for (const QString &node : {a, b}) {
        QFile f(node);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList before = KaeBll::getSerialList();
    // The colon-separated list holds an empty entry ("::"), a missing node, and the simulator's
    // port, which initHubTestCase already added. Only a and b may be added, and the simulator's
    // port is listed once.
    qputenv("KAE_EXTRA_PORTS", (a + "::" + gone + ":" + b + ":" + m_sim->portName()).toUtf8());
    // The guard unsets the variable even when a QVERIFY returns early.
    const auto unset = qScopeGuard([] { qunsetenv("KAE_EXTRA_PORTS"); });
    const QStringList ports = KaeBll::getSerialList();
    // Removing a shows that each getSerialList() call checks the nodes again.
    QVERIFY(QFile::remove(a));
    const QStringList afterRemoval = KaeBll::getSerialList();
    qunsetenv("KAE_EXTRA_PORTS");

    QCOMPARE(ports.count(m_sim->portName()), 1);
    QVERIFY(ports.indexOf(a) >= 0 && ports.indexOf(a) < ports.indexOf(b));
    QVERIFY(!ports.contains(gone));
    QCOMPARE(ports.size(), before.size() + 2);
    QVERIFY(!afterRemoval.contains(a) && afterRemoval.contains(b));
    // With the variable unset, the list returns to what it was before.
    QCOMPARE(KaeBll::getSerialList(), before);
}

void TestBllDevice::deviceList_inKeyOrder()
{
    QCOMPARE(KaeBll::getInstance()->getDeviceList(),
             (QStringList{QStringLiteral("RKX8173M"), QStringLiteral("RKX8186M"), QStringLiteral("VNQ8215")}));
}

void TestBllDevice::setCurrentDevice_acceptsOnlyTableEntries()
{
    KaeBll *hub = KaeBll::getInstance();
    // Only a change to a table entry is accepted. Passing the same device again, a different
    // letter case, or a name the table lacks returns false and leaves both the current device and
    // User.ini unchanged.
    QVERIFY(hub->setCurrentDevice(QStringLiteral("VNQ8215")));
    QCOMPARE(hub->getDeviceType(), 3);
    QVERIFY(!hub->setCurrentDevice(QStringLiteral("VNQ8215")));
    QVERIFY(!hub->setCurrentDevice(QStringLiteral("vnq8215")));
    QVERIFY(!hub->setCurrentDevice(QStringLiteral("RKV8146")));
    QCOMPARE(hub->getCurrentDevice(), QStringLiteral("VNQ8215"));
    QCOMPARE(userValue(QStringLiteral("CurrentDevice")).toString(), QStringLiteral("VNQ8215"));
    QVERIFY(hub->setCurrentDevice(QStringLiteral("RKX8186M")));
    QCOMPARE(hub->getDeviceType(), 2);
}

void TestBllDevice::setCurrentChart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    // Rows run in order on the same hub, so "same chart again" meets the chart the previous row
    // set. The hist-heat chart is not among the charts that can be chosen.
    QTest::newRow("histogram") << HistogramChart << true;
    QTest::newRow("same chart again") << HistogramChart << false;
    QTest::newRow("hist-heat is not in the stored list") << HistHeatChart << false;
    QTest::newRow("unknown") << QStringLiteral("饼图") << false;
    QTest::newRow("heat") << HeatChart << true;
    QTest::newRow("line") << LineChart << true;
}

void TestBllDevice::setCurrentChart()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    KaeBll *hub = KaeBll::getInstance();
    const QString before = hub->getCurrentChart();
    // After a refused call, the marker must still be in User.ini, proving the refusal wrote
    // nothing.
    writeUser(QStringLiteral("CurrentChart"), QStringLiteral("marker"));
    QCOMPARE(hub->setCurrentChart(name), accepted);
    QCOMPARE(hub->getCurrentChart(), accepted ? name : before);
    QCOMPARE(userValue(QStringLiteral("CurrentChart")).toString(), accepted ? name : QStringLiteral("marker"));
}

void TestBllDevice::chartList_followsDeviceType_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("charts");
    QTest::newRow("RKX8173M") << QStringLiteral("RKX8173M") << QStringList{LineChart};
    QTest::newRow("RKX8186M") << QStringLiteral("RKX8186M") << QStringList{LineChart};
    QTest::newRow("VNQ8215") << QStringLiteral("VNQ8215") << QStringList{LineChart, HistogramChart};
}

void TestBllDevice::chartList_followsDeviceType()
{
    QFETCH(QString, device);
    QFETCH(QStringList, charts);
    KaeBll *hub = KaeBll::getInstance();
    // Setting the line chart first keeps the current chart inside every device's list. The rows
    // show which charts each device offers.
    hub->setCurrentDevice(device);
    hub->setCurrentChart(LineChart);
    QCOMPARE(hub->getChartList(), charts);
}

void TestBllDevice::chartList_replacesChartTheDeviceLacks()
{
    KaeBll *hub = KaeBll::getInstance();
    hub->setCurrentDevice(QStringLiteral("VNQ8215"));
    QVERIFY(hub->setCurrentChart(HistogramChart));
    QCOMPARE(hub->getChartList(), (QStringList{LineChart, HistogramChart}));
    QCOMPARE(hub->getCurrentChart(), HistogramChart);

    hub->setCurrentDevice(QStringLiteral("RKX8173M"));
    // Changing the device leaves the current chart as it was. The next getChartList() call
    // replaces a chart the device lacks with the line chart and stores that choice.
    QCOMPARE(hub->getCurrentChart(), HistogramChart);   // only the chart list changes it
    QCOMPARE(hub->getChartList(), QStringList{LineChart});
    QCOMPARE(hub->getCurrentChart(), LineChart);
    QCOMPARE(userValue(QStringLiteral("CurrentChart")).toString(), LineChart);
}

void TestBllDevice::openSerial_missingPortFails()
{
    KaeBll *hub = KaeBll::getInstance();
    const QString before = hub->getCurrentSerial();
    // A failed open leaves the current serial unchanged and the hub disconnected.
    QVERIFY(!hub->openSerial(QStringLiteral("/dev/kae-no-such-port")));
    QVERIFY(!hub->isConnected());
    QCOMPARE(hub->getCurrentSerial(), before);
}

void TestBllDevice::connect_stopsStreamThenVersionConnects()
{
    KaeBll *hub = KaeBll::getInstance();
    hub->setCurrentDevice(QStringLiteral("RKX8173M"));
    // Frames are cleared so that the first frame received is the one openSerial sends: a
    // stop-stream request with code 0x02 and an empty payload, addressed to 3.
    m_sim->setDeviceAddress(3);
    m_sim->setVersion("FW V2.0.1");
    m_sim->clearReceivedFrames();

    QVERIFY(hub->openSerial(m_sim->portName()));
    QCOMPARE(hub->getCurrentSerial(), m_sim->portName());
    QVERIFY(!hub->isConnected());   // open, no version yet
    QVERIFY(m_sim->waitForRequest(0x02, 1000));
    const QByteArray stop = m_sim->receivedFrames().value(0);
    QCOMPARE(stop, KaeSimModule::frame(3, 0x02, QByteArray()));

    QSignalSpy version(hub, &KaeBll::sigGetVersion);
    hub->queryVersion();
    // Only the version answer marks the hub connected and writes the port to User.ini.
    QVERIFY(version.wait(3000));
    QCOMPARE(version.at(0).at(0).toString(), QStringLiteral("FW V2.0.1"));
    QCOMPARE(hub->getFirmwareVersion(), QStringLiteral("FW V2.0.1"));
    QVERIFY(hub->isConnected());
    QCOMPARE(userValue(QStringLiteral("CurrentSerial")).toString(), m_sim->portName());
}

void TestBllDevice::queryVersion_disconnectsUntilAnswer()
{
    KaeBll *hub = KaeBll::getInstance();
    QVERIFY(connectTo(hub, *m_sim, QStringLiteral("RKX8173M")));
    QSignalSpy version(hub, &KaeBll::sigGetVersion);
    hub->queryVersion();
    // queryVersion marks the hub disconnected and clears the firmware version at once, before any
    // answer arrives.
    QVERIFY(!hub->isConnected());
    QCOMPARE(hub->getFirmwareVersion(), QString());
    QVERIFY(version.wait(3000));
    QVERIFY(hub->isConnected());
}

void TestBllDevice::versionAnswerWhilePortClosed_stillStored()
{
    KaeBll *hub = KaeBll::getInstance();
    QVERIFY(hub->closeSerial());
    writeUser(QStringLiteral("CurrentSerial"), QStringLiteral("other"));
    // A version signal arriving after the port is closed is still stored, and it writes the hub's
    // current serial over the planted "other", but it does not reconnect the hub.
    emit KaeCommunicationThread::instance()->sigGetVersion(QStringLiteral("late"));
    QCOMPARE(hub->getFirmwareVersion(), QStringLiteral("late"));
    QVERIFY(!hub->isConnected());
    QCOMPARE(userValue(QStringLiteral("CurrentSerial")).toString(), m_sim->portName());
}

void TestBllDevice::missingVersionAnswer_reportsAckError()
{
    KaeBll *hub = KaeBll::getInstance();
    QVERIFY(hub->openSerial(m_sim->portName()));
    // With replies to 0x0A dropped, the query times out. The hub must raise the version ack error
    // and a command error ending ":ack error" within 10 s, and must not emit a version.
    m_sim->setDropReplies(0x0A, true);
    QSignalSpy ackError(hub, &KaeBll::sigQueryVersionCmdAckError);
    QSignalSpy cmdError(hub, &KaeBll::sigCmdError);
    QSignalSpy version(hub, &KaeBll::sigGetVersion);
    hub->queryVersion();
    QVERIFY(ackError.wait(10000));
    QCOMPARE(version.count(), 0);
    QVERIFY(!hub->isConnected());
    QVERIFY(!cmdError.isEmpty());
    QVERIFY(cmdError.last().at(0).toString().endsWith(QStringLiteral(":ack error")));
    m_sim->setDropReplies(0x0A, false);

    // Checks that no late answer came in between, then shows that one more query with replies
    // restored connects again.
    QVERIFY(version.isEmpty());
    hub->queryVersion();
    QVERIFY(version.wait(3000));
    QVERIFY(hub->isConnected());
}

void TestBllDevice::closeSerial_clearsState()
{
    KaeBll *hub = KaeBll::getInstance();
    QVERIFY(connectTo(hub, *m_sim, QStringLiteral("RKX8173M")));
    QVERIFY(hub->closeSerial());
    QVERIFY(!hub->isConnected());
    QCOMPARE(hub->getFirmwareVersion(), QString());
    // A closed port answers nothing: a synchronous request comes back empty.
    QVERIFY(hub->syncSendReadRegisterReturnByteArray(QStringLiteral("04000002 7c02 0000")).isEmpty());
}

void TestBllDevice::awaitBoardInfo(KaeBll *hub)
{
    // The drop is left in place on purpose. cleanup() clears it, and waitForNoOwedReplies() waits
    // out the reply still owed.
    QVERIFY(connectTo(hub, *m_sim, QStringLiteral("RKX8173M")));
    m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    hub->getBoardInfo();
}

void TestBllDevice::ackError_boardInfoFallsBackToConfig()
{
    KaeBll *hub = KaeBll::getInstance();
    awaitBoardInfo(hub);
    QSignalSpy param(hub, &KaeBll::sigGetSettingParam);
    // Code 6 is raised by hand on behalf of the unanswered request. The count is read right after
    // the call, so the slot must run within invokeMethod; it emits the configured defaults once.
    QVERIFY(QMetaObject::invokeMethod(hub, "slotCmdAckError", Q_ARG(uchar, 6)));
    QCOMPARE(param.count(), 1);
    QCOMPARE(param.at(0).at(0).toFloat(), 1.0f);   // Sample/ParamK default
    QCOMPARE(param.at(0).at(1).toFloat(), 0.0f);   // Sample/ParamB default
    QVERIFY(hub->closeSerial());
}

void TestBllDevice::ackError_otherCodesIgnored()
{
    KaeBll *hub = KaeBll::getInstance();
    QSignalSpy param(hub, &KaeBll::sigGetSettingParam);
    QSignalSpy version(hub, &KaeBll::sigQueryVersionCmdAckError);
    // None of these codes may produce a settings-parameter signal or a version ack error.
    for (uchar code : {uchar(0), uchar(1), uchar(2), uchar(7), uchar(0x0B), uchar(0xF0)})
        QVERIFY(QMetaObject::invokeMethod(hub, "slotCmdAckError", Q_ARG(uchar, code)));
    QCOMPARE(param.count(), 0);
    QCOMPARE(version.count(), 0);
}

void TestBllDevice::configuredCalibrationUnusable_saidOnceAndUncalibrated_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QStringList>("keyWarnings");
    // %1 is the key and %2 the text as written in config.ini.
    const QString fallback = QStringLiteral("config.ini key Sample/%1 value %2 is out of range, using k = 1, b = 0");
    QTest::newRow("k 0") << QByteArray("ParamK=0\nParamB=5\n") << QStringList{fallback.arg("ParamK", "0")};
    QTest::newRow("k nan") << QByteArray("ParamK=nan\n") << QStringList{fallback.arg("ParamK", "nan")};
    QTest::newRow("b -inf") << QByteArray("ParamK=2\nParamB=-inf\n") << QStringList{fallback.arg("ParamB", "-inf")};
    // With both keys unusable there are two warnings, ParamK's first.
    QTest::newRow("k inf, b nan") << QByteArray("ParamK=inf\nParamB=nan\n")
                                  << QStringList{fallback.arg("ParamK", "inf"), fallback.arg("ParamB", "nan")};
}

// Start-up, the connection and every fallback of it use k = 1, b = 0: the config names a key it
// cannot use, and the hub says once that it calibrates nothing.
void TestBllDevice::configuredCalibrationUnusable_saidOnceAndUncalibrated()
{
    QFETCH(QByteArray, sample);
    QFETCH(QStringList, keyWarnings);
    // Writes a Sample section into config.ini in the working directory. Loading must succeed even
    // though the values cannot be used.
    QFile file(QStringLiteral("config.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Sample]\n" + sample);
    file.close();
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));

    // The catcher starts before the reset so that warnings from the hub's start-up are captured
    // too.
    const KaeMessageCatcher warnings(QtWarningMsg);
    KaeBll::resetInstanceForTests();
    KaeBll *hub = KaeBll::getInstance();
    QVERIFY(connectTo(hub, *m_sim, QStringLiteral("RKX8173M")));
    QSignalSpy param(hub, &KaeBll::sigGetSettingParam);
    // The first board-information answer is short and the second is dropped, with its time-out
    // raised by hand. Each of these two fallbacks must emit k = 1, b = 0.
    m_sim->setShortReply(KaeCode::GetBoardInfo, true);
    hub->getBoardInfo();
    // Cleared between the two requests, so the second faces only the dropped reply.
    m_sim->clearFaults();
    m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    hub->getBoardInfo();
    QVERIFY(QMetaObject::invokeMethod(hub, "slotCmdAckError", Q_ARG(uchar, 6)));
    QVERIFY(hub->closeSerial());

    QCOMPARE(param.count(), 2);
    for (const QList<QVariant> &kb : qAsConst(param))
        QCOMPARE(kb, (QList<QVariant>{1.0f, 0.0f}));
    const QStringList texts = warnings.texts();
    QCOMPARE(texts.filter(QStringLiteral("config.ini key")), keyWarnings);
    // Each bad key is reported with its own warning, but across start-up, the connection and both
    // fallbacks, the uncalibrated state is announced only once.
    QCOMPARE(texts.filter(QStringLiteral("configured calibration unusable")).size(), 1);
}

QTEST_GUILESS_MAIN(TestBllDevice)
#include "tst_bll_device.moc"
