/*
 * Checks that each device record type decodes reply bytes and encodes them back unchanged, refuses
 * replies that are too short, and puts its fields at fixed byte offsets. A table of layouts pairs
 * each record type with its size, a decode-then-encode function, its wire byte order and its
 * default encoding. Data-driven slots run every layout through round-trip and short-reply rows,
 * using the layout's index in the table. Other slots build hex replies by hand to check single
 * fields, defaults and offsets. The last slot checks the enum metadata.
 */
#include "Kae8146Enums.h"
#include "KaeBoardInfo.h"
#include "KaeSystemSettings.h"

#include <QMetaEnum>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Pseudo-random bytes that depend only on the seed, so a failing row gives the same input on every
// run; bounded(256) yields 0 to 255, so any byte value can occur.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

template<typename T>
QByteArray memoryOf(const T &record)
{
    // Copies the record's object representation byte for byte, sizeof record bytes long, so it can
    // be compared with the wire encoding.
    return QByteArray(reinterpret_cast<const char *>(&record), int(sizeof record));
}

// Decode then encode; *loaded tells whether the bytes were taken, *memory receives the
// decoded record as it lies in memory.
template<typename T>
QByteArray loadStore(const QByteArray &bytes, bool *loaded, QByteArray *memory)
{
    // The record is default-constructed before fromBytes, so a refused reply still encodes to the
    // default bytes; shortReply_isRefusedAndLeavesTheRecord relies on this.
    T record;
    *loaded = T::fromBytes(bytes, &record);
    *memory = memoryOf(record);
    return record.toBytes();
}

// BoardInfoZq::fromBytes returns the record and gives no success flag, so this version always
// reports the bytes as taken.
template<>
QByteArray loadStore<BoardInfoZq>(const QByteArray &bytes, bool *loaded, QByteArray *memory)
{
    const BoardInfoZq record = BoardInfoZq::fromBytes(bytes);
    *loaded = true;
    *memory = memoryOf(record);
    return record.toBytes();
}

struct Layout
{
    const char *name;
    // Number of reply bytes the record reads and writes.
    int size;
    QByteArray (*loadStore)(const QByteArray &, bool *, QByteArray *);
    bool bigEndian;   // fields big-endian on the wire
    // Encoding of a default-constructed record, computed once when the table is built.
    QByteArray defaults;
};

const QVector<Layout> &layouts()
{
    // Static, so the table is built on the first call only; test rows carry an index into it, not
    // the Layout itself.
    static const QVector<Layout> all = {
        {"BoardInfo", BoardInfo::Size, loadStore<BoardInfo>, false, BoardInfo().toBytes()},
        {"BoardInfoZq", BoardInfoZq::Size, loadStore<BoardInfoZq>, true, BoardInfoZq().toBytes()},
        {"Rkv8146BoardInfo", Rkv8146BoardInfo::Size, loadStore<Rkv8146BoardInfo>, false,
         Rkv8146BoardInfo().toBytes()},
        {"rkv8146_par_config", rkv8146_par_config::Size, loadStore<rkv8146_par_config>, false,
         rkv8146_par_config().toBytes()},
        {"rkx8173_par_config", rkx8173_par_config::Size, loadStore<rkx8173_par_config>, false,
         rkx8173_par_config().toBytes()},
        {"rkx8186_par_config", rkx8186_par_config::Size, loadStore<rkx8186_par_config>, false,
         rkx8186_par_config().toBytes()},
    };
    return all;
}

