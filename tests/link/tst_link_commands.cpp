/*
 * Checks every command class against a table of expected frames, byte for byte, together with its
 * remark, command byte (frame byte 3), device address (byte 1), Created state, class name and
 * direct base class. Some rows give literal frames; the rest are built by expectedFrame, which
 * appends a CRC from crc16 rather than from the encoder. Separate tests check the firmware
 * packet's length and index fields, which record commands drop their QObject parent, and where
 * checkTimeout's deadline boundary lies after markSent.
 */
#include <QPointer>
#include <QtTest>

#include "KaeClock.h"

#include <functional>
#include <limits>

#include "KaeCommands.h"
#include "KaeProtocol.h"
#include "KaeUtils.h"

namespace {

// Spaces are removed first so that frames can be written as readable byte groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Header + payload + CRC-16/MODBUS high byte first, built independently of the encoder.
QByteArray expectedFrame(const char *headerHex, const QByteArray &payload = QByteArray())
{
    QByteArray frame = hex(headerHex) + payload;
    const quint16 crc = crc16(frame, 0xFFFF);
    frame.append(char(crc >> 8));
    frame.append(char(crc & 0xFF));
    return frame;
}

// Bytes 1, 2, 3 ... size, so each payload byte shows its position; 179 still fits in a byte.
QByteArray counting(int size)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i + 1);
    return bytes;
}

// Fills a default-constructed record from bytes through fromBytes; the call's return value is not
// checked.
template <typename Record>
Record recordFrom(const QByteArray &bytes)
{
    Record record;
    Record::fromBytes(bytes, &record);
    return record;
}

using Factory = std::function<KaeAbsCommand *()>;

// One table entry: expected class name, factory, expected frame and expected remark.
struct Row
{
    const char *name;
    Factory make;
    QByteArray frame;
    const char *remark;
};

