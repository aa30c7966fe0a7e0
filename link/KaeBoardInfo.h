#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

#include <cstddef>

// Board information records as the module stores them. The packed layouts mirror the
// reply bytes; fromBytes/toBytes convert field by field with explicit byte order.
// Fields may be unaligned: read them by value (float(info.k)), never bind a reference
// or pointer to one.

#pragma pack(push, 1)

// Reply to a get-board-info request of length 100.
struct BoardInfo
{
    static constexpr int Size = 100;

    float k = 0.0f;          // calibration slope, float32 LE
    float b = 0.0f;          // calibration offset, float32 LE
    char sn[9] = {};         // serial number, NUL-terminated when shorter
    quint8 reserved[83] = {}; // rest of the module's record, passed on as is

    // False (and *out untouched) when bytes holds fewer than Size bytes; extra bytes are ignored.
    static bool fromBytes(const QByteArray &bytes, BoardInfo *out);
    QByteArray toBytes() const;
};

// k and b of the 8-byte get-board-info reply (big-endian on the wire, k first).
struct BoardInfoZq
{
    static constexpr int Size = 8;

    float k = 0.0f;
    float b = 0.0f;

    // A float the reply is too short for reads as 0.0.
    static BoardInfoZq fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;
};

// Gain and offset of one RKV8146 zone.
struct Rkv8146ZonePair
{
    float k = 1.0f;
    float b = 0.0f;
};

// Reply to a get-board-info request of length 523 from the RKV8146 module, little-endian.
struct Rkv8146BoardInfo
{
    static constexpr int Size = 523;
    static constexpr int ZoneCount = 64;

    char sn[9] = {};
    qint16 spadMode = -1;    // SPAD mode the zone pairs were calibrated for; -1 when none
    Rkv8146ZonePair zones[ZoneCount];

    static bool fromBytes(const QByteArray &bytes, Rkv8146BoardInfo *out);
    QByteArray toBytes() const;
};

#pragma pack(pop)

static_assert(sizeof(BoardInfo) == 100, "BoardInfo layout");
static_assert(offsetof(BoardInfo, k) == 0 && offsetof(BoardInfo, b) == 4, "BoardInfo layout");
static_assert(offsetof(BoardInfo, sn) == 8 && offsetof(BoardInfo, reserved) == 17, "BoardInfo layout");
static_assert(sizeof(BoardInfoZq) == 8 && offsetof(BoardInfoZq, b) == 4, "BoardInfoZq layout");
static_assert(sizeof(Rkv8146ZonePair) == 8 && offsetof(Rkv8146ZonePair, b) == 4, "zone pair layout");
static_assert(sizeof(Rkv8146BoardInfo) == 523, "Rkv8146BoardInfo layout");
static_assert(offsetof(Rkv8146BoardInfo, spadMode) == 9, "Rkv8146BoardInfo layout");
static_assert(offsetof(Rkv8146BoardInfo, zones) == 11, "Rkv8146BoardInfo layout");
static_assert(sizeof(float) == 4, "float32 fields");

Q_DECLARE_METATYPE(BoardInfo)
Q_DECLARE_METATYPE(BoardInfoZq)
Q_DECLARE_METATYPE(Rkv8146BoardInfo)
