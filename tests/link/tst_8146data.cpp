/*
 * Tests the 8146 decoders for heat, line, plain histogram, histogram-plus-heat and
 * summed-histogram frames, using payloads built from little-endian words by the helpers in the
 * anonymous namespace. The heat, line and summed-histogram settings are static and outlive a
 * single decoder, so init puts every one back to known values before each test. Log text goes
 * through captureMessage into g_messages, and tests count it by substring. The summed-histogram
 * class keeps picture state between calls, so init also brings it to a picture boundary. The last
 * test only checks that the shared exercise routine returns on odd inputs.
 */
#include "Kae8146Data.h"
#include "Kae8146Exercise.h"

#include <QtEndian>
#include <QtTest>
#include <QThread>

#include <atomic>
#include <cmath>

namespace {

// Log text collected since the last init; countMessages searches it, and the threaded test swaps
// in dropMessage so two threads never append here at once.
QStringList g_messages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages.append(text);
}

// Installed while two threads log, so their messages are thrown away rather than appended to
// g_messages.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// Counts messages that contain part anywhere, so a message holding part twice still counts once.
int countMessages(const QString &part)
{
    int n = 0;
    for (const QString &m : qAsConst(g_messages))
        n += m.contains(part) ? 1 : 0;
    return n;
}

// Writes the low byte first, e.g. 0x3A50 appends 0x50 and then 0x3A.
void appendU16(QByteArray &bytes, quint16 word)
{
    char le[2];
    qToLittleEndian(word, le);
    bytes.append(le, 2);
}

// Each entry adds two bytes, so n words give a 2n-byte array.
QByteArray words(const QVector<quint16> &list)
{
    QByteArray bytes;
    for (quint16 w : list)
        appendU16(bytes, w);
    return bytes;
}

// Heat tag of the last word: group in bits 15-12, fraction 11-8, zone 7-4.
quint16 heatTag(int group, int zone, int fraction = 0)
{
    // Example: group 3, zone 5, fraction 10 gives 0x3000 | 0x0A00 | 0x0050 = 0x3A50. Nothing is
    // masked, which lets tests build a group 4 tag that is out of range for mode 9.
    return quint16((group << 12) | (fraction << 8) | (zone << 4));
}

// One mode byte, then every record's words in turn; 64 two-word records give 1 + 64 * 4 = 257
// bytes.
QByteArray heatFrame(int mode, const QVector<QVector<quint16>> &records)
{
    QByteArray payload(1, char(mode));
    for (const QVector<quint16> &r : records)
        payload += words(r);
    return payload;
}

// With the default zone of -1, k and b go to every zone; otherwise only the zone at that index is
// set, and the rest keep the defaults of Rkv8146BoardInfo.
Rkv8146BoardInfo boardFor(int spadMode, float k = 1.0f, float b = 0.0f, int zone = -1)
{
    Rkv8146BoardInfo info;
    info.spadMode = qint16(spadMode);
    for (int z = 0; z < Rkv8146BoardInfo::ZoneCount; ++z) {
        if (zone < 0 || zone == z) {
            info.zones[z].k = k;
            info.zones[z].b = b;
        }
    }
    return info;
}

// An index word, then count consecutive values from firstValue; count 0 gives a 2-byte payload
// that holds only the index. In these tests index 0 marks the start of a picture.
QByteArray zqFrame(int index, int firstValue, int count)
{
    QByteArray payload;
    appendU16(payload, quint16(index));
    for (int i = 0; i < count; ++i)
        appendU16(payload, quint16(firstValue + i));
    return payload;
}

// Doubles first .. first + count - 1, the same run that zqFrame sends, so a published window can
// be compared directly.
QVector<double> ramp(int first, int count)
{
    QVector<double> v;
    for (int i = 0; i < count; ++i)
        v.append(first + i);
    return v;
}

} // namespace

class Test8146Data : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // heat frames
    void heat_fullFrameMode9_givesZonesInGroupThenZoneOrder();
    void heat_onlyModeByte_givesZeroZones();
    void heat_missingWordStoredAsZero();
    void heat_badFramesAreRefused_data();
    void heat_badFramesAreRefused();
    void heat_refusedModeKeepsPreviousGeometry();
    void heat_frameModeSwitchesGeometry();
    void heat_calibration_data();
    void heat_calibration();
    void heat_maskListAndMainValue();
    void heat_mainValueOutsideMask_readsNothingOutsideZone();
    void heat_settingsChangedWhileDecoding_staysInBounds();

    // line frames
    void line_zoneValuesAndFraction_data();
    void line_zoneValuesAndFraction();
    void line_droppedRowsShiftLaterZones();
    void line_rowsPerMode_data();
    void line_rowsPerMode();
    void line_goalData_data();
    void line_goalData();
    void line_calibrationFollowsModeAtSetBoardInfo();

    // plain histogram
    void hist_wordsAndText();

    // histogram plus heat
    void histHeat_payloadSizes_data();
    void histHeat_payloadSizes();

    // summed histogram
    void zq_publishesChosenZoneOfCompletedPicture();
    void zq_windowMustFitPicture_data();
    void zq_windowMustFitPicture();
    void zq_valuesBeforeFirstPictureStartAreDropped();
    void zq_shortPayloadAndOddSettings();

    void exercise_survivesOddInputs();

