// Register access for chip code and the RKX8154 routines: the exact register exchanges against a
// small register memory, with failed, short and error replies; one run through the simulated module.
#include "KaeChipRegisterAccess.h"
#include "KaeHubTestSupport.h"
#include "Rkx8154Routines.h"

#include <QtTest>

#include <functional>

namespace {

// These are the faults FakeChip can inject at exchange failAt. A write that meets any fault
// returns -1 with memory unchanged. A read gets an empty reply, a status byte of 1, or its last
// byte cut off.
enum class Fault { None, NoReply, ErrorStatus, ShortReply };

// Register memory of the chip keyed by byte address; values little-endian. Logs every exchange
// as "R aa:n" (read n bytes of register aa) or "W aa:data" (data bytes in wire order).
struct FakeChip {
    // Addresses never written read as 0, because lookups use QMap::value.
    QMap<int, quint8> memory;
    QMap<int, QList<QByteArray>> scriptedReads;   // whole reply payloads per address, used first
    QStringList log;
    int failAt = -1;   // exchange number (from 0) that meets the fault
    Fault fault = Fault::None;

    // The low byte goes at address and the high byte at address + 1. For example, set16(0x78,
    // 0x0010) stores 0x10 at 0x78 and 0 at 0x79.
    void set16(int address, quint16 v)
    {
        memory[address] = quint8(v);
        memory[address + 1] = quint8(v >> 8);
    }
    quint16 get16(int address) const { return quint16(memory.value(address) | memory.value(address + 1) << 8); }

    // The exchange is logged before this is called, so log.size() - 1 is the index of the current
    // exchange. Reads and writes share one count.
    Fault nextFault()
    {
        return log.size() - 1 == failAt ? fault : Fault::None;
    }

    // The command text is parsed as hex, and QByteArray::fromHex skips the spaces. Byte 4 is the
    // address, byte 5 the count, and the data follows. For example, "03000004 78 020300 0000"
    // writes bytes 03 00 at 0x78.
    int write(const QString &text)
    {
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        const int address = quint8(bytes.at(4));
        const int count = quint8(bytes.at(5));
        const QByteArray data = bytes.mid(6, count);
        log << QStringLiteral("W %1:%2").arg(address, 2, 16, QLatin1Char('0')).arg(QString::fromLatin1(data.toHex()));
        if (nextFault() != Fault::None)
            return -1;
        for (int i = 0; i < count; ++i)
            memory[address + i] = quint8(data.at(i));
        return 0;
    }

    // A reply is a status byte, a length byte, then the data. For example, the scripted
    // "000478563412" is status 0, length 4, and bytes that read little-endian as 0x12345678.
    QByteArray read(const QString &text)
    {
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        const int address = quint8(bytes.at(4));
        const int count = quint8(bytes.at(5));
        log << QStringLiteral("R %1:%2").arg(address, 2, 16, QLatin1Char('0')).arg(count);
        QByteArray reply;
        if (!scriptedReads.value(address).isEmpty()) {
            reply = scriptedReads[address].takeFirst();
        } else {
            reply.append('\0').append(char(count));
            for (int i = 0; i < count; ++i)
                reply.append(char(memory.value(address + i)));
        }
        // The fault is applied after the reply is built, so scripted replies can be corrupted too.
        switch (nextFault()) {
        case Fault::None: return reply;
        case Fault::NoReply: return QByteArray();
        case Fault::ErrorStatus: reply[0] = 1; return reply;
        case Fault::ShortReply: return reply.left(reply.size() - 1);
        }
        return reply;
    }
};

// The captureless transport lambdas reach the current FakeChip through this pointer. init sets it
// and cleanup clears it.
FakeChip *g_chip = nullptr;

// The routines on the hub's own transport, connected to a simulated RKX8173M; when it goes, the
// hub is disconnected, owed replies are waited out and the hub is made afresh.
class SimulatedModuleOnHub
{
public:
    // Clearing the chip transport takes away any FakeChip callbacks before the hub's communication
    // thread starts.
    SimulatedModuleOnHub()
    {
        setChipTransport({});
        KaeHubTest::startCommunicationThread();
    }
    // Faults are cleared first so the disconnect gets answers. The QVERIFY comes after the reset
    // so the hub is made afresh even when replies were still owed, since a failing QVERIFY returns
    // at once.
    ~SimulatedModuleOnHub()
    {
        sim.clearFaults();
        KaeHubTest::disconnectFrom(hub);
        const bool quiet = KaeHubTest::waitForNoOwedReplies();
        KaeBll::resetInstanceForTests();
        QVERIFY(quiet);
    }
    // The simulator must be started before the hub can connect to it under that module name.
    bool connect() { return sim.start() && KaeHubTest::connectTo(hub, sim, QStringLiteral("RKX8173M")); }

