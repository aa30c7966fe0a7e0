// Streams against the simulated module, the display timers, and line processing in the hub.
#include "KaeChipRegisterAccess.h"
#include "KaeConfig.h"
#include "KaeHubTestSupport.h"
#include "KaeOpenpyxl.h"
#include "KaeXlsxReader.h"
#include "KaeXlsxWriter.h"

#include <QSemaphore>
#include <QSettings>
#include <QtTest>

#include <chrono>
#include <thread>

#include <cmath>
#include <limits>

using namespace KaeHubTest;

namespace {

// A line record built from a zeroed payload with only the 16-bit word at offset 6 set; the tick
// cases read that word back as the line value, so 100 fed in is 100 averaged.
KaeLineData lineRecord(quint16 mainPeakPos)
{
    QByteArray payload(KaeLineData::PayloadSize, '\0');
    payload.replace(6, 2, le16(mainPeakPos));
    KaeLineData record;
    record.initLineData(payload);
    return record;
}

// A histogram record whose first bin is set at offset 0 and every other bin is 0; the cases tell
// records apart by that first bin.
KaeHistogramData histogramRecord(quint16 firstBin)
{
    QByteArray payload(KaeHistogramData::PayloadSize, '\0');
    payload.replace(0, 2, le16(firstBin));
    KaeHistogramData record;
    record.initHistogramData(payload);
    return record;
}

// 256 bytes, 128 two-byte cells, matching the 128 values with sizes 16 and 8 the heat cases
// expect; only the first cell is set.
KaeHeatChartData heatRecord(quint16 firstCell)
{
    QByteArray payload(16 * 8 * 2, '\0');
    payload.replace(0, 2, le16(firstCell));
    KaeHeatChartData record;
    record.initHeatChartData(payload);
    return record;
}

// One histogram-plus-heat frame; its zone records carry heat = base + z and the position of
// zone `position` + z of the 8 x 8 map (position 0 starts a picture).
Kae8146HistHeatData histHeatRecord(int position, quint16 base)
{
    // The 16 zone records start at offset 766, 16 bytes apart; within each, the heat word is at +6
    // and the position word at +14.
    QByteArray payload(Kae8146HistHeatData::FullSize, '\0');
    for (int z = 0; z < 16; ++z) {
        // Wraps at 64, so a frame started at position 60 covers zones 60 to 63 and then 0 to 11.
        const int p = (position + z) % 64;
        const int offset = 766 + z * 16;
        // Word 3 of the zone record, which the picture case reads back as that zone's heat.
        payload.replace(offset + 6, 2, le16(quint16(base + z)));
        // Row p / 8 from bit 12 and column p % 8 from bit 4: position 60 with z 5 wraps to p 1,
        // row 0 column 1, giving 0x0010.
        payload.replace(offset + 14, 2, le16(quint16(((p / 8) << 12) | ((p % 8) << 4))));
    }
    Kae8146HistHeatData record;
    record.initData(payload);
    return record;
}

// Emits each value on the link singleton's line signal, as if the link had parsed a frame;
// quint16(v) truncates, and 65535 is the no-target marker the line cases compare against.
void feedLine(std::initializer_list<double> values)
{
    for (double v : values)
        emit KaeCommunicationThread::instance()->sigGetLineData(lineRecord(quint16(v)));
}

// Calls a private display slot by name, synchronously on this thread, as if its timer had fired. A
// failed QVERIFY returns from this helper only; the failure is still recorded and the calling case
// carries on.
void tick(KaeBll *hub, const char *slot)
{
    QVERIFY(QMetaObject::invokeMethod(hub, slot, Qt::DirectConnection));
}

// A segment table of one segment, k 2 and b 10, up to the no-target mean.
bool writeSegmentTable()
{
    // Written to the working directory, where the hub loads it when constructed with segment
    // calibration on.
    KaeXlsxWriter book(QStringLiteral("calibration.xlsx"));
    // A header row and one segment, 0 to 65535, with k 2 and b 10, so a mean of 1010 calibrates to
    // (1010 - 10) / 2 = 500.
    const QVariantList rows[] = {{QStringLiteral("下限"), QStringLiteral("上限"), QStringLiteral("k"), QStringLiteral("b")},
                                 {0, 65535, 2, 10}};
    // Cells are 1-based, rows 1 and 2 and columns 1 to 4; the first failed write gives up on the
    // table.
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            if (!book.write(r + 1, c + 1, rows[r].at(c)))
                return false;
        }
    }
    return book.save();
}

// Column 2 of a line recording, below its header.
QList<double> recordedLineValues(const QString &file)
{
    KaeXlsxReader book;
    QList<double> values;
    // On a failed open the empty list makes the caller's comparison fail, with the reason in the
    // warning.
    if (!book.open(file)) {
        qWarning() << "could not read" << file << book.errorString();
        return values;
    }
    // Row 1 is the header, so values start at row 2.
    for (int row = 2; row <= book.rowCount(); ++row)
        values << book.read(row, 2).toDouble();
    return values;
}

// Counts the link's reports on board-information requests (a late answer, a time-out) as they are
// emitted, on the link's own thread: waiting for one leaves what it queued for the hub undelivered.
class BoardInfoReports
{
public:
    BoardInfoReports()
    {
        // Both connections are direct, so the semaphore is released on the link's thread while
        // this thread blocks in wait(); a queued connection would need this thread's event loop,
        // which is not running during the wait.
        KaeCommunicationThread *link = KaeCommunicationThread::instance();
        QObject::connect(link, &KaeCommunicationThread::sigLateBoardInfo, &m_context,
                         [this] { m_reported.release(); }, Qt::DirectConnection);
        // Only acknowledgement errors for the board-information code count.
        QObject::connect(link, &KaeCommunicationThread::sigCmdAckError, &m_context, [this](uchar code) {
            if (code == KaeCode::GetBoardInfo)
                m_reported.release();
        }, Qt::DirectConnection);
    }
    // Takes one report, waiting up to 15 s, and returns false on time-out so the caller's QVERIFY
    // fails instead of hanging. Each report releases one, so two reports let two waits through.
    bool wait() { return m_reported.tryAcquire(1, 15000); }

private:
    // Counts reports not yet taken by wait().
    QSemaphore m_reported;
    QObject m_context;   // goes first, and with it the connection
};

} // namespace

// Shares one hub and module across cases, as the operations test does, but each case connects with
// the device it needs; cleanup disconnects and puts back the options, factors and address a case
// changed.
class TestBllStreams : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void lineStream_rkx_showsModuleValues();
    void lineStream_vnq_scalesCentroid();
    void histogramStream_vnq();
    void histogramStream_rkx();
    void zqHistogramStream_boundsSumCountToModeWindow_keepsStoredCount_data();
    void zqHistogramStream_boundsSumCountToModeWindow_keepsStoredCount();
    void heatStream_rkx();
    void histHeatStream_withoutRkv8146_doesNothing();
    void unknownChart_startsNothing();
    void stopStream_failsWithoutReply_data();
    void stopStream_failsWithoutReply();
    void fpsRelay_whilePortOpen();
    void stopStream_blockingWithSavingReturns_data();
    void stopStream_blockingWithSavingReturns();
    void savingOptionOfOtherKind_leavesRecordingWhole_data();
    void savingOptionOfOtherKind_leavesRecordingWhole();
    void unknownLineSaveOption_recordsNothing_data();
    void unknownLineSaveOption_recordsNothing();
    void portLost_noTimerRunsOnToOpenAFile_data();
    void portLost_noTimerRunsOnToOpenAFile();

    void lineTick_averagesQueuedValues();
    void histogramTick_showsOldestDropsRest();
    void heatTick_emitsPlainThen8146();
    void stoppedTimers_queueNothing();
    void displayRate_neverBusy_data();
    void displayRate_neverBusy();
    void histHeat_pictureAfterSixtyFourFrames();
    void histHeat_startFrameDiscardsPicture();
    void histHeat_withoutStartFrameCountsSixtyFour();

    void lineValue_calibration_data();
    void lineValue_calibration();
    void lineValue_limits();
    void lineValue_noTargetStaysNoTarget_data();
    void lineValue_noTargetStaysNoTarget();
    void lineValue_lateBoardInfoErrorKeepsFreshAnswer_data();
    void lineValue_lateBoardInfoErrorKeepsFreshAnswer();
    void lineValue_lateBoardInfoApplies_neverEarlierModules();
    void lineValue_boardInfoOwedFromTheLastConnection_configuredAtOnce();
    void lineValue_restartWithBoardInfoOwed_getsTheModuleFactors_data();
    void lineValue_restartWithBoardInfoOwed_getsTheModuleFactors();
    void lateBoardInfo_queuedBehindClose_changesNothing_data();
    void lateBoardInfo_queuedBehindClose_changesNothing();
    void lateBoardInfo_toDialogQuery_dropped();
    void lateBoardInfo_afterStreamStartAnswered_dropped();

