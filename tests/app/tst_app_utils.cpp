/*
 * Checks the helpers from KaeUtils against fixed examples and reference versions. The CRC-16 is
 * tested against frames that carry their own checksum and against a bit-by-bit version over random
 * data. Other tests cover hex-to-decimal text, trimming of marked samples, an event-serving wait,
 * hex digit grouping, decade snapping, and the span, line-fit and deviation helpers. Each data
 * function fills the rows that its matching test reads with QFETCH. sameValues and show let
 * results holding NaN be compared and printed.
 */
#include "KaeUtils.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The checksum as defined bit by bit, the reference for the table-driven one.
quint16 crc16Bitwise(const QByteArray &data, quint16 crc)
{
    // Each byte goes into the low bits, and its eight bits are shifted out lowest first. Whenever
    // the bit dropped is 1, 0xA001 is XORed in.
    for (char c : data) {
        crc ^= quint8(c);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// NaN never equals itself, so a plain vector comparison would fail on any row that expects NaN.
// Here two NaNs at the same place count as equal.
bool sameValues(const QVector<double> &a, const QVector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    }
    return true;
}

// Formats the actual output for the failure message, since QVERIFY2 otherwise shows only the
// condition.
QString show(const QVector<double> &v)
{
    QStringList parts;
    for (double d : v)
        parts << QString::number(d);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT
private slots:
    void crc16_matchesCheckValueAndFrameExamples_data();
    void crc16_matchesCheckValueAndFrameExamples();
    void crc16_equalsBitwiseDefinitionOnRandomData();
    void hexToDecString_readsUnsignedHexWithSeparatorsAsZeroDigits_data();
    void hexToDecString_readsUnsignedHexWithSeparatorsAsZeroDigits();
    void trimSamples_dropsMarkersAndTrimsEnds_data();
    void trimSamples_dropsMarkersAndTrimsEnds();
    void waitMs_deliversQueuedWorkWhileWaiting();
    void groupHexPairs_groupsFromTheEnd_data();
    void groupHexPairs_groupsFromTheEnd();
    void snapToDecade_roundsToLeadingDigit_data();
    void snapToDecade_roundsToLeadingDigit();
    void numericHelpers_spanFitAndDeviation();
};

void TestUtils::crc16_matchesCheckValueAndFrameExamples_data()
{
    QTest::addColumn<QByteArray>("frame"); // the CRC is the last two bytes, high byte first
    // QByteArray::fromHex skips characters that are not hex digits, so the blanks only set the
    // checksum apart and add no bytes.
    QTest::newRow("get board info") << QByteArray::fromHex("A5032006000064 9D6E");
    QTest::newRow("query version") << QByteArray::fromHex("A503200A000000 266C");
    QTest::newRow("8146 heat") << QByteArray::fromHex("A50420090000030988000B79");
    QTest::newRow("8146 line") << QByteArray::fromHex("A5042001000003050800 0851");
    QTest::newRow("8146 histogram") << QByteArray::fromHex("A504200700000109BABC");
    QTest::newRow("8146 hist heat") << QByteArray::fromHex("A504200800000029 6C");
    QTest::newRow("stop stream") << QByteArray::fromHex("A503200200000046 6E");
    QTest::newRow("set board info") << QByteArray::fromHex("A5032005000008 3F80000000000000 F7F0");
    QTest::newRow("get board info 523") << QByteArray::fromHex("A50420060002 0B 662E");
    QTest::newRow("8203 exposure") << QByteArray::fromHex("A5022009000004000003E8 351C");
    QTest::newRow("8154 trim") << QByteArray::fromHex("A503200B00000104 BE1B");
    QTest::newRow("firmware packet") << QByteArray::fromHex("A50320F0000004 0009AABB B16C");
    QTest::newRow("8146 get setting") << QByteArray::fromHex("A504200D000046 17ED");
    QTest::newRow("reset setting") << QByteArray::fromHex("A503200E000000 166D");
}

void TestUtils::crc16_matchesCheckValueAndFrameExamples()
{
    QCOMPARE(crc16(QByteArray("123456789"), 0xFFFF), quint16(0x4B37));
    // With no data, the starting value is returned as it is.
    QCOMPARE(crc16(QByteArray(), 0x1234), quint16(0x1234));

    QFETCH(QByteArray, frame);
    // The expected checksum is read high byte first, so a frame ending in 9D 6E expects 0x9D6E.
    // The remaining bytes are then checked under a start of 0xFFFF.
    const quint16 expected = quint16((quint8(frame.at(frame.size() - 2)) << 8) | quint8(frame.at(frame.size() - 1)));
    QCOMPARE(crc16(frame.left(frame.size() - 2), 0xFFFF), expected);
}

void TestUtils::crc16_equalsBitwiseDefinitionOnRandomData()
{
    QRandomGenerator rng(20240229);
    QByteArray pool(70000, Qt::Uninitialized);
    for (char &c : pool)
        c = char(rng.bounded(256));
    for (int round = 0; round < 2000; ++round) {
        // lengths around the 8-byte stride, frame sizes and large buffers; every alignment
        const int length = round < 1000 ? int(rng.bounded(40)) : int(rng.bounded(round < 1990 ? 3000 : 66000));
        // The offset is bounded so that offset + length never passes the end of the pool, even at
        // the largest length.
        const int offset = int(rng.bounded(pool.size() - length + 1));
        const QByteArray data = pool.mid(offset, length);
        const quint16 init = quint16(rng.bounded(65536));
        QCOMPARE(crc16(data, init), crc16Bitwise(data, init));
        // The pointer-and-size overload must agree with the QByteArray one on the same bytes and
        // start value.
        QCOMPARE(crc16(data.constData(), data.size(), init), crc16Bitwise(data, init));
    }
}

void TestUtils::hexToDecString_readsUnsignedHexWithSeparatorsAsZeroDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The 'x' reads as a zero digit after a leading zero, so the value is still 0x0f.
    QTest::newRow("0x prefix adds nothing") << "0x0f" << "15";
    QTest::newRow("upper case, bit 31 set is unsigned") << "FFFFFFFF" << "4294967295";
    // The value is 32 bits wide, so digits beyond the last eight are shifted out.
    QTest::newRow("only the last eight digits count") << "0x00000000DEADBEEF" << "3735928559";
    // The blank reads as a zero digit, making "1 2" the same as 0x102, which is 258.
    QTest::newRow("a blank shifts by one digit") << "1 2" << "258";
    QTest::newRow("empty") << "" << "0";
    QTest::newRow("mixed case") << "aBcD" << "43981";
    QTest::newRow("non-hex letter is a zero digit") << "1G" << "16";
    // A character above 255 also counts as one zero digit, giving 0x102 again.
    QTest::newRow("unit above 255 is a zero digit") << QString::fromUtf8("1中2") << "258";
    QTest::newRow("Latin-1 unit is a zero digit") << QString::fromUtf8("1é") << "16";
}