private:
    // Handler that was in place before init, put back by cleanup so captureMessage never outlives
    // the test.
    QtMessageHandler m_previousHandler = nullptr;
};

void Test8146Data::init()
{
    g_messages.clear();
    m_previousHandler = qInstallMessageHandler(captureMessage);

    // The heat settings are static, so every test starts from mode 9, mask 0x8800 and main value
    // 0x0800, with a default board.
    Kae8146HeatData::setBoardInfo(Rkv8146BoardInfo());
    Kae8146HeatData::setSpadMode(9);
    Kae8146HeatData::setMask(0x8800);
    Kae8146HeatData::setMainValue(0x0800);

    // Line data starts in mode 5 with mask 0x0800 and goal zone 0; setBoardInfo comes after
    // setSpadMode because the mode current at setBoardInfo decides whether calibration applies.
    Kae8146LineData::setSpadMode(5);
    Kae8146LineData::setMask(0x0800);
    Kae8146LineData::setZone(0);
    Kae8146LineData::setBoardInfo(Rkv8146BoardInfo());

    // Start every test at a clean picture boundary.
    KaeZqHistData::setSpadMode(5);
    // Sends an empty index-0 frame to reach a picture start, then discards isFirstFrame and resets
    // the flag again, so the first picture start inside a test counts as the first one after the
    // reset.
    KaeZqHistData::setZone(1);
    KaeZqHistData::setSumCount(16);
    KaeZqHistData::resetFirstFlag();
    KaeZqHistData::initData(zqFrame(0, 0, 0));
    KaeZqHistData::isFirstFrame();
    KaeZqHistData::resetFirstFlag();
    // Drops the lines logged during priming so that countMessages sees only what the test itself
    // logs.
    g_messages.clear();
}

void Test8146Data::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
}

void Test8146Data::heat_fullFrameMode9_givesZonesInGroupThenZoneOrder()
{
    // Record p holds value 1000 + p and a tag for group p / 16, zone p % 16, so zone 17 should
    // read 1017.
    QVector<QVector<quint16>> records;
    // Sent in reverse to show that the tag, not the order, places a record.
    for (int p = 63; p >= 0; --p)
        records.append({quint16(1000 + p), heatTag(p / 16, p % 16)});
    // 1 mode byte + 64 records * 2 words * 2 bytes = 257.
    QCOMPARE(heatFrame(9, records).size(), 257);

    Kae8146HeatData heat;
    QVERIFY(heat.init8146HeatData(heatFrame(9, records)));
    // Mode 9 has 64 zones, stored as group * 16 + zone.
    QCOMPARE(heat.m_data.size(), 64);
    for (int p = 0; p < 64; ++p) {
        QCOMPARE(heat.m_data[p].size(), 2);
        // Each zone keeps its raw words as doubles, the tag word included.
        QCOMPARE(heat.m_data[p][0], 1000.0 + p);
        QCOMPARE(heat.m_data[p][1], double(heatTag(p / 16, p % 16)));
    }

    const QVector<QVector<double>> shown = heat.get8146HeatData();
    // Row 0 is the 64-value picture; rows 1 to 64 hold each zone's items, as heat_calibration
    // checks through shown[1 + 53].
    QCOMPARE(shown.size(), 65);
    QCOMPARE(shown[0].size(), 64);
    QCOMPARE(shown[0][17], 1017.0);
}

void Test8146Data::heat_onlyModeByte_givesZeroZones()
{
    Kae8146HeatData heat;
    // A frame that holds only its mode byte is accepted, and every zone holds two zeros, one per
    // word of the current record layout.
    QVERIFY(heat.init8146HeatData(QByteArray(1, char(9))));
    QCOMPARE(heat.m_data.size(), 64);
    for (const QVector<double> &zone : qAsConst(heat.m_data))
        QCOMPARE(zone, QVector<double>({0.0, 0.0}));
}

void Test8146Data::heat_missingWordStoredAsZero()
{
    Kae8146HeatData heat;
    // A value word of 0xFFFF is kept as 0 while the tag word is kept; the slot is 2 * 16 + 7 = 39.
    QVERIFY(heat.init8146HeatData(heatFrame(9, {{0xFFFF, heatTag(2, 7)}})));
    QCOMPARE(heat.m_data[2 * 16 + 7], QVector<double>({0.0, double(heatTag(2, 7))}));
}

