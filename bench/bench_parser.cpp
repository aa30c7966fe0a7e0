// The frame parser on bad input. Prints:
//  - hold-back after one false head (A5 03 20 01 00 FF FF) in front of a line stream and of a
//    histogram stream: bytes that arrive after the first valid frame until it comes out;
//    a lone reply behind a false head followed by silence (does it come out at all?).
//    Goal: at most 2 KB, or the pause.
//  - hold-back at 10 % random junk between frames: median, 99th percentile and maximum over
//    every valid frame, and frames lost. Goal: 99th percentile at most 2 KB, nothing lost.
//  - head-byte flood (0xA5 only): bytes per second through the parser and through the
//    communication thread's receive slot, and the most bytes the parser held.
//    Goal: at least ten times the 921600-baud link's 92 KB/s.
#include "KaeCommunicationThread.h"
#include "KaeFrameData.h"
#include "KaeFrameParser.h"
#include "KaeProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

constexpr double LinkBytesPerSecond = 921600.0 / 10.0;   // 8N1
const QByteArray FalseHead = QByteArray::fromHex("A5032001 00FFFF");

QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

QByteArray lineFrame(QRandomGenerator &rng)
{
    return KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamLine, randomBytes(rng, KaeLineData::PayloadSize));
}

QByteArray histogramFrame(QRandomGenerator &rng)
{
    return KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StreamHistogram, randomBytes(rng, KaeHistogramData::PayloadSize));
}

// Feeds the stream in chunks and gives, for every valid frame sent, how many bytes past its
// end had been fed when it came out (-1: never). Frame ends are stream positions.
struct HoldBack
{
    std::vector<qint64> bytes;
    int lost = 0;
    int wrongOrder = 0;
};

HoldBack measure(const QByteArray &stream, const QList<QByteArray> &sent, const std::vector<qint64> &ends,
                 int chunk, bool pauseAtEnd)
{
    KaeFrameParser parser;
    QVector<KaeParsedFrame> out;
    HoldBack result;
    result.bytes.assign(size_t(sent.size()), -1);
    int next = 0;
    auto collect = [&](qint64 fed) {
        for (const KaeParsedFrame &f : qAsConst(out)) {
            if (!f.crcOk())
                continue;
            if (next < sent.size() && f.bytes == sent.at(next)) {
                result.bytes[size_t(next)] = fed - ends[size_t(next)];
                ++next;
            } else {
                ++result.wrongOrder;
            }
        }
        out.clear();
    };
    for (int pos = 0; pos < stream.size(); pos += chunk) {
        const int n = qMin(chunk, stream.size() - pos);
        parser.feed(stream.constData() + pos, n, out);
        collect(pos + n);
    }
    if (pauseAtEnd) {
        parser.lineIdle(out);
        collect(stream.size());
    }
    for (qint64 b : result.bytes)
        result.lost += b < 0;
    return result;
}

void falseHead()
{
    QRandomGenerator rng(7);
    for (int kind = 0; kind < 2; ++kind) {
        QByteArray stream = FalseHead;
        QList<QByteArray> sent;
        std::vector<qint64> ends;
        for (int i = 0; i < 50; ++i) {
            const QByteArray f = kind == 0 ? lineFrame(rng) : histogramFrame(rng);
            stream += f;
            sent.append(f);
            ends.push_back(stream.size());
        }
        const HoldBack h = measure(stream, sent, ends, 64, false);
        std::printf("false head before a %s stream: first frame held back %lld bytes "
                    "(64-byte chunks; %d of %d frames out)\n",
                    kind == 0 ? "line (23-byte frames)" : "histogram (2057-byte frames)",
                    static_cast<long long>(h.bytes.front()), int(sent.size()) - h.lost, int(sent.size()));
    }
    const QByteArray reply = KaeFrame::encode(KaeAddress::Rkx8154, KaeCode::StopStream, QByteArray(1, '\0'));
    const HoldBack h = measure(FalseHead + reply, {reply}, {FalseHead.size() + reply.size()},
                               FalseHead.size() + reply.size(), true);
    std::printf("false head, one reply, then silence: reply %s\n",
                h.lost ? "never out" : "out at the pause");
}

void junk()
{
    QRandomGenerator rng(11);
    QByteArray stream;
    QList<QByteArray> sent;
    std::vector<qint64> ends;
    qint64 junkBytes = 0;
    for (int i = 0; i < 4000; ++i) {
        const QByteArray f = (i % 4 == 0) ? histogramFrame(rng) : lineFrame(rng);
        // 10 % of the stream is junk: runs of random bytes (head bytes included) between frames.
        const int run = int(rng.bounded(0, 2 * f.size() / 9 + 1));
        stream += randomBytes(rng, run);
        junkBytes += run;
        stream += f;
        sent.append(f);
        ends.push_back(stream.size());
    }
    HoldBack h = measure(stream, sent, ends, 64, true);
    std::vector<qint64> held;
    for (qint64 b : h.bytes) {
        if (b >= 0)
            held.push_back(b);
    }
    std::sort(held.begin(), held.end());
    auto pct = [&held](double p) {
        return held.empty() ? -1LL : static_cast<long long>(held[size_t(p * double(held.size() - 1))]);
    };
    std::printf("%.1f %% junk, %d frames in 64-byte chunks: hold-back median %lld, p99 %lld, max %lld "
                "bytes; %d lost, %d out of order\n",
                100.0 * double(junkBytes) / double(stream.size()), int(sent.size()), pct(0.5), pct(0.99),
                held.empty() ? -1LL : static_cast<long long>(held.back()), h.lost, h.wrongOrder);
}

// Bytes per second over two seconds of 1 KB chunks of head bytes.
template<typename Feed>
double floodRate(Feed feed)
{
    const QByteArray chunk(1024, char(KaeFrame::Head));
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    while (clock.elapsed() < 2000) {
        feed(chunk);
        bytes += chunk.size();
    }
    return double(bytes) / (double(clock.nsecsElapsed()) / 1e9);
}

void flood()
{
    KaeFrameParser parser;
    QVector<KaeParsedFrame> out;
    int maxHeld = 0;
    int frames = 0;
    const double parserRate = floodRate(
        [&](const QByteArray &chunk) {
            parser.feed(chunk, out);
            frames += out.size();
            out.clear();
            maxHeld = std::max(maxHeld, parser.bufferedBytes());
        });
    std::printf("head-byte flood through the parser: %.2f MB/s (%.1fx the link), %d failed frames "
                "reported, at most %d bytes held\n",
                parserRate / 1e6, parserRate / LinkBytesPerSecond, frames, maxHeld);

    KaeCommunicationThread link;
    const double threadRate = floodRate([&](const QByteArray &chunk) { link.slotRecvSerialData(chunk); });
    std::printf("head-byte flood through the receive slot: %.2f MB/s (%.1fx the link)\n", threadRate / 1e6,
                threadRate / LinkBytesPerSecond);
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(silent);
    QCoreApplication app(argc, argv);
    falseHead();
    junk();
    flood();
    return 0;
}