private:
    void startQuietStream(const QString &device, const QString &chart);

    KaeSimModule *m_sim = nullptr;
    KaeBll *m_hub = nullptr;
};

void TestBllStreams::initTestCase()
{
    // Unlike the operations test, no connection is made here.
    initHubTestCase(m_sim);
    m_hub = KaeBll::getInstance();
}

void TestBllStreams::init()
{
    m_sim->clearFaults();
    m_sim->setBoardInfo(QByteArray());
    // The module's stream pace goes back to its default after a case shortened it.
    m_sim->setStreamIntervalMs(KaeSimModule::DefaultStreamIntervalMs);
    // Every case starts at 10 frames per second for each chart, the full 0 to 65535 line range and
    // no segment calibration.
    KaeConfig::setLineChartFPS(10);
    KaeConfig::setBarChartFPS(10);
    KaeConfig::setHeatChartFPS(10);
    KaeConfig::setLineChartMaxValue(65535);
    KaeConfig::setLineChartMinValue(0);
    KaeConfig::setLineChartCalibration(false);
}

void TestBllStreams::cleanup()
{
    m_sim->clearFaults();
    // Through disconnectFrom when connected, a bare closeSerial otherwise.
    if (m_hub->isConnected())
        disconnectFrom(m_hub);
    else
        m_hub->closeSerial();
    // Some cases set the hub's address by hand; this puts back the one of the current device.
    m_hub->setAddressForTests(addressOf(m_hub->getCurrentDevice()));
    // The line chart again, so the next case starts from it.
    m_hub->setCurrentChart(LineChart);
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::NONE);
    KaeConfig::setBarChartOriginDataSave(false);
    // Configured factors of 1 and 0, the ones the uncalibrated cases compare against, after cases
    // that set 1.25 and 5.
    configIni.setValue("Sample", "ParamK", "1");
    configIni.setValue("Sample", "ParamB", "0");
    // The hub picks up the restored options only when these are called.
    m_hub->initLineSettings();
    m_hub->initHisSettings();
    // Last, so that a failure here leaves nothing else unrestored. A reply left owed would hold the
    // next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestBllStreams::cleanupTestCase()
{
    KaeBll::resetInstanceForTests();
    delete m_sim;
}

// Connected and the stream's timer running, but the module never streams: the test feeds
// the frames itself.
void TestBllStreams::startQuietStream(const QString &device, const QString &chart)
{
    QVERIFY(connectTo(m_hub, *m_sim, device));
    // setCurrentChart may return false when the chart is already current; either way the chart
    // must end up the one asked for.
    QVERIFY(m_hub->setCurrentChart(chart) || m_hub->getCurrentChart() == chart);
    // The start requests for line, histogram and heat, the codes the stream cases wait for, go
    // unanswered, so the module sends no stream data.
    for (quint8 cmd : {quint8(0x01), quint8(0x07), quint8(0x09)})
        m_sim->setDropReplies(cmd, true);
    m_sim->clearReceivedFrames();
    // startStream succeeds without an answer to its start request and leaves the display timer
    // running.
    QVERIFY(m_hub->startStream());
}

void TestBllStreams::lineStream_rkx_showsModuleValues()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    m_hub->setCurrentChart(LineChart);
    m_sim->clearReceivedFrames();
    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    // startStream is expected to ask for the board information first, then send the 0x01 start
    // request with no payload.
    QVERIFY(m_hub->startStream());

    QCOMPARE(board.count(), 1);   // the board info is fetched synchronously first
    QCOMPARE(m_sim->receivedFrames().value(0).left(7), QByteArray::fromHex("a5032006000064"));
    QVERIFY(m_sim->waitForRequest(0x01, 1000));
    QCOMPARE(m_sim->receivedFrames().value(1), KaeSimModule::frame(3, 0x01, QByteArray()));
    // Polls until three values are shown; the module's line values must fall between 500 and 1500.
    QTRY_VERIFY_WITH_TIMEOUT(values.count() >= 3, 5000);
    for (const QList<QVariant> &v : qAsConst(values)) {
        const double value = v.at(0).toDouble();
        QVERIFY2(value >= 500 && value <= 1500, qPrintable(QString::number(value)));
    }
    QVERIFY(timer(m_hub, "lineTimer")->isActive());

    // After an answered stop the module must have stopped streaming, and no display timer may
    // still run.
    QVERIFY(stopStreamAnswered(m_hub));
    QVERIFY(!m_sim->streaming());
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY(!timer(m_hub, name)->isActive());
}

void TestBllStreams::lineStream_vnq_scalesCentroid()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("VNQ8215")));
    m_hub->setCurrentChart(LineChart);
    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    QSignalSpy raw(m_hub, &KaeBll::sigGet8203LineData);
    QVERIFY(m_hub->startStream());
    QVERIFY(m_sim->waitForRequest(0x01, 1000));
    QTRY_VERIFY_WITH_TIMEOUT(values.count() >= 2, 5000);
    for (const QList<QVariant> &v : qAsConst(values)) {
        const double value = v.at(0).toDouble();
        // The same 500 to 1500 range scaled by 1/32, this module's centroid scale: 3200 becomes
        // 100.
        QVERIFY2(value >= 500 / 32.0 && value <= 1500 / 32.0, qPrintable(QString::number(value)));
    }
    // The raw line record is relayed too, as six values.
    QVERIFY(!raw.isEmpty());
    QCOMPARE(raw.at(0).at(0).value<QVector<double>>().size(), 6);
    QVERIFY(stopStreamAnswered(m_hub));
}

void TestBllStreams::histogramStream_vnq()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("VNQ8215")));
    QVERIFY(m_hub->setCurrentChart(HistogramChart) || m_hub->getCurrentChart() == HistogramChart);
    QSignalSpy hist(m_hub, &KaeBll::sigGetHistogramData);
    QVERIFY(m_hub->startStream());
    QVERIFY(m_sim->waitForRequest(0x07, 1000));
    QVERIFY(hist.wait(3000));
    // 256 bins for this module, against 1024 for RKX8173M below.
    QCOMPARE(hist.at(0).at(0).value<QVector<double>>().size(), 256);
    QVERIFY(stopStreamAnswered(m_hub));
    QVERIFY(!timer(m_hub, "hisTimer")->isActive());
}

void TestBllStreams::histogramStream_rkx()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    QVERIFY(m_hub->setCurrentChart(HistogramChart) || m_hub->getCurrentChart() == HistogramChart);
    QSignalSpy hist(m_hub, &KaeBll::sigGetHistogramData);
    QVERIFY(m_hub->startStream());
    QVERIFY(hist.wait(3000));
    QCOMPARE(hist.at(0).at(0).value<QVector<double>>().size(), 1024);
    QVERIFY(stopStreamAnswered(m_hub));
}

void TestBllStreams::zqHistogramStream_boundsSumCountToModeWindow_keepsStoredCount_data()
{
    // Mode 3 has a window of 383 bins; stored counts beyond it are cut to 383 for parsing only,
    // while mode 9 takes 1000 as it is.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("used");
    QTest::newRow("mode 3, beyond its window") << 3 << 1000 << 383;
    QTest::newRow("mode 3, largest count") << 3 << KaeConfig::MaxSumCount << 383;
    QTest::newRow("mode 3, inside") << 3 << 200 << 200;
    QTest::newRow("mode 9, inside") << 9 << 1000 << 1000;
}

