// Device operations and register field access against the simulated module.
#include "KaeAbsCommand.h"
#include "KaeChipRegisterAccess.h"
#include "KaeConfig.h"
#include "KaeHubTestSupport.h"
#include "KaeRegisterFactory.h"
#include "KaeRequestBatch.h"
#include "KaeSystemSettings.h"

#include <QtTest>

#include <algorithm>
#include <limits>
#include <optional>

using namespace KaeHubTest;

namespace {

// Returns the four bytes of v in big-endian order, written by qToBigEndian into the zeroed buffer:
// 70000, the exposure case's value, is 0x00011170 and comes out as 00 01 11 70.
QByteArray be32(qint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// Builds a board-information reply for the getRkv8146BoardInfo path: the nine-character serial,
// spadMode low byte then high byte, then 64 zone pairs of le32f pieces. Only zone 0 carries k0 and
// b0; every other zone carries 2.0 and 1.0, which is why the cases can check zone 63 against fixed
// values.
QByteArray rkv8146BoardBytes(qint16 spadMode, float k0, float b0)
{
    QByteArray out("SN8146XYZ", 9);
    // The shifts and masks put the low byte first whatever the host's byte order: mode 9 gives
    // 0x09 then 0x00, and -1 gives 0xFF twice.
    out.append(char(spadMode & 0xFF)).append(char((spadMode >> 8) & 0xFF));
    for (int zone = 0; zone < 64; ++zone)
        out += le32f(zone == 0 ? k0 : 2.0f) + le32f(zone == 0 ? b0 : 1.0f);
    return out;
}

// The register most field cases use; they seed address 0x7C of the simulated module before
// touching its fields, so the field values they expect are cut from that word.
const QString RegisterName = QStringLiteral("laser_diode_driver");

} // namespace

// One hub and one simulated module serve every case. init and cleanup put back the module's
// faults, the device choice and any owed reply between cases, so each case starts connected to
// RKX8173M with an empty list of received frames.
class TestBllOps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void boardInfo_100_data();
    void boardInfo_100();
    void boardInfo_noAnswerEmitsNothing();
    void boardInfo_zq8_data();
    void boardInfo_zq8();
    void boardInfo_rkv523();
    void setBoardInfo_data();
    void setBoardInfo();
    void resetSystemSetting_data();
    void resetSystemSetting();
    void exposure_data();
    void exposure();
    void exposure_refusedOffVnq();
    void trim_sentQueued();
    void rkv8146Settings_defaultRecordAndQuery();
    void streamSettings_setterAndGetter();
    void streamSettings_refusedValuesChangeNothing();
    void setBoardInfo_refusesFactorsThatCannotCalibrate();

    void fieldRead_exactFrame();
    void fieldWrite_readModifyWrite();
    void fieldAccess_badNamesSendNothing_data();
    void fieldAccess_badNamesSendNothing();
    void fieldAccess_lateReplyIsNeverAnotherRegisters_data();
    void fieldAccess_lateReplyIsNeverAnotherRegisters();
    void fieldAccess_lateRepliesAcrossReconnect_ownBitsOrNothing_data();
    void fieldAccess_lateRepliesAcrossReconnect_ownBitsOrNothing();
    void silentModule_oneActionSendsNothingAndSaysWhenToRetry();
    void owedReply_explainsNothingOnceItsTimeHasPassed();
    void refusal_isNotExplainedByAnEarlierHeldRequest_data();
    void refusal_isNotExplainedByAnEarlierHeldRequest();
    void batch_stopsWhenTheModuleIsNotAnswering_data();
    void batch_stopsWhenTheModuleIsNotAnswering();
    void ignoredStop_nextStopStillSent();
    void fieldRead_failuresAreNotValues_data();
    void fieldRead_failuresAreNotValues();
    void readRegister_twoWordsAllOnesIsValid();
    void writeRegister_statusAndSilence();
    void rawRead_returnsPayloadUnparsed();

private:
    // Set by initHubTestCase, which receives the null pointer, and deleted in cleanupTestCase only
    // after the hub has closed its port.
    KaeSimModule *m_sim = nullptr;
    // The hub singleton; it is not owned here and is torn down through resetInstanceForTests.
    KaeBll *m_hub = nullptr;
};

void TestBllOps::initTestCase()
{
    initHubTestCase(m_sim);
    m_hub = KaeBll::getInstance();
    // Every case assumes this connection; cases that switch device are switched back in init.
    QVERIFY(connectTo(m_hub, *m_sim, QStringLiteral("RKX8173M")));
}

void TestBllOps::init()
{
    // Undoes the faults a case set on the module, such as dropped replies, statuses and short
    // replies, so the next case starts with a module that answers.
    m_sim->clearFaults();
    // An empty record, so only cases that set one see factors from the module.
    m_sim->setBoardInfo(QByteArray());
    // Only cases that switched device need this: the exposure rows move to VNQ8215 at address 2,
    // the board-information rows to RKX8186M. The module's address moves back with the device so
    // its frames still match.
    if (m_hub->getCurrentDevice() != QLatin1String("RKX8173M")) {
        m_hub->setCurrentDevice(QStringLiteral("RKX8173M"));
        m_sim->setDeviceAddress(3);
    }
    // Cases read receivedFrames().value(0) as their own first request, which holds only because
    // the list is emptied here, last.
    m_sim->clearReceivedFrames();
}

void TestBllOps::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestBllOps::cleanupTestCase()
{
    // The hub closes its port while the module still exists; the module is deleted only after the
    // singleton has been reset.
    m_sim->clearFaults();
    m_hub->closeSerial();
    KaeBll::resetInstanceForTests();
    delete m_sim;
}

