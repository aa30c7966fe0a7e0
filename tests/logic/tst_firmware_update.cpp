// The firmware update against the simulated module: images cut into packets and reassembled,
// progress, refusals before anything is sent, rejected and unanswered packets, port loss.
#include "KaeChipRegisterAccess.h"
#include "KaeFirmwareUpdateAction.h"
#include "KaeHubTestSupport.h"

#include <QtTest>

using namespace KaeHubTest;

namespace {

using Progress = QList<QPair<int, int>>;

// Fills each byte from its index, (i * 131 + i / 251) & 0xFF, so neighbouring bytes differ (index
// 1 gives 131, index 2 gives 6). A packet that is misplaced, repeated or dropped then changes the
// reassembled image.
QByteArray imageOf(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 131 + i / 251) & 0xFF);
    return image;
}

// Writes to a path relative to the working directory, truncating any earlier file of that name.
// Returns an empty string when the file cannot be opened or the write comes up short, otherwise
// the absolute path.
QString writeImage(const QByteArray &image, const QString &name = QStringLiteral("image.bin"))
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size())
        return QString();
    return QFileInfo(file).absoluteFilePath();
}

// Reads each recorded emission's first two arguments as a (sent, total) pair, in emission order.
Progress progressOf(const QSignalSpy &spy)
{
    Progress out;
    for (const QList<QVariant> &args : spy)
        out << qMakePair(args.at(0).toInt(), args.at(1).toInt());
    return out;
}

// Builds the progress a complete update of this many packets must report: countUp(3) gives (1,3),
// (2,3), (3,3).
Progress countUp(int packets)
{
    Progress out;
    for (int i = 1; i <= packets; ++i)
        out << qMakePair(i, packets);
    return out;
}

// Keeps the frames whose byte at offset 3 equals the command, the same offset the tests read a
// frame's command from.
QList<QByteArray> framesWith(const KaeSimModule &sim, quint8 cmd)
{
    QList<QByteArray> out;
    for (const QByteArray &f : sim.receivedFrames()) {
        if (quint8(f.at(3)) == cmd)
            out << f;
    }
    return out;
}

} // namespace

class TestFirmwareUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void image_sentAndReassembled_data();
    void image_sentAndReassembled();
    void image_refusedBeforeAnythingIsSent_data();
    void image_refusedBeforeAnythingIsSent();
    void packetSize_fromSetting();
    void rejectedPacket_failsAndSendsNothingMore();
    void droppedAcknowledgement_failsWithinWatchdog();
    void strayAcknowledgements_areIgnored();
    void secondStartWhileRunning_isRefused();
    void twoUpdatesInARow();
    void lateAcknowledgement_neverCountsForTheNextUpdate_data();
    void lateAcknowledgement_neverCountsForTheNextUpdate();
    void portLost_failsAtOnce();

private:
    void waitForLinkIdle();

    KaeSimModule *m_sim = nullptr;
    KaeBll *m_hub = nullptr;
};

// Connects one hub instance to the simulated module once for every test, so link state carries
// over from test to test.
void TestFirmwareUpdate::initTestCase()
{
    initHubTestCase(m_sim);
    m_hub = KaeBll::getInstance();
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
}

// Resets injected faults and the frame log before each test, so counts taken from receivedFrames
// cover only that test's own traffic.
void TestFirmwareUpdate::init()
{
    m_sim->clearFaults();
    m_sim->clearReceivedFrames();
}

// Disconnects before the hub instance is reset, and deletes the simulated module only after that.
void TestFirmwareUpdate::cleanupTestCase()
{
    disconnectFrom(m_hub);
    KaeBll::resetInstanceForTests();
    delete m_sim;
}

// A synchronous exchange: everything queued to the link before it has been written.
void TestFirmwareUpdate::waitForLinkIdle()
{
    m_hub->syncReadRegister(chipReadText(0x00, 2));
}