// Byte i holds i truncated to a char, so a field read from the wrong offset shows up; in records
// longer than 256 bytes the values start over, e.g. byte 256 holds 0.
QByteArray counting(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

class TestRecordLayouts : public QObject
{
    Q_OBJECT

private slots:
    void replyBytesSurviveLoadAndStore_data();
    void replyBytesSurviveLoadAndStore();
    void shortReply_isRefusedAndLeavesTheRecord_data();
    void shortReply_isRefusedAndLeavesTheRecord();
    void boardInfo_fields();
    void boardInfoZq_bigEndianAndShortReplies_data();
    void boardInfoZq_bigEndianAndShortReplies();
    void rkv8146BoardInfo_fieldsAndDefaults();
    void rkv8146ParConfig_defaultBytesAtOddOffsets();
    void rkx8173ParConfig_defaultBytes();
    void rkx8186ParConfig_tailBytes();
    void enums_listKeysInOrder();
};

// Every byte of a reply survives decode then encode, whatever it holds; a longer reply is
// read from its first bytes.
void TestRecordLayouts::replyBytesSurviveLoadAndStore_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("reply");
    for (int i = 0; i < layouts().size(); ++i) {
        const Layout &l = layouts().at(i);
        QTest::addRow("%s defaults", l.name) << i << l.defaults;
        QTest::addRow("%s counting", l.name) << i << counting(l.size);
        QTest::addRow("%s all ones", l.name) << i << QByteArray(l.size, char(0xFF));
        // Five extra bytes past the record size, which the test body expects to be ignored.
        QTest::addRow("%s longer reply", l.name) << i << noise(l.size + 5, 1);
        for (quint32 seed = 2; seed <= 20; ++seed)
            QTest::addRow("%s noise %u", l.name, seed) << i << noise(l.size, seed);
    }
}

void TestRecordLayouts::replyBytesSurviveLoadAndStore()
{
    QFETCH(int, layout);
    QFETCH(QByteArray, reply);
    const Layout &l = layouts().at(layout);
    bool loaded = false;
    QByteArray memory;
    const QByteArray stored = l.loadStore(reply, &loaded, &memory);
    QVERIFY(loaded);
    // Only the first size bytes are expected back; for the longer-reply row the extra five are
    // dropped.
    QCOMPARE(stored, reply.left(l.size));
    // On a little-endian host a little-endian layout is the packed struct's memory: the field
    // list follows the declared order.
    if (!l.bigEndian && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        QCOMPARE(memory, stored);
}

void TestRecordLayouts::shortReply_isRefusedAndLeavesTheRecord_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("reply");
    for (int i = 0; i < layouts().size(); ++i) {
        const Layout &l = layouts().at(i);
        if (qstrcmp(l.name, "BoardInfoZq") == 0)
            continue;   // taken as far as it goes, see boardInfoZq_bigEndianAndShortReplies
        // A reply of size - 1 bytes, one byte short of the record.
        QTest::addRow("%s one byte short", l.name) << i << noise(l.size - 1, 99);
        QTest::addRow("%s empty", l.name) << i << QByteArray();
    }
}

void TestRecordLayouts::shortReply_isRefusedAndLeavesTheRecord()
{
    QFETCH(int, layout);
    QFETCH(QByteArray, reply);
    const Layout &l = layouts().at(layout);
    // Guards the comparison below: the default encoding must be exactly one record long.
    QCOMPARE(l.defaults.size(), l.size);
    // Starts true so the check below proves that fromBytes cleared it.
    bool loaded = true;
    QByteArray memory;
    QCOMPARE(l.loadStore(reply, &loaded, &memory), l.defaults);
    QVERIFY(!loaded);
}

void TestRecordLayouts::boardInfo_fields()
{
    // Little-endian 0x3FA00000 is 1.25 and 0x40400000 is 3.0; "SN1234" fills offsets 8 to 13, and
    // the 86 noise bytes bring the total to 100.
    QByteArray reply = QByteArray::fromHex("0000a03f00004040") + QByteArray("SN1234") + noise(86, 7);
    // Terminates sn after six characters, so QByteArray(info.sn) stops there.
    reply[14] = '\0';
    BoardInfo info;
    QVERIFY(BoardInfo::fromBytes(reply, &info));
    QCOMPARE(float(info.k), 1.25f);
    QCOMPARE(float(info.b), 3.0f);
    QCOMPARE(QByteArray(info.sn), QByteArray("SN1234"));

    const BoardInfo zero;
    // A default BoardInfo encodes as 100 zero bytes.
    QCOMPARE(zero.toBytes(), QByteArray(100, '\0'));
}