void TestBllOps::boardInfo_100_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    QTest::newRow("RKX8173M keeps the module's factors") << "RKX8173M" << 1.25f << 3.0f;
    QTest::newRow("RKX8186M uses 1 and 0") << "RKX8186M" << 1.0f << 0.0f;
}

void TestBllOps::boardInfo_100()
{
    QFETCH(QString, device);
    QFETCH(float, k);
    QFETCH(float, b);
    // The device is switched before the request because it decides whether the module's factors
    // are kept; init switches it back afterwards.
    m_hub->setCurrentDevice(device);
    // Both rows get the same record, so only the device makes the expected factors differ.
    m_sim->setBoardInfo(boardInfoBytes(1.25f, 3.0f, "SN0000042"));
    QSignalSpy info(m_hub, &KaeBll::sigGetBoardInfo);
    // getBoardInfo is expected to have emitted sigGetBoardInfo by the time it returns, so the
    // count is checked without waiting.
    m_hub->getBoardInfo();
    QCOMPARE(info.count(), 1);
    const BoardInfo got = info.at(0).at(0).value<BoardInfo>();
    QCOMPARE(float(got.k), k);
    QCOMPARE(float(got.b), b);
    // The serial is compared as its nine raw bytes, not as a terminated string.
    QCOMPARE(QByteArray(got.sn, 9), QByteArray("SN0000042"));
    // Only the first seven bytes of the first request are fixed here; the rest of the frame is not
    // checked.
    QCOMPARE(m_sim->receivedFrames().value(0).left(7), QByteArray::fromHex("a5032006000064"));
}

void TestBllOps::boardInfo_noAnswerEmitsNothing()
{
    // Code 0x06 is the board-information request in these cases; dropping its replies leaves both
    // requests below unanswered.
    m_sim->setDropReplies(0x06, true);
    QSignalSpy info(m_hub, &KaeBll::sigGetBoardInfo);
    QSignalSpy param(m_hub, &KaeBll::sigGetSettingParam);
    m_hub->getBoardInfo();
    // getZqBoardInfo returns its factors directly; with no answer it gives 0 and 0, not the
    // configured ones.
    const BoardInfoZq zq = m_hub->getZqBoardInfo();
    QCOMPARE(float(zq.k), 0.0f);
    QCOMPARE(float(zq.b), 0.0f);
    // Neither signal is emitted while the request is still pending.
    QCOMPARE(info.count(), 0);
    QCOMPARE(param.count(), 0);
    // Once the pending request's deadline passes the configured factors take over.
    QVERIFY(param.wait(10000));
    // The configured factors in force here are 1 and 0.
    QCOMPARE(param.at(0).at(0).toFloat(), 1.0f);
    QCOMPARE(param.at(0).at(1).toFloat(), 0.0f);
}

void TestBllOps::boardInfo_zq8_data()
{
    // Each row gives the reply bytes, whether the module cuts its reply short, and the k and b its
    // row name says the bytes read as. The short row still expects k from the first four bytes and
    // b as 0.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("shortReply");
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    QTest::newRow("k 1.5, b 2") << QByteArray::fromHex("3fc0000040000000") << false << 1.5f << 2.0f;
    QTest::newRow("4-byte reply: b reads 0") << QByteArray::fromHex("3fc0000040000000") << true << 1.5f << 0.0f;
}

void TestBllOps::boardInfo_zq8()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, shortReply);
    QFETCH(float, k);
    QFETCH(float, b);
    m_sim->setBoardInfo(reply);
    // The eight bytes are the reply as set; setShortReply decides whether all of them are sent.
    m_sim->setShortReply(0x06, shortReply);
    QSignalSpy info(m_hub, &KaeBll::sigGetBoardInfo);
    // getZqBoardInfo also emits sigGetBoardInfo, carrying the same values it returns.
    const BoardInfoZq zq = m_hub->getZqBoardInfo();
    QCOMPARE(float(zq.k), k);
    QCOMPARE(float(zq.b), b);
    QCOMPARE(info.count(), 1);
    QCOMPARE(float(info.at(0).at(0).value<BoardInfo>().k), k);
    QCOMPARE(float(info.at(0).at(0).value<BoardInfo>().b), b);
    // The same seven-byte prefix check as in boardInfo_100, with a different last header byte for
    // this request.
    QCOMPARE(m_sim->receivedFrames().value(0).left(7), QByteArray::fromHex("a5032006000008"));
}

void TestBllOps::boardInfo_rkv523()
{
    // With no answer the record keeps its defaults: mode -1, and k 1 and b 0 in the zones checked.
    m_sim->setDropReplies(0x06, true);
    Rkv8146BoardInfo info = m_hub->getRkv8146BoardInfo();
    QCOMPARE(qint16(info.spadMode), qint16(-1));
    QCOMPARE(float(info.zones[0].k), 1.0f);
    QCOMPARE(float(info.zones[63].b), 0.0f);

    // Replies flow again from here on.
    m_sim->clearFaults();
    // The unanswered request holds the next one until its reply could no longer come.
    QVERIFY(waitForNoOwedReplies());
    // Mode 9 and zone 0's pair 1.5 and -4.0; zones 1 to 63 carry 2.0 and 1.0.
    m_sim->setBoardInfo(rkv8146BoardBytes(9, 1.5f, -4.0f));
    info = m_hub->getRkv8146BoardInfo();
    // A full answer is copied field by field: the serial, the mode and both ends of the zone
    // array.
    QCOMPARE(QByteArray(info.sn, 9), QByteArray("SN8146XYZ"));
    QCOMPARE(qint16(info.spadMode), qint16(9));
    QCOMPARE(float(info.zones[0].k), 1.5f);
    QCOMPARE(float(info.zones[0].b), -4.0f);
    QCOMPARE(float(info.zones[63].k), 2.0f);
    // last(), not value(0): the list still holds the unanswered request sent at the start of the
    // case.
    QCOMPARE(m_sim->receivedFrames().last().left(7), QByteArray::fromHex("a503200600020b"));

    // A reply shorter than the record is never copied: the previous one stays.
    m_sim->setBoardInfo(rkv8146BoardBytes(3, 7.0f, 7.0f));
    // With a short reply, mode 9 and k 1.5 below come from the previous answer, not from the mode
    // 3 and k 7 now set.
    m_sim->setShortReply(0x06, true);
    // The hub must warn with a message containing "too short"; QTest::ignoreMessage also fails the
    // case if that warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too short")));
    info = m_hub->getRkv8146BoardInfo();
    QCOMPARE(qint16(info.spadMode), qint16(9));
    QCOMPARE(float(info.zones[0].k), 1.5f);
}