void TestUtils::hexToDecString_readsUnsignedHexWithSeparatorsAsZeroDigits()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(hexToDecString(text), expected);
}

void TestUtils::trimSamples_dropsMarkersAndTrimsEnds_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<QVector<double>>("in");
    QTest::addColumn<QVector<double>>("expected");
    // The expected rows fit a trim of 20% of the survivors, rounded down, from each end after
    // sorting. Five survivors give 1, so {1,2,3,4,5} becomes {2,3,4}.
    QTest::newRow("five survivors lose one at each end")
        << QVector<double>{5, 65535, 1, 4, 3, 2, 65535} << QVector<double>{2, 3, 4};
    // Two survivors give a trim of 0.4, rounded down to 0, so they are returned in input order
    // without sorting.
    QTest::newRow("too few to trim stay unsorted") << QVector<double>{7, 65535, 3} << QVector<double>{7, 3};
    QTest::newRow("four stay as they are") << QVector<double>{4, 1, 3, 2} << QVector<double>{4, 1, 3, 2};
    QTest::newRow("only markers") << QVector<double>{65535, 65535} << QVector<double>{};
    QTest::newRow("empty") << QVector<double>{} << QVector<double>{};
    QTest::newRow("ten lose two at each end")
        << QVector<double>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1} << QVector<double>{3, 4, 5, 6, 7, 8};
    // Nine times 0.2 is 1.8, so only one value comes off each end.
    QTest::newRow("nine lose one at each end")
        << QVector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1} << QVector<double>{2, 3, 4, 5, 6, 7, 8};
    // NaN stays in and sorts after every number, so trimming takes it off the top first
    QTest::newRow("NaN sorts last and is trimmed")
        << QVector<double>{5, nan, 1, 4, 3, 2} << QVector<double>{2, 3, 4, 5};
    // Five values give a trim of one. Sorted as 1, 2, 3, NaN, NaN, they lose the 1 and one NaN.
    QTest::newRow("two NaNs, one survives at the top")
        << QVector<double>{nan, 1, nan, 2, 3} << QVector<double>{2, 3, nan};
    QTest::newRow("NaN among too few stays in place") << QVector<double>{nan, 1} << QVector<double>{nan, 1};
    QTest::newRow("all NaN") << QVector<double>{nan, nan, nan, nan, nan} << QVector<double>{nan, nan, nan};
}

