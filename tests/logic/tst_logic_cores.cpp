// The plain cores of the hub: line-value arithmetic, display intervals, register frames, the
// logged cross-thread invocation.
#include "KaeDisplayRate.h"
#include "KaeInvoke.h"
#include "KaeLineValue.h"
#include "KaeRegisterFrame.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Stores the last int handed to its public slot, so a call made by method name can be observed.
class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void take(int v) { taken = v; }

public:
    int taken = 0;
};

class TestLogicCores : public QObject
{
    Q_OBJECT
private slots:
    void trimmedMean_dropsMarkersAndOutliers_data();
    void trimmedMean_dropsMarkersAndOutliers();
    void trimmedMean_reusesScratch();
    void calibration_unusableFactorsLeaveValueFinite_data();
    void calibration_unusableFactorsLeaveValueFinite();
    void calibration_appliesKAndB();
    void toFactor_outOfFloatRangeIsUnusable();
    void clamp_upperThenLower_data();
    void clamp_upperThenLower();
    void displayRate_intervalNeverZero_data();
    void displayRate_intervalNeverZero();
    void registerFrame_fromCommandText_data();
    void registerFrame_fromCommandText();
    void registerFrame_readReply_data();
    void registerFrame_readReply();
    void registerFrame_writeReply();
    void invoke_failureLoggedUnderCallersName();
};

// Values equal to 65535 are dropped as markers before trimming. The trim count grows with the
// number kept: 4 values trim none, 5 trim one at each end (101..103, mean 102), 10 trim two (3..8,
// mean 5.5).
void TestLogicCores::trimmedMean_dropsMarkersAndOutliers_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("mean");
    QTest::newRow("five kept, one trimmed each end") << QVector<double>{100, 101, 102, 103, 104} << 102.0;
    QTest::newRow("markers dropped, too few to trim") << QVector<double>{100, 200, 65535, 65535} << 150.0;
    QTest::newRow("four values, e rounds to 0") << QVector<double>{10, 20, 30, 40} << 25.0;
    QTest::newRow("ten values, two trimmed each end") << QVector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 5.5;
    QTest::newRow("unsorted input is trimmed by value") << QVector<double>{104, 100, 103, 101, 102} << 102.0;
    // When nothing remains after dropping markers, the result is the marker value 65535 itself.
    QTest::newRow("only markers") << QVector<double>{65535, 65535, 65535} << 65535.0;
    QTest::newRow("nothing queued") << QVector<double>{} << 65535.0;
}

void TestLogicCores::trimmedMean_dropsMarkersAndOutliers()
{
    QFETCH(QVector<double>, values);
    QFETCH(double, mean);
    QVector<double> scratch;
    QCOMPARE(KaeLineValue::trimmedMean(values, scratch), mean);
}

void TestLogicCores::trimmedMean_reusesScratch()
{
    // The scratch buffer starts with 12 stale values. After the call it holds only the two values
    // of this call, so it is cleared rather than appended to.
    QVector<double> scratch{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Leftovers of an earlier tick must not leak into the next mean.
    QCOMPARE(KaeLineValue::trimmedMean({7, 9}, scratch), 8.0);
    QCOMPARE(scratch.size(), 2);
}

// Covers zero k of either sign and any non-finite k or b. Each such pair is unusable, and
// calibrate must return the input unchanged.
void TestLogicCores::calibration_unusableFactorsLeaveValueFinite_data()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    QTest::newRow("k zero") << 0.0f << 0.0f;
    QTest::newRow("k zero, value equals b") << 0.0f << 1000.0f;
    QTest::newRow("k negative zero") << -0.0f << 5.0f;
    QTest::newRow("k infinite") << inf << 0.0f;
    QTest::newRow("k NaN") << nan << 0.0f;
    QTest::newRow("b infinite") << 1.0f << -inf;
    QTest::newRow("b NaN") << 1.0f << nan;
}

void TestLogicCores::calibration_unusableFactorsLeaveValueFinite()
{
    QFETCH(float, k);
    QFETCH(float, b);
    QVERIFY(!KaeLineValue::isUsableCalibration(k, b));
    QCOMPARE(KaeLineValue::calibrate(1000.0, k, b), 1000.0);
}