void TestBllOps::setBoardInfo_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("result");
    QTest::newRow("status 0") << false << 0 << true;
    QTest::newRow("status 1") << false << 1 << false;
    QTest::newRow("no reply") << true << 0 << false;
}

void TestBllOps::setBoardInfo()
{
    QFETCH(bool, drop);
    QFETCH(int, status);
    QFETCH(bool, result);
    m_sim->setDropReplies(0x05, drop);
    m_sim->setReplyStatus(0x05, quint8(status));
    QCOMPARE(m_hub->setBoardInfo(1.5f, -2.0f), result);
    // The request must go out in every row, success or not: the failures come from the reply, not
    // from a refusal to send.
    QCOMPARE(m_sim->receivedFrames().value(0), KaeSimModule::frame(3, 0x05, be32f(1.5f) + be32f(-2.0f)));
}

void TestBllOps::resetSystemSetting_data()
{
    // Reuses the same three rows; the call also adds the columns.
    setBoardInfo_data();
}

void TestBllOps::resetSystemSetting()
{
    QFETCH(bool, drop);
    QFETCH(int, status);
    QFETCH(bool, result);
    // 0x0E is this operation's code, and its request carries no payload.
    m_sim->setDropReplies(0x0E, drop);
    m_sim->setReplyStatus(0x0E, quint8(status));
    QCOMPARE(m_hub->resetSystemSetting(), result);
    QCOMPARE(m_sim->receivedFrames().value(0), KaeSimModule::frame(3, 0x0E, QByteArray()));
}

void TestBllOps::exposure_data()
{
    // The same three rows as setBoardInfo.
    setBoardInfo_data();
}

void TestBllOps::exposure()
{
    QFETCH(bool, drop);
    QFETCH(int, status);
    QFETCH(bool, result);
    // The operation is accepted only for this device, as exposure_refusedOffVnq shows from the
    // other side. Its module sits at address 2, so the module's address moves with it.
    m_hub->setCurrentDevice(QStringLiteral("VNQ8215"));
    m_sim->setDeviceAddress(2);
    m_sim->setDropReplies(0x09, drop);
    m_sim->setReplyStatus(0x09, quint8(status));
    QCOMPARE(m_hub->setExposureTime(70000), result);
    // The 70000 exposure travels as the four big-endian bytes from be32.
    QCOMPARE(m_sim->receivedFrames().value(0), KaeSimModule::frame(2, 0x09, be32(70000)));
}

void TestBllOps::exposure_refusedOffVnq()
{
    // init left the device on RKX8173M, where setExposureTime refuses.
    QVERIFY(!m_hub->setExposureTime(100));
    // A 100 ms wait that times out shows that no 0x09 request went out.
    QVERIFY(!m_sim->waitForRequest(0x09, 100));
}

void TestBllOps::trim_sentQueued()
{
    // set8154Trim returns nothing and its request goes out later, so the case waits for it instead
    // of reading the frames at once.
    m_hub->set8154Trim(-3);
    QVERIFY(m_sim->waitForRequest(0x0B, 2000));
    // -3 travels as a single byte, 0xFD in two's complement.
    QCOMPARE(m_sim->receivedFrames().value(0), KaeSimModule::frame(3, 0x0B, QByteArray(1, char(-3))));
}

void TestBllOps::rkv8146Settings_defaultRecordAndQuery()
{
    // The default record goes out asynchronously, so the case waits for the 0x0C request.
    m_hub->set8146DefaultSystemSetting();
    QVERIFY(m_sim->waitForRequest(0x0C, 2000));
    const QByteArray frame = m_sim->receivedFrames().value(0);
    QCOMPARE(frame.left(7), QByteArray::fromHex("a504200c000046"));
    // The record is the 70 bytes after the seven-byte header; fromBytes parses it back so the
    // defaults can be compared field by field.
    const QByteArray record = frame.mid(7, 70);
    rkv8146_par_config sent;
    QVERIFY(rkv8146_par_config::fromBytes(record, &sent));
    // A few defaults spread across the record: calibration fields, the range, the frequency and
    // one SPAD entry.
    QCOMPARE(int(sent.cscal), 51);
    QCOMPARE(int(sent.cal_num), 154);
    QCOMPARE(int(sent.cop_sa_range), 1023);
    QCOMPARE(sent.fre, quint32(5000000));
    QCOMPARE(int(sent.spad_set.spad_uint_deal[4]), 64);

    // Cleared so that value(0) below is the query, not the record sent above.
    m_sim->clearReceivedFrames();
    m_hub->query8146SystemSetting();
    QVERIFY(m_sim->waitForRequest(0x0D, 2000));
    QCOMPARE(m_sim->receivedFrames().value(0).left(7), QByteArray::fromHex("a504200d000046"));
}