void TestRecordLayouts::boardInfoZq_bigEndianAndShortReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<float>("k");
    QTest::addColumn<float>("b");
    // Big-endian 3FC00000 is 1.5 and 40000000 is 2.0; the shorter rows show that a field is filled
    // only if all four of its bytes are present and is otherwise left at 0.
    QTest::newRow("both") << QByteArray::fromHex("3fc0000040000000") << 1.5f << 2.0f;
    QTest::newRow("only k") << QByteArray::fromHex("3fc00000") << 1.5f << 0.0f;
    QTest::newRow("k cut off") << QByteArray::fromHex("3fc000") << 0.0f << 0.0f;
    QTest::newRow("empty") << QByteArray() << 0.0f << 0.0f;
}

void TestRecordLayouts::boardInfoZq_bigEndianAndShortReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(float, k);
    QFETCH(float, b);
    const BoardInfoZq info = BoardInfoZq::fromBytes(reply);
    QCOMPARE(float(info.k), k);
    QCOMPARE(float(info.b), b);
    // Only a full 8-byte reply is expected to encode back to itself.
    if (reply.size() == 8)
        QCOMPARE(info.toBytes(), reply);
}

void TestRecordLayouts::rkv8146BoardInfo_fieldsAndDefaults()
{
    const Rkv8146BoardInfo initial;
    QCOMPARE(int(initial.spadMode), -1);
    QCOMPARE(float(initial.zones[63].k), 1.0f);
    QCOMPARE(float(initial.zones[0].b), 0.0f);
    // Offsets 9 and 10 hold spadMode -1 as a 16-bit value (FFFF), and offset 11 starts zone 0 with
    // k = 1.0 (0000803F).
    QCOMPARE(initial.toBytes().mid(9, 6), QByteArray::fromHex("ffff0000803f"));

    // Nine serial bytes, then spadMode 9 little-endian, then 64 zones of 8 bytes each (k then b);
    // zone 5 has k 0x40000000 = 2.0 and b 0xC0A00000 = -5.0, for 523 bytes in all.
    QByteArray reply = QByteArray("RKV-00042").append(QByteArray::fromHex("0900"));
    for (int z = 0; z < 64; ++z)
        reply += (z == 5 ? QByteArray::fromHex("000000400000a0c0") : QByteArray::fromHex("0000803f00000000"));
    Rkv8146BoardInfo info;
    QVERIFY(Rkv8146BoardInfo::fromBytes(reply, &info));
    QCOMPARE(QByteArray(info.sn, 9), QByteArray("RKV-00042"));
    QCOMPARE(int(info.spadMode), 9);
    QCOMPARE(float(info.zones[5].k), 2.0f);
    QCOMPARE(float(info.zones[5].b), -5.0f);
    QCOMPARE(float(info.zones[6].k), 1.0f);
}

void TestRecordLayouts::rkv8146ParConfig_defaultBytesAtOddOffsets()
{
    const QByteArray bytes = rkv8146_par_config().toBytes();
    QCOMPARE(bytes.size(), 70);
    QCOMPARE(bytes.mid(0, 6), QByteArray::fromHex("000000001f0a"));
    // Offsets such as 17, 39, 41 and 45 are not aligned, so these checks hold only if the fields
    // are packed with no padding.
    QCOMPARE(bytes.mid(17, 2), QByteArray::fromHex("ff03"));     // cop_sa_range
    QCOMPARE(bytes.mid(24, 2), QByteArray::fromHex("0100"));     // tdc_en
    QCOMPARE(bytes.mid(39, 2), QByteArray::fromHex("6400"));     // spad_vol_fraction
    QCOMPARE(bytes.mid(41, 4), QByteArray::fromHex("1e000000")); // fps
    // 0x004C4B40 little-endian is 5000000.
    QCOMPARE(bytes.mid(45, 4), QByteArray::fromHex("404b4c00")); // fre
    QCOMPARE(bytes.mid(49, 1), QByteArray::fromHex("01"));
    QCOMPARE(bytes.mid(58, 2), QByteArray::fromHex("4000"));     // spad_uint_deal[4]

    rkv8146_par_config edited;
    edited.cop_sa_range = 0x1234;
    edited.fre = 0x01020304;
    const QByteArray out = edited.toBytes();
    // 0x1234 is stored low byte first.
    QCOMPARE(out.mid(17, 2), QByteArray::fromHex("3412"));
    QCOMPARE(out.mid(45, 4), QByteArray::fromHex("04030201"));
}

