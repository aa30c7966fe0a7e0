/*
 * Tests how stream payloads are decoded into record types: which payload sizes each record
 * accepts, the byte order and word order of its fields, how histogram channels are separated, and
 * how a no-value heat word is read. It also checks the exact debug lines the communication object
 * writes when it receives a stream frame, caught through a message catcher.
 */
#include <QtTest>

#include "KaeCommunicationThread.h"
#include "KaeFrameData.h"
#include "KaeFrameParser.h"
#include "KaeMessageCatcher.h"

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Writes count 16-bit words, low byte first, so the result is 2·count bytes; word i comes from the
// callback.
QByteArray wordsLe(int count, const std::function<quint16(int)> &word)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        const quint16 w = word(i);
        bytes.append(char(w & 0xFF)).append(char(w >> 8));
    }
    return bytes;
}

// Kept as plain ints in the data rows and turned back into a record type by initRecord.
enum Kind { Line, Histogram, Heat, Line8203, Hist8203 };

// Uses a fresh record each time and returns what its init call returns. A kind outside the enum
// gives false.
bool initRecord(int kind, const QByteArray &payload)
{
    switch (kind) {
    case Line: return KaeLineData().initLineData(payload);
    case Histogram: return KaeHistogramData().initHistogramData(payload);
    case Heat: return KaeHeatChartData().initHeatChartData(payload);
    case Line8203: return Kae8203LineData().init8203LineData(payload);
    case Hist8203: return Kae8203HistData().init8203HistData(payload);
    }
    return false;
}

} // namespace