void TestBllOps::streamSettings_setterAndGetter()
{
    // Each hub setter is paired with the static of the data class that reads frames, so frames
    // parsed after the call use the new setting too. The line zone, the histogram zone and the
    // heat main value have no static checked here.
    m_hub->setZqHistSumCount(32);
    QCOMPARE(m_hub->getZqHistSumCount(), 32);
    QCOMPARE(KaeZqHistData::getSumCount(), 32);
    m_hub->set8146HeatSpadMode(5);
    QCOMPARE(m_hub->get8146HeatSpadMode(), 5);
    QCOMPARE(int(Kae8146HeatData::getSpadMode()), 5);
    m_hub->set8146HeatMask(0x8802);
    QCOMPARE(m_hub->get8146HeatMask(), 0x8802);
    QCOMPARE(Kae8146HeatData::getMask(), 0x8802);
    m_hub->set8146LineMask(0x0801);
    QCOMPARE(m_hub->get8146LineMask(), 0x0801);
    QCOMPARE(int(Kae8146LineData::getMask()), 0x0801);
    m_hub->set8146LineSpadMode(3);
    QCOMPARE(m_hub->get8146LineSpadMode(), 3);
    QCOMPARE(int(Kae8146LineData::getSpadMode()), 3);
    m_hub->set8146LineZone(7);
    QCOMPARE(m_hub->get8146LineZone(), 7);
    m_hub->setZqHistZone(2);
    QCOMPARE(m_hub->getZqHistZone(), 2);
    m_hub->setZqHistSpadMode(4);
    QCOMPARE(m_hub->getZqHistSpadMode(), 4);
    QCOMPARE(int(KaeZqHistData::getSpadMode()), 4);
    m_hub->set8146HeatMainValue(0x0002);
    // 0x0002 reads back as 2: the main value is kept as given, not turned into a bit index.
    QCOMPARE(m_hub->get8146HeatMainValue(), 2);
}

void TestBllOps::streamSettings_refusedValuesChangeNothing()
{
    // A valid starting state that the refused values below must leave in place: mode 9, which has
    // heat geometry, mask 0x8800, and main value 0x0800, a single bit inside the mask.
    QVERIFY(m_hub->set8146HeatSpadMode(9));
    QVERIFY(m_hub->set8146HeatMask(0x8800));
    QVERIFY(m_hub->set8146HeatMainValue(0x0800));
    m_hub->setZqHistSpadMode(3);   // windows of 383 bins
    // 383 is the largest count the mode 3 window allows; 384 below is one past it.
    QVERIFY(m_hub->setZqHistSumCount(383));

    for (int mode : {8, 14, -1})   // no heat geometry
        QVERIFY(!m_hub->set8146HeatSpadMode(mode));
    // 0 and -1 are refused along with 0x10000, which needs more than 16 bits.
    for (int mask : {0, 0x10000, -1})
        QVERIFY(!m_hub->set8146HeatMask(mask));
    for (int main : {0x0400, 0x8800, 0})   // not in the mask, two bits, none
        QVERIFY(!m_hub->set8146HeatMainValue(main));
    // Zero, one past the window, and a count far beyond any window.
    for (int count : {0, 384, 2000000000})
        QVERIFY(!m_hub->setZqHistSumCount(count));

    // Both the hub's getters and the data classes' statics must still hold the starting values.
    QCOMPARE(m_hub->get8146HeatSpadMode(), 9);
    QCOMPARE(int(Kae8146HeatData::getSpadMode()), 9);
    QCOMPARE(m_hub->get8146HeatMask(), 0x8800);
    QCOMPARE(m_hub->get8146HeatMainValue(), 0x0800);
    QCOMPARE(m_hub->getZqHistSumCount(), 383);
    QCOMPARE(KaeZqHistData::getSumCount(), 383);
}

void TestBllOps::setBoardInfo_refusesFactorsThatCannotCalibrate()
{
    // Factors with which no value can be calibrated: a k of 0, a NaN k and an infinite b.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto &kb : {qMakePair(0.0f, 1.0f), qMakePair(nan, 1.0f), qMakePair(1.0f, inf)})
        QVERIFY(!m_hub->setBoardInfo(kb.first, kb.second));
    // Refused before sending: the module saw no frame at all.
    QVERIFY(m_sim->receivedFrames().isEmpty());
}

void TestBllOps::fieldRead_exactFrame()
{
    // 0x0408 must read as ldd_trim 4; with 0x3d3c read as 5 further down, that places the field in
    // bits 8 to 10.
    m_sim->setRegister(0x7C, 0x0408);
    bool ok = false;
    // ok starts false, so the call itself must set it true.
    QCOMPARE(m_hub->getRegisterFieldValue(RegisterName, QStringLiteral("ldd_trim"), ok), 4);
    QVERIFY(ok);
    // Exactly one frame: a field read costs one register read and nothing more.
    QCOMPARE(m_sim->receivedFrames(), QList<QByteArray>{QByteArray::fromHex("a50320040000027c020000")});
}