// The default packet size is 2048, so 5000 bytes split as 2048 + 2048 + 904. The index travels in
// one byte, so 256 packets (524288 bytes) is the largest image accepted.
void TestFirmwareUpdate::image_sentAndReassembled_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("packetSizes");
    QTest::newRow("short last packet") << 5000 << QList<int>{2048, 2048, 904};
    QTest::newRow("whole packets") << 4096 << QList<int>{2048, 2048};
    QTest::newRow("exactly one packet") << 2048 << QList<int>{2048};
    QTest::newRow("one byte") << 1 << QList<int>{1};
    QList<int> full;
    for (int i = 0; i < 256; ++i)
        full << 2048;
    QTest::newRow("256 packets") << 256 * 2048 << full;
}

void TestFirmwareUpdate::image_sentAndReassembled()
{
    QFETCH(int, size);
    QFETCH(QList<int>, packetSizes);
    const QByteArray image = imageOf(size);
    QSignalSpy progress(m_hub, &KaeBll::sigUpgradeProgress);
    QSignalSpy success(m_hub, &KaeBll::sigUpgradeSuccess);
    QSignalSpy failed(m_hub, &KaeBll::sigUpgradeFailed);

    QCOMPARE(m_hub->startFirmwareUpdate(writeImage(image)), QString());
    QVERIFY(success.wait(10000));

    QCOMPARE(m_sim->firmwareImage(), image);
    QVERIFY(m_sim->firmwareComplete());
    QCOMPARE(progressOf(progress), countUp(packetSizes.size()));
    QCOMPARE(failed.count(), 0);

    // stop stream, ready, then the packets: index, last index, bytes
    const QList<QByteArray> frames = m_sim->receivedFrames();
    QCOMPARE(quint8(frames.value(0).at(3)), KaeCode::StopStream);
    QCOMPARE(quint8(frames.value(1).at(3)), KaeCode::ReadyFirmwareUpdate);
    const QList<QByteArray> packets = framesWith(*m_sim, KaeCode::FirmwarePacket);
    QCOMPARE(packets.size(), packetSizes.size());
    // Every packet carries the same last index: for 5000 bytes that is 2, with packets 0, 1 and 2.
    const int last = packetSizes.size() - 1;
    for (int i = 0; i < packets.size(); ++i) {
        QCOMPARE(quint8(packets[i].at(7)), quint8(i));
        QCOMPARE(quint8(packets[i].at(8)), quint8(last));
        // Subtracting the frame overhead and the two index bytes leaves the payload length, 904
        // for the last packet of the 5000-byte image.
        QCOMPARE(packets[i].size() - KaeFrame::Overhead - 2, packetSizes[i]);
    }
}

void TestFirmwareUpdate::image_refusedBeforeAnythingIsSent_data()
{
    // The negative sizes are sentinels, not lengths: -1 names a missing file, -2 swaps in a sysfs
    // attribute that reports 4096 bytes but holds less.
    QTest::addColumn<int>("size");      // -1: no such file, -2: a file that reads shorter than its size
    QTest::addColumn<int>("packetSize");
    QTest::newRow("empty") << 0 << 2048;
    // One byte over the limit needs a 257th packet, whose index no longer fits in a byte.
    QTest::newRow("257 packets") << 256 * 2048 + 1 << 2048;
    QTest::newRow("no such file") << -1 << 2048;
    QTest::newRow("reads shorter than its size") << -2 << 2048;
    QTest::newRow("packet size 0") << 100 << 0;
    QTest::newRow("packet size 65534") << 100 << 65534;
}

