#include <QtTest>

#include "KaeFrameParser.h"
#include "KaeProtocol.h"
#include "KaeUtils.h"

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray frame(quint8 addr, quint8 cmd, const QByteArray &payload)
{
    QByteArray f;
    f.append(char(0xA5)).append(char(addr)).append(char(0x20)).append(char(cmd)).append(char(0));
    f.append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    f.append(payload);
    const quint16 crc = crc16(f, 0xFFFF);
    f.append(char(crc >> 8)).append(char(crc & 0xFF));
    return f;
}

QByteArray badCrc(QByteArray f)
{
    f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x5A);
    return f;
}

struct Result
{
    QList<QByteArray> good;
    int bad = 0;       // failed frames of their own: the ones to report
    int failed = 0;    // every completed frame that failed its CRC
    QList<int> perChunk;
};

Result feedAll(KaeFrameParser &parser, const QList<QByteArray> &chunks)
{
    Result r;
    for (const QByteArray &chunk : chunks) {
        QVector<KaeParsedFrame> out;
        r.perChunk.append(parser.feed(chunk, out));
        for (const KaeParsedFrame &f : out) {
            if (f.crcOk()) {
                r.good.append(f.bytes);
            } else {
                ++r.failed;
                if (!f.withinFailedFrame)
                    ++r.bad;
            }
        }
    }
    return r;
}

QList<QByteArray> splitRandomly(const QByteArray &stream, QRandomGenerator &rng, int maxChunk)
{
    QList<QByteArray> chunks;
    for (int pos = 0; pos < stream.size();) {
        const int n = qMin(int(rng.bounded(1, maxChunk + 1)), stream.size() - pos);
        chunks.append(stream.mid(pos, n));
        pos += n;
    }
    return chunks;
}

QByteArray randomBytes(QRandomGenerator &rng, int size, bool allowHead)
{
    QByteArray bytes(size, 0);
    for (char &c : bytes) {
        do {
            c = char(rng.bounded(256));
        } while (!allowHead && quint8(c) == 0xA5);
    }
    return bytes;
}

const QByteArray A = frame(KaeAddress::Rkx8154, KaeCode::StreamLine, hex("01 00 02 00 03 00 04 00 05 00 06 00 07 00"));
const QByteArray B = frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, QByteArray("V1.2\0\0", 6));
const QByteArray C = frame(KaeAddress::Vnq8203, KaeCode::StreamHistogram, hex("A5 A5 00 FF"));
const QByteArray Empty = frame(KaeAddress::Rkx8154, KaeCode::StopStream, QByteArray());

} // namespace

class TestLinkParser : public QObject
{
    Q_OBJECT

private slots:
    void cutsFrames_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("good");
        QTest::addColumn<int>("bad");
        QTest::addColumn<QList<int>>("perChunk");