void Test8146Data::heat_badFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    // No mode byte to read.
    QTest::newRow("empty payload") << QByteArray();
    // Mode 9 has groups 0 to 3, so the second record's group 4 refuses the whole frame.
    QTest::newRow("group 4") << heatFrame(9, {{1, heatTag(0, 0)}, {2, heatTag(4, 1)}});
    // Mode 1 has four zones in its only group.
    QTest::newRow("zone beyond its group") << heatFrame(1, {{1, heatTag(0, 4)}});
    // Mode 14 has no entry in the geometry table.
    QTest::newRow("mode outside the table") << heatFrame(14, {});
}

void Test8146Data::heat_badFramesAreRefused()
{
    QFETCH(QByteArray, payload);
    Kae8146HeatData heat;
    QVERIFY(!heat.init8146HeatData(payload));
}

void Test8146Data::heat_refusedModeKeepsPreviousGeometry()
{
    // Mode 8 is refused with one logged message, yet getSpadMode reports 8 afterwards.
    Kae8146HeatData first;
    QVERIFY(!first.init8146HeatData(heatFrame(8, {})));
    QCOMPARE(countMessages("error spad mode:"), 1);
    QCOMPARE(int(Kae8146HeatData::getSpadMode()), 8);

    // The refused mode is now current: later frames use the geometry of mode 9.
    Kae8146HeatData second;
    // The same mode is now accepted without a new message and uses the 64-zone geometry, so tag
    // (3, 15) lands in the last slot, 63.
    QVERIFY(second.init8146HeatData(heatFrame(8, {{5, heatTag(3, 15)}})));
    QCOMPARE(countMessages("error spad mode:"), 1);
    QCOMPARE(second.m_data.size(), 64);
    QCOMPARE(second.m_data[63][0], 5.0);
    QCOMPARE(Kae8146HeatData::getWidth(), 8);
    QCOMPARE(Kae8146HeatData::getHeight(), 8);
}

void Test8146Data::heat_frameModeSwitchesGeometry()
{
    Kae8146HeatData heat;
    // Mode 5 is 4 x 4 in one group: the group 1 record is read and dropped.
    QVERIFY(heat.init8146HeatData(heatFrame(5, {{7, heatTag(0, 3)}, {9, heatTag(1, 3)}})));
    // Only group 0 fits mode 5, so the record for group 1 zone 3 leaves no trace and slot 3 holds
    // 7.
    QCOMPARE(heat.m_data.size(), 16);
    QCOMPARE(heat.m_data[3][0], 7.0);
    QCOMPARE(Kae8146HeatData::getWidth(), 4);
    QCOMPARE(Kae8146HeatData::getHeight(), 4);
    QCOMPARE(int(Kae8146HeatData::getSpadMode()), 5);

    Kae8146HeatData wide;
    // Mode 11 gives 8 x 2, again 16 zones but in a different shape from mode 5.
    QVERIFY(wide.init8146HeatData(heatFrame(11, {})));
    QCOMPARE(wide.m_data.size(), 16);
    QCOMPARE(Kae8146HeatData::getWidth(), 8);
    QCOMPARE(Kae8146HeatData::getHeight(), 2);
}

void Test8146Data::heat_calibration_data()
{
    QTest::addColumn<int>("boardMode");
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    QTest::addColumn<double>("expected");

    // Value 100, tag 0x3A50: group 3, zone 5, fraction 10/16.
    QTest::newRow("k 1, b 0") << 9 << 1.0f << 0.0f << 100.625;
    // Expected values follow (value + fraction / 16 - b) / k, here (100 + 10 / 16 - 10) / 2.
    QTest::newRow("k 2, b 10") << 9 << 2.0f << 10.0f << (100.625 - 10.0) / 2.0;
    QTest::newRow("k -2 divides") << 9 << -2.0f << 10.0f << (100.625 - 10.0) / -2.0;
    // A k this small, like k 0, is not divided by: only b is subtracted, 100.625 - 10 = 90.625.
    QTest::newRow("tiny k only subtracts b") << 9 << 0.0005f << 10.0f << 90.625;
    QTest::newRow("k 0 only subtracts b") << 9 << 0.0f << 10.0f << 90.625;
    // A board recorded for another mode, or for -1, is not applied, and these rows expect the bare
    // 100 with no sixteenths added.
    QTest::newRow("board of another mode") << 5 << 2.0f << 10.0f << 100.0;
    QTest::newRow("uncalibrated board") << -1 << 2.0f << 10.0f << 100.0;
    // A k that is not a number, or a b that is infinite, leaves 100.625, so the result stays
    // finite.
    QTest::newRow("k not a number") << 9 << float(NAN) << 10.0f << 100.625;
    QTest::newRow("b infinite") << 9 << 2.0f << float(INFINITY) << 100.625;
}