void TestBllStreams::zqHistogramStream_boundsSumCountToModeWindow_keepsStoredCount()
{
    QFETCH(int, mode);
    QFETCH(int, stored);
    QFETCH(int, used);
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    // No product of the list has the RKV8146 address.
    m_hub->setAddressForTests(KaeAddress::Rkv8146);
    // The module's frames carry that address as well.
    m_sim->setDeviceAddress(KaeAddress::Rkv8146);
    m_sim->setStreamIntervalMs(5);   // a mode 9 picture takes 96 frames
    // A config file with the mode, zone 0 and the stored count, loaded before the start.
    QFile ini(QStringLiteral("config.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[ZqHistChart]\nSpadMode=%1\nZone=0\nSumCount=%2\n").arg(mode).arg(stored).toUtf8());
    ini.close();
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));
    QSignalSpy sums(m_hub, &KaeBll::sigGetZqSumHistData);
    m_hub->startHistogramStream();

    // The parser's static gets the bounded count; the config and the hub's getter keep what was
    // stored.
    QCOMPARE(KaeZqHistData::getSumCount(), used);
    QCOMPARE(KaeConfig::getZqHistChartSumCount(), stored);
    QCOMPARE(m_hub->getZqHistSumCount(), stored);
    // Polls until a non-empty summed histogram arrives, then checks that its size is the bounded
    // count.
    QTRY_VERIFY_WITH_TIMEOUT(!sums.isEmpty() && !sums.last().at(0).value<QVector<double>>().isEmpty(), 5000);
    QCOMPARE(sums.last().at(0).value<QVector<double>>().size(), used);
    QVERIFY(stopStreamAnswered(m_hub));
    // Saving writes the stored count back unchanged, not the bounded one.
    QVERIFY(KaeConfig::save());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains(QStringLiteral("SumCount=%1\n").arg(stored).toUtf8()));
}

void TestBllStreams::heatStream_rkx()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    QVERIFY(m_hub->setCurrentChart(HeatChart) || m_hub->getCurrentChart() == HeatChart);
    QSignalSpy heat(m_hub, &KaeBll::sigGetHeatData);
    QVERIFY(m_hub->startStream());
    QVERIFY(m_sim->waitForRequest(0x09, 1000));
    QVERIFY(heat.wait(3000));
    // 128 values, with 16 and 8 as the two sizes.
    QCOMPARE(heat.at(0).at(0).value<QVector<double>>().size(), 128);
    QCOMPARE(heat.at(0).at(1).toInt(), 16);
    QCOMPARE(heat.at(0).at(2).toInt(), 8);
    QVERIFY(stopStreamAnswered(m_hub));
    QVERIFY(!timer(m_hub, "heatTimer")->isActive());
}

void TestBllStreams::histHeatStream_withoutRkv8146_doesNothing()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    m_hub->setCurrentChart(LineChart);
    // The stored chart list refuses the name, so only a later widget can ask for it; the
    // start for a module other than the RKV8146 sends nothing.
    QVERIFY(!m_hub->setCurrentChart(HistHeatChart));
    m_sim->clearReceivedFrames();
    m_hub->startHistHeatStream();
    // A 200 ms wait for the 0x08 request that must time out.
    QVERIFY(!m_sim->waitForRequest(0x08, 200));
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY(!timer(m_hub, name)->isActive());
}

void TestBllStreams::unknownChart_startsNothing()
{
    // A stored chart name the hub does not know; the singleton is rebuilt so that its constructor
    // reads it.
    QSettings ini(QStringLiteral("User.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("User/CurrentChart"), QStringLiteral("饼图"));
    ini.sync();
    KaeBll::resetInstanceForTests();
    m_hub = KaeBll::getInstance();
    // An unknown stored name leaves no current chart.
    QCOMPARE(m_hub->getCurrentChart(), QString());
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    m_sim->clearReceivedFrames();
    // With no chart, startStream refuses and starts no timer.
    QVERIFY(!m_hub->startStream());
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY(!timer(m_hub, name)->isActive());
    // Sets the line chart again, so the later cases' hub has one.
    QVERIFY(m_hub->setCurrentChart(LineChart));
}

void TestBllStreams::stopStream_failsWithoutReply_data()
{
    // Status 0 stops; status 1, 0xFF (negative, as the row name has it) and a dropped reply all
    // report failure.
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("status 0") << false << 0 << true;
    QTest::newRow("error status") << false << 1 << false;
    QTest::newRow("negative status") << false << 0xFF << false;
    QTest::newRow("no reply") << true << 0 << false;
}

void TestBllStreams::stopStream_failsWithoutReply()
{
    QFETCH(bool, drop);
    QFETCH(int, status);
    QFETCH(bool, stopped);
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    m_hub->setCurrentChart(HeatChart);
    QVERIFY(m_hub->startStream());
    // Set only after the start, so the start itself is answered normally.
    m_sim->setDropReplies(0x02, drop);
    m_sim->setReplyStatus(0x02, quint8(status));
    QCOMPARE(m_hub->stopStream(false), stopped);
    // The display stops whatever the module said.
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY(!timer(m_hub, name)->isActive());
}

void TestBllStreams::stopStream_blockingWithSavingReturns_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("chart");
    QTest::newRow("line, raw values saved") << "RKX8173M" << LineChart;
    QTest::newRow("histogram, frames saved") << "VNQ8215" << HistogramChart;
}

void TestBllStreams::stopStream_blockingWithSavingReturns()
{
    QFETCH(QString, device);
    QFETCH(QString, chart);
    // Old workbooks of the row's kind are removed so the count below sees only this case's.
    const QString pattern = chart == LineChart ? QStringLiteral("*_rawLineData.xlsx") : QStringLiteral("*_rawHisData.xlsx");
    for (const QString &old : QDir::current().entryList({pattern}))
        QFile::remove(old);
    // Both saving options are on; each row checks only the workbook of its own chart.
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::RAWDATA);
    KaeConfig::setBarChartOriginDataSave(true);
    QVERIFY(connectTo(m_hub, *m_sim, device));
    QVERIFY(m_hub->setCurrentChart(chart) || m_hub->getCurrentChart() == chart);
    // The two signals have different signatures, so the string-based SIGNAL form is used to pick
    // one at run time.
    QSignalSpy shown(m_hub, chart == LineChart ? SIGNAL(sigGetLineData(double)) : SIGNAL(sigGetHistogramData(QVector<double>)));
    QVERIFY(m_hub->startStream());
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 3, 5000);
    // Waits for the saving thread to close its file; must come back, with every row shown in it.
    QVERIFY(stopStreamAnswered(m_hub, true));
    const QStringList files = QDir::current().entryList({pattern});
    QCOMPARE(files.size(), 1);
    KaeOpenpyxl::Rows rows;
    QString error;
    // Rows are counted only when a Python with openpyxl is found; the line workbook has one header
    // row more than values shown.
    if (!kaePythonWithOpenpyxl().isEmpty()) {
        QVERIFY2(KaeOpenpyxl::readSheet(files[0], &rows, &error), qPrintable(error));
        QCOMPARE(rows.size() - (chart == LineChart ? 1 : 0), shown.count());
    }
    QVERIFY(m_hub->closeSerial());
}

// The display-settings OK applies the options of every tab; the one of the kind not shown must
// neither open a file of its own nor split the recording in progress.
void TestBllStreams::savingOptionOfOtherKind_leavesRecordingWhole_data()
{
    QTest::addColumn<QString>("chart");
    QTest::newRow("line page, histogram option on and off") << LineChart;
    QTest::newRow("histogram page, line option on and off") << HistogramChart;
}

