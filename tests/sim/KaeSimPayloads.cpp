/*
 * Generates deterministic simulated stream payloads from a frame sequence number by packing 16-bit
 * words, little-endian except in line2, into buffers whose size is fixed or follows the SPAD mode.
 * The line payloads share the triangle-wave distance. The histograms add a precomputed Gaussian
 * peak, whose centre follows that distance, on top of hash noise. The heat maps cycle a gradient
 * with the sequence. The same arguments always yield the same bytes, so a test can rebuild an
 * expected frame. Several payloads overwrite their first word or byte with the sequence modulo 256
 * after filling it.
 */
#include "KaeSimPayloads.h"

#include <QtEndian>

#include <array>
#include <cmath>

namespace {

void putLe16(QByteArray &out, int offset, quint16 v)
{
    // Writes in place with no bounds check, so the caller must have sized out so that offset + 2
    // fits.
    qToLittleEndian<quint16>(v, out.data() + offset);
}

void putBe16(QByteArray &out, int offset, quint16 v)
{
    qToBigEndian<quint16>(v, out.data() + offset);
}

// Cheap deterministic noise so bins look like photon counts.
quint32 noise(quint32 a, quint32 b)
{
    // Mixes both inputs with multiply and xor-shift steps; callers only take the result modulo
    // small numbers, so only its spread matters.
    quint32 x = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

// Gaussian peak shape, computed once.
const std::array<double, 64> &peakShape()
{
    // Built once by a lambda initialising a function-local static: s[i] = exp(-d²/2) with d = (i -
    // 32) / 6, so index 32 is 1.0 and indexes 26 and 38 are exp(-0.5), about 0.61.
    static const std::array<double, 64> shape = [] {
        std::array<double, 64> s{};
        for (int i = 0; i < 64; ++i) {
            const double d = (i - 32) / 6.0;
            s[i] = std::exp(-0.5 * d * d);
        }
        return s;
    }();
    return shape;
}

double peakAt(int bin, int centre)
{
    // Shifts the table so index 32 lands on centre: for centre 100, bin 106 gives i = 38, about
    // 0.61, while bins 32 or more away fall outside the table and give 0.
    const int i = bin - centre + 32;
    return (i >= 0 && i < 64) ? peakShape()[i] : 0.0;
}

// width x height is the zone grid; zonesPerGroup and groups decide the group and zone fields
// packed into the line4 and heat4 tags.
struct Geometry { int width; int height; int zonesPerGroup; int groups; };

// Unlisted modes, mode 8 among them, fall to the 1 x 1 default, although lineRows and histWindow
// do list mode 8.
Geometry geometry(int mode)
{
    switch (mode) {
    case 0: return {1, 1, 1, 1};
    case 1: case 2: return {2, 2, 4, 1};
    case 3: case 4: case 5: return {4, 4, 16, 1};
    case 6: case 7: return {4, 2, 8, 1};
    case 9: case 10: return {8, 8, 16, 4};
    case 11: case 12: case 13: return {8, 2, 16, 1};
    default: return {1, 1, 1, 1};
    }
}

// Number of 4-byte rows in a line4 payload for each mode; unlisted modes give one row.
int lineRows(int mode)
{
    switch (mode) {
    case 1: case 2: return 4;
    case 6: case 7: case 8: return 8;
    case 3: case 4: case 5: case 11: case 12: case 13: return 16;
    case 9: case 10: return 64;
    default: return 1;
    }
}

// Bins per zone in a histogram4 picture for each mode; any mode not listed gets 383.
int histWindow(int mode)
{
    switch (mode) {
    case 0: case 2: case 8: return 6143;
    case 1: case 4: case 6: case 9: case 12: return 1535;
    default: return 383;
    }
}

// Number of 16-bit values one histogram4 frame carries, after its 2-byte frame index.
constexpr int Hist4ValuesPerFrame = 1024;

} // namespace

namespace KaeSimPayloads {

quint16 distance(quint32 seq)
{
    // Triangle wave between 500 and 1500 over 400 frames.
    const int phase = int(seq % 400);
    // Phase 0..199 rises and 200..399 falls, 5 per frame: seq 0 gives 500, seq 100 gives 1000, seq
    // 200 gives 1500 and seq 300 gives 1000 again.
    return quint16(500 + (phase < 200 ? phase : 400 - phase) * 5);
}

QByteArray line3(quint32 seq)
{
    QByteArray out(14, '\0');
    const quint16 pos = distance(seq);
    putLe16(out, 0, quint16(pos / 4));            // sun peak pos
    putLe16(out, 2, quint16(20 + seq % 7));       // sun peak reflect
    putLe16(out, 4, quint16(100 + seq % 13));     // sun peak intensity
    putLe16(out, 6, pos);                         // main peak pos
    putLe16(out, 8, quint16(80 + seq % 5));       // main peak reflect
    putLe16(out, 10, quint16(3000 + (noise(seq, 1) % 200))); // main peak intensity
    // quint16 truncation makes this word wrap to 0 after 65535.
    putLe16(out, 12, quint16(seq));               // sun param: the sequence
    return out;
}

QByteArray histogram3(quint32 seq)
{
    QByteArray out(2048, '\0');
    const int centre = 40 + int(distance(seq) - 500) / 6;   // 40 .. 206
    for (int k = 0; k < 256; ++k) {
        for (int c = 0; c < 4; ++c) {
            // Channel c of bin k sits at word 4k + c; its peak is shifted 3c bins and scaled 4000
            // / (c + 1), so at its centre channel 0 reads 4050..4079 and channel 3 reads
            // 1050..1079.
            const double v = 50 + noise(seq, quint32(k * 4 + c)) % 30
                + (4000.0 / (c + 1)) * peakAt(k, centre + c * 3);
            putLe16(out, (4 * k + c) * 2, quint16(v));
        }
    }
    // Done after the fill, so bin 0 of channel 0 carries the frame counter instead of a count.
    putLe16(out, 0, quint16(seq % 256));
    return out;
}

QByteArray heat3(quint32 seq)
{
    QByteArray out(256, '\0');
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Diagonal ramp that moves one step per frame; the term (x + 2y + seq) % 32 gives
            // 0..31, so values run 200..3300.
            const int v = 200 + ((x + 2 * y + int(seq)) % 32) * 100;
            putLe16(out, (y * 16 + x) * 2, quint16(v));
        }
    putLe16(out, 0, quint16(seq % 256));
    return out;
}

QByteArray line2(quint32 seq)
{
    QByteArray out(10, '\0');
    // Big-endian, unlike the little-endian payloads of the other formats.
    putBe16(out, 0, distance(seq));
    putBe16(out, 2, quint16(1000 + noise(seq, 2) % 100));
    putBe16(out, 4, quint16(60 + seq % 9));
    putBe16(out, 6, quint16(seq));
    out[8] = char(seq % 3);
    out[9] = char(0x5A);
    return out;
}

QByteArray histogram2(quint32 seq)
{
    QByteArray out(256, '\0');
    const int centre = 40 + int(distance(seq) - 500) / 6;
    for (int k = 0; k < 256; ++k)
        out[k] = char(quint8(10 + noise(seq, quint32(k)) % 12 + 200 * peakAt(k, centre)));
    out[0] = char(seq % 256);
    return out;
}

QByteArray line4(quint32 seq, int spadMode)
{
    const Geometry g = geometry(spadMode);
    const int rows = lineRows(spadMode);
    QByteArray out(rows * 4, '\0');
    for (int r = 0; r < rows; ++r) {
        // Groups count only in multi-group modes: mode 9 has 64 rows and 16 zones per group, so
        // rows 16..31 carry group 1.
        const int group = g.groups > 1 ? r / g.zonesPerGroup : 0;
        const int zone = r % 16;
        // Tag bits: group from bit 12, zone r % 16 in bits 4..7, seq % 16 in bits 0..3.
        const quint16 tag = quint16((group << 12) | (zone << 4) | int(seq % 16));
        putLe16(out, r * 4, quint16(distance(seq) + r * 3));
        putLe16(out, r * 4 + 2, tag);
    }
    return out;
}

QByteArray histogram4(quint32 seq, int spadMode)
{
    const Geometry g = geometry(spadMode);
    const int window = histWindow(spadMode);
    const int total = g.width * g.height * window;
    // Ceiling division. Mode 0 has 1 * 1 * 6143 values, giving 6 frames whose last carries 1023
    // values. Mode 9 has 98240 values, giving 96 frames whose last carries 960.
    const int frames = (total + Hist4ValuesPerFrame - 1) / Hist4ValuesPerFrame;
    const int index = int(seq % quint32(frames));
    const int first = index * Hist4ValuesPerFrame;
    const int count = qMin(Hist4ValuesPerFrame, total - first);
    // Every frame of one picture shares the noise seed and peak centre, and the distance advances
    // only once per full picture.
    const quint32 picture = seq / quint32(frames);
    const int centre = 32 + int(distance(picture) - 500) / 8;

    QByteArray out(2 + count * 2, '\0');
    putLe16(out, 0, quint16(index));
    for (int i = 0; i < count; ++i) {
        const int v = first + i;
        // v indexes all zones' bins as one run; v % window restarts the histogram at each zone
        // boundary.
        const int bin = v % window;
        const double value = 20 + noise(picture, quint32(v)) % 10 + 1500 * peakAt(bin, centre);
        putLe16(out, 2 + i * 2, quint16(value));
    }
    return out;
}

QByteArray histHeat4(quint32 seq)
{
    // 383 bin words take 766 bytes and 16 zone records of 16 bytes take the remaining 256.
    QByteArray out(1022, '\0');
    // 64 frames make an 8 x 8 picture, one histogram per zone; the zone records of the
    // first four frames cover the map, later frames name their own zone first.
    const int frame = int(seq % 64);
    const quint32 picture = seq / 64;
    // Besides following the distance, the peak moves 4 bins per frame within each row of 8 frames.
    const int centre = 40 + int(distance(picture) - 500) / 8 + frame % 8 * 4;
    for (int b = 0; b < 383; ++b)
        putLe16(out, b * 2, quint16(30 + noise(seq, quint32(b)) % 10 + 2000 * peakAt(b, centre)));
    for (int z = 0; z < 16; ++z) {
        // Frames 0..3 give indexes 0..63 in order; later frames give (frame + z) % 64, which may
        // repeat zones.
        const int idx = frame < 4 ? frame * 16 + z : (frame + z) % 64;
        const int row = idx / 8, col = idx % 8;
        const int base = 766 + z * 16;
        for (int w = 0; w < 7; ++w)
            putLe16(out, base + w * 2, quint16(distance(picture) + row * 20 + col * 10 + w));
        putLe16(out, base + 14, quint16((row << 12) | (col << 4)));
    }
    return out;
}

QByteArray heat4(quint32 seq, int spadMode, int mask)
{
    const Geometry g = geometry(spadMode);
    // Counts set bits in the low 16 of mask; the minimum of 1 keeps room for the tag word even
    // with an empty mask.
    int items = 0;
    for (int b = 0; b < 16; ++b)
        items += (mask >> b) & 1;
    if (items < 1)
        items = 1;
    const int zones = g.width * g.height;
    // One mode byte, then items words per zone.
    QByteArray out(1 + zones * items * 2, '\0');
    out[0] = char(quint8(spadMode));
    for (int p = 0; p < zones; ++p) {
        // In mode 9, 64 zones with 16 per group give groups 0..3, and zone is the position within
        // its group.
        const int group = p / g.zonesPerGroup;
        const int zone = p % g.zonesPerGroup;
        const int x = p % g.width, y = p / g.width;
        const int base = 1 + p * items * 2;
        for (int i = 0; i < items - 1; ++i)
            putLe16(out, base + i * 2, quint16(300 + ((x + y + int(seq)) % 16) * 60 + i));
        putLe16(out, base + (items - 1) * 2,
                quint16((group << 12) | (int(seq % 16) << 8) | (zone << 4)));
    }
    return out;
}

} // namespace KaeSimPayloads