        QTest::newRow("junk before a frame is dropped")
            << QList<QByteArray>{hex("00 FF") + A} << QList<QByteArray>{A} << 0 << QList<int>{1};
        QTest::newRow("two frames and the start of a third")
            << QList<QByteArray>{A + B + C.left(3), C.mid(3)} << QList<QByteArray>{A, B, C} << 0
            << QList<int>{2, 1};
        QList<QByteArray> bytewise;
        for (char c : Empty)
            bytewise.append(QByteArray(1, c));
        QTest::newRow("empty frame byte by byte completes after nine bytes")
            << bytewise << QList<QByteArray>{Empty} << 0 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 1};
        QByteArray oddHeader = hex("A5 03 7F 01 09 00 01 33");
        const quint16 crc = crc16(oddHeader, 0xFFFF);
        oddHeader.append(char(crc >> 8)).append(char(crc & 0xFF));
        QTest::newRow("bytes 2 and 4 are not tested")
            << QList<QByteArray>{oddHeader} << QList<QByteArray>{oddHeader} << 0 << QList<int>{1};
        QTest::newRow("bad CRC reported once, the next frame still cut")
            << QList<QByteArray>{badCrc(A) + B} << QList<QByteArray>{B} << 1 << QList<int>{2};
        QTest::newRow("false head whose length runs into the next frames")
            << QList<QByteArray>{hex("A5 03 20 07 00 00 14") + A + B} << QList<QByteArray>{A, B} << 1
            << QList<int>{3};
        QTest::newRow("false head resolved by later chunks")
            << QList<QByteArray>{hex("A5 03 20 07 00 00 30") + A, B, C, Empty}
            << QList<QByteArray>{A, B, C, Empty} << 1 << QList<int>{0, 0, 4, 1};
        QTest::newRow("valid frame inside a corrupted one is found")
            << QList<QByteArray>{badCrc(frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, hex("00 11") + B)) + C}
            << QList<QByteArray>{B, C} << 1 << QList<int>{3};
        QTest::newRow("false head inside a corrupted frame is not reported again")
            << QList<QByteArray>{badCrc(frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, hex("A5 00 00 00 00 00 00 00 00"))) + A}
            << QList<QByteArray>{A} << 1 << QList<int>{3};
        QTest::newRow("far-reaching head inside a corrupted frame holds no later frame")
            << QList<QByteArray>{badCrc(frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, hex("A5 03 20 0A 00 FF FF 00"))), A, B}
            << QList<QByteArray>{A, B} << 1 << QList<int>{1, 1, 1};
        QTest::newRow("head bytes in a valid payload are not searched")
            << QList<QByteArray>{C + A} << QList<QByteArray>{C, A} << 0 << QList<int>{2};
    }

    void cutsFrames()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, good);
        QFETCH(int, bad);
        QFETCH(QList<int>, perChunk);

        KaeFrameParser parser;
        const Result r = feedAll(parser, chunks);
        QCOMPARE(r.good, good);
        QCOMPARE(r.bad, bad);
        QCOMPARE(r.perChunk, perChunk);
        QCOMPARE(parser.state(), KaeFrameParser::SeekHead);
        QCOMPARE(parser.bufferedBytes(), 0);
    }

    void parsedFrame_exposesHeaderAndPayload()
    {
        KaeFrameParser parser;
        QVector<KaeParsedFrame> out;
        parser.feed(B, out);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].deviceAddress(), quint8(3));
        QCOMPARE(out[0].cmd(), KaeCode::QueryVersion);
        QCOMPARE(out[0].length(), 6);
        QCOMPARE(out[0].payload(), QByteArray("V1.2\0\0", 6));
    }

    void partialFrame_waitsInTheParserState()
    {
        KaeFrameParser parser;
        QVector<KaeParsedFrame> out;
        parser.feed(hex("00 A5 04"), out);
        QCOMPARE(parser.state(), KaeFrameParser::Header);
        QCOMPARE(parser.frameLength(), quint16(0));
        parser.feed(hex("20 07 00 FF FF 01"), out);
        QCOMPARE(parser.state(), KaeFrameParser::Body);
        QCOMPARE(parser.frameLength(), quint16(0xFFFF));
        QCOMPARE(parser.bufferedBytes(), 8);
        QVERIFY(out.isEmpty());
        parser.reset();
        QCOMPARE(parser.state(), KaeFrameParser::SeekHead);
        parser.feed(A, out);
        QCOMPARE(out.size(), 1);
        QVERIFY(out[0].crcOk());
    }

    // Valid frames with junk between them (no head byte in the junk) all come out, in order,
    // whatever the chunking.
    void randomJunkAndChunking_everyFrameInOrder()
    {
        for (quint32 seed = 1; seed <= 200; ++seed) {
            QRandomGenerator rng(seed);
            QByteArray stream;
            QList<QByteArray> sent;
            for (int i = 0; i < 30; ++i) {
                stream += randomBytes(rng, rng.bounded(0, 40), false);
                const QByteArray f = frame(quint8(rng.bounded(2, 5)), quint8(rng.bounded(256)),
                                           randomBytes(rng, rng.bounded(0, 300), true));
                sent.append(f);
                stream += f;
            }
            stream += randomBytes(rng, rng.bounded(0, 40), false);
            KaeFrameParser parser;
            const Result r = feedAll(parser, splitRandomly(stream, rng, rng.bounded(1, 700)));
            QCOMPARE(r.bad, 0);
            QCOMPARE(r.good, sent);
        }
    }

    // False head bytes whose length runs across the following frames cost at most a CRC
    // error each: once enough bytes have arrived to resolve them, every valid frame comes out.
    void falseHeadsAcrossFrames_everyFrameStillOut()
    {
        for (quint32 seed = 1; seed <= 200; ++seed) {
            QRandomGenerator rng(seed);
            QByteArray stream;
            QList<QByteArray> sent;
            int falseHeads = 0;
            for (int i = 0; i < 20; ++i) {
                stream += randomBytes(rng, rng.bounded(0, 20), false);
                if (rng.bounded(2)) {
                    const QByteArray next = frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, randomBytes(rng, rng.bounded(0, 200), true));
                    const int length = rng.bounded(0, 3 * next.size() + 10);
                    stream += char(0xA5);
                    stream += randomBytes(rng, 4, false);
                    stream += char(length >> 8);
                    stream += char(length & 0xFF);
                    ++falseHeads;
                    sent.append(next);
                    stream += next;
                } else {
                    const QByteArray f = frame(KaeAddress::Vnq8203, KaeCode::StreamLine, randomBytes(rng, rng.bounded(0, 200), true));
                    sent.append(f);
                    stream += f;
                }
            }
            stream += QByteArray(1000, '\0');   // enough bytes to resolve every false head
            KaeFrameParser parser;
            const Result r = feedAll(parser, splitRandomly(stream, rng, rng.bounded(1, 700)));
            QCOMPARE(r.good, sent);
            // A false head inside a failed frame may be dropped unreported once a valid frame
            // behind it is whole; the first one is always reported.
            QVERIFY2(falseHeads == 0 || r.bad >= 1, qPrintable(QString("seed %1").arg(seed)));
            QVERIFY(r.bad <= r.failed);
            QCOMPARE(parser.bufferedBytes(), 0);
        }
    }

    // A frame corrupted on the wire is reported exactly once, head bytes found inside it are
    // not reported again, and none of its neighbours is lost.
    void corruptedFrames_reportedOnceEach()
    {
        for (quint32 seed = 1; seed <= 200; ++seed) {
            QRandomGenerator rng(seed);
            QByteArray stream;
            QList<QByteArray> good;
            int corrupted = 0;
            for (int i = 0; i < 30; ++i) {
                const QByteArray f = frame(KaeAddress::Rkx8154, KaeCode::StreamHeat, randomBytes(rng, rng.bounded(0, 300), true));
                if (rng.bounded(4) == 0) {
                    stream += badCrc(f);
                    ++corrupted;
                } else {
                    stream += f;
                    good.append(f);
                }
            }
            // Either padding that resolves a head byte with the largest length, or just one
            // more valid frame: nothing waits for bytes that may never come.
            if (seed % 2) {
                stream += QByteArray(70000, '\0');
            } else {
                const QByteArray last = frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, randomBytes(rng, rng.bounded(0, 20), true));
                stream += last;
                good.append(last);
            }
            KaeFrameParser parser;
            const Result r = feedAll(parser, splitRandomly(stream, rng, rng.bounded(1, 5000)));
            QCOMPARE(r.bad, corrupted);
            QCOMPARE(r.good, good);
            QCOMPARE(parser.bufferedBytes(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestLinkParser)
#include "tst_link_parser.moc"