void TestFirmwareUpdate::image_refusedBeforeAnythingIsSent()
{
    QFETCH(int, size);
    QFETCH(int, packetSize);
    QString path = size >= 0 ? writeImage(imageOf(size)) : QStringLiteral("no-such-image.bin");
    if (size == -2) {
        // sysfs gives its attributes a size of one page whatever they hold
        path = QStringLiteral("/sys/devices/system/cpu/online");
        if (QFileInfo(path).size() != 4096)
            QSKIP("no sysfs attribute of page size here");
    }
    // A standalone action is used, with the module address passed in explicitly, so the refusal is
    // checked without going through the hub.
    KaeFirmwareUpdateAction update;
    update.setPacketSize(packetSize);
    QSignalSpy failed(&update, &KaeFirmwareUpdateAction::sigUpgradeFailed);

    QVERIFY(!update.loadBinFile(path).isEmpty());
    QVERIFY(!update.startBinFile(KaeAddress::Rkx8154));
    QVERIFY(!update.isRunning());

    if (size == 0) {   // the same through the hub: the stream is not even stopped
        QVERIFY(!m_hub->startFirmwareUpdate(path).isEmpty());
    }
    // The synchronous read flushes anything the refused attempts might have queued. The frame log
    // must then hold that read alone.
    waitForLinkIdle();
    QCOMPARE(m_sim->receivedFrames().size(), 1);   // only the register read of waitForLinkIdle
    QCOMPARE(failed.count(), 0);
}

// At 1024 bytes a packet, 5000 bytes need five packets: four full and one of 904.
void TestFirmwareUpdate::packetSize_fromSetting()
{
    const QByteArray image = imageOf(5000);
    KaeFirmwareUpdateAction update;
    update.setPacketSize(1024);
    QSignalSpy progress(&update, &KaeFirmwareUpdateAction::sigUpgradeProgress);
    QSignalSpy success(&update, &KaeFirmwareUpdateAction::sigUpgradeSuccess);
    QCOMPARE(update.loadBinFile(writeImage(image)), QString());
    QVERIFY(update.startBinFile(KaeAddress::Rkx8154));
    QVERIFY(success.wait(10000));
    QCOMPARE(progressOf(progress), countUp(5));
    QCOMPARE(m_sim->firmwareImage(), image);
}

// The module refuses packet index 2. Only packets 0 and 1 count as progress, (1,5) and (2,5), and
// no packet follows the refused one, so three are sent in all.
void TestFirmwareUpdate::rejectedPacket_failsAndSendsNothingMore()
{
    m_sim->setFirmwareRejectPacket(2);
    QSignalSpy progress(m_hub, &KaeBll::sigUpgradeProgress);
    QSignalSpy success(m_hub, &KaeBll::sigUpgradeSuccess);
    QSignalSpy failed(m_hub, &KaeBll::sigUpgradeFailed);

    QCOMPARE(m_hub->startFirmwareUpdate(writeImage(imageOf(5 * 2048))), QString());
    QVERIFY(failed.wait(10000));
    QCOMPARE(progressOf(progress), countUp(5).mid(0, 2));

    // Flushes the link first, so a packet queued after the failure would show up in the count.
    waitForLinkIdle();
    QCOMPARE(framesWith(*m_sim, KaeCode::FirmwarePacket).size(), 3);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(success.count(), 0);
}

// The acknowledgement of packet 1 is withheld. Packet 0 reports (1,3), packet 1 is sent, and the
// 400 ms watchdog must end the update well inside the 5 s wait, with no third packet.
void TestFirmwareUpdate::droppedAcknowledgement_failsWithinWatchdog()
{
    m_sim->setFirmwareDropAck(1);
    KaeFirmwareUpdateAction update;
    update.setAckTimeoutMs(400);
    QSignalSpy progress(&update, &KaeFirmwareUpdateAction::sigUpgradeProgress);
    QSignalSpy failed(&update, &KaeFirmwareUpdateAction::sigUpgradeFailed);
    QCOMPARE(update.loadBinFile(writeImage(imageOf(3 * 2048))), QString());
    QVERIFY(update.startBinFile(KaeAddress::Rkx8154));

    QVERIFY(failed.wait(5000));
    QCOMPARE(progressOf(progress), countUp(3).mid(0, 1));
    QVERIFY(!update.isRunning());
    QCOMPARE(framesWith(*m_sim, KaeCode::FirmwarePacket).size(), 2);
}