// The records are static so the pointers handed to the set-system-setting commands stay valid
// after rows returns. In the frames, bytes 5-6 are a big-endian length, e.g. 00 39 = 57 payload
// bytes, while for get-board-info they carry the argument (00 64 = 100, 02 0B = 523). Spad mode
// 200 shows as C8 and trim -1 as FF, the set-board-info payload is 1.0f then 0.0f as big-endian
// floats, and an exposure of 1000 is 00 00 03 E8.
QVector<Row> rows()
{
    static rkx8173_par_config r8173 = recordFrom<rkx8173_par_config>(counting(57));
    static rkx8186_par_config r8186 = recordFrom<rkx8186_par_config>(counting(179));
    static rkv8146_par_config r8146 = recordFrom<rkv8146_par_config>(counting(70));
    return {
        {"KaeQueryVersionCommand", [] { return new KaeQueryVersionCommand(KaeAddress::Rkx8154); },
         hex("A5 03 20 0A 00 00 00 26 6C"), "query version command"},
        {"KaeStartStreamLineCommand", [] { return new KaeStartStreamLineCommand(KaeAddress::Rkx8154); },
         expectedFrame("A5 03 20 01 00 00 00"), "start stream line command"},
        {"Kae8146StartStreamLineCommand", [] { return new Kae8146StartStreamLineCommand(5, 0x0800); },
         hex("A5 04 20 01 00 00 03 05 08 00 08 51"), "8146 start stream line command"},
        {"KaeStartStreamHistogramCommand", [] { return new KaeStartStreamHistogramCommand(KaeAddress::Vnq8203); },
         expectedFrame("A5 02 20 07 00 00 00"), "start stream histogram command"},
        {"Kae8146StartStreamHistogramCommand", [] { return new Kae8146StartStreamHistogramCommand(9); },
         hex("A5 04 20 07 00 00 01 09 BA BC"), "8146 start stream histogram command"},
        {"Kae8146StartStreamHistHeatCommand", [] { return new Kae8146StartStreamHistHeatCommand(); },
         hex("A5 04 20 08 00 00 00 29 6C"), "8146 start stream hist heat command"},
        {"KaeStartStreamHeatCommand", [] { return new KaeStartStreamHeatCommand(KaeAddress::Rkx8154); },
         expectedFrame("A5 03 20 09 00 00 00"), "start stream heat command"},
        {"Kae8146StartStreamHeatCommand", [] { return new Kae8146StartStreamHeatCommand(9, 0x8800); },
         hex("A5 04 20 09 00 00 03 09 88 00 0B 79"), "8146 start stream heat command spad mode:9"},
        {"Kae8146StartStreamHeatCommand", [] { return new Kae8146StartStreamHeatCommand(200, 0x8800); },
         expectedFrame("A5 04 20 09 00 00 03 C8 88 00"), "8146 start stream heat command spad mode:200"},
        {"KaeStopStreamCommand", [] { return new KaeStopStreamCommand(KaeAddress::Rkx8154); },
         hex("A5 03 20 02 00 00 00 46 6E"), "stop stream command"},
        {"KaeWriteRegisterCommand", [] { return new KaeWriteRegisterCommand(KaeAddress::Rkx8154); },
         expectedFrame("A5 03 20 03 00 00 00"), "write register command"},
        {"KaeReadRegisterCommand", [] { return new KaeReadRegisterCommand(KaeAddress::Vnq8203); },
         expectedFrame("A5 02 20 04 00 00 00"), "read register command"},
        {"KaeSetBoardInfoCommand", [] { return new KaeSetBoardInfoCommand(KaeAddress::Rkx8154, 1.0f, 0.0f); },
         hex("A5 03 20 05 00 00 08 3F 80 00 00 00 00 00 00 F7 F0"), "set board info command"},
        {"KaeGetBoardInfoCommand", [] { return new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 100); },
         hex("A5 03 20 06 00 00 64 9D 6E"), "get board info command"},
        {"KaeGetBoardInfoCommand", [] { return new KaeGetBoardInfoCommand(KaeAddress::Rkv8146, 523); },
         hex("A5 04 20 06 00 02 0B 66 2E"), "get board info command"},
        {"Kae8203SetExposureCommand", [] { return new Kae8203SetExposureCommand(1000); },
         hex("A5 02 20 09 00 00 04 00 00 03 E8 35 1C"), "set exposure command"},
        {"KaeSetModeCommand", [] { return new KaeSetModeCommand(KaeAddress::Rkx8154, 1); },
         expectedFrame("A5 03 20 04 00 00 01 01"), "set mode command"},
        {"KaeReadyFirmwareUpdateCommand", [] { return new KaeReadyFirmwareUpdateCommand(KaeAddress::Rkx8154); },
         expectedFrame("A5 03 20 F1 00 00 00"), "ready firmware update command"},
        {"KaeFirmwareUpdateCommand", [] { return new KaeFirmwareUpdateCommand(KaeAddress::Rkx8154, 0, 9, hex("AA BB")); },
         hex("A5 03 20 F0 00 00 04 00 09 AA BB B1 6C"), "firmware update command"},
        {"Kae8154SetTrimCommand", [] { return new Kae8154SetTrimCommand(4); },
         hex("A5 03 20 0B 00 00 01 04 BE 1B"), "8154 set trim command"},
        {"Kae8154SetTrimCommand", [] { return new Kae8154SetTrimCommand(-1); },
         expectedFrame("A5 03 20 0B 00 00 01 FF"), "8154 set trim command"},
        {"Kae8154SetSystemSettingCommand", [] { return new Kae8154SetSystemSettingCommand(&r8173); },
         expectedFrame("A5 03 20 0C 00 00 39", counting(57)), "8154 set system setting command"},
        {"Kae8154GetSystemSettingCommand", [] { return new Kae8154GetSystemSettingCommand(57); },
         expectedFrame("A5 03 20 0D 00 00 39"), "8154 get system setting command"},
        {"Kae8186SetSystemSettingCommand", [] { return new Kae8186SetSystemSettingCommand(&r8186); },
         expectedFrame("A5 03 20 0C 00 00 B3", counting(179)), "8186 set system setting command"},
        {"Kae8186GetSystemSettingCommand", [] { return new Kae8186GetSystemSettingCommand(179); },
         expectedFrame("A5 03 20 0D 00 00 B3"), "8186 get system setting command"},
        {"KaeResetSystemSettingCommand", [] { return new KaeResetSystemSettingCommand(KaeAddress::Rkx8154); },
         hex("A5 03 20 0E 00 00 00 16 6D"), "reset system setting command"},
        {"Kae8146SetSystemSettingCommand", [] { return new Kae8146SetSystemSettingCommand(r8146); },
         expectedFrame("A5 04 20 0C 00 00 46", counting(70)), "8146 set system setting command"},
        {"Kae8146GetSystemSettingCommand", [] { return new Kae8146GetSystemSettingCommand(70); },
         hex("A5 04 20 0D 00 00 46 17 ED"), "8146 get system setting command"},
    };
}

} // namespace

class TestLinkCommands : public QObject
{
    Q_OBJECT

private slots:
    // Rows are named by index and class name because several classes appear more than once.
    void encodedFrame_matchesProtocol_data()
    {
        QTest::addColumn<int>("row");
        const QVector<Row> all = rows();
        for (int i = 0; i < all.size(); ++i)
            QTest::addRow("%d %s", i, all[i].name) << i;
    }