    KaeSimModule sim{KaeAddress::Rkx8154};
    KaeBll *hub = KaeBll::getInstance();
};

// name is how exchanges_data finds a routine. preset, when set, seeds the FakeChip before call
// runs. call returns the routine's result code.
struct RoutineCase {
    const char *name;
    std::function<int()> call;
    std::function<void(FakeChip &)> preset;
};

// Example for "masked": the preset 0x0010 at 0x78, with value 3 and mask 3, gives (0x0010 & ~3) |
// 3 = 0x0013, logged "W 78:1300". With a full mask ("whole") no read is made. A width of 3 is
// refused before any exchange.
const RoutineCase Routines[] = {
    {"masked", [] { return i2c_write_masked(0x78, 2, 3, 3); }, [](FakeChip &c) { c.set16(0x78, 0x0010); }},
    {"whole", [] { return i2c_write_masked(0x78, 2, 0x1234, 0xFFFFFFFF); }, {}},
    {"width3", [] { return i2c_write_masked(0x78, 3, 1, 1); }, {}},
    {"readU32", [] {
         // -2 keeps a wrong value apart from the routine's own failure code -1.
         uint32_t v = 0;
         const int r = i2c_master_ReadU32(0xB4, &v);
         return r == 0 && v == 0x12345678 ? 0 : -2;
     }, [](FakeChip &c) { c.scriptedReads[0xB4] << QByteArray::fromHex("000478563412"); }},
    {"sequence", [] {
         const RegisterWriteStep steps[] = {{0x10, 2, 1, -1}, {0x20, 2, 2, -1}, {0x30, 2, 3, -1}};
         return applyRegisterSequence(steps);
     }, {}},
    {"sequenceMarker", [] {
         // RegisterSequenceEnd stops the sequence with 0, so the step after it is never written.
         const RegisterWriteStep steps[] = {{0x10, 2, 1, -1}, RegisterSequenceEnd, {0x30, 2, 3, -1}};
         return applyRegisterSequence(steps);
     }, {}},
    {"sequenceWidth3", [] {
         // The width-3 step is refused after the first write has gone out, and the steps after it
         // are not sent.
         const RegisterWriteStep steps[] = {{0x10, 2, 1, -1}, {0x20, 3, 2, -1}, {0x30, 2, 3, -1}};
         return applyRegisterSequence(steps);
     }, {}},
    {"spadVol", [] { return RKX8154_ManualConSpadVol(572, 635); }, {}},
    {"spadVolAboveMax", [] { return RKX8154_ManualConSpadVol(636, 635); }, {}},
    {"spadVolAbove3ff", [] { return RKX8154_ManualConSpadVol(1100, 1100); }, {}},
    {"init", [] { return RKX8154_Init(); }, [](FakeChip &c) { c.set16(0x02, 0x0010); }},
    {"spadMaskRow0Col0", [] {
         uint8_t data[17] = {5, 0x01};
         return RKX8154_SetSpadUnitMask(data);
     }, {}},
    {"spadMaskRow7Col15", [] {
         uint8_t data[17] = {};
         data[16] = 0x80;
         return RKX8154_SetSpadUnitMask(data);
     }, {}},
    {"laser", [] { return RKX8154_SetLaserFreqFps(30, 1000000); }, {}},
    {"laserBelow1526", [] { return RKX8154_SetLaserFreqFps(30, 1525); }, {}},
    {"laserCountTooLarge", [] { return RKX8154_SetLaserFreqFps(1, 100000000); }, {}},
    {"laserCountZero", [] { return RKX8154_SetLaserFreqFps(200000000, 100000000); }, {}},
    {"tempComp", [] { return RKX8154_SetTempCompSpadVol(1.5f, 0x12, 635, 0x20); }, {}},
    {"tempCompSlope2", [] { return RKX8154_SetTempCompSpadVol(2.0f, 0, 0, 0); }, {}},
    {"tempCompNegative", [] { return RKX8154_SetTempCompSpadVol(-0.5f, 0, 0, 0); }, {}},
    {"tempCompNan", [] { return RKX8154_SetTempCompSpadVol(std::nanf(""), 0, 0, 0); }, {}},
    {"outputEnable2", [] { return RKX8154_SetOutputEnable(2); }, {}},
    {"singleMode", [] { return RKX8154_SetSingleMode(); }, {}},
    {"clearSingleMode", [] { return RKX8154_ClearSingleMode(); }, [](FakeChip &c) { c.set16(0x00, 0x0103); }},
    {"copSaCfg", [] { return RKX8154_SetCopSaCfg(0x11, 0x22, 0x33); },
     [](FakeChip &c) { c.scriptedReads[0xA2] << QByteArray::fromHex("0004ffabffff"); }},
};

} // namespace