void TestBllStreams::savingOptionOfOtherKind_leavesRecordingWhole()
{
    QFETCH(QString, chart);
    // The line page records with the OUTPUT option, into a distance workbook; the histogram page
    // records raw histograms.
    const bool line = chart == LineChart;
    for (const QString &old : QDir::current().entryList({QStringLiteral("*.xlsx")}))
        QFile::remove(old);
    KaeConfig::setLineChartDataSaveStrategy(line ? KaeBll::OUTPUT : KaeBll::NONE);
    KaeConfig::setBarChartOriginDataSave(!line);
    m_hub->initLineSettings();
    m_hub->initHisSettings();
    // Started quietly, so every record below comes from this case and every tick is its own.
    startQuietStream(QStringLiteral("VNQ8215"), chart);

    QList<double> recorded;
    // Values 100, 101 and on, numbered by how many were recorded, so a split or reordered file
    // shows in the comparison.
    const auto record = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int v = 100 + recorded.size();
            if (line) {
                feedLine({double(v)});
                tick(m_hub, "slotLineChartTimeout");
                // 100 is recorded as 3.125.
                recorded << v * 0.03125;   // the centroid scale of this module
            } else {
                // A histogram of two bins, v and 1; the saved workbook's first column must hold v.
                emit KaeCommunicationThread::instance()->sigGetZqHistData(QVector<double>{double(v), 1});
                tick(m_hub, "slotHisChartTimeout");
                recorded << v;
            }
        }
    };
    // Turns the other kind's option on or off and applies it as the display settings' OK would.
    const auto setOtherOption = [&](bool on) {
        if (line) {
            KaeConfig::setBarChartOriginDataSave(on);
            m_hub->initHisSettings();
        } else {
            KaeConfig::setLineChartDataSaveStrategy(on ? KaeBll::OUTPUT : KaeBll::NONE);
            m_hub->initLineSettings();
        }
    };
    // Five values, other option on, five more, off, five more: fifteen values, in order, in one
    // file.
    record(5);
    setOtherOption(true);
    record(5);
    setOtherOption(false);
    record(5);
    // A blocking stop, so the workbook is written before the file list is read.
    QVERIFY(m_hub->stopStream(true));
    disconnectFrom(m_hub);

    const QStringList files = QDir::current().entryList({QStringLiteral("*.xlsx")});
    QCOMPARE(files.size(), 1);
    QVERIFY2(files[0].endsWith(line ? QLatin1String("_distLineData.xlsx") : QLatin1String("_rawHisData.xlsx")),
             qPrintable(files[0]));
    if (kaePythonWithOpenpyxl().isEmpty())
        return;
    KaeOpenpyxl::Rows rows;
    QString error;
    QVERIFY2(KaeOpenpyxl::readSheet(files[0], &rows, &error), qPrintable(error));
    // The line workbook's header row is dropped; its values are in the second column, the
    // histogram's in the first.
    if (line)
        rows.removeFirst();
    QList<double> saved;
    for (const QVariantList &row : qAsConst(rows))
        saved << row.value(line ? 1 : 0).toDouble();
    QCOMPARE(saved, recorded);
}

void TestBllStreams::fpsRelay_whilePortOpen()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    QSignalSpy fps(m_hub, &KaeBll::sigUpdateFps);
    QVERIFY(fps.wait(3000));
}

void TestBllStreams::unknownLineSaveOption_recordsNothing_data()
{
    QTest::addColumn<int>("strategy");
    // Values outside the known saving options.
    QTest::newRow("3") << 3;
    QTest::newRow("-1") << -1;
}

// A strategy no one knows is no saving: no workbook is opened, not even one left empty.
void TestBllStreams::unknownLineSaveOption_recordsNothing()
{
    QFETCH(int, strategy);
    for (const QString &old : QDir::current().entryList({QStringLiteral("*.xlsx")}))
        QFile::remove(old);
    KaeConfig::setLineChartDataSaveStrategy(strategy);
    m_hub->initLineSettings();
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    feedLine({100, 200});
    // The tick still shows its value; only the recording is expected to be absent.
    tick(m_hub, "slotLineChartTimeout");
    QVERIFY(m_hub->stopStream(true));
    disconnectFrom(m_hub);
    // The stop and the disconnect would have written a workbook had one been opened.
    QCOMPARE(QDir::current().entryList({QStringLiteral("*.xlsx")}), QStringList());
}

void TestBllStreams::portLost_noTimerRunsOnToOpenAFile_data()
{
    QTest::addColumn<bool>("removalFirst");
    QTest::newRow("link's report first") << false;
    QTest::newRow("port removal first") << true;
}

// Lost on the line page, connected again on the histogram page: a line saving option chosen
// now must find no line stream running and open no file.
void TestBllStreams::portLost_noTimerRunsOnToOpenAFile()
{
    QFETCH(bool, removalFirst);
    // Runs in a fresh subdirectory, so the file lists below see only this case's workbooks.
    const QString home = QDir::currentPath();
    const QString dir = home + QStringLiteral("/portlost");
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(home); });   // the options go back in cleanup()
    // A module of its own: the shared one keeps its port for the other cases. The hub lets go
    // of it before it goes, also when the case fails.
    KaeSimModule sim(KaeAddress::Vnq8203);
    QVERIFY(sim.start());
    // Declared after sim, so it runs before sim's destructor: the hub closes the port while the
    // module still exists.
    const auto release = qScopeGuard([this] { m_hub->closeSerial(); });

    QVERIFY(connectTo(m_hub, sim, QStringLiteral("VNQ8215")));
    QVERIFY(m_hub->setCurrentChart(LineChart) || m_hub->getCurrentChart() == LineChart);
    QSignalSpy shownLine(m_hub, &KaeBll::sigGetLineData);
    QVERIFY(m_hub->startStream());
    // Waits for a shown value, so the line timer is running when the port goes.
    QVERIFY(shownLine.wait(5000));

    QSignalSpy lost(m_hub, &KaeBll::sigPortLost);
    // The port disappears; the row decides whether the window's close or the link's report reaches
    // the hub first.
    sim.unplug();
    if (removalFirst)
        m_hub->closeSerial();   // as the window does when the port watcher reports the removal
    else
        QVERIFY(lost.wait(5000));
    // Either way no display timer is left running.
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY2(!timer(m_hub, name)->isActive(), name);

    QVERIFY(sim.replug());
    QVERIFY(connectTo(m_hub, sim, QStringLiteral("VNQ8215")));
    QVERIFY(m_hub->setCurrentChart(HistogramChart));
    // Histogram saving on for the new stream, which must yield exactly one histogram workbook.
    KaeConfig::setBarChartOriginDataSave(true);
    m_hub->initHisSettings();
    QSignalSpy shownHistogram(m_hub, &KaeBll::sigGetHistogramData);
    QVERIFY(m_hub->startStream());
    QVERIFY(shownHistogram.wait(5000));
    // On and off again: "off" saves a line workbook if one was opened.
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::OUTPUT);
    m_hub->initLineSettings();
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::NONE);
    m_hub->initLineSettings();
    // Waits for the saving thread, which has by then taken every request made before.
    QVERIFY(stopStreamAnswered(m_hub, true));
    QVERIFY(m_hub->closeSerial());

    // No line workbook of any kind; the pattern covers raw and distance files.
    const QStringList lineFiles = QDir(dir).entryList({QStringLiteral("*LineData.xlsx")}, QDir::Files);
    QVERIFY2(lineFiles.isEmpty(), qPrintable(lineFiles.join(QLatin1Char(' '))));
    QCOMPARE(QDir(dir).entryList({QStringLiteral("*_rawHisData.xlsx")}, QDir::Files).size(), 1);
}

void TestBllStreams::lineTick_averagesQueuedValues()
{
    // At 1 frame per second the timer's own ticks are 1 s apart, so the hand-made ticks below are
    // the ones counted.
    KaeConfig::setLineChartFPS(1);
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);

    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 0);   // nothing queued, nothing shown

    // 65535 is the no-target marker and is left out of the mean: (100 + 200) / 2 = 150.
    feedLine({100, 65535, 200});
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 1);
    QCOMPARE(values.at(0).at(0).toDouble(), 150.0);

    // Five values averaging 510 / 5 = 102; the second tick finds the queue empty and shows
    // nothing.
    feedLine({104, 100, 103, 101, 102});
    tick(m_hub, "slotLineChartTimeout");
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 2);
    QCOMPARE(values.at(1).at(0).toDouble(), 102.0);

    // The running timer does the same on its own.
    KaeConfig::setLineChartFPS(50);
    m_hub->initLineSettings();
    // 50 frames per second gives 1000 / 50 = 20 ms.
    QCOMPARE(timer(m_hub, "lineTimer")->interval(), 20);
    feedLine({10, 20, 30, 40});
    QVERIFY(values.wait(2000));
    // (10 + 20 + 30 + 40) / 4 = 25, shown by the running timer this time.
    QCOMPARE(values.last().at(0).toDouble(), 25.0);
}