// Calibration computes (value - b) / k: (1000 - 10) / 2 = 495, and 1000 / -2 = -500.
void TestLogicCores::calibration_appliesKAndB()
{
    QVERIFY(KaeLineValue::isUsableCalibration(2.0f, 10.0f));
    QCOMPARE(KaeLineValue::calibrate(1000.0, 2.0f, 10.0f), 495.0);
    QCOMPARE(KaeLineValue::calibrate(1000.0, -2.0f, 0.0f), -500.0);
    // The scale of the centroid module applied to the no-target mean.
    QCOMPARE(65535 * KaeLineValue::CentroidScale, 2047.96875);
}

// Narrowing a double beyond float range gives plus or minus infinity, and NaN stays NaN, so such
// factors are then rejected as unusable.
void TestLogicCores::toFactor_outOfFloatRangeIsUnusable()
{
    QCOMPARE(KaeLineValue::toFactor(1.25), 1.25f);
    QVERIFY(std::isinf(KaeLineValue::toFactor(1e300)));
    QVERIFY(std::isinf(KaeLineValue::toFactor(-1e300)));
    QVERIFY(std::isnan(KaeLineValue::toFactor(std::nan(""))));
    QVERIFY(!KaeLineValue::isUsableCalibration(KaeLineValue::toFactor(1e300), 0.0f));
}

void TestLogicCores::clamp_upperThenLower_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<double>("minValue");
    QTest::addColumn<double>("result");
    QTest::newRow("above the default range") << 70000.0 << 65535.0 << 0.0 << 65535.0;
    QTest::newRow("below the default range") << -5.0 << 65535.0 << 0.0 << 0.0;
    QTest::newRow("inside") << 495.0 << 65535.0 << 0.0 << 495.0;
    // The upper limit is applied first, then the lower one: 15 goes to min(15, 10) = 10, then
    // max(10, 20) = 20.
    QTest::newRow("limits crossed: lower wins") << 15.0 << 10.0 << 20.0 << 20.0;
    QTest::newRow("on the upper limit") << 65535.0 << 65535.0 << 0.0 << 65535.0;
}

void TestLogicCores::clamp_upperThenLower()
{
    QFETCH(double, value);
    QFETCH(double, maxValue);
    QFETCH(double, minValue);
    QFETCH(double, result);
    QCOMPARE(KaeLineValue::clampToRange(value, maxValue, minValue), result);
}

// The interval is 1000 divided by the fps truncated to a whole number. Rates above 1000 count as
// 1000, so the interval never drops below 1 ms. 7.9 truncates to 7, giving 142, not 126.
void TestLogicCores::displayRate_intervalNeverZero_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("fps 3") << 3.0 << 0 << 333 << true;
    QTest::newRow("fps 7") << 7.0 << 0 << 142 << true;
    QTest::newRow("fps 1000") << 1000.0 << 0 << 1 << true;
    QTest::newRow("fps 1") << 1.0 << 0 << 1000 << true;
    QTest::newRow("fps above 1000 counts as 1000") << 5000.0 << 0 << 1 << true;
    QTest::newRow("fraction truncated") << 7.9 << 0 << 142 << true;
    // Rates below one, NaN and infinity are rejected: the previous interval is kept if nonzero,
    // else the default of 100.
    QTest::newRow("0 keeps the previous interval") << 0.0 << 250 << 250 << false;
    QTest::newRow("0 with no previous: default rate") << 0.0 << 0 << 100 << false;
    QTest::newRow("negative") << -5.0 << 0 << 100 << false;
    QTest::newRow("below one") << 0.5 << 40 << 40 << false;
    QTest::newRow("not a number") << std::nan("") << 0 << 100 << false;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0 << 100 << false;
}

void TestLogicCores::displayRate_intervalNeverZero()
{
    QFETCH(double, fps);
    QFETCH(int, previous);
    QFETCH(int, interval);
    QFETCH(bool, accepted);
    // Starts ok at the opposite of the expected value, so the check proves the function wrote it.
    bool ok = !accepted;
    QCOMPARE(KaeDisplayRate::intervalFor(fps, previous, &ok), interval);
    QCOMPARE(ok, accepted);
}