// Registering Fault as a metatype lets it be used as a data column in exchanges_data.
Q_DECLARE_METATYPE(Fault)

class TestChipRoutines : public QObject
{
    Q_OBJECT
private slots:
    // init runs before every slot, giving each test a fresh FakeChip.
    void init();
    void cleanup();

    void commandTexts();
    void exchanges_data();
    void exchanges();
    void read_refusesErrorAndShortReplies_data();
    void read_refusesErrorAndShortReplies();
    void trim_sweepsAllGroups_andRestoresRegisters();
    void trim_failureInGroup2_stillRestores();
    void trim_putsBackWhileTheModuleAnswers_data();
    void trim_putsBackWhileTheModuleAnswers();
    void calibrate_polling_data();
    void calibrate_polling();
    void manualSpadVol_throughSimulatedModule();

private:
    // Replaced with a fresh FakeChip in init, so the log, memory and faults never carry over
    // between slots.
    FakeChip m_chip;
};

void TestChipRoutines::init()
{
    m_chip = FakeChip();
    g_chip = &m_chip;
    // Every register exchange by the routines goes to m_chip as command text, through these two
    // callbacks.
    setChipTransport({[](const QString &t) { return g_chip->write(t); },
                      [](const QString &t) { return g_chip->read(t); }});
}

void TestChipRoutines::cleanup()
{
    setChipTransport({});
    g_chip = nullptr;
}

// The write text carries the address, the count and data 03 00. The read text carries address 0xB0
// and count 2. These are the fields FakeChip reads from bytes 4 and 5.
void TestChipRoutines::commandTexts()
{
    const uint8_t data[2] = {0x03, 0x00};
    QCOMPARE(chipWriteText(0x78, data, 2), QStringLiteral("03000004 78 020300 0000"));
    QCOMPARE(chipReadText(0xB0, 2), QStringLiteral("04000002 b002 0000"));
}

