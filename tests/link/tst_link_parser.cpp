/*
 * Tests a frame parser that cuts frames out of a byte stream fed in chunks. Each test frame is a
 * head byte 0xA5, an address, 0x20, a code, a zero byte, a big-endian 16-bit payload length, the
 * payload, and a big-endian CRC16 (seeded with 0xFFFF) over everything before it. The tests feed
 * hand-made rows and seeded random streams with junk, false heads, head-byte floods and frames
 * embedded in payloads. They check which frames come out with a good CRC, how many come out with a
 * bad one, how many each feed call returns, and what the parser still buffers. A call to lineIdle
 * stands for a pause on the line, and releases frames the parser is still holding behind a head
 * that announced more bytes than came.
 */
#include <QtTest>

#include "KaeFrameParser.h"
#include "KaeProtocol.h"
#include "KaeUtils.h"

namespace {

// Removes the spaces and then decodes hex pairs, so "A5 03" becomes the two bytes 0xA5 0x03.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The frame is nine bytes longer than its payload: seven header bytes and two CRC bytes. So an
// empty payload gives the nine-byte frame that the byte-by-byte row expects.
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

// Flips bits of the CRC's low byte with a nonzero mask, so the stored CRC always differs from the
// computed one while the length and payload stay intact.
QByteArray badCrc(QByteArray f)
{
    f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x5A);
    return f;
}

// Collects what feedAll sees. The good list holds the raw bytes of frames whose CRC checks. The
// perChunk list holds each feed call's return value, which counts good and bad frames together: a
// bad A followed by B returns 2.
struct Result
{
    QList<QByteArray> good;
    int bad = 0;       // failed frames, each to be reported
    QList<int> perChunk;
};

// Gives each chunk a fresh output vector, so the frames of one call are never counted again for
// the next.
Result feedAll(KaeFrameParser &parser, const QList<QByteArray> &chunks)
{
    Result r;
    for (const QByteArray &chunk : chunks) {
        QVector<KaeParsedFrame> out;
        r.perChunk.append(parser.feed(chunk, out));
        for (const KaeParsedFrame &f : out) {
            if (f.crcOk())
                r.good.append(f.bytes);
            else
                ++r.bad;
        }
    }
    return r;
}

// Chunk sizes are drawn from 1 to maxChunk inclusive, and the last one is clipped to what is left.
// The chunks always join back to the stream, and an empty stream gives no chunks.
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

// With allowHead false, any 0xA5 drawn is drawn again, so the junk can never start a frame and
// every valid frame around it must come out intact.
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

// Bit flags, OR-ed together to pick the kinds of trouble placed in front of each frame.
enum Disturbance { ShortFalseHeads = 1, LongFalseHeads = 2, Junk = 4, HeadFloods = 8, Embedded = 16 };

struct Disturbed
{
    QByteArray stream;
    // The valid frames in the order they were put into the stream.
    QList<QByteArray> sent;
    QList<qint64> nextHeaderIn;   // stream position at which the header of the next frame is in
};

// Seven bytes shaped like a real header, announcing the given length, with no payload or CRC
// behind it. Whatever follows is what the parser must sort out.
QByteArray falseHead(QRandomGenerator &rng, int length)
{
    return QByteArray(1, char(0xA5)) + char(rng.bounded(2, 5)) + char(0x20) + char(rng.bounded(256))
           + char(0) + char(length >> 8) + char(length & 0xFF);
}