void TestBllStreams::histogramTick_showsOldestDropsRest()
{
    KaeConfig::setBarChartFPS(1);
    startQuietStream(QStringLiteral("VNQ8215"), HistogramChart);
    QSignalSpy hist(m_hub, &KaeBll::sigGetHistogramData);
    for (quint16 i = 1; i <= 5; ++i)
        emit KaeCommunicationThread::instance()->sigGetHistogramData(histogramRecord(i));
    // The first tick shows record 1, the oldest, and drops 2 to 5; the second finds nothing.
    tick(m_hub, "slotHisChartTimeout");
    tick(m_hub, "slotHisChartTimeout");
    QCOMPARE(hist.count(), 1);
    const QVector<double> shown = hist.at(0).at(0).value<QVector<double>>();
    QCOMPARE(shown.size(), 1024);
    QCOMPARE(shown.at(0), 1.0);

    // Summed-histogram vectors go through the same queue: {7, 8, 9} is shown and {1} dropped.
    emit KaeCommunicationThread::instance()->sigGetZqHistData(QVector<double>{7, 8, 9});
    emit KaeCommunicationThread::instance()->sigGetZqHistData(QVector<double>{1});
    tick(m_hub, "slotHisChartTimeout");
    QCOMPARE(hist.count(), 2);
    QCOMPARE(hist.at(1).at(0).value<QVector<double>>(), (QVector<double>{7, 8, 9}));
}

void TestBllStreams::heatTick_emitsPlainThen8146()
{
    KaeConfig::setHeatChartFPS(1);
    // A valid heat setting: mode 9, mask 0x8800 and main value 0x0800 inside it.
    m_hub->set8146HeatSpadMode(9);
    m_hub->set8146HeatMask(0x8800);
    m_hub->set8146HeatMainValue(0x0800);
    startQuietStream(QStringLiteral("RKX8173M"), HeatChart);

    Kae8146HeatData heat8146;
    // A one-byte payload of 9, which init8146HeatData must accept.
    QVERIFY(heat8146.init8146HeatData(QByteArray(1, char(9))));
    QStringList order;
    // These lambdas note which signal comes first within a tick.
    connect(m_hub, &KaeBll::sigGetHeatData, this, [&order] { order << QStringLiteral("heat"); });
    connect(m_hub, &KaeBll::sigGet8146HeatData, this, [&order] { order << QStringLiteral("8146"); });
    QSignalSpy heat(m_hub, &KaeBll::sigGetHeatData);
    QSignalSpy heat8146Spy(m_hub, &KaeBll::sigGet8146HeatData);

    emit KaeCommunicationThread::instance()->sigGet8146HeatData(heat8146);
    emit KaeCommunicationThread::instance()->sigGet8146HeatData(heat8146);
    emit KaeCommunicationThread::instance()->sigGetHeatData(heatRecord(11));
    emit KaeCommunicationThread::instance()->sigGetHeatData(heatRecord(22));
    // The first tick shows the oldest of each kind, plain heat before 8146; the second shows
    // nothing, so each list holds one entry.
    tick(m_hub, "slotHeatChartTimeout");
    tick(m_hub, "slotHeatChartTimeout");
    // The lambdas capture the local order list; disconnecting keeps them from reaching it after
    // the case returns.
    disconnect(m_hub, nullptr, this, nullptr);

    QCOMPARE(order, (QStringList{QStringLiteral("heat"), QStringLiteral("8146")}));
    // The oldest plain record, first cell 11.
    QCOMPARE(heat.at(0).at(0).value<QVector<double>>().value(0), 11.0);
    QCOMPARE(heat.at(0).at(1).toInt(), 16);
    QCOMPARE(heat.at(0).at(2).toInt(), 8);
    const QVector<QVector<double>> calibrated = heat8146Spy.at(0).at(0).value<QVector<QVector<double>>>();
    QCOMPARE(calibrated.size(), 65);   // main values, then one vector per zone
    // The mask list and the sizes 8 and 8 travel with the 8146 values.
    QCOMPARE(heat8146Spy.at(0).at(1).toStringList(), Kae8146HeatData::getMaskList());
    QCOMPARE(heat8146Spy.at(0).at(2).toInt(), 8);
    QCOMPARE(heat8146Spy.at(0).at(3).toInt(), 8);
}

void TestBllStreams::stoppedTimers_queueNothing()
{
    startQuietStream(QStringLiteral("VNQ8215"), HistogramChart);
    QVERIFY(m_hub->stopStream(false));
    QSignalSpy hist(m_hub, &KaeBll::sigGetHistogramData);
    QSignalSpy line(m_hub, &KaeBll::sigGetLineData);
    QSignalSpy heat(m_hub, &KaeBll::sigGetHeatData);
    // After the stop, a thousand records of each kind must not be kept for a later tick.
    for (int i = 0; i < 1000; ++i) {
        emit KaeCommunicationThread::instance()->sigGetHistogramData(histogramRecord(quint16(i)));
        emit KaeCommunicationThread::instance()->sigGetLineData(lineRecord(quint16(i)));
        emit KaeCommunicationThread::instance()->sigGetHeatData(heatRecord(quint16(i)));
    }
    tick(m_hub, "slotHisChartTimeout");
    tick(m_hub, "slotLineChartTimeout");
    tick(m_hub, "slotHeatChartTimeout");
    QCOMPARE(hist.count(), 0);
    QCOMPARE(line.count(), 0);
    QCOMPARE(heat.count(), 0);
}

void TestBllStreams::displayRate_neverBusy_data()
{
    QTest::addColumn<QString>("chart");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("interval");
    QTest::newRow("line 0") << LineChart << 0 << 100;
    QTest::newRow("line negative") << LineChart << -3 << 100;
    QTest::newRow("line 3") << LineChart << 3 << 333;
    QTest::newRow("histogram 0") << HistogramChart << 0 << 100;
    QTest::newRow("histogram 2000") << HistogramChart << 2000 << 1;
    QTest::newRow("heat 0") << HeatChart << 0 << 100;
    QTest::newRow("heat negative") << HeatChart << -10 << 100;
    QTest::newRow("heat 7") << HeatChart << 7 << 142;
}

void TestBllStreams::displayRate_neverBusy()
{
    QFETCH(QString, chart);
    QFETCH(int, fps);
    QFETCH(int, interval);
    // A fresh hub: no interval was ever set before this start.
    KaeBll::resetInstanceForTests();
    m_hub = KaeBll::getInstance();
    KaeConfig::setLineChartFPS(fps);
    KaeConfig::setBarChartFPS(fps);
    KaeConfig::setHeatChartFPS(fps);
    startQuietStream(QStringLiteral("VNQ8215"), chart);
    // The timer of the row's chart.
    const char *name = chart == LineChart ? "lineTimer" : chart == HistogramChart ? "hisTimer" : "heatTimer";
    QTimer *t = timer(m_hub, name);
    QVERIFY(t->isActive());
    QCOMPARE(t->interval(), interval);

    // A later rate of 0 keeps the interval in force.
    KaeConfig::setLineChartFPS(0);
    KaeConfig::setBarChartFPS(0);
    KaeConfig::setHeatChartFPS(0);
    m_hub->initLineSettings();
    m_hub->initHisSettings();
    m_hub->initHeatSettings();
    QCOMPARE(t->interval(), interval);
}

void TestBllStreams::histHeat_pictureAfterSixtyFourFrames()
{
    QSignalSpy frames(m_hub, &KaeBll::sigGet8146HistHeatData);
    QSignalSpy heat(m_hub, &KaeBll::sigGetHeatData);
    // The picture closes only with the 64th frame; nothing is emitted before it.
    for (int i = 0; i < 64; ++i) {
        QCOMPARE(frames.count(), 0);
        emit KaeCommunicationThread::instance()->sigGet8146HistHeatData(histHeatRecord(i, quint16(i * 100)));
    }
    QCOMPARE(frames.count(), 1);
    // The picture carries all 64 frames.
    QCOMPARE(frames.at(0).at(0).value<QVector<Kae8146HistHeatData>>().size(), 64);
    QCOMPARE(heat.count(), 1);
    const QVector<double> values = heat.at(0).at(0).value<QVector<double>>();
    QCOMPARE(values.size(), 64);
    // Word 3 of the first 64 zone records collected: the records of the first four frames.
    QCOMPARE(values.at(0), 0.0);
    QCOMPARE(values.at(15), 15.0);
    QCOMPARE(values.at(16), 100.0);
    // Frame i carries i * 100 + z, so values[16 i + z] holds i * 100 + z: index 63 is frame 3,
    // zone record 15, so 300 + 15 = 315.
    QCOMPARE(values.at(63), 315.0);
    QCOMPARE(heat.at(0).at(1).toInt(), 8);
    QCOMPARE(heat.at(0).at(2).toInt(), 8);

    // Both accumulators are empty again: the next picture needs 64 frames of its own.
    for (int i = 0; i < 63; ++i)
        emit KaeCommunicationThread::instance()->sigGet8146HistHeatData(histHeatRecord(i, 0xFFFF - 15));
    QCOMPARE(frames.count(), 1);
    emit KaeCommunicationThread::instance()->sigGet8146HistHeatData(histHeatRecord(63, 0xFFFF - 15));
    // Exactly 64 frames again close the second picture.
    QCOMPARE(frames.count(), 2);
    QCOMPARE(heat.at(1).at(0).value<QVector<double>>().at(15), 0.0);   // 0xFFFF shows as 0
}