void TestBllOps::fieldWrite_readModifyWrite()
{
    // A read-modify-write: the word is read first and written back with only the field changed,
    // hence two frames in that order.
    m_sim->setRegister(0x7C, 0x0408);
    QVERIFY(m_hub->setRegisterFieldValue(RegisterName, QStringLiteral("ldd_bias"), 3));
    QCOMPARE(m_sim->receivedFrames(), (QList<QByteArray>{QByteArray::fromHex("a50320040000027c020000"),
                                                         QByteArray::fromHex("a50320030000047c02081c0000")}));
    // ldd_bias 3 adds 0x1800 to 0x0408, giving 0x1C08, with the ldd_trim bits untouched.
    QCOMPARE(m_sim->registerValue(0x7C), quint16(0x1C08));

    // The value is cut to the field's width by the register.
    m_sim->clearReceivedFrames();
    // ldd_trim has three bits (8 to 10), so 0xF is kept as 7: 0x1C08 with those bits set to 7 is
    // 0x1F08.
    QVERIFY(m_hub->setRegisterFieldValue(RegisterName, QStringLiteral("ldd_trim"), 0xF));
    QCOMPARE(m_sim->registerValue(0x7C), quint16(0x1F08));

    // Status 1 on the write's 0x03 code makes the call fail, and the register must still hold
    // 0x1F08.
    m_sim->setReplyStatus(0x03, 1);
    QVERIFY(!m_hub->setRegisterFieldValue(RegisterName, QStringLiteral("ldd_trim"), 0));
    QCOMPARE(m_sim->registerValue(0x7C), quint16(0x1F08));
}

void TestBllOps::fieldAccess_badNamesSendNothing_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("field");
    QTest::newRow("field in another case") << RegisterName << "LDD_TRIM";
    QTest::newRow("field of another register") << RegisterName << "logic_reset";
    QTest::newRow("unknown register") << "no_such_register" << "ldd_trim";
    QTest::newRow("register in another case") << "Laser_diode_driver" << "ldd_trim";
}

void TestBllOps::fieldAccess_badNamesSendNothing()
{
    QFETCH(QString, reg);
    QFETCH(QString, field);
    // ok starts true, so the call must clear it; -1 is the failure value.
    bool ok = true;
    QCOMPARE(m_hub->getRegisterFieldValue(reg, field, ok), -1);
    QVERIFY(!ok);
    QVERIFY(!m_hub->setRegisterFieldValue(reg, field, 1));
    // Bad names are refused before any frame goes out, for the read and the write alike.
    QVERIFY(m_sim->receivedFrames().isEmpty());
}

void TestBllOps::fieldAccess_lateReplyIsNeverAnotherRegisters_data()
{
    // Rows: a plain field read, or a field write, which reads first.
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("read-modify-write") << true;
}

// A read the module answers after the wait gave up: its reply is never taken for the next
// register's, so nothing is read or written with another register's bits.
void TestBllOps::fieldAccess_lateReplyIsNeverAnotherRegisters()
{
    QFETCH(bool, write);
    // The register and its only field checked here share one name.
    const QString period = QStringLiteral("laser_rand_period");
    m_sim->setRegister(0x10, 0x1110);
    m_sim->setRegister(0x7C, 0x3d3c);   // every bit in a field
    // The module answers late, so the first read below can give up before its reply arrives.
    m_sim->setBusyMs(500);
    bool ok = true;
    // The first read may fail or, if answered in time, read 0; either is accepted.
    const int first = m_hub->getRegisterFieldValue(period, period, ok);
    QVERIFY(!ok || first == 0);

    if (write) {
        QVERIFY(m_hub->setRegisterFieldValue(RegisterName, QStringLiteral("ldd_en"), 1));
        // ldd_en is bit 0 of 0x3d3c: setting it gives 0x3d3d. Any other word would mean bits of
        // another reply were written back.
        QCOMPARE(m_sim->registerValue(0x7C), quint16(0x3d3d));
    } else {
        // 5 is bits 8 to 10 of 0x3d3c; a stale 0x1110 reply would read as 1 there.
        QCOMPARE(m_hub->getRegisterFieldValue(RegisterName, QStringLiteral("ldd_trim"), ok), 5);
        QVERIFY(ok);
    }
    // The first register's field still reads 0, and its word is left as seeded.
    QCOMPARE(m_hub->getRegisterFieldValue(period, period, ok), 0);
    QVERIFY(ok);
    QCOMPARE(m_sim->registerValue(0x10), quint16(0x1110));
}

void TestBllOps::fieldAccess_lateRepliesAcrossReconnect_ownBitsOrNothing_data()
{
    // batch runs the accesses inside one KaeRequestBatch; anotherPortBetween opens a second
    // simulated module's port between the close and the reopen.
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("anotherPortBetween");
    QTest::newRow("one read at a time") << false << false << false;
    QTest::newRow("reads of one batch") << true << false << false;
    QTest::newRow("read-modify-write in a batch") << true << true << false;
    QTest::newRow("read-modify-write after another port") << false << true << true;
}