void TestRecordLayouts::rkx8173ParConfig_defaultBytes()
{
    const QByteArray bytes = rkx8173_par_config().toBytes();
    // A default rkx8173_par_config encodes to 57 bytes.
    QCOMPARE(bytes.size(), 57);
    QCOMPARE(bytes.mid(0, 6), QByteArray::fromHex("100000803f0a"));
    QCOMPARE(bytes.mid(24, 8), QByteArray::fromHex("05006400ff03ff03"));
    QCOMPARE(bytes.mid(36, 4), QByteArray::fromHex("404b4c00"));
    QCOMPARE(bytes.mid(40, 1), QByteArray::fromHex("01"));
    QCOMPARE(bytes.mid(49, 2), QByteArray::fromHex("4000"));
}

void TestRecordLayouts::rkx8186ParConfig_tailBytes()
{
    rkx8186_par_config config;
    // An rkx8186_par_config starts with the 57-byte rkx8173 default encoding and ends with the two
    // bytes CC 01 at offset 177.
    QCOMPARE(config.toBytes().left(57), rkx8173_par_config().toBytes());
    QCOMPARE(config.toBytes().mid(177), QByteArray::fromHex("cc01"));

    config.rkx8186_fit_par[2].start = 0x0102;
    config.rkx8186_fit_par[2].end = 0x0304;
    config.rkx8186_fit_par[2].k = 0.5f;
    config.rkx8186_fit_par[2].b = -2.0f;
    const QByteArray bytes = config.toBytes();
    QCOMPARE(bytes.size(), 179);
    // Each fit entry takes 12 bytes (16-bit start, 16-bit end, float k, float b), so entry 2
    // starts 24 bytes past offset 57; 0.5 is 0x3F000000 and -2.0 is 0xC0000000.
    QCOMPARE(bytes.mid(57 + 24, 12), QByteArray::fromHex("020104030000003f000000c0"));
}

void TestRecordLayouts::enums_listKeysInOrder()
{
    const QMetaObject &meta = Rkv8146EnumType::staticMetaObject;
    QCOMPARE(meta.className(), "Rkv8146EnumType");
    // The type declares exactly two enums, HeatMapSpadMode and result_acc_mask.
    QCOMPARE(meta.enumeratorCount(), 2);

    const QMetaEnum modes = meta.enumerator(meta.indexOfEnumerator("HeatMapSpadMode"));
    QCOMPARE(modes.keyCount(), 14);
    QVERIFY(!modes.isFlag());
    // The mode values run 0 to 13 in declaration order, so the key index equals the value.
    for (int i = 0; i < modes.keyCount(); ++i)
        QCOMPARE(modes.value(i), i);
    QCOMPARE(modes.key(9), "mat8x8_4to4mod_seg");

    const QMetaEnum items = meta.enumerator(meta.indexOfEnumerator("result_acc_mask"));
    QCOMPARE(items.keyCount(), 16);
    QVERIFY(!items.isFlag());
    // Each of the 16 keys is one bit, 1 << i, though the enum is not declared as a flag; 0x800 is
    // bit 11 and 0x8000 is bit 15, the last key.
    for (int i = 0; i < items.keyCount(); ++i)
        QCOMPARE(items.value(i), 1 << i);
    QCOMPARE(items.keyToValue("recal_cal_mp_wt_integer"), 0x800);
    QCOMPARE(items.keyToValue("recal_cal_mp_sp_wt_fraction"), 0x8000);
}

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestRecordLayouts)
#include "tst_record_layouts.moc"