// Packet-command frames arrive from the module while none of this update's packets is outstanding.
// Progress must still be exactly one step per real packet.
void TestFirmwareUpdate::strayAcknowledgements_areIgnored()
{
    KaeFirmwareUpdateAction update;
    QSignalSpy progress(&update, &KaeFirmwareUpdateAction::sigUpgradeProgress);
    QSignalSpy success(&update, &KaeFirmwareUpdateAction::sigUpgradeSuccess);
    QSignalSpy failed(&update, &KaeFirmwareUpdateAction::sigUpgradeFailed);
    QCOMPARE(update.loadBinFile(writeImage(imageOf(2 * 2048))), QString());
    QVERIFY(update.startBinFile(KaeAddress::Rkx8154));

    // during the wait after the ready command no packet is out
    QVERIFY(m_sim->waitForRequest(KaeCode::ReadyFirmwareUpdate, 2000));
    m_sim->sendFrame(KaeCode::FirmwarePacket, QByteArray(1, '\0'));
    m_sim->sendFrame(KaeCode::FirmwarePacket, QByteArray(1, '\1'));
    QVERIFY(success.wait(10000));
    QCOMPARE(progressOf(progress), countUp(2));

    // after the last packet
    m_sim->sendFrame(KaeCode::FirmwarePacket, QByteArray(1, '\0'));
    m_sim->sendFrame(KaeCode::FirmwarePacket, QByteArray(1, '\1'));
    waitForLinkIdle();
    // Lets any queued signal deliveries land before the emission counts are read.
    QCoreApplication::processEvents();
    QCOMPARE(progress.count(), 2);
    QCOMPARE(success.count(), 1);
    QCOMPARE(failed.count(), 0);
}

// The second start comes while the first update is running. It must return an error and leave no
// second ready command and no extra packets.
void TestFirmwareUpdate::secondStartWhileRunning_isRefused()
{
    const QString path = writeImage(imageOf(3 * 2048));
    QSignalSpy success(m_hub, &KaeBll::sigUpgradeSuccess);
    QCOMPARE(m_hub->startFirmwareUpdate(path), QString());
    QVERIFY(!m_hub->startFirmwareUpdate(path).isEmpty());
    QVERIFY(success.wait(10000));
    QCOMPARE(framesWith(*m_sim, KaeCode::ReadyFirmwareUpdate).size(), 1);
    QCOMPARE(framesWith(*m_sim, KaeCode::FirmwarePacket).size(), 3);
}

// Both images need two packets: 3000 bytes give 2048 + 952, and 4096 - 7 + 4 = 4093 bytes give
// 2048 + 2045.
void TestFirmwareUpdate::twoUpdatesInARow()
{
    QSignalSpy progress(m_hub, &KaeBll::sigUpgradeProgress);
    QSignalSpy success(m_hub, &KaeBll::sigUpgradeSuccess);
    const QByteArray first = imageOf(3000);
    const QByteArray second = imageOf(2 * 2048).mid(7) + "tail";

    QCOMPARE(m_hub->startFirmwareUpdate(writeImage(first, QStringLiteral("first.bin"))), QString());
    QVERIFY(success.wait(10000));
    QCOMPARE(m_sim->firmwareImage(), first);
    QCOMPARE(m_hub->startFirmwareUpdate(writeImage(second, QStringLiteral("second.bin"))), QString());
    // The spy already holds the first success, so the test waits for the count to reach two rather
    // than for one more emission.
    QTRY_COMPARE_WITH_TIMEOUT(success.count(), 2, 10000);

    QCOMPARE(m_sim->firmwareImage(), second);
    QCOMPARE(progressOf(progress), countUp(2) + countUp(2));
    const QList<QByteArray> packets = framesWith(*m_sim, KaeCode::FirmwarePacket);
    QCOMPARE(packets.size(), 4);
    // The second update's first packet must start again at index 0.
    QCOMPARE(quint8(packets[2].at(7)), quint8(0));
    QCOMPARE(framesWith(*m_sim, KaeCode::ReadyFirmwareUpdate).size(), 2);
}

