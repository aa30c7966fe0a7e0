// The receive path on arbitrary bytes: the frame parser in arbitrary chunks (its output must not
// depend on the chunking), every record decoder on every cut payload, and the communication
// thread's dispatch on frames with a right CRC.
#include "Kae8146Data.h"
#include "Kae8146Exercise.h"
#include "KaeCommunicationThread.h"
#include "KaeFrameData.h"
#include "KaeFrameParser.h"

#include <QtGlobal>

#include <cstdlib>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void decodeEverywhere(const QByteArray &payload)
{
    KaeLineData line;
    line.initLineData(payload);
    line.toString();
    KaeHistogramData hist;
    hist.initHistogramData(payload);
    KaeHeatChartData heat;
    heat.initHeatChartData(payload);
    Kae8203LineData line2;
    line2.init8203LineData(payload);
    Kae8203HistData hist2;
    hist2.init8203HistData(payload);
    kae8146ExerciseRecords(payload);
    KaeZqHistData::initData(payload);
    if (KaeZqHistData::isFirstFrame()) {
        KaeZqHistData::getData();
        KaeZqHistData::getSumData();
    }
}

QVector<KaeParsedFrame> parseInChunks(const QByteArray &stream, const QByteArray &cuts)
{
    KaeFrameParser parser;
    QVector<KaeParsedFrame> frames;
    int pos = 0;
    for (int i = 0; pos < stream.size(); ++i) {
        const int n = cuts.isEmpty() ? stream.size() : 1 + quint8(cuts.at(i % cuts.size())) % 64;
        parser.feed(stream.constData() + pos, qMin(n, stream.size() - pos), frames);
        require(parser.bufferedBytes() <= 0xFFFF + KaeFrame::Overhead);   // one frame of the largest length
        pos += n;
    }
    parser.lineIdle(frames);
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(silent), true);
    Q_UNUSED(quiet);
    if (size < 1)
        return 0;

    // First byte: how much of the input steers the chunking.
    const int cutBytes = qMin<int>(data[0] % 16, int(size) - 1);
    const QByteArray cuts(reinterpret_cast<const char *>(data) + 1, cutBytes);
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1 + cutBytes, int(size) - 1 - cutBytes);

    const QVector<KaeParsedFrame> whole = parseInChunks(stream, QByteArray());
    const QVector<KaeParsedFrame> chunked = parseInChunks(stream, cuts);
    require(whole.size() == chunked.size());
    for (int i = 0; i < whole.size(); ++i) {
        const KaeParsedFrame &f = whole.at(i);
        require(f.bytes == chunked.at(i).bytes && f.crcOk() == chunked.at(i).crcOk());
        require(f.bytes.size() >= KaeFrame::Overhead && quint8(f.bytes.at(0)) == KaeFrame::Head);
        require(f.length() == ((quint8(f.bytes.at(5)) << 8) | quint8(f.bytes.at(6))));
        decodeEverywhere(f.payload());
    }
    // Cut payloads as well: bytes of any length reach every decoder.
    decodeEverywhere(stream);

    // The dispatch needs frames with a right CRC: wrap the input as [address][code][payload].
    KaeCommunicationThread link;
    if (stream.size() >= 2) {
        const quint8 address = quint8(2 + quint8(stream.at(0)) % 4);
        const QByteArray frame = KaeFrame::encode(address, quint8(stream.at(1)), stream.mid(2));
        link.slotRecvSerialData(frame.left(frame.size() / 2));
        link.slotRecvSerialData(frame.mid(frame.size() / 2));
    }
    link.slotRecvSerialData(stream);
    return 0;
}