void TestBllStreams::histHeat_startFrameDiscardsPicture()
{
    QSignalSpy frames(m_hub, &KaeBll::sigGet8146HistHeatData);
    QSignalSpy heat(m_hub, &KaeBll::sigGetHeatData);
    // Forty frames of an unfinished picture, then 64 more starting again at position 0.
    for (int i = 0; i < 40; ++i)
        emit KaeCommunicationThread::instance()->sigGet8146HistHeatData(histHeatRecord(i, 1));
    for (int i = 0; i < 64; ++i)
        emit KaeCommunicationThread::instance()->sigGet8146HistHeatData(histHeatRecord(i, 500));
    // The second start frame discarded the 40, so there is one picture, its first value 500.
    QCOMPARE(frames.count(), 1);
    QCOMPARE(heat.at(0).at(0).value<QVector<double>>().at(0), 500.0);
}

void TestBllStreams::histHeat_withoutStartFrameCountsSixtyFour()
{
    // With the start frame lost, a picture still closes after 64 frames: nothing piles up.
    QSignalSpy frames(m_hub, &KaeBll::sigGet8146HistHeatData);
    // Positions run 1 to 63 and wrap back to 1, never 0, so no frame starts a picture; 192 frames
    // still close 3.
    for (int i = 0; i < 64 * 3; ++i)
        emit KaeCommunicationThread::instance()->sigGet8146HistHeatData(histHeatRecord(1 + i % 63, 1));
    QCOMPARE(frames.count(), 3);
}

void TestBllStreams::lineValue_calibration_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<QVector<double>>("samples");
    QTest::addColumn<double>("shown");
    QTest::addColumn<bool>("calibrated");   // sigGetBoardInfo, else sigGetSettingParam
    QTest::addColumn<bool>("shortReply");
    QTest::newRow("module k 2, b 10") << "RKX8173M" << boardInfoBytes(2, 10) << QVector<double>{1000} << 495.0 << true << false;
    QTest::newRow("RKX8186M ignores the module's factors") << "RKX8186M" << boardInfoBytes(1.25f, 3) << QVector<double>{1000} << 1000.0 << true << false;
    QTest::newRow("RKX8173M keeps them") << "RKX8173M" << boardInfoBytes(1.25f, 3) << QVector<double>{1003} << 800.0 << true << false;
    QTest::newRow("only markers") << "RKX8173M" << boardInfoBytes(1, 0) << QVector<double>{65535, 65535} << 65535.0 << true << false;
    QTest::newRow("k 0: uncalibrated") << "RKX8173M" << boardInfoBytes(0, 0) << QVector<double>{1000} << 1000.0 << false << false;
    QTest::newRow("k 0, b equal to value") << "RKX8173M" << boardInfoBytes(0, 1000) << QVector<double>{1000} << 1000.0 << false << false;
    QTest::newRow("k NaN: uncalibrated") << "RKX8173M" << boardInfoBytes(nan, 0) << QVector<double>{1000} << 1000.0 << false << false;
    QTest::newRow("b infinite: uncalibrated") << "RKX8173M" << boardInfoBytes(1, std::numeric_limits<float>::infinity()) << QVector<double>{1000} << 1000.0 << false << false;
    QTest::newRow("short board info: uncalibrated") << "RKX8173M" << boardInfoBytes(2, 10) << QVector<double>{1000} << 1000.0 << false << true;
    QTest::newRow("centroid only markers") << "VNQ8215" << QByteArray() << QVector<double>{65535} << 65535.0 << true << false;
    QTest::newRow("centroid scaled") << "VNQ8215" << QByteArray() << QVector<double>{3200} << 100.0 << true << false;
}

void TestBllStreams::lineValue_calibration()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, board);
    QFETCH(QVector<double>, samples);
    QFETCH(double, shown);
    QFETCH(bool, calibrated);
    QFETCH(bool, shortReply);

    KaeConfig::setLineChartFPS(1);
    m_sim->setBoardInfo(board);
    m_sim->setShortReply(0x06, shortReply);
    QSignalSpy boardInfo(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);
    // On fallback the hub must warn with a message containing "uncalibrated".
    if (!calibrated)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("uncalibrated")));
    startQuietStream(device, LineChart);
    // No board information is checked for the VNQ8215 rows.
    if (device != QLatin1String("VNQ8215")) {
        QCOMPARE(boardInfo.count(), calibrated ? 1 : 0);
        QCOMPARE(uncalibrated.count(), calibrated ? 0 : 1);
        if (!calibrated) {
            QCOMPARE(uncalibrated.at(0).at(0).toFloat(), 1.0f);
            QCOMPARE(uncalibrated.at(0).at(1).toFloat(), 0.0f);
        }
    }

    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    // The sample fills the first two bytes of the payload, high byte first: 1000 is 0x03 then
    // 0xE8.
    for (double v : qAsConst(samples))
        emit KaeCommunicationThread::instance()->sigGet8203LineData([v] {
            QByteArray payload(Kae8203LineData::MinPayloadSize, '\0');
            payload[0] = char(quint16(v) >> 8);
            payload[1] = char(quint16(v) & 0xFF);
            Kae8203LineData r;
            r.init8203LineData(payload);
            return r;
        }());
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 1);
    const double value = values.at(0).at(0).toDouble();
    QVERIFY(std::isfinite(value));
    QCOMPARE(value, shown);
}

void TestBllStreams::lineValue_limits()
{
    KaeConfig::setLineChartFPS(1);
    // Factors of 1 and 0, so only the limits shape the values.
    m_sim->setBoardInfo(boardInfoBytes(1, 0));
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);

    // 1000 above a maximum of 600 shows as 600.
    KaeConfig::setLineChartMaxValue(600);
    feedLine({1000});
    tick(m_hub, "slotLineChartTimeout");
    KaeConfig::setLineChartMinValue(700);   // crossed limits: the lower one wins
    feedLine({650});
    tick(m_hub, "slotLineChartTimeout");
    KaeConfig::setLineChartMaxValue(65535);
    KaeConfig::setLineChartMinValue(0);
    feedLine({0});
    tick(m_hub, "slotLineChartTimeout");

    QCOMPARE(values.count(), 3);
    QCOMPARE(values.at(0).at(0).toDouble(), 600.0);
    QCOMPARE(values.at(1).at(0).toDouble(), 700.0);
    QCOMPARE(values.at(2).at(0).toDouble(), 0.0);
}

void TestBllStreams::lineValue_noTargetStaysNoTarget_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<bool>("segments");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<double>("minValue");
    QTest::addColumn<int>("saveMode");
    QTest::addColumn<double>("target");   // a tick with a target, to show what is in force
    QTest::addColumn<double>("shown");
    const QByteArray plain = boardInfoBytes(1, 0);
    const int dist = KaeBll::OUTPUT;
    QTest::newRow("k 1, b 0") << "RKX8173M" << plain << false << 65535.0 << 0.0 << dist << 1010.0 << 1010.0;
    // k is a float, so the expectation divides by the float value of 1.02 rather than the double
    // 1.02.
    QTest::newRow("k 1.02, b 10") << "RKX8173M" << boardInfoBytes(1.02f, 10) << false << 65535.0 << 0.0 << dist
                                  << 1030.0 << (1030 - 10.0f) / double(1.02f);
    // Shown calibrated as 500, while the raw-data option records the 1010 fed in.
    QTest::newRow("k 2, b 10, raw data") << "RKX8173M" << boardInfoBytes(2, 10) << false << 65535.0 << 0.0
                                         << int(KaeBll::RAWDATA) << 1010.0 << 500.0;
    // The limit clamps 1500 to 1000, yet the 65535 marker, above the limit too, still shows as the
    // marker.
    QTest::newRow("MaxValue below the marker") << "RKX8173M" << plain << false << 1000.0 << 0.0 << dist << 1500.0 << 1000.0;
    // A minimum of 70000 lifts 1010 to 70000 and still leaves the marker as it is.
    QTest::newRow("MinValue above the marker") << "RKX8173M" << plain << false << 80000.0 << 70000.0 << dist << 1010.0 << 70000.0;
    // The segment table gives (1010 - 10) / 2 = 500 with module factors of 1 and 0.
    QTest::newRow("segment table") << "RKX8173M" << plain << true << 65535.0 << 0.0 << dist << 1010.0 << 500.0;
    // 3200 / 32 = 100; with a maximum of 50 it shows 50.
    QTest::newRow("centroid scale") << "VNQ8215" << QByteArray() << false << 65535.0 << 0.0 << dist << 3200.0 << 100.0;
    QTest::newRow("centroid scale, MaxValue") << "VNQ8215" << QByteArray() << false << 50.0 << 0.0 << dist << 3200.0 << 50.0;
}