void Test8146Data::heat_calibration()
{
    QFETCH(int, boardMode);
    QFETCH(float, k);
    QFETCH(float, b);
    QFETCH(double, expected);

    // Only zone 53 = 3 * 16 + 5, the slot named by tag 0x3A50, gets the k and b under test.
    Kae8146HeatData::setBoardInfo(boardFor(boardMode, k, b, 53));
    Kae8146HeatData::setMask(0x8800);
    Kae8146HeatData::setMainValue(0x0800);

    Kae8146HeatData heat;
    QVERIFY(heat.init8146HeatData(heatFrame(9, {{100, 0x3A50}})));
    const QVector<QVector<double>> shown = heat.get8146HeatData();
    QCOMPARE(shown[0][53], expected);
    // The calibrated value also appears as the first item of zone 53's own row.
    QCOMPARE(shown[1 + 53][0], expected);
    QVERIFY(std::isfinite(shown[0][53]));
}

void Test8146Data::heat_maskListAndMainValue()
{
    // With mask 0x8800 and main value 0x0800 the list holds the main value's name, then the mask's
    // names; records then carry one word fewer than the list has entries.
    QCOMPARE(Kae8146HeatData::getMaskList(), QStringList({"RmpWtInt:", "RmpWtInt:", "RSpWtFra:"}));

    // Mask 0x8005 selects three items; main value 0x0004 is among them.
    Kae8146HeatData::setMask(0x8001 | 0x0004);
    Kae8146HeatData::setMainValue(0x0004);
    QCOMPARE(Kae8146HeatData::getMaskList(), QStringList({"mpVa:", "sunB:", "mpVa:", "RSpWtFra:"}));
    Kae8146HeatData heat;
    QVERIFY(heat.init8146HeatData(heatFrame(9, {{1, 2, heatTag(0, 1)}})));
    // The main item is the second word of the record, so zone 1's picture value is 2.
    QCOMPARE(heat.get8146HeatData()[0][1], 2.0);

    // A second setMainValue without setMask puts the name in front once more.
    Kae8146HeatData::setMask(0x8800);
    // A second setMainValue, with no setMask in between, puts the name in front once more, giving
    // four entries.
    Kae8146HeatData::setMainValue(0x0800);
    Kae8146HeatData::setMainValue(0x0800);
    QCOMPARE(Kae8146HeatData::getMaskList(),
             QStringList({"RmpWtInt:", "RmpWtInt:", "RmpWtInt:", "RSpWtFra:"}));
}

void Test8146Data::heat_mainValueOutsideMask_readsNothingOutsideZone()
{
    Kae8146HeatData::setBoardInfo(boardFor(9, 2.0f, 1.0f));
    Kae8146HeatData::setMask(0x8800);
    // 0x0001 is not among the mask's bits, so only one mask name follows the main value's name.
    Kae8146HeatData::setMainValue(0x0001);
    QCOMPARE(Kae8146HeatData::getMaskList(), QStringList({"RmpWtInt:", "RSpWtFra:"}));

    // One word per record is read; the main and fraction items lie outside it.
    Kae8146HeatData heat;
    // A single tag word per record, for group 0 zone 2.
    QVERIFY(heat.init8146HeatData(heatFrame(9, {{heatTag(0, 2)}})));
    const QVector<QVector<double>> shown = heat.get8146HeatData();
    QCOMPARE(shown.size(), 65);
    // No main item is read, so the calibrated picture stays all zero instead of reaching past the
    // record.
    QCOMPARE(shown[0], QVector<double>(64, 0.0));
}

void Test8146Data::heat_settingsChangedWhileDecoding_staysInBounds()
{
    // Four words per record with fraction 3; a mask chosen by the writer thread may not match that
    // layout.
    QVector<QVector<quint16>> records;
    for (int p = 0; p < 64; ++p)
        records.append({quint16(p), 7, 8, heatTag(p / 16, p % 16, 3)});
    const QByteArray payload = heatFrame(9, records);
    Kae8146HeatData::setBoardInfo(boardFor(9, 2.0f, 1.0f));
    qInstallMessageHandler(dropMessage); // both threads log

    std::atomic<bool> stop{false};
    // Cycles six masks and every single-bit main value until told to stop, while the main thread
    // decodes.
    QThread *writer = QThread::create([&stop] {
        const int masks[] = {0x8800, 0x8801, 0x8807, 0x0800, 0x8000, 0xFFFF};
        for (int i = 0; !stop; ++i) {
            Kae8146HeatData::setMask(masks[i % 6]);
            Kae8146HeatData::setMainValue(1 << (i % 16));
        }
    });
    writer->start();
    for (int i = 0; i < 300; ++i) {
        Kae8146HeatData heat;
        // A refused frame is allowed; an accepted one must still yield 65 rows while the settings
        // change underneath.
        if (heat.init8146HeatData(payload))
            QCOMPARE(heat.get8146HeatData().size(), 65);
    }
    // The thread must have finished before it is deleted, so wait comes between stop and delete.
    stop = true;
    writer->wait();
    delete writer;
}