void TestChipRoutines::exchanges_data()
{
    QTest::addColumn<int>("routine");
    QTest::addColumn<int>("failAt");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("result");

    // The data row holds the routine's index in Routines, found by its name. The tag is the
    // routine name plus failAt.
    const auto row = [](const char *routine, int failAt, Fault fault, const QStringList &expected, int result) {
        int index = 0;
        while (qstrcmp(Routines[index].name, routine) != 0)
            ++index;
        QTest::addRow("%s fail@%d", routine, failAt) << index << failAt << fault << expected << result;
    };
    const Fault none = Fault::None;

    row("masked", -1, none, {"R 78:2", "W 78:1300"}, 0);
    row("masked", 0, Fault::NoReply, {"R 78:2"}, -1);
    row("masked", 0, Fault::ErrorStatus, {"R 78:2"}, -1);
    row("masked", 0, Fault::ShortReply, {"R 78:2"}, -1);
    // A fault on the write still logs it. FakeChip leaves memory alone and the routine reports -1.
    row("masked", 1, Fault::ErrorStatus, {"R 78:2", "W 78:1300"}, -1);
    row("whole", -1, none, {"W 78:3412"}, 0);
    row("width3", -1, none, {}, -1);
    row("readU32", -1, none, {"R b4:4"}, 0);
    row("sequence", 1, Fault::NoReply, {"W 10:0100", "W 20:0200"}, -1);
    row("sequenceMarker", -1, none, {"W 10:0100"}, 0);
    row("sequenceWidth3", -1, none, {"W 10:0100"}, -1);
    // The last two writes carry 635 (0x027b) to 0x64 and 572 (0x023c) to 0x66. 636 is above the
    // maximum of 635, and 1100 is above 0x3ff, so both are refused before any exchange.
    row("spadVol", -1, none, {"R 78:2", "W 78:0300", "R 7a:2", "W 7a:0100", "W 64:7b02", "W 66:3c02"}, 0);
    row("spadVol", 2, Fault::ShortReply, {"R 78:2", "W 78:0300", "R 7a:2"}, -1);
    row("spadVolAboveMax", -1, none, {}, -1);
    row("spadVolAbove3ff", -1, none, {}, -1);
    row("init", -1, none, {"W 1e:0000", "R 02:2", "W 02:1101", "R 00:2", "W 00:0100"}, 0);
    row("spadMaskRow0Col0", -1, none,
        {"W 3e:0000", "W 40:0000", "W 42:0004", "W 44:0000", "W 46:0000", "W 48:0000", "W 4a:0000",
         "W 4c:0000", "W 12:0500"}, 0);
    row("spadMaskRow7Col15", -1, none,
        {"W 3e:0000", "W 40:0000", "W 42:0000", "W 44:0000", "W 46:0000", "W 48:2000", "W 4a:0000",
         "W 4c:0000", "W 12:0000"}, 0);
    // The count written is 1000000 / 30 = 33333 = 0x8235. A count of 0 (100000000 / 200000000) is
    // refused, as is a count that is too large (100000000 / 1) and a value below 1526.
    row("laser", -1, none, {"W 08:6400", "W 0c:35820000"}, 0);
    row("laserBelow1526", -1, none, {}, -1);
    row("laserCountTooLarge", -1, none, {}, -1);
    row("laserCountZero", -1, none, {}, -1);
    // slope 1.5 x 512 = 768 in bits 19:10, offset 0x12, t1 0x20 in bits 29:20
    row("tempComp", -1, none,
        {"W 64:7b02", "R 78:2", "W 78:0100", "W 76:0101", "W 6a:12000c02", "R 7a:2", "W 7a:0100"}, 0);
    row("tempCompSlope2", -1, none, {}, -1);
    row("tempCompNegative", -1, none, {}, -1);
    row("tempCompNan", -1, none, {}, -1);
    row("outputEnable2", -1, none, {}, 0);
    row("singleMode", 2, Fault::NoReply, {"R 00:2", "W 00:0001", "R da:2"}, -1);
    // The error status on the write at exchange 1 does not stop the routine: it goes on through
    // the remaining exchanges and returns 0.
    row("clearSingleMode", 1, Fault::ErrorStatus,
        {"R 00:2", "W 00:0301", "R da:2", "R d8:2", "R 00:2", "W 00:0101"}, 0);
    // bits 15:8 of the register are kept
    row("copSaCfg", -1, none, {"R a2:4", "W a2:33ab1122"}, 0);
}

void TestChipRoutines::exchanges()
{
    QFETCH(int, routine);
    QFETCH(int, failAt);
    QFETCH(Fault, fault);
    QFETCH(QStringList, expected);
    QFETCH(int, result);

    // The preset runs before the fault is armed, and it makes no exchanges, so failAt counts only
    // the routine's own exchanges.
    if (Routines[routine].preset)
        Routines[routine].preset(m_chip);
    m_chip.failAt = failAt;
    m_chip.fault = fault;
    QCOMPARE(Routines[routine].call(), result);
    // The whole log is compared, so any extra, missing or reordered exchange fails the row.
    QCOMPARE(m_chip.log, expected);
}

// The buffer is filled with 0xEE before the call. Every refused reply must leave it untouched, and
// a reply longer than asked copies only the 2 bytes requested.
void TestChipRoutines::read_refusesErrorAndShortReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("buffer");
    QTest::newRow("value") << QByteArray::fromHex("00023412") << 0 << QByteArray::fromHex("3412");
    QTest::newRow("longer than asked") << QByteArray::fromHex("0004341278") << 0 << QByteArray::fromHex("3412");
    QTest::newRow("error status") << QByteArray::fromHex("01023412") << -1 << QByteArray::fromHex("eeee");
    QTest::newRow("short") << QByteArray::fromHex("000234") << -1 << QByteArray::fromHex("eeee");
    QTest::newRow("status only") << QByteArray::fromHex("00") << -1 << QByteArray::fromHex("eeee");
    QTest::newRow("no reply") << QByteArray() << -1 << QByteArray::fromHex("eeee");
}