// Line frames, replies and histograms of valid frames, each maybe behind a disturbance.
Disturbed disturbedStream(QRandomGenerator &rng, int disturbances)
{
    // Builds 30 frames, each a 14-byte line frame, a 1-byte stop reply, or a histogram with a
    // payload of 100 to 2099 bytes, chosen at random.
    Disturbed d;
    for (int i = 0; i < 30; ++i) {
        QByteArray f;
        switch (rng.bounded(3)) {
        case 0:
            f = frame(KaeAddress::Rkx8154, KaeCode::StreamLine, randomBytes(rng, 14, true));
            break;
        case 1:
            f = frame(KaeAddress::Rkx8154, KaeCode::StopStream, randomBytes(rng, 1, true));
            break;
        default: {
            QByteArray payload = randomBytes(rng, rng.bounded(100, 2100), true);
            // Puts a complete version frame at a random place inside the histogram payload. It is
            // a valid frame inside a payload and must never come out on its own.
            if (disturbances & Embedded)
                payload.insert(rng.bounded(payload.size()), frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, randomBytes(rng, rng.bounded(0, 20), true)));
            f = frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, payload);
            break;
        }
        }
        if ((disturbances & ShortFalseHeads) && rng.bounded(3) == 0)
            d.stream += falseHead(rng, rng.bounded(0, 40));
        if ((disturbances & LongFalseHeads) && rng.bounded(3) == 0)
            d.stream += falseHead(rng, rng.bounded(3000, 0x10000));
        // Junk is drawn from 0 to 2·size/9 bytes, which is size/9 on average. For a 90-byte frame
        // that is about 10 junk bytes in 100 stream bytes, the 10 % the row name gives.
        if ((disturbances & Junk))
            d.stream += randomBytes(rng, rng.bounded(0, 2 * f.size() / 9 + 1), true);
        if ((disturbances & HeadFloods) && rng.bounded(3) == 0)
            d.stream += QByteArray(rng.bounded(1, 3000), char(0xA5));
        // The first frame is skipped, so entry i belongs to frame i: it is the stream offset at
        // which the header of frame i+1 is complete.
        if (!d.sent.isEmpty())
            d.nextHeaderIn.append(d.stream.size() + KaeFrame::HeaderSize);
        d.stream += f;
        d.sent.append(f);
    }
    return d;
}

// A carries a 14-byte line payload, and B carries a 6-byte version reply.
const QByteArray A = frame(KaeAddress::Rkx8154, KaeCode::StreamLine, hex("01 00 02 00 03 00 04 00 05 00 06 00 07 00"));
const QByteArray B = frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, QByteArray("V1.2\0\0", 6));
// C's payload holds head bytes, which must not be searched while C itself checks out.
const QByteArray C = frame(KaeAddress::Vnq8203, KaeCode::StreamHistogram, hex("A5 A5 00 FF"));
// Empty is the shortest possible frame, nine bytes.
const QByteArray Empty = frame(KaeAddress::Rkx8154, KaeCode::StopStream, QByteArray());

} // namespace