// The module answers a read 3 s late and the replies asked for meanwhile follow it, 30 ms apart,
// across the tool's close and open of its port (also with another port connected between): on the
// new connection a read gives the register's own value or fails, and a read-modify-write writes the
// register's own bits or nothing.
void TestBllOps::fieldAccess_lateRepliesAcrossReconnect_ownBitsOrNothing()
{
    QFETCH(bool, batch);
    QFETCH(bool, write);
    QFETCH(bool, anotherPortBetween);
    const QString mcr = QStringLiteral("mcr");
    const QString cyclesAct = QStringLiteral("laser_cycles_act");
    // Three registers with distinct contents (0x0107, 0x1234 and 0x0056), so a reply taken by the
    // wrong read shows up as a wrong value.
    m_sim->setRegister(0x00, 0x0107);
    m_sim->setRegister(0x08, 0x1234);
    m_sim->setRegister(0x0A, 0x0056);
    m_sim->setBusyMs(3000, 30);
    bool ok = true;
    // This read gives up long before the 3 s answer arrives.
    m_hub->getRegisterFieldValue(QStringLiteral("laser_cycles"), QStringLiteral("laser_cycles"), ok);
    QVERIFY(!ok);
    QVERIFY(m_hub->closeSerial());
    if (anotherPortBetween) {
        // A module at another address with its own port; it goes out of scope only after the hub
        // has closed that port again.
        KaeSimModule other(KaeAddress::Rkx8154);
        QVERIFY(other.start());
        QVERIFY(m_hub->openSerial(other.portName()));
        QVERIFY(m_hub->closeSerial());
    }
    QVERIFY(m_hub->openSerial(m_sim->portName()));
    // Frames of the old connection are dropped from the list.
    m_sim->clearReceivedFrames();

    // The batch exists only between emplace and reset, so the version query below runs outside it.
    std::optional<KaeRequestBatch> scope;
    if (batch)
        scope.emplace();
    const int act = m_hub->getRegisterFieldValue(cyclesAct, cyclesAct, ok);
    // 0x56 is laser_cycles_act's own value; any other successful value came from another
    // register's late reply. The value is printed in hex on failure.
    QVERIFY2(!ok || act == 0x56, QByteArray::number(act, 16));
    if (write) {
        // Its result is not checked: a failure is allowed here, and the register's final word is
        // what counts.
        m_hub->setRegisterFieldValue(mcr, QStringLiteral("mstart"), 1);
    } else {
        const int halt = m_hub->getRegisterFieldValue(mcr, QStringLiteral("mhalt"), ok);
        // mhalt of 0x0107 must read 1 when the read succeeds.
        QVERIFY2(!ok || halt == 1, QByteArray::number(halt));
    }
    // Ends the batch before the wait below.
    scope.reset();

    // Once the module's queued replies are through: mcr as it was, and read as it is.
    QSignalSpy version(m_hub, &KaeBll::sigGetVersion);
    m_hub->queryVersion();
    QVERIFY(version.wait(15000));
    // mcr must still hold 0x0107, so a write built from another register's bits would show here.
    QCOMPARE(m_sim->registerValue(0x00), quint16(0x0107));
    QCOMPARE(m_hub->getRegisterFieldValue(mcr, QStringLiteral("mhalt"), ok), 1);
    QVERIFY(ok);
}

// A module that answers nothing: the read after an unanswered one of its code is not sent, and
// the hub says how long to wait; the first one, sent and unanswered, says nothing more.
void TestBllOps::silentModule_oneActionSendsNothingAndSaysWhenToRetry()
{
    // From here every register read goes unanswered.
    m_sim->setDropReplies(KaeCode::ReadRegister, true);
    bool ok = true;
    m_hub->getRegisterFieldValue(RegisterName, QStringLiteral("ldd_en"), ok);
    QVERIFY(!ok);
    // The first read was sent, so there is nothing to explain: the text stays empty.
    QCOMPARE(m_hub->notAnsweringText(), QString());
    // A field write must read first, and that read, of the code still owed, is held back, so the
    // call fails without sending.
    QVERIFY(!m_hub->setRegisterFieldValue(QStringLiteral("mcr"), QStringLiteral("mstart"), 1));
    QVERIFY(!ok);
    // Waits for the one read that was sent; the held one never appears among the frames.
    QVERIFY(m_sim->waitForRequest(KaeCode::ReadRegister, 1000));
    QCOMPARE(m_sim->receivedFrames().size(), 1);
    // The seconds count in the text must lie between 1 and 5.
    const QRegularExpression retry(QStringLiteral("^模组尚未应答上一次请求，请 ([1-5]) 秒后重试！$"));
    QVERIFY2(retry.match(m_hub->notAnsweringText()).hasMatch(), qPrintable(m_hub->notAnsweringText()));
    // failureText joins the caller's text and the waiting text with a full-width colon.
    QCOMPARE(m_hub->failureText(QStringLiteral("设置失败")),
             QStringLiteral("设置失败：") + m_hub->notAnsweringText());
    // Another code is not held.
    QCOMPARE(m_hub->syncWriteRegister(QStringLiteral("03000004 7c 020000 0000")), 0);
}

// Once the reply still owed can no longer come, it explains no failure; the wait it names never
// counts down to 0.
void TestBllOps::owedReply_explainsNothingOnceItsTimeHasPassed()
{
    m_sim->setDropReplies(KaeCode::ReadRegister, true);
    // The first read is sent and goes unanswered; the second, of the same code, is held.
    m_hub->syncReadRegister(QStringLiteral("04000002 1002 0000"));
    m_hub->syncReadRegister(QStringLiteral("04000002 1002 0000"));
    // Only the first of the two reached the module.
    QCOMPARE(requestCount(*m_sim, KaeCode::ReadRegister), 1);
    const QRegularExpression retry(QStringLiteral("^模组尚未应答上一次请求，请 ([1-5]) 秒后重试！$"));
    QString why = m_hub->notAnsweringText();
    QVERIFY2(retry.match(why).hasMatch(), qPrintable(why));
    // Polls every 5 ms for at most 15 s, so the loop ends even if the text never clears.
    const QDeadlineTimer bound(15000);
    while (!(why = m_hub->notAnsweringText()).isEmpty() && !bound.hasExpired()) {
        // While the text stands, each poll must still name 1 to 5 seconds, never 0.
        QVERIFY2(retry.match(why).hasMatch(), qPrintable(why));
        QTest::qWait(5);
    }
    // The loop ended because the text cleared, not because the bound ran out.
    QCOMPARE(why, QString());
    // With nothing owed, failureText returns the prefix alone, without a colon.
    QCOMPARE(m_hub->failureText(QStringLiteral("设置失败")), QStringLiteral("设置失败"));
}

void TestBllOps::refusal_isNotExplainedByAnEarlierHeldRequest_data()
{
    // Two refusals of setBoardInfo and one of setExposureTime on the RKX8173M device that init
    // leaves in place; k and b matter only in the setBoardInfo rows.
    QTest::addColumn<bool>("exposure");
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    QTest::newRow("board factors, k 0") << false << 0.0f << 1.0f;
    QTest::newRow("board factors, b not finite") << false << 1.0f << std::numeric_limits<float>::infinity();
    QTest::newRow("exposure off VNQ8203") << true << 0.0f << 0.0f;
}