    void encodedFrame_matchesProtocol()
    {
        QFETCH(int, row);
        const Row r = rows().at(row);
        // The factory allocates; QScopedPointer deletes each command at the end of the row.
        QScopedPointer<KaeAbsCommand> cmd(r.make());
        // Hex strings with spaces make a mismatch print readable bytes.
        QCOMPARE(cmd->getEncodedData().toHex(' '), r.frame.toHex(' '));
        QCOMPARE(cmd->getRemark(), QString::fromLatin1(r.remark));
        // The command byte and address come from the expected frame, so the table holds each value
        // only once.
        QCOMPARE(cmd->getCmd(), quint8(r.frame.at(3)));
        QCOMPARE(cmd->getDeviceAddress(), quint8(r.frame.at(1)));
        QCOMPARE(cmd->getState(), int(KaeAbsCommand::Created));
        // The name column must match the class exactly, and the class must derive directly from
        // KaeAbsCommand.
        QCOMPARE(cmd->metaObject()->className(), r.name);
        QCOMPARE(cmd->metaObject()->superClass(), &KaeAbsCommand::staticMetaObject);
    }

    void firmwarePacket_lengthCountsIndexBytes()
    {
        const QByteArray packet(2048, char(0x5A));
        KaeFirmwareUpdateCommand cmd(KaeAddress::Rkx8154, 1, 10, packet);
        const QByteArray frame = cmd.getEncodedData();
        // 7 header bytes + 2048 packet bytes + 2 index bytes + 2 CRC bytes = 2059.
        QCOMPARE(frame.size(), 2050 + 9);
        // The length counts the two index words: 2048 + 2 = 2050 = 0x0802.
        QCOMPARE(frame.mid(5, 2).toHex(), QByteArray("0802"));
        // Index words 1 and 10, big-endian, come right before the packet.
        QCOMPARE(frame.mid(7, 2).toHex(), QByteArray("010a"));
        QCOMPARE(frame.mid(9, 2048), packet);
    }

    void recordCommands_ignoreTheirParent()
    {
        static rkv8146_par_config record;
        QPointer<KaeAbsCommand> get;
        QPointer<KaeAbsCommand> set;
        QPointer<KaeAbsCommand> reset;
        QPointer<KaeAbsCommand> stop;
        {
            QObject dialog;
            // Get, set and reset are given a parent but keep none, so they outlive the dialog and
            // must be deleted by hand.
            get = new Kae8154GetSystemSettingCommand(57, &dialog);
            set = new Kae8146SetSystemSettingCommand(record, &dialog);
            reset = new KaeResetSystemSettingCommand(KaeAddress::Rkx8154, &dialog);
            stop = new KaeStopStreamCommand(KaeAddress::Rkx8154, &dialog);
            QCOMPARE(get->parent(), nullptr);
            QCOMPARE(stop->parent(), &dialog);
        }
        // These three survive the dialog's destruction.
        QVERIFY(get && set && reset);
        // The stop command kept its parent and was destroyed with the dialog, so its QPointer is
        // null.
        QVERIFY(!stop);
        delete get;
        delete set;
        delete reset;
    }

    void checkTimeout_neverForUnsentRequest()
    {
        KaeStopStreamCommand cmd(KaeAddress::Rkx8154);
        // A command that was never sent reports no timeout, even at the largest time.
        QCOMPARE(cmd.checkTimeout(std::numeric_limits<qint64>::max()), 0);
        QCOMPARE(cmd.checkTimeout(), 0);
    }

    void checkTimeout_strictlyAfterDeadline()
    {
        KaeStopStreamCommand cmd(KaeAddress::Rkx8154);
        const qint64 before = KaeClock::monotonicMs();
        // Marks the command Sent and takes its send time from KaeClock::monotonicMs.
        cmd.markSent();
        QCOMPARE(cmd.getState(), int(KaeAbsCommand::Sent));
        QVERIFY(cmd.getSendTime() >= before);
        // The deadline is 5000 ms after sending.
        QCOMPARE(cmd.getDeadline(), cmd.getSendTime() + 5000);
        QCOMPARE(cmd.checkTimeout(cmd.getDeadline() - 1), 0);
        QCOMPARE(cmd.checkTimeout(cmd.getDeadline()), 0);
        // 0 up to and including the deadline, 2 only once it has passed.
        QCOMPARE(cmd.checkTimeout(cmd.getDeadline() + 1), 2);
        // Right after sending, the current time is well before the deadline, so the call with no
        // argument reports 0.
        QCOMPARE(cmd.checkTimeout(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkCommands)
#include "tst_link_commands.moc"