// Whatever turns a mean into a shown value, a tick without a target is shown and recorded as the
// no-target marker, which the window reads as "NAN" and does not plot.
void TestBllStreams::lineValue_noTargetStaysNoTarget()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, board);
    QFETCH(bool, segments);
    QFETCH(double, maxValue);
    QFETCH(double, minValue);
    QFETCH(int, saveMode);
    QFETCH(double, target);
    QFETCH(double, shown);

    // Old line workbooks are removed, so exactly one is found below.
    for (const QString &old : QDir::current().entryList({QStringLiteral("*LineData.xlsx")}, QDir::Files))
        QFile::remove(old);
    KaeConfig::setLineChartFPS(1);
    KaeConfig::setLineChartCalibration(segments);
    if (segments) {
        // The hub loads the segment table only when the option is on at its construction.
        QVERIFY(writeSegmentTable());
        KaeBll::resetInstanceForTests();
        m_hub = KaeBll::getInstance();
    }
    KaeConfig::setLineChartMaxValue(maxValue);
    KaeConfig::setLineChartMinValue(minValue);
    KaeConfig::setLineChartDataSaveStrategy(saveMode);
    m_hub->initLineSettings();   // as the display settings' OK does
    m_sim->setBoardInfo(board);
    startQuietStream(device, LineChart);

    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    // A tick of markers only, a tick with the row's target, an empty tick and a marker tick: three
    // values shown.
    feedLine({65535, 65535, 65535});
    tick(m_hub, "slotLineChartTimeout");
    feedLine({target});
    tick(m_hub, "slotLineChartTimeout");
    tick(m_hub, "slotLineChartTimeout");   // nothing queued: nothing shown
    feedLine({65535});
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 3);
    QCOMPARE(values.at(0).at(0).toDouble(), KaeMarker::NoTarget);
    QCOMPARE(values.at(1).at(0).toDouble(), shown);
    QCOMPARE(values.at(2).at(0).toDouble(), KaeMarker::NoTarget);

    // A blocking stop, so the workbook is complete before it is read.
    QVERIFY(stopStreamAnswered(m_hub, true));
    const QString suffix = saveMode == KaeBll::RAWDATA ? QStringLiteral("*_rawLineData.xlsx") : QStringLiteral("*_distLineData.xlsx");
    const QStringList files = QDir::current().entryList({suffix}, QDir::Files);
    QCOMPARE(files.size(), 1);
    // The raw option records the target as fed; the others record what was shown.
    const double recordedTarget = saveMode == KaeBll::RAWDATA ? target : shown;
    QCOMPARE(recordedLineValues(files[0]), (QList<double>{KaeMarker::NoTarget, recordedTarget, KaeMarker::NoTarget}));
}

void TestBllStreams::lineValue_lateBoardInfoErrorKeepsFreshAnswer_data()
{
    QTest::addColumn<bool>("answeredAfterRestart");
    QTest::addColumn<double>("shown");
    QTest::newRow("restart answered: module factors stay") << true << 500.0;   // (1010 - 10) / 2
    QTest::newRow("restart unanswered too: configured factors") << false << 1010.0;
}

// A board-information request goes unanswered and the stream is restarted: the restart asks again
// (either answer is the module's), and the first one's acknowledgement error, whenever it comes,
// must not undo the answer the restart got. Unanswered too, the configured factors apply.
void TestBllStreams::lineValue_lateBoardInfoErrorKeepsFreshAnswer()
{
    QFETCH(bool, answeredAfterRestart);
    QFETCH(double, shown);
    KaeConfig::setLineChartFPS(1);
    m_sim->setBoardInfo(boardInfoBytes(2, 10));
    // The first stream start's request goes unanswered.
    m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);
    QSignalSpy errors(m_hub, &KaeBll::sigCmdError);
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    // No answer came within the start's wait.
    QCOMPARE(board.count(), 0);

    // The restart's request is answered or dropped, per row.
    m_sim->setDropReplies(KaeCode::GetBoardInfo, !answeredAfterRestart);
    QVERIFY(m_hub->stopStream(false));
    m_sim->clearReceivedFrames();
    QVERIFY(m_hub->startStream());
    QCOMPARE(board.count(), answeredAfterRestart ? 1 : 0);
    // The restart asked exactly once; the frames were cleared before it.
    QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 1);

    // Counts the errors whose text ends with the board-information acknowledgement error.
    const auto boardInfoAckErrors = [&errors] {
        return std::count_if(errors.cbegin(), errors.cend(), [](const QList<QVariant> &e) {
            return e.at(0).toString().endsWith(QStringLiteral("get board info command:ack error"));
        });
    };
    // Both requests are reported when neither got an answer, the first alone otherwise.
    QTRY_COMPARE_WITH_TIMEOUT(boardInfoAckErrors(), answeredAfterRestart ? 1 : 2, 15000);
    // The link reports the error code right after its text: once a synchronous exchange is
    // through, both are queued here.
    m_hub->syncReadRegister(chipReadText(0x00, 2));
    QCoreApplication::processEvents();

    // The configured factors are said once, when the first error finds no answer.
    QCOMPARE(uncalibrated.count(), answeredAfterRestart ? 0 : 1);
    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    // 1010 shows 500 with the module's 2 and 10, and 1010 with the configured 1 and 0.
    feedLine({1010});
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 1);
    QCOMPARE(values.at(0).at(0).toDouble(), shown);
}

// Module A's factors belong to A's connection; module B answers its board information after the
// synchronous wait but before the link's deadline, and that answer is B's calibration.
void TestBllStreams::lineValue_lateBoardInfoApplies_neverEarlierModules()
{
    // Configured factors of 1.25 and 5 differ from both modules': 1010 shows (1010 - 5) / 1.25 =
    // 804.
    configIni.setValue("Sample", "ParamK", "1.25");
    configIni.setValue("Sample", "ParamB", "5");
    KaeConfig::setLineChartFPS(1);
    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);
    // Feeds one sample, ticks once and returns the shown value, or NaN when not exactly one was
    // shown, which fails any comparison.
    const auto valueOf = [this](double sample) {
        QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
        feedLine({sample});
        tick(m_hub, "slotLineChartTimeout");
        return values.count() == 1 ? values.at(0).at(0).toDouble() : std::nan("");
    };

    m_sim->setBoardInfo(boardInfoBytes(2, 10));
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QCOMPARE(board.count(), 1);
    // Module A's 2 and 10: (1010 - 10) / 2 = 500.
    QCOMPARE(valueOf(1010), 500.0);
    disconnectFrom(m_hub);

    // B answers 1 s late, after the start's synchronous wait, so the board count stays at 1 until
    // then.
    m_sim->setBoardInfo(boardInfoBytes(4, 0));
    m_sim->setReplyDelayMs(KaeCode::GetBoardInfo, 1000);
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QCOMPARE(board.count(), 1);
    QCOMPARE(valueOf(1010), 804.0);   // the configured factors until B answers

    // The late answer arrives as a second sigGetBoardInfo carrying B's 4 and 0.
    QVERIFY(board.wait(15000));
    QCOMPARE(board.count(), 2);
    const BoardInfo late = board.at(1).at(0).value<BoardInfo>();
    QCOMPARE(float(late.k), 4.0f);
    QCOMPARE(float(late.b), 0.0f);
    // 1010 / 4 = 252.5.
    QCOMPARE(valueOf(1010), 252.5);
    // The configured factors were in force without sigGetSettingParam being emitted.
    QCOMPARE(uncalibrated.count(), 0);
}