// An operation that refuses sends nothing: a read held back before it does not say why it failed.
void TestBllOps::refusal_isNotExplainedByAnEarlierHeldRequest()
{
    QFETCH(bool, exposure);
    QFETCH(float, k);
    QFETCH(float, b);
    m_sim->setDropReplies(KaeCode::ReadRegister, true);
    // The same held pair as in owedReply: one read sent, the next held, so the waiting text is
    // set.
    m_hub->syncReadRegister(QStringLiteral("04000002 1002 0000"));
    m_hub->syncReadRegister(QStringLiteral("04000002 1002 0000"));
    QVERIFY2(!m_hub->notAnsweringText().isEmpty(), "the second read is held back");
    // Cleared so only the refused operation's frames could show up.
    m_sim->clearReceivedFrames();

    QVERIFY(!(exposure ? m_hub->setExposureTime(100) : m_hub->setBoardInfo(k, b)));
    QVERIFY(m_sim->receivedFrames().isEmpty());
    // The refusal clears the waiting text: it now explains nothing, and failureText gives the
    // prefix alone.
    QCOMPARE(m_hub->notAnsweringText(), QString());
    QCOMPARE(m_hub->failureText(QStringLiteral("保存失败")), QStringLiteral("保存失败"));
}

void TestBllOps::batch_stopsWhenTheModuleIsNotAnswering_data()
{
    QTest::addColumn<bool>("readModifyWrite");   // else plain reads
    QTest::addColumn<int>("owedBeforeMs");       // a read owed from before the batch, with at most this left; 0: none
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("why");
    QTest::newRow("silent module: two reads, then none")
        << false << 0 << 2 << 0 << QStringLiteral("模组2次未应答，其余请求未发送！");
    QTest::newRow("reads answered, no write: two writes, then none")
        << true << 0 << 2 << 2 << QStringLiteral("模组2次未应答，其余请求未发送！");
    // The owed read still has up to its full AckTimeoutMs left, so its seconds count may vary and
    // only the text before %1 is compared.
    QTest::newRow("a reply owed from before the batch: none")
        << false << int(KaeAbsCommand::AckTimeoutMs) << 0 << 0 << QStringLiteral("模组尚未应答上一次请求，请 %1 秒后重试！");
    // With at most 1500 ms left, the count must read 1.
    QTest::newRow("a reply owed from before, a little over 1 s left: none")
        << false << 1500 << 0 << 0 << QStringLiteral("模组尚未应答上一次请求，请 1 秒后重试！");
}

// A batch goes on past a request without an answer, each of its requests waiting for the replies
// owed to earlier ones of the batch, but two unanswered, or a reply owed from before it, stop it:
// nothing more of it is sent (also once that reply can no longer come), and it says why.
void TestBllOps::batch_stopsWhenTheModuleIsNotAnswering()
{
    QFETCH(bool, readModifyWrite);
    QFETCH(int, owedBeforeMs);
    QFETCH(int, reads);
    QFETCH(int, writes);
    QFETCH(QString, why);
    // In the read-modify-write rows reads are answered and writes dropped; otherwise reads are
    // dropped.
    m_sim->setDropReplies(readModifyWrite ? KaeCode::WriteRegister : KaeCode::ReadRegister, true);
    if (owedBeforeMs > 0) {
        // A read outside any batch, left unanswered, so a reply is owed when the batch begins.
        m_hub->syncReadRegister(QStringLiteral("04000002 1002 0000"));
        QVERIFY(m_sim->waitForRequest(KaeCode::ReadRegister, 1000));
        // Polls until the owed time has dropped to the row's bound.
        QTRY_VERIFY_WITH_TIMEOUT(KaeHubTest::owedReplyMs() <= owedBeforeMs, 10000);
        // Leaves only the batch's frames in the list.
        m_sim->clearReceivedFrames();
    }
    // Lives to the end of the case, so the stop request below runs inside a stopped batch.
    KaeRequestBatch batch;
    int failed = 0;
    // Ten accesses at the even addresses 0 to 18; every one must fail, whether sent or not.
    for (int address = 0; address < 20; address += 2) {
        bool ok = true;
        if (readModifyWrite)
            ok = i2c_write_masked(uint8_t(address), 2, 1, 1) == 0;
        else
            m_hub->syncReadRegister(QStringLiteral("04000002 %1 0000").arg(address << 8 | 2, 4, 16, QLatin1Char('0')), &ok);
        failed += ok ? 0 : 1;
    }
    // All ten fail: the sent ones go unanswered and the rest are not sent.
    QCOMPARE(failed, 10);
    QVERIFY(batch.stopped());
    QCOMPARE(requestCount(*m_sim, KaeCode::ReadRegister), reads);
    QCOMPARE(requestCount(*m_sim, KaeCode::WriteRegister), writes);
    // In the full-time row the count is not fixed, so only the text before %1 is compared.
    if (owedBeforeMs == int(KaeAbsCommand::AckTimeoutMs))
        QVERIFY2(batch.stopText().startsWith(why.section(QLatin1Char('%'), 0, 0)), qPrintable(batch.stopText()));
    else
        QCOMPARE(batch.stopText(), why);
    // The hub's waiting text is the same as the batch's stop text.
    QCOMPARE(m_hub->notAnsweringText(), batch.stopText());

    // A stop is never held, also in a batch that has stopped.
    m_sim->clearReceivedFrames();
    QVERIFY(m_hub->stopStream(false));
    // One stop frame went out after the clear.
    QCOMPARE(requestCount(*m_sim, KaeCode::StopStream), 1);
}