void TestUtils::trimSamples_dropsMarkersAndTrimsEnds()
{
    QFETCH(QVector<double>, in);
    QFETCH(QVector<double>, expected);
    QVector<double> out;
    // 65535 is the marker value that is dropped, and 0.2 is the trim fraction the rows were worked
    // out with.
    trimSamples(in, out, 65535, 0.2f);
    QVERIFY2(sameValues(out, expected), qPrintable(show(out)));
}

void TestUtils::waitMs_deliversQueuedWorkWhileWaiting()
{
    bool queuedRan = false;
    bool timerFired = false;
    // Both the queued call and the 5 ms timer can only run if waitMs keeps serving this thread's
    // events while it waits.
    QMetaObject::invokeMethod(this, [&] { queuedRan = true; }, Qt::QueuedConnection);
    QTimer::singleShot(5, this, [&] { timerFired = true; });
    QElapsedTimer clock;
    clock.start();
    waitMs(50);
    QVERIFY(queuedRan);
    QVERIFY(timerFired);
    // The check allows waitMs to return up to 5 ms short of the 50 ms it was asked for.
    QVERIFY(clock.elapsed() >= 45);
}

void TestUtils::groupHexPairs_groupsFromTheEnd_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("six") << "ABCDEF" << "AB CD EF";
    // Pairs are counted from the right, so an odd count leaves a single digit at the front.
    QTest::newRow("five") << "ABCDE" << "A BC DE";
    QTest::newRow("three") << "ABC" << "A BC";
    QTest::newRow("two") << "AB" << "AB";
    QTest::newRow("empty") << "" << "";
}

void TestUtils::groupHexPairs_groupsFromTheEnd()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(groupHexPairs(text), expected);
}

void TestUtils::snapToDecade_roundsToLeadingDigit_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("up");
    QTest::newRow("347") << 347 << 300 << 400;
    // Up always moves one step past the leading digit, even when the value is already exact, so
    // 1000 goes to 2000.
    QTest::newRow("1000") << 1000 << 1000 << 2000;
    QTest::newRow("below ten") << 7 << 0 << 10;
    // Down cuts toward zero, to -300, and up adds one step, to -200.
    QTest::newRow("negative") << -347 << -300 << -200;
    // The next step above 2000000000 does not fit in an int, so up is held at the largest int.
    QTest::newRow("int max saturates") << std::numeric_limits<int>::max() << 2000000000
                                       << std::numeric_limits<int>::max();
}

void TestUtils::snapToDecade_roundsToLeadingDigit()
{
    QFETCH(int, value);
    QFETCH(int, down);
    QFETCH(int, up);
    QCOMPARE(snapToDecade(value, false), down);
    QCOMPARE(snapToDecade(value, true), up);
}

void TestUtils::numericHelpers_spanFitAndDeviation()
{
    QCOMPARE(valueSpan({}), 0);
    // The span is the largest value minus the smallest: 9 - (-2) is 11.
    QCOMPARE(valueSpan({4, -2, 9}), 11);

    QVector<double> line{42};
    // A single point is not enough for a fit: the call returns false and also clears the 42 that
    // was in the output.
    QVERIFY(!fitLine(line, {QPoint(1, 1)}));
    QVERIFY(line.isEmpty());
    QVERIFY(fitLine(line, {QPoint(0, 1), QPoint(1, 3), QPoint(2, 5)}));
    // The output holds the slope, then the intercept: y = 2x + 1 passes through all three points.
    QCOMPARE(line, (QVector<double>{2.0, 1.0}));
    // Points with the same x still count as a success, but the slope and intercept are both
    // written as zero.
    QVERIFY(fitLine(line, {QPoint(3, 1), QPoint(3, 5)})); // vertical: no slope
    QCOMPARE(line, (QVector<double>{0.0, 0.0}));

    QCOMPARE(standardDeviation({5}), 0.0);
    // The mean is 5 and the squared deviations sum to 32. Dividing by 8 gives 4, whose root is 2;
    // dividing by 7 would give about 2.14.
    QCOMPARE(standardDeviation({2, 4, 4, 4, 5, 5, 7, 9}), 2.0); // population, not sample
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_app_utils.moc"