void Test8146Data::line_zoneValuesAndFraction_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("zeroLines");
    // Mask 0x0800 adds the low nibble as sixteenths: 8 / 16 = 0.5.
    QTest::newRow("mask 0x0800 adds the sixteenths") << 0x0800 << 0.5 << 0;
    // Any other mask leaves the fraction out and logs "data2 = 0" once for each of the 16 zones.
    QTest::newRow("other masks ignore them") << 0x8800 << 0.0 << 16;
}

void Test8146Data::line_zoneValuesAndFraction()
{
    QFETCH(int, mask);
    QFETCH(double, fraction);
    QFETCH(int, zeroLines);

    Kae8146LineData::setMask(mask);
    // Zones are sent 15 down to 0 with the zone in bits 7-4 and fraction 8 in bits 3-0.
    QByteArray payload;
    for (int z = 15; z >= 0; --z)
        payload += words({quint16(100 + z), quint16((z << 4) | 8)});
    payload += QByteArray(3, '\x7f'); // trailing bytes are ignored

    Kae8146LineData line;
    QVERIFY(line.init8146LineData(payload));
    QVector<double> expected;
    for (int z = 0; z < 16; ++z)
        expected.append(100 + z + fraction);
    // Values come back in zone order 0 to 15 whatever order they were sent in.
    QCOMPARE(line.m_data, expected);
    QCOMPARE(countMessages("data2 = 0"), zeroLines);
}

void Test8146Data::line_droppedRowsShiftLaterZones()
{
    Kae8146LineData::setSpadMode(1); // four rows
    // Rows are (10, group 0 zone 0), (0, zone 1), (30, group 5 zone 2) and (40, group 3 zone 3).
    const QByteArray payload = words({10, 0x0000, 0, 0x0010, 30, 0x5020, 40, 0x3030});
    Kae8146LineData line;
    QVERIFY(line.init8146LineData(payload));
    // Zone 1 reported 0 and the group 5 row is dropped: zone 0, then group 3 zone 3.
    QCOMPARE(line.m_data, QVector<double>({10.0, 40.0}));
}

void Test8146Data::line_rowsPerMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rows");
    // Rows per mode as the table gives them; a mode outside the table falls back to one row.
    QTest::newRow("mode 0") << 0 << 1;
    QTest::newRow("mode 2") << 2 << 4;
    QTest::newRow("mode 8") << 8 << 8;
    QTest::newRow("mode 13") << 13 << 16;
    QTest::newRow("mode 9") << 9 << 64;
    QTest::newRow("mode 10") << 10 << 64;
    QTest::newRow("mode outside the table") << 200 << 1;
}

void Test8146Data::line_rowsPerMode()
{
    QFETCH(int, mode);
    QFETCH(int, rows);
    QCOMPARE(Kae8146LineData::rowsForSpadMode(mode), rows);
    QCOMPARE(Kae8146LineData::getZoneCount(mode), rows);
    Kae8146LineData::setSpadMode(mode);
    QCOMPARE(Kae8146LineData::getCurrentZoneCount(), rows);

    // Each row names the next zone of group 0 (then group 1...) with value 1.
    QByteArray payload;
    // Row r is tagged group r / 16, zone r % 16, with value 1.
    for (int r = 0; r < rows; ++r)
        payload += words({1, quint16(((r / 16) << 12) | ((r % 16) << 4))});

    Kae8146LineData full;
    // One extra row is appended and must be left unread.
    QVERIFY(full.init8146LineData(payload + words({1, 0x0010})));
    QCOMPARE(full.m_data.size(), rows); // the row after the last is not read

    // A short payload is dropped whole instead of being read past its end.
    Kae8146LineData cut;
    // rows * 4 - 1 bytes is one byte short of the last row, so the frame is refused and m_data
    // stays empty.
    QVERIFY(!cut.init8146LineData(payload.left(rows * 4 - 1)));
    QVERIFY(cut.m_data.isEmpty());
}

void Test8146Data::line_goalData_data()
{
    QTest::addColumn<int>("boardMode");
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    QTest::addColumn<int>("zone");
    QTest::addColumn<double>("expected");

    // Zone values 40 then 110 (zones 0 and 1 of a mode 1 frame).
    QTest::newRow("uncalibrated") << -1 << 2.0f << 10.0f << 1 << 110.0;
    // (110 - 10) / 2 = 50 for goal zone 1.
    QTest::newRow("k 2, b 10") << 1 << 2.0f << 10.0f << 1 << 50.0;
    // Unlike heat frames, k 0 here leaves the value as it is, b included.
    QTest::newRow("k 0 leaves the value") << 1 << 0.0f << 10.0f << 1 << 110.0;
    QTest::newRow("tiny k only subtracts b") << 1 << 0.0005f << 10.0f << 1 << 100.0;
    QTest::newRow("k not a number") << 1 << float(NAN) << 10.0f << 1 << 110.0;
    // The two rows with value 0 are dropped, so only zones 0 and 1 hold values and zone 3 reads 0.
    QTest::newRow("goal zone beyond the values") << 1 << 2.0f << 10.0f << 3 << 0.0;
    QTest::newRow("goal zone beyond every pair") << 1 << 2.0f << 10.0f << 200 << 0.0;
}