class TestLinkRecords : public QObject
{
    Q_OBJECT

private slots:
    // Line, histogram and heat accept only their exact sizes: 14, 2048 and 256 bytes. The 8203
    // line accepts 10 and 11 bytes and refuses 9 and 0, and the 8203 histogram accepts both empty
    // and 5000-byte payloads.
    void payloadSize_acceptedOrRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("line 14") << int(Line) << 14 << true;
        QTest::newRow("line 13") << int(Line) << 13 << false;
        QTest::newRow("line 15") << int(Line) << 15 << false;
        QTest::newRow("line empty") << int(Line) << 0 << false;
        QTest::newRow("histogram 2048") << int(Histogram) << 2048 << true;
        QTest::newRow("histogram 2047") << int(Histogram) << 2047 << false;
        QTest::newRow("histogram 2049") << int(Histogram) << 2049 << false;
        QTest::newRow("heat 256") << int(Heat) << 256 << true;
        QTest::newRow("heat 254") << int(Heat) << 254 << false;
        QTest::newRow("heat empty") << int(Heat) << 0 << false;
        QTest::newRow("8203 line 10") << int(Line8203) << 10 << true;
        QTest::newRow("8203 line 11") << int(Line8203) << 11 << true;
        QTest::newRow("8203 line 9") << int(Line8203) << 9 << false;
        QTest::newRow("8203 line empty") << int(Line8203) << 0 << false;
        QTest::newRow("8203 histogram empty") << int(Hist8203) << 0 << true;
        QTest::newRow("8203 histogram 5000") << int(Hist8203) << 5000 << true;
    }

    void payloadSize_acceptedOrRefused()
    {
        QFETCH(int, kind);
        QFETCH(int, size);
        QFETCH(bool, accepted);
        // A refused 8203 line logs this debug message. ignoreMessage also makes the test fail if
        // the message does not appear.
        if (kind == Line8203 && !accepted)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("8203 data size error"));
        QCOMPARE(initRecord(kind, QByteArray(size, char(0x11))), accepted);
    }

    // Words are little-endian, so FF 7F is 32767. The first word is the sun peak position and the
    // seventh the sun parameter, and toString lists them from the last word to the first.
    void lineData_wordsInReverseMemberOrder()
    {
        KaeLineData line;
        QVERIFY(line.initLineData(hex("01 00 02 00 03 00 04 00 05 00 06 00 FF 7F")));
        QCOMPARE(line.getSunPeakPos(), quint16(1));
        QCOMPARE(line.getSunPeakReflect(), quint16(2));
        QCOMPARE(line.getSunPeakIntensity(), quint16(3));
        QCOMPARE(line.getMainPeakPos(), quint16(4));
        QCOMPARE(line.getMainPeakReflect(), quint16(5));
        QCOMPARE(line.getMainPeakIntensity(), quint16(6));
        QCOMPARE(line.getSunParam(), quint16(32767));
        QCOMPARE(line.toString(), QString("sun param:32767 main peak intensity:6 main peak reflect:5"
                                          " main peak pos:4 sun peak intensity:3 sun peak reflect:2"
                                          " sun peak pos:1"));
        // A refused payload leaves the record as it was.
        QVERIFY(!line.initLineData(QByteArray(15, char(0xFF))));
        QCOMPARE(line.getMainPeakPos(), quint16(4));
    }

    void histogram_channelsDeinterleaved()
    {
        KaeHistogramData hist;
        // 1024 words, word i holding i, except word 1023, which holds 0x8000 to show words are
        // read unsigned.
        QVERIFY(hist.initHistogramData(wordsLe(1024, [](int i) { return quint16(i == 1023 ? 0x8000 : i); })));
        const QVector<double> d = hist.getData();
        QCOMPARE(d.size(), 1024);
        // Output index 256·c + b takes word 4·b + c. So d[1..3] are words 4, 8 and 12, while
        // d[256] and d[512] are words 1 and 2: four channels of 256 bins.
        QCOMPARE(d.mid(0, 4), (QVector<double>{0, 4, 8, 12}));
        QCOMPARE(d[256], 1.0);
        QCOMPARE(d[512], 2.0);
        QCOMPARE(d[1023], 32768.0);   // word 1023 is bin 255 of channel 3
        QVERIFY(hist.toString().startsWith("his data:0:4:8:12:"));
    }

    void heat_noValueWordIsZero()
    {
        KaeHeatChartData heat;
        // Every word 0xFFFF, the no-value mark, is read as 0. The 128 values form 16 by 8.
        QVERIFY(heat.initHeatChartData(QByteArray(256, char(0xFF))));
        QCOMPARE(heat.getData(), QVector<double>(128, 0.0));
        QCOMPARE(heat.getWidth(), 16);
        QCOMPARE(heat.getHeight(), 8);

        // The words 0x7FFF, 0x8000 and 0xFFFE stay as they are, read unsigned; only 0xFFFF becomes
        // 0.
        QVERIFY(heat.initHeatChartData(wordsLe(128, [](int i) { return quint16(i == 0 ? 0x7FFF : i == 1 ? 0x8000 : 0xFFFE); })));
        QCOMPARE(heat.getData()[0], 32767.0);
        QCOMPARE(heat.getData()[1], 32768.0);
        QCOMPARE(heat.getData()[2], 65534.0);
        QVERIFY(heat.toString().startsWith("heat data:32767:32768:65534:"));
    }

    void line8203_bigEndianSixValues()
    {
        Kae8203LineData line;
        // Bytes 0 to 7 give four big-endian words (258, 3, 32768, 5), bytes 8 and 9 give 6 and 7,
        // and the eleventh byte is not used. The value is the first word.
        QVERIFY(line.init8203LineData(hex("01 02 00 03 80 00 00 05 06 07 99")));
        QCOMPARE(line.getValue(), quint16(258));
        QCOMPARE(line.getData(), (QVector<double>{258, 3, 32768, 5, 6, 7}));
        QCOMPARE(line.toString(), QString("value: 258"));
    }

    void hist8203_oneUnsignedBinPerByte()
    {
        Kae8203HistData hist;
        // One bin per byte, read unsigned, so 0x80 is 128 and 0xFF is 255. An empty payload is
        // accepted and gives no bins.
        QVERIFY(hist.init8203HistData(hex("00 7F 80 FF")));
        QCOMPARE(hist.getData(), (QVector<double>{0, 127, 128, 255}));
        QCOMPARE(hist.toString(), QString("his data:0:127:128:255:"));
        QVERIFY(hist.init8203HistData(QByteArray()));
        QVERIFY(hist.getData().isEmpty());
    }

    // The debug lines of the streamed records, as the message handler gets them: their texts
    // are what the log files hold, so they stay byte for byte.
    void recordDebugLines_keepTheirTexts_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("text");   // the line after the function's signature

        QString heat = QStringLiteral("heat data:");
        // Builds the payload and the expected text together. Word i is i·511, at most 127·511 =
        // 64897, which fits in 16 bits. Word 3 is 0xFFFF and appears in the text as 0.
        const QByteArray heatPayload = wordsLe(128, [&heat](int i) {
            const quint16 word = i == 3 ? 0xFFFF : quint16(i * 511);   // 0xFFFF: no value
            heat += QString::number(i == 3 ? 0 : i * 511) + QLatin1Char(':');
            return word;
        });
        QTest::newRow("heat") << 3 << 0x09 << heatPayload << "decodeHeatChartData"
                              << "heat data: \"" + heat + "\"";
        QTest::newRow("8203 line") << 2 << 0x01 << hex("FF FE 00 03 80 00 00 05 06 07") << "decode8203LineData"
                                   << "8203 line data info: \"value: 65534\"";
        QTest::newRow("8203 histogram") << 2 << 0x07 << hex("00 07 7F 80 FF 0A") << "decode8203HistData"
                                        << "8203  data info: \"his data:0:7:127:128:255:10:\"";
        QTest::newRow("8203 empty histogram") << 2 << 0x07 << QByteArray() << "decode8203HistData"
                                              << "8203  data info: \"his data:\"";
    }

    // The frame is handed straight to the receive slot, without a running thread or a port. Then
    // the debug lines starting with the decode function's signature are kept, each cut after its
    // first ") ", and exactly one must match the row's text.
    void recordDebugLines_keepTheirTexts()
    {
        QFETCH(int, address);
        QFETCH(int, code);
        QFETCH(QByteArray, payload);
        QFETCH(QString, function);
        QFETCH(QString, text);

        QStringList lines;
        {
            const KaeMessageCatcher debug(QtDebugMsg);
            KaeCommunicationThread link;
            link.slotRecvSerialData(KaeFrame::encode(quint8(address), quint8(code), payload));
            lines = debug.texts();
        }

        const QString signature = QStringLiteral("void KaeCommunicationThread::") + function + QStringLiteral("(const QByteArray");
        QStringList found;
        for (const QString &line : qAsConst(lines)) {
            if (line.startsWith(signature))
                found << line.mid(line.indexOf(QLatin1String(") ")) + 2);
        }
        QCOMPARE(found, QStringList{text});
    }
};

QTEST_GUILESS_MAIN(TestLinkRecords)
#include "tst_link_records.moc"