// Expected frames are a fixed three-byte prefix followed by the text's hex digits as bytes.
// fromHex on the expected side skips the blanks.
void TestLogicCores::registerFrame_fromCommandText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("read two bytes") << "04000002 7c02 0000" << QByteArray::fromHex("a5032004000002 7c02 0000");
    QTest::newRow("write 0x0408") << "030000047c020804 0000" << QByteArray::fromHex("a50320030000047c0208040000");
    QTest::newRow("blanks and junk skipped") << "04 00 00 02 7c-02 zz 00 00" << QByteArray::fromHex("a50320040000027c020000");
    // With an odd digit count, the first digit forms a byte alone: abc gives 0a bc.
    QTest::newRow("odd digit count: first digit alone") << "abc" << QByteArray::fromHex("a503200abc");
    QTest::newRow("cut at a NUL") << QStringLiteral("0400") + QChar(0) + QStringLiteral("ffff") << QByteArray::fromHex("a50320 0400");
    QTest::newRow("empty text") << "" << QByteArray::fromHex("a50320");
}

void TestLogicCores::registerFrame_fromCommandText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);
    QCOMPARE(KaeRegisterFrame::fromCommandText(3, text), frame);
}

// A reply is a status byte (0 means success), a width of 1, 2 or 4, then the value little-endian:
// 08 04 reads as 0x0408.
void TestLogicCores::registerFrame_readReply_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("value");
    QTest::newRow("width 1") << QByteArray::fromHex("000180") << true << quint32(0x80);
    QTest::newRow("width 2") << QByteArray::fromHex("00020804") << true << quint32(0x0408);
    QTest::newRow("width 4") << QByteArray::fromHex("0004a0860100") << true << quint32(0x000186a0);
    QTest::newRow("all 32 bits set is a value") << QByteArray::fromHex("0004ffffffff") << true << quint32(0xffffffff);
    QTest::newRow("extra bytes ignored") << QByteArray::fromHex("0002080499") << true << quint32(0x0408);
    QTest::newRow("empty") << QByteArray() << false << quint32(0);
    QTest::newRow("status only") << QByteArray::fromHex("00") << false << quint32(0);
    QTest::newRow("error status") << QByteArray::fromHex("ff020804") << false << quint32(0);
    QTest::newRow("width 3") << QByteArray::fromHex("0003010203") << false << quint32(0);
    QTest::newRow("width 0") << QByteArray::fromHex("0000") << false << quint32(0);
    QTest::newRow("value cut short") << QByteArray::fromHex("000408") << false << quint32(0);
    QTest::newRow("two-word value cut short") << QByteArray::fromHex("0004ffff") << false << quint32(0);
}

void TestLogicCores::registerFrame_readReply()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(quint32, value);
    // The sentinel must survive every failed parse, showing the output is written only on success.
    quint32 read = 0xDEADBEEF;
    QCOMPARE(KaeRegisterFrame::parseReadReply(payload, &read), ok);
    QCOMPARE(read, ok ? value : quint32(0xDEADBEEF));
}

// Only a single zero status byte counts as a successful write reply.
void TestLogicCores::registerFrame_writeReply()
{
    QVERIFY(KaeRegisterFrame::parseWriteReply(QByteArray(1, '\0')));
    QVERIFY(!KaeRegisterFrame::parseWriteReply(QByteArray()));
    QVERIFY(!KaeRegisterFrame::parseWriteReply(QByteArray::fromHex("01")));
    QVERIFY(!KaeRegisterFrame::parseWriteReply(QByteArray::fromHex("ff")));
}

// A missing slot draws Qt's own warning plus a critical message that names the caller and the
// method. A null receiver must log the same critical message.
void TestLogicCores::invoke_failureLoggedUnderCallersName()
{
    Receiver receiver;
    QVERIFY(kaeInvoke("caller", &receiver, "take", Qt::DirectConnection, Q_ARG(int, 7)));
    QCOMPARE(receiver.taken, 7);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such method"));
    QTest::ignoreMessage(QtCriticalMsg, "caller invokeMethod failed, name: slotMissing");
    QVERIFY(!kaeInvoke("caller", &receiver, "slotMissing", Qt::DirectConnection, Q_ARG(int, 1)));

    QTest::ignoreMessage(QtCriticalMsg, "caller invokeMethod failed, name: slotSaveCsvFile");
    QVERIFY(!kaeInvoke("caller", nullptr, "slotSaveCsvFile", Qt::QueuedConnection));
}

QTEST_APPLESS_MAIN(TestLogicCores)
#include "tst_logic_cores.moc"