// A stop that got no answer never holds the next: that one is sent at once.
void TestBllOps::ignoredStop_nextStopStillSent()
{
    // Stop requests go unanswered from here.
    m_sim->setDropReplies(KaeCode::StopStream, true);
    QVERIFY(!m_hub->stopStream(false));
    QVERIFY(!m_hub->stopStream(false));
    // Both unanswered stops were sent.
    QCOMPARE(requestCount(*m_sim, KaeCode::StopStream), 2);
    // Unlike an unanswered read, an unanswered stop leaves no waiting text.
    QCOMPARE(m_hub->notAnsweringText(), QString());
    m_sim->setDropReplies(KaeCode::StopStream, false);
    QVERIFY(m_hub->stopStream(false));
    // Answered again, the third stop succeeds and is sent at once as well.
    QCOMPARE(requestCount(*m_sim, KaeCode::StopStream), 3);
}

void TestBllOps::fieldRead_failuresAreNotValues_data()
{
    // fault picks one way a read can fail: 0 a dropped reply, 1 status 0x80, 2 a short reply, 3 a
    // register narrower than the width asked for.
    QTest::addColumn<int>("fault");
    QTest::newRow("no reply") << 0;
    QTest::newRow("error status") << 1;
    QTest::newRow("short reply") << 2;
    QTest::newRow("fewer bytes than asked") << 3;
}

void TestBllOps::fieldRead_failuresAreNotValues()
{
    QFETCH(int, fault);
    // All ones, so the field reads as all ones and a write of 1 to it would change the word
    // checked at the end.
    m_sim->setRegister(0x7C, 0xFFFF);
    if (fault == 0)
        m_sim->setDropReplies(0x04, true);
    else if (fault == 1)
        m_sim->setReplyStatus(0x04, 0x80);
    else if (fault == 2)
        m_sim->setShortReply(0x04, true);
    else
        m_sim->setNarrowRegister(0x7C, true);

    bool ok = true;
    QCOMPARE(m_hub->getRegisterFieldValue(RegisterName, QStringLiteral("ldd_bias"), ok), -1);
    QVERIFY(!ok);
    // The raw read of the same register fails the same way, returning -1 with ok cleared.
    QCOMPARE(m_hub->syncReadRegister(QStringLiteral("04000002 7c02 0000"), &ok, 2), -1);
    QVERIFY(!ok);

    // A read-modify-write never writes after a failed read; after an unanswered one it does not
    // even read while the module may still answer that.
    m_sim->clearReceivedFrames();
    QVERIFY(!m_hub->setRegisterFieldValue(RegisterName, QStringLiteral("ldd_bias"), 1));
    // After a dropped reply nothing is sent; after the other faults only the read goes out.
    QCOMPARE(m_sim->receivedFrames().size(), fault == 0 ? 0 : 1);
    if (fault != 0)
        QCOMPARE(quint8(m_sim->receivedFrames().at(0).at(3)), quint8(0x04));
    QCOMPARE(m_sim->registerValue(0x7C), quint16(0xFFFF));
}

void TestBllOps::readRegister_twoWordsAllOnesIsValid()
{
    // Two 16-bit words of all ones, read as one value.
    m_sim->setRegister32(0x0C, 0xFFFFFFFF);
    bool ok = false;
    // All ones read as -1, the same as the failure value, so only ok tells a real value from a
    // failure here.
    QCOMPARE(m_hub->syncReadRegister(QStringLiteral("04000002 0c04 0000"), &ok), -1);
    QVERIFY(ok);
    // The field keeps 18 of those ones.
    QCOMPARE(m_hub->getRegisterFieldValue(QStringLiteral("laser_cnts_perfrm"), QStringLiteral("laser_cnts_perfrm"), ok), 0x3FFFF);
    QVERIFY(ok);

    // An unknown width is a failure, not 0.
    QCOMPARE(m_hub->syncReadRegister(QStringLiteral("04000002 0c03 0000"), &ok), -1);
    QVERIFY(!ok);
    m_sim->setRegister(0x7C, 0x0408);
    // Called without ok, as a caller that only wants the value would do.
    QCOMPARE(m_hub->syncReadRegister(QStringLiteral("04000002 7c02 0000")), 0x0408);
}

void TestBllOps::writeRegister_statusAndSilence()
{
    // The text whose effect is checked below: register 0x7C reads back 0x0408.
    const QString text = QStringLiteral("030000047c020804 0000");
    // 0 for an answered write with status 0.
    QCOMPARE(m_hub->syncWriteRegister(text), 0);
    QCOMPARE(m_sim->registerValue(0x7C), quint16(0x0408));
    m_sim->setReplyStatus(0x03, 2);
    // A nonzero status gives -1.
    QCOMPARE(m_hub->syncWriteRegister(text), -1);
    // Removes the status fault before dropping replies, so the last -1 comes from silence alone.
    m_sim->clearFaults();
    m_sim->setDropReplies(0x03, true);
    QCOMPARE(m_hub->syncWriteRegister(text), -1);
}

void TestBllOps::rawRead_returnsPayloadUnparsed()
{
    m_sim->setRegister(0x7C, 0x0408);
    // Status 5 is set, yet the raw read does not fail: the reply bytes come back as received.
    m_sim->setReplyStatus(0x04, 5);
    QCOMPARE(m_hub->syncSendReadRegisterReturnByteArray(QStringLiteral("04000002 7c02 0000")),
             QByteArray::fromHex("05020804"));
}

QTEST_GUILESS_MAIN(TestBllOps)
#include "tst_bll_ops.moc"