void Test8146Data::line_goalData()
{
    QFETCH(int, boardMode);
    QFETCH(float, k);
    QFETCH(float, b);
    QFETCH(int, zone);
    QFETCH(double, expected);

    Kae8146LineData::setSpadMode(1);
    Kae8146LineData::setBoardInfo(boardFor(boardMode, k, b));
    Kae8146LineData::setZone(zone);

    Kae8146LineData line;
    // Mode 1 reads four rows; only the first two have positive values.
    QVERIFY(line.init8146LineData(words({40, 0x0000, 110, 0x0010, 0, 0x0020, 0, 0x0030})));
    QCOMPARE(line.getGoalData(), expected);
}

void Test8146Data::line_calibrationFollowsModeAtSetBoardInfo()
{
    Kae8146LineData::setZone(0);
    // Only row 0 carries a value, so zone 0 holds 110 and is the goal zone.
    QByteArray payload; // 64 rows, one per zone; only zone 0 is positive
    for (int r = 0; r < 64; ++r)
        payload += words({quint16(r == 0 ? 110 : 0), quint16(((r / 16) << 12) | ((r % 16) << 4))});

    // At this call the line mode is still 5, from init, so the mode-9 board is not applied.
    Kae8146LineData::setBoardInfo(boardFor(9, 2.0f, 10.0f));
    Kae8146LineData::setSpadMode(9); // does not recompute the switch
    Kae8146LineData before;
    QVERIFY(before.init8146LineData(payload));
    // Uncalibrated: the raw 110.
    QCOMPARE(before.getGoalData(), 110.0);

    // Now mode 9 is current, so the board applies: (110 - 10) / 2 = 50.
    Kae8146LineData::setBoardInfo(boardFor(9, 2.0f, 10.0f));
    Kae8146LineData after;
    QVERIFY(after.init8146LineData(payload));
    QCOMPARE(after.getGoalData(), 50.0);
}

void Test8146Data::hist_wordsAndText()
{
    Kae8146HistData hist;
    // The odd trailing byte is ignored, and 0xFFFF stays 65535 instead of becoming 0 as it does in
    // heat frames.
    QVERIFY(hist.init8146HistData(words({1, 0xFFFF}) + QByteArray(1, '\x05')));
    QCOMPARE(hist.getData(), QVector<double>({1.0, 65535.0}));

    Kae8146HistData text;
    text.m_data = {1.0, 2.5};
    // The prefix comes first, then each value followed by a colon; with no values only the prefix
    // is left.
    QCOMPARE(text.toString(), QStringLiteral("8146 data:1:2.5:"));
    QCOMPARE(Kae8146HistData().toString(), QStringLiteral("8146 data:"));

    // Each value as QString::number(v, 'g', 6) writes it, past the whole-number fast path too.
    text.m_data = {0.0, 65535.0, 999999.0, 1e6, -0.0, -3.0, 0.1, 1234567.0};
    QString expected = QStringLiteral("8146 data:");
    for (double v : text.m_data)
        expected += QString::number(v, 'g', 6) + QLatin1Char(':');
    QCOMPARE(text.toString(), expected);
}

void Test8146Data::histHeat_payloadSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<quint16>("word7");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("zones");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<bool>("frameStart");

    // Row comes from bits 15-12 and column from bits 7-4 of zone 0's word 7; 0x0F0F shows that
    // bits 11-8 and 3-0 are ignored.
    QTest::newRow("full, row 0 col 0") << 1022 << quint16(0x0000) << true << 16 << 0 << 0 << true;
    QTest::newRow("full, low bits ignored") << 1022 << quint16(0x0F0F) << true << 16 << 0 << 0 << true;
    QTest::newRow("full, row 2 col 3") << 1022 << quint16(0x2030) << true << 16 << 2 << 3 << false;
    QTest::newRow("longer than full") << 1030 << quint16(0x0000) << true << 16 << 0 << 0 << true;
    // A cut-off frame keeps its histogram but never starts a picture.
    QTest::newRow("zone records cut off") << 1021 << quint16(0x0000) << true << 0 << -1 << -1 << false;
    // Past 766 bytes but short of 1022, the zone records are dropped whole while the histogram is
    // kept.
    QTest::newRow("one byte past the histogram") << 767 << quint16(0x0000) << true << 0 << -1 << -1 << false;
    QTest::newRow("histogram only") << 766 << quint16(0x0000) << true << 0 << -1 << -1 << false;
    // Fewer than 766 bytes refuses the frame and leaves the histogram empty.
    QTest::newRow("histogram cut off") << 10 << quint16(0x0000) << false << 0 << -1 << -1 << false;
    QTest::newRow("empty") << 0 << quint16(0x0000) << false << 0 << -1 << -1 << false;
}