void TestFirmwareUpdate::lateAcknowledgement_neverCountsForTheNextUpdate_data()
{
    QTest::addColumn<bool>("refuseLast");
    QTest::newRow("module refuses the last packet") << true;
    QTest::newRow("module takes every packet") << false;
}

// Update 1 fails on the watchdog while the acknowledgement of its packet 0 is under way; update 2
// is started at once, with acknowledgements slow enough that the late one arrives while its own
// packet 0 is out.
void TestFirmwareUpdate::lateAcknowledgement_neverCountsForTheNextUpdate()
{
    QFETCH(bool, refuseLast);
    const int watchdogMs = 1000;
    KaeFirmwareUpdateAction update;
    update.setAckTimeoutMs(watchdogMs);
    QSignalSpy success(&update, &KaeFirmwareUpdateAction::sigUpgradeSuccess);
    QSignalSpy failed(&update, &KaeFirmwareUpdateAction::sigUpgradeFailed);

    // A 2000 ms acknowledgement delay is twice the 1000 ms watchdog, so update 1 fails before the
    // acknowledgement of its packet 0 arrives.
    m_sim->setFirmwareAckDelayMs(2 * watchdogMs);
    QCOMPARE(update.loadBinFile(writeImage(imageOf(2 * 2048), QStringLiteral("first.bin"))), QString());
    QVERIFY(update.startBinFile(KaeAddress::Rkx8154));
    QVERIFY(failed.wait(5000));

    // 4096 - 3 + 3 bytes, two packets, so rejecting packet 1 refuses the last one.
    const QByteArray second = imageOf(2 * 2048).mid(3) + "end";
    const QString path = writeImage(second, QStringLiteral("second.bin"));
    m_sim->setFirmwareAckDelayMs(700);
    if (refuseLast)
        m_sim->setFirmwareRejectPacket(1);
    // A refusal here is retried until the load is accepted. The final check requires this first
    // answer to be a non-empty refusal.
    const QString refusedAtOnce = update.loadBinFile(path);
    if (!refusedAtOnce.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(update.loadBinFile(path).isEmpty(), 10000);
    QVERIFY(update.startBinFile(KaeAddress::Rkx8154));
    // Counts both updates: the first failure plus the second update's single outcome.
    QTRY_COMPARE_WITH_TIMEOUT(success.count() + failed.count(), 2, 10000);

    const bool kept = m_sim->firmwareComplete() && m_sim->firmwareImage() == second;
    // Success may only be reported when the module holds the whole second image.
    QVERIFY2(success.isEmpty() || kept, "success reported for an image the module did not keep");
    QCOMPARE(success.count(), refuseLast ? 0 : 1);
    QVERIFY2(refusedAtOnce.contains(QStringLiteral("秒后重试")), qPrintable(refusedAtOnce));
}

// The 60 s watchdog cannot fire within the 3 s wait, so the failure must come from losing the
// port.
void TestFirmwareUpdate::portLost_failsAtOnce()
{
    KaeFirmwareUpdateAction update;
    update.setAckTimeoutMs(60000);
    m_sim->setFirmwareDropAck(0);
    QSignalSpy failed(&update, &KaeFirmwareUpdateAction::sigUpgradeFailed);
    QCOMPARE(update.loadBinFile(writeImage(imageOf(3 * 2048))), QString());
    QVERIFY(update.startBinFile(KaeAddress::Rkx8154));
    // The acknowledgement of packet 0 is dropped, so that packet is still outstanding when the
    // module is unplugged.
    QTRY_COMPARE_WITH_TIMEOUT(framesWith(*m_sim, KaeCode::FirmwarePacket).size(), 1, 3000);

    m_sim->unplug();
    QVERIFY(failed.wait(3000));
    QVERIFY(!update.isRunning());
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "tst_firmware_update.moc"