// The module may still answer the board information asked on the connection before: the stream start
// of the new one does not ask again and shows the configured factors at once.
void TestBllStreams::lineValue_boardInfoOwedFromTheLastConnection_configuredAtOnce()
{
    configIni.setValue("Sample", "ParamK", "1.25");
    configIni.setValue("Sample", "ParamB", "5");
    KaeConfig::setLineChartFPS(1);
    // The first connection's request goes unanswered, leaving a reply owed when the port closes.
    m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QVERIFY(owedReplyMs() > 0);
    disconnectFrom(m_hub);

    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    // The stream start request also goes unanswered.
    m_sim->setDropReplies(KaeCode::StreamLine, true);
    m_sim->clearReceivedFrames();
    // The owed answer comes 300 ms into the stream start, which has not waited for it.
    std::thread lateAnswer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_sim->sendFrame(KaeCode::GetBoardInfo, boardInfoBytes(2, 10));
    });
    // Joins the thread on every way out; a std::thread still joinable when destroyed ends the
    // program.
    const auto joined = qScopeGuard([&lateAnswer] { lateAnswer.join(); });
    QVERIFY(m_hub->startStream());
    // Nothing is asked on the new connection while the old answer may still come.
    QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 0);
    QCOMPARE(uncalibrated.count(), 1);
    QCOMPARE(uncalibrated.at(0).at(0).toFloat(), 1.25f);
    QCOMPARE(uncalibrated.at(0).at(1).toFloat(), 5.0f);

    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    feedLine({1010});
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 1);
    // 804 from the configured factors; the answer sent 300 ms in, carrying 2 and 10, does not
    // apply.
    QCOMPARE(values.at(0).at(0).toDouble(), 804.0);
}

void TestBllStreams::lineValue_restartWithBoardInfoOwed_getsTheModuleFactors_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<int>("lateMs");   // when the first request is answered; 0: never
    QTest::newRow("same connection") << false << 0;
    QTest::newRow("断开设备 and 连接设备") << true << 0;
    QTest::newRow("断开设备 and 连接设备, first answered 2.5 s late") << true << 2500;
}

// The first stream start's board information goes unanswered; the stream is started again, and from
// then on the module answers. On the same connection the restart asks again and the answer applies at
// once. After a reconnect the new stream starts on the configured factors without waiting, the answer
// owed to the connection before never applies, and the module is asked once that answer has come or
// can no longer come.
void TestBllStreams::lineValue_restartWithBoardInfoOwed_getsTheModuleFactors()
{
    QFETCH(bool, reconnect);
    QFETCH(int, lateMs);
    KaeConfig::setLineChartFPS(1);
    // As in the previous case: the one shown value, or NaN.
    const auto valueOf = [this](double sample) {
        QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
        feedLine({sample});
        tick(m_hub, "slotLineChartTimeout");
        return values.count() == 1 ? values.at(0).at(0).toDouble() : std::nan("");
    };
    m_sim->setBoardInfo(boardInfoBytes(4, 0));   // what an answer to the first request carries
    if (lateMs > 0)
        m_sim->setReplyDelayMs(KaeCode::GetBoardInfo, lateMs);
    else
        m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 1);
    // From here the module answers at once, with 2 and 10.
    m_sim->setBoardInfo(boardInfoBytes(2, 10));
    m_sim->setReplyDelayMs(KaeCode::GetBoardInfo, 0);
    m_sim->setDropReplies(KaeCode::GetBoardInfo, false);

    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    // Either a reconnect or a stop and start on the same connection.
    if (reconnect) {
        disconnectFrom(m_hub);
        startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    } else {
        QVERIFY(stopStreamAnswered(m_hub));
        m_sim->clearReceivedFrames();
        QVERIFY(m_hub->startStream());
    }

    if (!reconnect) {
        QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 1);
        // On the same connection the restart asks and its answer applies at once: 500.
        QCOMPARE(board.count(), 1);
        QCOMPARE(valueOf(1010), 500.0);
        return;
    }
    // After a reconnect the start asks nothing and shows the configured 1 and 0: 1010.
    QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 0);
    QCOMPARE(valueOf(1010), 1010.0);
    if (lateMs > 0) {
        // Asked once the old answer has come, not at its deadline (5 s after it was asked): before
        // the answer to a version query made now and answered 3.5 s later.
        m_sim->setReplyDelayMs(KaeCode::QueryVersion, 3500);
        QSignalSpy version(m_hub, &KaeBll::sigGetVersion);
        m_hub->queryVersion();
        QVERIFY(version.wait(15000));
        QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 1);
    }
    // Waits for the answer from the new connection if it has not come; one emission carrying k 2
    // shows that the first request's late answer was not applied.
    QVERIFY(board.count() > 0 || board.wait(15000));
    QCOMPARE(requestCount(*m_sim, KaeCode::GetBoardInfo), 1);
    QCOMPARE(board.count(), 1);
    QCOMPARE(float(board.at(0).at(0).value<BoardInfo>().k), 2.0f);
    QCOMPARE(valueOf(1010), 500.0);
}

void TestBllStreams::lateBoardInfo_queuedBehindClose_changesNothing_data()
{
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<bool>("answered");   // else the request times out
    QTest::newRow("断开设备, late answer") << true << true;
    QTest::newRow("port removed, late answer") << false << true;   // the window closes without a stop
    QTest::newRow("断开设备, time-out") << true << false;
}

// The link reports on the stream start's board-information request (the module's answer after the
// synchronous wait, or its time-out) while this thread is busy closing the port: the report is
// queued behind the close.
void TestBllStreams::lateBoardInfo_queuedBehindClose_changesNothing()
{
    QFETCH(bool, stopFirst);
    QFETCH(bool, answered);
    m_sim->setBoardInfo(boardInfoBytes(2, 10));
    if (answered)
        m_sim->setReplyDelayMs(KaeCode::GetBoardInfo, 1000);
    else
        m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    // Set up before the start, so no report is missed.
    BoardInfoReports reports;
    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QCOMPARE(board.count(), 0);

    // The report is made on the link's thread; its queued delivery to the hub waits for this
    // thread.
    QVERIFY(reports.wait());
    // In the port-removed row the close comes without a stop.
    if (stopFirst)
        QVERIFY(stopStreamAnswered(m_hub));
    QVERIFY(m_hub->closeSerial());
    // Delivers the queued report only now, after the close.
    QCoreApplication::sendPostedEvents();

    // Neither the module's factors nor the configured ones are announced.
    QCOMPARE(board.count(), 0);
    QCOMPARE(uncalibrated.count(), 0);
}

// The K/B query of a settings dialog gave up waiting and said so; its late answer is no stream
// start's board information.
void TestBllStreams::lateBoardInfo_toDialogQuery_dropped()
{
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
    // The answer comes 1 s late, after getZqBoardInfo has given up.
    m_sim->setReplyDelayMs(KaeCode::GetBoardInfo, 1000);
    BoardInfoReports reports;
    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);
    bool answered = true;
    // answered starts true, so the call must clear it.
    m_hub->getZqBoardInfo(&answered);
    QVERIFY(!answered);

    QVERIFY(reports.wait());
    // Delivers the late answer's queued report.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(board.count(), 0);
    QCOMPARE(uncalibrated.count(), 0);
}

// Once the stream start's request is answered, a further late reply (of a request before it that
// was still pending) leaves the answer in force.
void TestBllStreams::lateBoardInfo_afterStreamStartAnswered_dropped()
{
    KaeConfig::setLineChartFPS(1);
    m_sim->setBoardInfo(boardInfoBytes(2, 10));
    // The start's own request is answered with 2 and 10.
    startQuietStream(QStringLiteral("RKX8173M"), LineChart);
    QSignalSpy board(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy uncalibrated(m_hub, &KaeBll::sigGetSettingParam);

    // Emitted directly on this thread, the way a late reply to an earlier request is reported.
    emit KaeCommunicationThread::instance()->sigLateBoardInfo(boardInfoBytes(4, 0));

    QCOMPARE(board.count(), 0);
    QCOMPARE(uncalibrated.count(), 0);
    QSignalSpy values(m_hub, &KaeBll::sigGetLineData);
    feedLine({1010});
    tick(m_hub, "slotLineChartTimeout");
    QCOMPARE(values.count(), 1);
    // Still (1010 - 10) / 2 = 500, not 1010 / 4.
    QCOMPARE(values.at(0).at(0).toDouble(), 500.0);
}

QTEST_GUILESS_MAIN(TestBllStreams)
#include "tst_bll_streams.moc"