void TestChipRoutines::read_refusesErrorAndShortReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, result);
    QFETCH(QByteArray, buffer);
    m_chip.scriptedReads[0x9E] << reply;
    uint8_t bytes[2] = {0xEE, 0xEE};
    QCOMPARE(i2c_master_Rev(0x9E, bytes, 2, 50), result);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), 2), buffer);
}

// The counts sit at 0xB4: the first byte is 7, with 0xB5 unset and read as 0. The bytes at 0xB6
// and 0xB7 form 0x0102 = 258. Each group's 66 exchanges are 2 for the group select plus 16 steps
// of 4: a write, a read and write of 0xAE, and the count read at 0xB4.
void TestChipRoutines::trim_sweepsAllGroups_andRestoresRegisters()
{
    const QMap<int, quint16> before = {{0xAA, 0x0081}, {0xD4, 0x0001}, {0xBC, 0x0011},
                                       {0xBE, 0x0022}, {0xC0, 0x0033}, {0xC2, 0x0044}};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        m_chip.set16(it.key(), it.value());
    m_chip.memory[0xB4] = 7;   // s count 7, f count 0x0102
    m_chip.memory[0xB6] = 2;
    m_chip.memory[0xB7] = 1;

    // The exact line is checked for group 0 only. Groups 1 to 3 only need to print a sweep line.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
        QStringLiteral("^int RKX8154_TdcManual_Trim\\(unsigned char\\) tdc_cur_s_buff: (7 ){16}, tdc_cur_f_buff: (258 ){16}$")));
    for (int group = 1; group < 4; ++group)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("tdc_cur_s_buff")));
    QCOMPARE(RKX8154_TdcManual_Trim(44), 0);

    // 6 saving reads, 4 for trim and TDC mode, 66 per group, 6 restoring writes
    QCOMPARE(m_chip.log.size(), 6 + 4 + 4 * 66 + 6);
    QCOMPARE(m_chip.log.mid(6, 4), QStringList({"R aa:2", "W aa:c300", "R d4:2", "W d4:0200"}));
    QCOMPARE(m_chip.log.mid(10, 6), QStringList({"R aa:2", "W aa:c300", "W bc:0000", "R ae:2", "W ae:0200", "R b4:4"}));
    QCOMPARE(m_chip.log.at(10 + 3 * 66), QStringLiteral("R aa:2"));
    QCOMPARE(m_chip.log.at(10 + 3 * 66 + 1), QStringLiteral("W aa:f300"));
    QCOMPARE(m_chip.log.at(10 + 3 * 66 + 62), QStringLiteral("W c2:ff00"));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(m_chip.get16(it.key()), it.value());
}

void TestChipRoutines::trim_failureInGroup2_stillRestores()
{
    m_chip.set16(0xAA, 0x0081);
    m_chip.set16(0xD4, 0x0001);
    m_chip.set16(0xC0, 0x0033);
    // the count read of step 5 (index 4) of group 2
    m_chip.failAt = 6 + 4 + 2 * 66 + 2 + 4 * 4 + 3;
    m_chip.fault = Fault::NoReply;
    // The message handler is a captureless lambda converted to a function pointer, so it can only
    // count through a static.
    static int sweepLines;
    sweepLines = 0;
    // The handler is installed around the trim alone and the previous one is put back before any
    // check.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtInfoMsg && text.contains(QLatin1String("tdc_cur_s_buff")))
            ++sweepLines;
    });
    const int result = RKX8154_TdcManual_Trim(0);
    qInstallMessageHandler(previous);

    QCOMPARE(result, -1);
    QCOMPARE(sweepLines, 2);   // groups 0 and 1 only
    QCOMPARE(m_chip.log.at(m_chip.failAt), QStringLiteral("R b4:4"));
    // the five registers it wrote: tdc_trim_cfg_3 was never reached
    QCOMPARE(m_chip.log.size(), m_chip.failAt + 1 + 5);
    QVERIFY(!m_chip.log.contains(QStringLiteral("W c2:3300")));
    QCOMPARE(m_chip.get16(0xAA), quint16(0x0081));
    QCOMPARE(m_chip.get16(0xD4), quint16(0x0001));
    QCOMPARE(m_chip.get16(0xC0), quint16(0x0033));
}