class TestLinkParser : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the chunks fed in order, the good frames expected, the count of bad frames,
    // and what each feed call returns.
    void cutsFrames_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("good");
        QTest::addColumn<int>("bad");
        QTest::addColumn<QList<int>>("perChunk");

        // Byte 2 is 0x7F instead of 0x20 and byte 4 is 0x09 instead of 0, yet the frame is valid,
        // with length 1, payload 0x33 and its own CRC. The parser must still cut it.
        QByteArray oddHeader = hex("A5 03 7F 01 09 00 01 33");
        const quint16 crc = crc16(oddHeader, 0xFFFF);
        oddHeader.append(char(crc >> 8)).append(char(crc & 0xFF));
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
        QTest::newRow("bytes 2 and 4 are not tested")
            << QList<QByteArray>{oddHeader} << QList<QByteArray>{oddHeader} << 0 << QList<int>{1};
        QTest::newRow("bad CRC reported once, the next frame still cut")
            << QList<QByteArray>{badCrc(A) + B} << QList<QByteArray>{B} << 1 << QList<int>{2};
        // The false head announces 0x14 = 20 bytes, so it claims 7 + 20 + 2 = 29 bytes that reach
        // into A. Its CRC fails and it is reported as one bad frame, after which A and B are cut:
        // 3 frames from one call.
        QTest::newRow("false head whose length runs into the next frames")
            << QList<QByteArray>{hex("A5 03 20 07 00 00 14") + A + B} << QList<QByteArray>{A, B} << 1
            << QList<int>{3};
        // The announced 0x30 bytes make a 57-byte span, while the false head and A are only 30
        // bytes. Nothing comes out until B's header is in, then A and B come out together, and the
        // false head is dropped without being reported as bad.
        QTest::newRow("false head: a frame behind it is out once the next header is in")
            << QList<QByteArray>{hex("A5 03 20 07 00 00 30") + A, B, C, Empty}
            << QList<QByteArray>{A, B, C, Empty} << 0 << QList<int>{0, 2, 1, 1};
        // A head announcing 0xFFFF bytes cannot be resolved by its length. A is released in the
        // second call, together with the two whole frames behind it.
        QTest::newRow("false head: a frame behind it is out once another whole frame is in")
            << QList<QByteArray>{hex("A5 03 20 01 00 FF FF") + A, oddHeader + B}
            << QList<QByteArray>{A, oddHeader, B} << 0 << QList<int>{0, 3};
        // The outer histogram fails its CRC, so its payload is searched again and B is found
        // inside it: one bad frame, then B and C.
        QTest::newRow("valid frame inside a corrupted one is found")
            << QList<QByteArray>{badCrc(frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, hex("00 11") + B)) + C}
            << QList<QByteArray>{B, C} << 1 << QList<int>{3};
        // The nine bytes starting with A5 inside the bad frame form a zero-length frame shape. The
        // bad count stays 1, so they are not reported as a second bad frame.
        QTest::newRow("false head inside a corrupted frame is not reported again")
            << QList<QByteArray>{badCrc(frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, hex("A5 00 00 00 00 00 00 00 00"))) + A}
            << QList<QByteArray>{A} << 1 << QList<int>{2};
        // The first call reports only the bad frame. A waits, because the inner head claims up to
        // 0xFFFF bytes, and comes out when B's seven header bytes arrive. B follows with its
        // remaining bytes.
        QTest::newRow("far-reaching head inside a corrupted frame holds a frame only until the next header")
            << QList<QByteArray>{badCrc(frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, hex("A5 03 20 0A 00 FF FF 00"))), A, B.left(7), B.mid(7)}
            << QList<QByteArray>{A, B} << 1 << QList<int>{1, 0, 1, 1};
        // A histogram whose payload holds a whole frame, in front of it a short false head that
        // ends inside the histogram, or a long one.
        const QByteArray inner = frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, QByteArray("V9.9", 4));
        // The holder's payload is 30 + 13 + 40 = 83 bytes, with a whole valid frame in the middle.
        const QByteArray holder = frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, QByteArray(30, '\x11') + inner + QByteArray(40, '\x22'));
        // The false head's 0x20-byte span ends inside the holder and is reported as one bad frame.
        // The holder is then cut whole, and the inner frame never comes out.
        QTest::newRow("short false head ending inside a frame does not cut the frame in its payload")
            << QList<QByteArray>{hex("A5 03 20 07 00 00 20") + holder + A}
            << QList<QByteArray>{holder, A} << 1 << QList<int>{3};
        // A long head holds the holder back until A arrives. Then both come out, with no bad frame
        // and without the inner frame.
        QTest::newRow("long false head does not cut the frame in a payload behind it")
            << QList<QByteArray>{hex("A5 03 20 07 00 FF FF") + holder, A}
            << QList<QByteArray>{holder, A} << 0 << QList<int>{0, 2};
        QTest::newRow("head bytes in a valid payload are not searched")
            << QList<QByteArray>{C + A} << QList<QByteArray>{C, A} << 0 << QList<int>{2};
        // The search for the next head went on from inside the frame while the bytes up to the
        // frame behind the junk were dropped.
        const QByteArray headAtEnd = frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, QByteArray(99, '\x11') + hex("A5"));
        // A frame ends in 0xA5, and 5000 zero bytes follow before A. Both frames must come out
        // intact from a single call.
        QTest::newRow("head byte ending a frame, then more junk than is kept")
            << QList<QByteArray>{headAtEnd + QByteArray(5000, '\0') + A} << QList<QByteArray>{headAtEnd, A} << 0
            << QList<int>{2};
    }

    // Besides the frames, every row must leave the parser back in SeekHead with nothing buffered:
    // the last bytes of each row resolve any head it held.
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

    // The accessors read the address, code and length from the header, and the payload comes back
    // without header or CRC.
    void parsedFrame_exposesHeaderAndPayload()
    {
        KaeFrameParser parser;
        QVector<KaeParsedFrame> out;
        parser.feed(B, out);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].deviceAddress(), quint8(3));
        QCOMPARE(out[0].cmd(), quint8(0x0A));
        QCOMPARE(out[0].length(), 6);
        QCOMPARE(out[0].payload(), QByteArray("V1.2\0\0", 6));
    }

    // The 00 is dropped and A5 starts a header whose length is not known yet. After six more bytes
    // the header announces 0xFFFF, and one body byte makes 8 bytes buffered. reset then drops
    // them, so A parses on its own.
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
        // Fixed seeds make each of the 200 runs reproducible. Chunks of up to 699 bytes cut frames
        // at arbitrary points.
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

    // A reply behind a head that announces more bytes than ever come: a pause right after the
    // reply lets it out; a frame cut short by a pause still waits for the rest of its bytes.
    void pause_data()
    {
        // The before bytes are fed in random chunks, then lineIdle is called, then the after bytes
        // are fed. Each list holds the good frames expected from its step.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QList<QByteArray>>("outBefore");
        QTest::addColumn<QList<QByteArray>>("outAtPause");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QList<QByteArray>>("outAfter");

        const QByteArray reply = frame(KaeAddress::Rkx8154, KaeCode::StopStream, hex("00"));
        // Announces 0xFFFF bytes, far more than the reply behind it.
        const QByteArray longHead = hex("A5 03 20 06 00 FF FF");
        using L = QList<QByteArray>;
        QTest::newRow("reply behind a long false head")
            << longHead + reply << L{} << L{reply} << A << L{A};
        // 5000 head bytes in a row, each of which could start a frame.
        QTest::newRow("reply behind a head-byte flood")
            << QByteArray(5000, char(0xA5)) + reply << L{} << L{reply} << A << L{A};
        // B's header confirms the reply, and B is complete in the same bytes, so both come out
        // before the pause.
        QTest::newRow("two replies behind a false head: the first out at the second's header")
            << longHead + reply + B << L{reply, B} << L{} << A << L{A};
        // The two junk bytes after the reply keep the pause from releasing it. A's arrival
        // releases it.
        QTest::newRow("reply and junk behind a false head: out with the next frame")
            << longHead + reply + hex("00 31") << L{} << L{} << A << L{reply, A};
        // A 62023-byte payload, 62032 bytes on the wire. The first 30000 bytes stop mid-payload,
        // so the frame must survive the pause and complete with the after bytes.
        const QByteArray big = frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, QByteArray(60000, '\x5A') + A + QByteArray(2000, '\x5A'));
        QTest::newRow("largest frames wait for their bytes across a pause")
            << big.left(30000) << L{} << L{} << big.mid(30000) + B << L{big, B};
        // 60007 is the 7 header bytes plus the 60000 filler bytes, which is A's offset inside big.
        // The cut lies 100 bytes past A, so A is inside an unfinished payload and is not taken at
        // the pause.
        QTest::newRow("a frame in a payload cut short by a pause is not taken")
            << big.left(60007 + A.size() + 100) << L{} << L{} << big.mid(60007 + A.size() + 100) << L{big};
        // Here the bytes stop exactly at A's end, so at the pause A is taken as a frame of its
        // own.
        QTest::newRow("a frame in a payload cut short right after it is taken")
            << big.left(60007 + A.size()) << L{} << L{A} << B << L{B};
    }

    void pause()
    {
        QFETCH(QByteArray, before);
        QFETCH(QList<QByteArray>, outBefore);
        QFETCH(QList<QByteArray>, outAtPause);
        QFETCH(QByteArray, after);
        QFETCH(QList<QByteArray>, outAfter);

        // A fixed seed keeps the chunking the same on every run. Chunks are at most 300 bytes.
        QRandomGenerator rng(5);
        KaeFrameParser parser;
        QCOMPARE(feedAll(parser, splitRandomly(before, rng, 300)).good, outBefore);
        QVector<KaeParsedFrame> out;
        // Only frames with a good CRC from the pause are compared.
        parser.lineIdle(out);
        QList<QByteArray> paused;
        for (const KaeParsedFrame &f : qAsConst(out)) {
            if (f.crcOk())
                paused.append(f.bytes);
        }
        QCOMPARE(paused, outAtPause);
        QCOMPARE(feedAll(parser, splitRandomly(after, rng, 300)).good, outAfter);
    }

    // Streams of valid frames under disturbances, in random chunks: every valid frame comes out
    // once, in order, no later than when the header of the frame after it is in (the last one
    // at the pause at the end); frames inside payloads never come out; the output does not
    // depend on the chunking; the parser never holds more than one frame of the largest length.
    void disturbedStreams_data()
    {
        QTest::addColumn<int>("disturbances");
        QTest::newRow("short false heads") << int(ShortFalseHeads);
        QTest::newRow("long false heads") << int(LongFalseHeads);
        QTest::newRow("10% random junk") << int(Junk);
        QTest::newRow("head-byte floods") << int(HeadFloods);
        QTest::newRow("frames inside histogram payloads, behind false heads")
            << int(Embedded | LongFalseHeads | ShortFalseHeads);
        QTest::newRow("everything") << int(ShortFalseHeads | LongFalseHeads | Junk | HeadFloods | Embedded);
    }

    void disturbedStreams()
    {
        QFETCH(int, disturbances);
        // 60 seeds for each disturbance row.
        for (quint32 seed = 1; seed <= 60; ++seed) {
            QRandomGenerator rng(seed);
            const Disturbed d = disturbedStream(rng, disturbances);

            QList<QByteArray> good;
            QList<qint64> outAt;
            QVector<KaeParsedFrame> chunked;
            KaeFrameParser parser;
            qint64 fed = 0;   // bytes fed before the chunk that let a frame out
            for (const QByteArray &chunk : splitRandomly(d.stream, rng, rng.bounded(1, 3000))) {
                QVector<KaeParsedFrame> out;
                parser.feed(chunk, out);
                // 0xFFFF + Overhead is the largest possible frame, so the parser may buffer at
                // most one of them.
                QVERIFY(parser.bufferedBytes() <= 0xFFFF + KaeFrame::Overhead);
                for (const KaeParsedFrame &f : qAsConst(out)) {
                    if (f.crcOk()) {
                        good.append(f.bytes);
                        // The check at the end, fed < nextHeaderIn, means the call that released
                        // frame i began before the next frame's header was complete.
                        outAt.append(fed);
                    }
                }
                chunked += out;
                fed += chunk.size();
            }
            QVector<KaeParsedFrame> out;
            parser.lineIdle(out);
            for (const KaeParsedFrame &f : qAsConst(out)) {
                if (f.crcOk()) {
                    good.append(f.bytes);
                    outAt.append(fed);   // at the pause
                }
            }
            chunked += out;

            const QString where = QString("seed %1").arg(seed);
            QVERIFY2(good == d.sent, qPrintable(where));
            // The last frame has no next header, so it is left out of this check and is released
            // at the pause.
            for (int i = 0; i + 1 < d.sent.size(); ++i)
                QVERIFY2(outAt.at(i) < d.nextHeaderIn.at(i), qPrintable(where + QString(" frame %1").arg(i)));

            // Feeding the whole stream at once must give the same frames, bad ones included, in
            // the same order as the chunked feed.
            KaeFrameParser whole;
            QVector<KaeParsedFrame> once;
            whole.feed(d.stream, once);
            whole.lineIdle(once);
            QCOMPARE(once.size(), chunked.size());
            for (int i = 0; i < once.size(); ++i)
                QVERIFY2(once.at(i).bytes == chunked.at(i).bytes, qPrintable(where));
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
                // About one frame in four is sent with a bad CRC.
                if (rng.bounded(4) == 0) {
                    stream += badCrc(f);
                    ++corrupted;
                } else {
                    stream += f;
                    good.append(f);
                }
            }
            // Either padding that resolves a head byte with the largest length, or one more
            // valid frame and a pause: nothing waits for bytes that may never come.
            if (seed % 2) {
                // 70000 bytes are more than the largest frame, so any head still held is resolved
                // by its length.
                stream += QByteArray(70000, '\0');
            } else {
                const QByteArray last = frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, randomBytes(rng, rng.bounded(0, 20), true));
                stream += last;
                good.append(last);
            }
            KaeFrameParser parser;
            Result r = feedAll(parser, splitRandomly(stream, rng, rng.bounded(1, 5000)));
            // Behind a head found inside a corrupted frame, the last frame waits for the pause.
            QVector<KaeParsedFrame> out;
            // The frames released at the pause are appended without a CRC check, so a bad frame
            // there makes the comparison with good fail.
            parser.lineIdle(out);
            for (const KaeParsedFrame &f : qAsConst(out))
                r.good.append(f.bytes);
            QCOMPARE(r.bad, corrupted);
            QCOMPARE(r.good, good);
            QCOMPARE(parser.bufferedBytes(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestLinkParser)
#include "tst_link_parser.moc"
