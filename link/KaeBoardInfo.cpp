#include "KaeBoardInfo.h"

#include "KaeRecordBytes.h"

using KaeRecordBytes::Reader;
using KaeRecordBytes::Writer;

bool BoardInfo::fromBytes(const QByteArray &bytes, BoardInfo *out)
{
    if (!out || bytes.size() < Size)
        return false;
    Reader r(bytes);
    BoardInfo info;
    info.k = r.f32();
    info.b = r.f32();
    r.raw(info.sn, int(sizeof info.sn));
    r.raw(info.reserved, int(sizeof info.reserved));
    *out = info;
    return true;
}

QByteArray BoardInfo::toBytes() const
{
    Writer w(Size);
    w.f32(k);
    w.f32(b);
    w.raw(sn, int(sizeof sn));
    w.raw(reserved, int(sizeof reserved));
    return w.bytes();
}

BoardInfoZq BoardInfoZq::fromBytes(const QByteArray &bytes)
{
    Reader r(bytes);
    BoardInfoZq info;
    info.k = r.f32be();
    info.b = r.f32be();
    return info;
}

QByteArray BoardInfoZq::toBytes() const
{
    Writer w(Size);
    w.f32be(k);
    w.f32be(b);
    return w.bytes();
}

bool Rkv8146BoardInfo::fromBytes(const QByteArray &bytes, Rkv8146BoardInfo *out)
{
    if (!out || bytes.size() < Size)
        return false;
    Reader r(bytes);
    Rkv8146BoardInfo info;
    r.raw(info.sn, int(sizeof info.sn));
    info.spadMode = r.i16();
    for (Rkv8146ZonePair &zone : info.zones) {
        zone.k = r.f32();
        zone.b = r.f32();
    }
    *out = info;
    return true;
}

QByteArray Rkv8146BoardInfo::toBytes() const
{
    Writer w(Size);
    w.raw(sn, int(sizeof sn));
    w.i16(spadMode);
    for (const Rkv8146ZonePair &zone : zones) {
        w.f32(zone.k);
        w.f32(zone.b);
    }
    return w.bytes();
}