void TestChipRoutines::trim_putsBackWhileTheModuleAnswers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("stallAtRequest");   // the request that begins a 700 ms stall; 0: none
    QTest::addColumn<int>("writes");           // register writes reaching the module; -1: not counted
    QTest::addColumn<QString>("named");        // the text on what was not put back
    QTest::addColumn<int>("result");
    // Requests: 6 snapshot reads, the masked writes of tdc_trim_mode (7, 8), tdc_mode (9, 10) and the
    // group select (11, 12), then per step a write (13), a masked write (14, 15) and a read (16).
    QTest::newRow("a write of the sweep taken, its answer lost") << "sweep write" << 0 << -1 << QString() << -1;
    // Its answer is not asked for: the sweep waits it out and runs to its end.
    QTest::newRow("the tdc_mode write taken, its answer lost") << "tdc_mode write" << 0 << -1 << QString() << 0;
    QTest::newRow("stall at a read of the sweep") << QString() << 16 << -1 << QString() << -1;
    QTest::newRow("stall at the group select write") << QString() << 12 << -1 << QString() << -1;
    QTest::newRow("a write owed from before: nothing written, nothing named") << "owed write" << 0 << 0 << QString() << -1;
    QTest::newRow("no write answered") << "every write" << 0 << 2
                                       << QStringLiteral("未恢复寄存器：tdc_trim_mode；模组未在300 ms内应答！") << -1;
}

// A module that stalls or loses an answer still gets back every register the trim changed: the
// writes that put them back wait out what the module owes and go out also after the work stopped.
// A module that answers no write gets two (the trim mode's and the one putting it back), and the
// register is named.
void TestChipRoutines::trim_putsBackWhileTheModuleAnswers()
{
    QFETCH(QString, fault);
    QFETCH(int, stallAtRequest);
    QFETCH(int, writes);
    QFETCH(QString, named);
    QFETCH(int, result);
    // The destructor of module disconnects and resets the hub even when a QCOMPARE below returns
    // early.
    SimulatedModuleOnHub module;
    QVERIFY(module.connect());
    KaeSimModule &sim = module.sim;
    const QMap<quint16, quint16> before = {{0xBC, 0x7c47}, {0xBE, 0xe6b1}, {0xC0, 0x5a5a},
                                           {0xC2, 0xa5a5}, {0xAA, 0x0001}, {0xD4, 0x0000}};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        sim.setRegister(it.key(), it.value());
    if (fault == QLatin1String("every write"))
        sim.setDropReplies(KaeCode::WriteRegister, true);
    else if (fault == QLatin1String("sweep write"))
        sim.setUnansweredWrites(0xBC, 1);   // the sweep's first trim step of group 0, taken
    else if (fault == QLatin1String("tdc_mode write"))
        sim.setUnansweredWrites(0xD4, 1);
    if (stallAtRequest > 0)
        sim.setBusyAtRequest(stallAtRequest, 700);
    if (fault == QLatin1String("owed write")) {
        sim.setDropReplies(KaeCode::WriteRegister, true);
        const uint8_t value[2] = {};
        // With write replies dropped, this write fails with -1 and leaves an answer owed before
        // the trim starts. Answers are then turned back on.
        QCOMPARE(i2c_master_Write(0x10, value, 2, 50), -1);
        sim.setDropReplies(KaeCode::WriteRegister, false);
    }
    // Clearing the frames makes requestCount count only what the trim sends.
    sim.clearReceivedFrames();

    QString notRestored;
    QCOMPARE(RKX8154_TdcManual_Trim(1, &notRestored), result);

    // Every register must end up with its value from before, whatever the fault.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(sim.registerValue(it.key()), it.value());
    if (writes >= 0)
        QCOMPARE(KaeHubTest::requestCount(sim, KaeCode::WriteRegister), writes);
    if (!named.isEmpty()) {
        QCOMPARE(notRestored, named);
    } else if (stallAtRequest == 0) {
        // Only an answer was lost: everything was put back, and nothing is named.
        QCOMPARE(notRestored, QString());
    }
}