void Test8146Data::histHeat_payloadSizes()
{
    QFETCH(int, size);
    QFETCH(quint16, word7);
    QFETCH(bool, accepted);
    QFETCH(int, zones);
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(bool, frameStart);

    QByteArray full;
    // 383 histogram words (766 bytes), then 16 zone records of 8 words (256 bytes), 1022 bytes in
    // all, followed by 8 spare bytes.
    for (int i = 0; i < 383; ++i)
        appendU16(full, quint16(i));
    // Word 3 of zone z is 300 + z; word 7 of zone 0 is the row/column word under test, and every
    // other zone uses 0x7070.
    for (int z = 0; z < 16; ++z)
        full += words({quint16(z), 1, 2, quint16(300 + z), 4, 5, 6, z == 0 ? word7 : quint16(0x7070)});
    full += QByteArray(8, '\x11');

    Kae8146HistHeatData record;
    // Cut to the size under test; the row sets whether it is accepted.
    QCOMPARE(record.initData(full.left(size)), accepted);
    QCOMPARE(record.getHistData().size(), accepted ? 383 : 0);
    if (accepted)
        QCOMPARE(record.getHistData().last(), 382.0);
    QCOMPARE(record.getZoneData().size(), zones);
    if (zones) {
        // Zone 15 holds 300 + 15 = 315 in word 3, and its 0x7070 word gives row 7.
        QCOMPARE(int(record.getZoneData()[15].word[3]), 315);
        QCOMPARE(record.getZoneData()[15].row(), 7);
    }
    QCOMPARE(record.getRow(), row);
    QCOMPARE(record.getCol(), col);
    QCOMPARE(record.isFrameStart(), frameStart);
    // Width and height are 8 whether or not zone records were read, and toString gives an empty
    // string.
    QCOMPARE(record.getWidth(), 8);
    QCOMPARE(record.getHeight(), 8);
    QCOMPARE(record.toString(), QString());

    // A copy keeps the zone records and the frame-start flag.
    const Kae8146HistHeatData copy = record;
    QCOMPARE(copy.getZoneData().size(), zones);
    QCOMPARE(copy.isFrameStart(), frameStart);
}

void Test8146Data::zq_publishesChosenZoneOfCompletedPicture()
{
    // Mode 5, zone 1: a picture of frames indexed 0 to 3 with 250 values each, values 0 to 999.
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 0, 250)));
    QVERIFY(!KaeZqHistData::isFirstFrame()); // first picture start after the reset
    for (int i = 1; i < 4; ++i) {
        QVERIFY(KaeZqHistData::initData(zqFrame(i, 250 * i, 250)));
        QVERIFY(!KaeZqHistData::isFirstFrame());
    }
    // The next index-0 frame finishes the picture and publishes its window.
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 5000, 10)));
    QVERIFY(KaeZqHistData::isFirstFrame());

    // Zone 1 of a 383-bin window: values 383 to 765.
    QCOMPARE(KaeZqHistData::getData(), ramp(383, 383));
    // 23 whole rows of 16 bins; the last 15 values of the window are not summed.
    QVector<double> sum(16, 0.0);
    // 383 = 23 * 16 + 15, so 23 rows of 16 are summed bin by bin and the last 15 values are left
    // out.
    for (int r = 0; r < 23; ++r)
        for (int i = 0; i < 16; ++i)
            sum[i] += 383 + r * 16 + i;
    QCOMPARE(KaeZqHistData::getSumData(), sum);

    // The frame that began the next picture is where gathering restarts.
    for (int i = 1; i < 4; ++i)
        QVERIFY(KaeZqHistData::initData(zqFrame(i, 5010 + 330 * (i - 1), 330)));
    // Second picture: 10 values from the index-0 frame plus 3 * 330, values 5000 to 5999, closed
    // by a new index-0 frame.
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 0, 1)));
    QVERIFY(KaeZqHistData::isFirstFrame());
    // The window for zone 1 again starts 383 values in: 5383 to 5765.
    QCOMPARE(KaeZqHistData::getData(), ramp(5000 + 383, 383));
}

void Test8146Data::zq_windowMustFitPicture_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("zone");
    QTest::addColumn<int>("pictureValues");
    QTest::addColumn<int>("window");

    // Zone 1 needs (1 + 1) * 383 = 766 values; with one fewer nothing is published.
    QTest::newRow("mode 5, zone 1, one value short") << 5 << 1 << 765 << 0;
    QTest::newRow("mode 5, zone 1, exactly") << 5 << 1 << 766 << 383;
    // Mode 0 has a window of 6143 bins, so zone 0 needs 6143 values.
    QTest::newRow("mode 0, zone 0, one value short") << 0 << 0 << 6142 << 0;
    QTest::newRow("mode 0, zone 0, exactly") << 0 << 0 << 6143 << 6143;
    // A 1535-bin window for zone 2 needs 3 * 1535 = 4605 values.
    QTest::newRow("mode 9, zone 2") << 9 << 2 << 4605 << 1535;
    // Mode 14 has no window size in the table, so nothing is published.
    QTest::newRow("mode outside the table") << 14 << 0 << 6143 << 0;
}

