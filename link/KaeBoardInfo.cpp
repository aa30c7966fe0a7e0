/*
 * Converts the board information records to and from reply bytes. Each record's layout is written
 * once as a template over a visitor, and that one list drives decoding through decodeRecord and
 * encoding through encodeRecord, so both directions handle the fields in the same order.
 */
#include "KaeBoardInfo.h"

#include "KaeRecordBytes.h"

using KaeRecordBytes::decodeRecord;
using KaeRecordBytes::encodeRecord;

namespace {

// Each list below is the record's layout, in wire order; see KaeRecordBytes::Decoder.

template<typename V>
void boardInfoFields(V &v, BoardInfo &info)
{
    // Each field is passed by value and its result assigned back, since packed fields must not be
    // bound by reference; 4 + 4 + 9 + 83 bytes make the 100-byte record.
    info.k = v.f32(info.k);
    info.b = v.f32(info.b);
    v.raw(info.sn, int(sizeof info.sn));
    v.raw(info.reserved, int(sizeof info.reserved));
}

template<typename V>
void boardInfoZqFields(V &v, BoardInfoZq &info)
{
    // Big-endian here, unlike the little-endian floats of the other two records.
    info.k = v.f32be(info.k);
    info.b = v.f32be(info.b);
}

template<typename V>
void rkv8146BoardInfoFields(V &v, Rkv8146BoardInfo &info)
{
    // 9 + 2 + 64 x 8 = 523 bytes, with the zone pairs in zone order.
    v.raw(info.sn, int(sizeof info.sn));
    info.spadMode = v.i16(info.spadMode);
    for (Rkv8146ZonePair &zone : info.zones) {
        zone.k = v.f32(zone.k);
        zone.b = v.f32(zone.b);
    }
}

} // namespace

bool BoardInfo::fromBytes(const QByteArray &bytes, BoardInfo *out)
{
    return decodeRecord(bytes, out, [](auto &v, auto &info) { boardInfoFields(v, info); });
}

QByteArray BoardInfo::toBytes() const
{
    return encodeRecord(*this, [](auto &v, auto &info) { boardInfoFields(v, info); });
}

BoardInfoZq BoardInfoZq::fromBytes(const QByteArray &bytes)
{
    // A short reply is taken as far as it goes.
    KaeRecordBytes::Decoder decoder(bytes);
    BoardInfoZq info;
    boardInfoZqFields(decoder, info);
    return info;
}

QByteArray BoardInfoZq::toBytes() const
{
    return encodeRecord(*this, [](auto &v, auto &info) { boardInfoZqFields(v, info); });
}

bool Rkv8146BoardInfo::fromBytes(const QByteArray &bytes, Rkv8146BoardInfo *out)
{
    return decodeRecord(bytes, out, [](auto &v, auto &info) { rkv8146BoardInfoFields(v, info); });
}

QByteArray Rkv8146BoardInfo::toBytes() const
{
    return encodeRecord(*this, [](auto &v, auto &info) { rkv8146BoardInfoFields(v, info); });
}