// The routine polls register 0xB0 one byte at a time. A data byte of 01 means ready, and at most
// 500 reads are made.
void TestChipRoutines::calibrate_polling_data()
{
    QTest::addColumn<int>("readyOnRead");   // 0: never
    QTest::addColumn<int>("failedRead");    // 0: none
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("result");
    QTest::newRow("ready on the third read") << 3 << 0 << 3 << 0;
    QTest::newRow("ready on the last allowed read") << 500 << 0 << 500 << 0;
    QTest::newRow("never ready") << 0 << 0 << 500 << -1;
    QTest::newRow("silent module") << 0 << 1 << 1 << -1;
    QTest::newRow("read fails while polling") << 0 << 4 << 4 << -1;
}

void TestChipRoutines::calibrate_polling()
{
    QFETCH(int, readyOnRead);
    QFETCH(int, failedRead);
    QFETCH(int, reads);
    QFETCH(int, result);
    // readyOnRead is the number of replies queued, with only the last one ready. When it is 0, 500
    // not-ready replies are queued.
    const int total = readyOnRead ? readyOnRead : 500;
    for (int i = 1; i <= total; ++i)
        m_chip.scriptedReads[0xB0] << QByteArray::fromHex(i == readyOnRead ? "000101" : "000100");
    // start: W d4, R aa, W aa, R ae, W ae
    if (failedRead) {
        // The five start exchanges take indices 0 to 4, so poll read n is exchange 5 + n - 1. For
        // example, the "silent module" row faults exchange 5, the first poll.
        m_chip.failAt = 5 + failedRead - 1;
        m_chip.fault = Fault::NoReply;
    }

    QCOMPARE(RKX8154_TdcCalibrate(), result);
    QCOMPARE(m_chip.log.mid(0, 5), QStringList({"W d4:0200", "R aa:2", "W aa:0000", "R ae:2", "W ae:0400"}));
    QCOMPARE(m_chip.log.count(QStringLiteral("R b0:1")), reads);
    // Whether it succeeds or fails, the routine ends with the single write "W d4:0000". So the log
    // is the start, the polls and that one write.
    QCOMPARE(m_chip.log.size(), 5 + reads + 1);
    QCOMPARE(m_chip.log.last(), QStringLiteral("W d4:0000"));
}

// These are the same exchanges as the "spadVol" row, sent as hub frames. Frames with code 0x04
// carry the address and count. Frames with code 0x03 add the data, little-endian.
void TestChipRoutines::manualSpadVol_throughSimulatedModule()
{
    SimulatedModuleOnHub module;
    QVERIFY(module.connect());
    KaeSimModule &sim = module.sim;
    sim.setRegister(0x78, 0x0010);
    sim.clearReceivedFrames();

    QCOMPARE(RKX8154_ManualConSpadVol(572, 635), 0);

    const QList<QByteArray> expected = {
        KaeSimModule::rawFrame(3, 0x04, QByteArray::fromHex("7802")),
        KaeSimModule::rawFrame(3, 0x03, QByteArray::fromHex("78021300")),
        KaeSimModule::rawFrame(3, 0x04, QByteArray::fromHex("7a02")),
        KaeSimModule::rawFrame(3, 0x03, QByteArray::fromHex("7a020100")),
        KaeSimModule::rawFrame(3, 0x03, QByteArray::fromHex("64027b02")),
        KaeSimModule::rawFrame(3, 0x03, QByteArray::fromHex("66023c02")),
    };
    QCOMPARE(sim.receivedFrames(), expected);
    // 572 is 0x023c, the value written in the last frame.
    QCOMPARE(sim.registerValue(0x66), quint16(572));

    sim.setReplyStatus(0x04, 1);   // an error status on a read stops before any write
    sim.clearReceivedFrames();
    QCOMPARE(RKX8154_ManualConSpadVol(572, 635), -1);
    // Only the first read's frame reaches the module, and no write is sent.
    QCOMPARE(sim.receivedFrames().size(), 1);
}

QTEST_GUILESS_MAIN(TestChipRoutines)
#include "tst_chip_routines.moc"