void Test8146Data::zq_windowMustFitPicture()
{
    QFETCH(int, mode);
    QFETCH(int, zone);
    QFETCH(int, pictureValues);
    QFETCH(int, window);

    KaeZqHistData::setSpadMode(mode);
    KaeZqHistData::setZone(zone);
    // The empty index-0 frame is the first picture start after the reset, so nothing is published
    // yet.
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 0, 0)));
    QVERIFY(!KaeZqHistData::isFirstFrame());
    // Values arrive in frames of odd sizes: a 2-byte payload adds none, a 7-byte one two.
    int sent = 0;
    // Only the index word, so it adds no values.
    QVERIFY(KaeZqHistData::initData(zqFrame(1, 0, 0)));
    while (sent + 2 <= pictureValues) {
        // Index word, two values and one stray byte; the odd byte is ignored.
        QVERIFY(KaeZqHistData::initData(zqFrame(1, sent, 2) + QByteArray(1, '\x55')));
        sent += 2;
    }
    // An odd count sends its last value alone.
    if (sent < pictureValues)
        QVERIFY(KaeZqHistData::initData(zqFrame(1, sent++, 1)));
    // The new picture start publishes the picture just sent.
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 0, 3)));
    QVERIFY(KaeZqHistData::isFirstFrame());

    const QVector<double> published = KaeZqHistData::getData();
    // The window holds values zone * window onwards; when the picture is too short both the window
    // and the 16 sums are empty or zero.
    QCOMPARE(published, window ? ramp(zone * window, window) : QVector<double>());
    const QVector<double> sum = KaeZqHistData::getSumData();
    QCOMPARE(sum.size(), 16);
    if (!window)
        QCOMPARE(sum, QVector<double>(16, 0.0));
}

void Test8146Data::zq_valuesBeforeFirstPictureStartAreDropped()
{
    // The stream was started in the middle of a picture.
    QVERIFY(KaeZqHistData::initData(zqFrame(7, 9000, 100)));
    // An index-7 frame before any picture start: its values are dropped.
    QVERIFY(!KaeZqHistData::isFirstFrame());
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 0, 500)));
    QVERIFY(!KaeZqHistData::isFirstFrame());
    // Values 0 to 999 make up the first complete picture after the reset.
    QVERIFY(KaeZqHistData::initData(zqFrame(1, 500, 500)));
    QVERIFY(KaeZqHistData::initData(zqFrame(0, 0, 1)));
    QVERIFY(KaeZqHistData::isFirstFrame());
    QCOMPARE(KaeZqHistData::getData(), ramp(383, 383));
}

void Test8146Data::zq_shortPayloadAndOddSettings()
{
    // A payload shorter than the 2-byte index word is refused.
    QVERIFY(!KaeZqHistData::initData(QByteArray(1, '\0')));
    QVERIFY(!KaeZqHistData::initData(QByteArray()));

    // With a sum count of 0, setSumData keeps nothing.
    KaeZqHistData::setSumCount(0);
    KaeZqHistData::setSumData(ramp(0, 40));
    QVERIFY(KaeZqHistData::getSumData().isEmpty());

    // Sums are sized to the sum count, so empty input gives 16 zeros.
    KaeZqHistData::setSumCount(16);
    KaeZqHistData::setSumData(QVector<double>());
    QCOMPARE(KaeZqHistData::getSumData(), QVector<double>(16, 0.0));
    QCOMPARE(KaeZqHistData::getSumCount(), 16);

    // 0x105 keeps only 0x05, and mode 5 has 383 bins.
    KaeZqHistData::setSpadMode(0x105); // low byte stored
    QCOMPARE(int(KaeZqHistData::getSpadMode()), 5);
    QCOMPARE(KaeZqHistData::binCountForMode(), 383);
}

void Test8146Data::exercise_survivesOddInputs()
{
    // Each input goes to the shared exercise routine; the test passes when every call returns.
    const QList<QByteArray> inputs = {
        QByteArray(),
        QByteArray::fromHex("0900ff00"),
        QByteArray::fromHex("090088 0b") + QByteArray(600, '\xff'),
        QByteArray::fromHex("0aff ff ff") + QByteArray(1100, '\x00'),
        QByteArray::fromHex("0d8801 f0") + QByteArray(523, '\xff'),
        QByteArray::fromHex("00000000") + QByteArray(2, '\0'),
    };
    for (const QByteArray &input : inputs)
        kae8146ExerciseRecords(input);
}

QTEST_GUILESS_MAIN(Test8146Data)
#include "tst_8146data.moc"
