/*
 * Each test starts its own KaeSimModule, opens its pty from the device side through a QSerialPort
 * wrapped in Port, sends request frames and checks both the reply bytes and the state the module
 * records. Frames are handled by position: a 0xA5 head, the address at byte 1, the command code at
 * byte 3, a big-endian 16-bit length at bytes 5 and 6, the payload from byte 7 and a big-endian
 * CRC-16 in the last two bytes, so a whole frame is its length plus 9. Requests come from
 * KaeSimModule::frame or rawFrame, from noDataRequest, or from literal hex. Port::next
 * re-synchronises on the head byte, which lets tests send junk and read past streamed frames.
 */
#include "KaeSimModule.h"
#include "KaeUtils.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QtEndian>
#include <QtTest>

namespace {

// A plain serial port on the device side of the simulator, cutting replies into frames.
class Port
{
public:
    bool open(const QString &name)
    {
        port.setPortName(name);
        port.setBaudRate(921600);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        return port.open(QIODevice::ReadWrite);
    }

    void send(const QByteArray &bytes)
    {
        port.write(bytes);
        // Blocks for up to one second so the request is on the pty before the caller starts
        // waiting for its reply.
        port.waitForBytesWritten(1000);
    }

    // Next whole frame (cut by its length field), or empty on time-out.
    QByteArray next(int timeoutMs = 2000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // Resynchronise: bytes before the first 0xA5 are dropped, and a buffer without any
            // head is cleared entirely.
            const int head = buf.indexOf(char(0xA5));
            if (head < 0)
                buf.clear();
            else if (head > 0)
                buf.remove(0, head);
            if (buf.size() >= 7) {
                // Seven bytes are needed to reach the length field; a status reply with length 1
                // therefore needs 1 + 9 = 10 bytes before it is cut out.
                const int total = qFromBigEndian<quint16>(buf.constData() + 5) + 9;
                if (buf.size() >= total) {
                    const QByteArray f = buf.left(total);
                    buf.remove(0, total);
                    return f;
                }
            }
            // Waits at least 1 ms even when the deadline is nearly used up; an expired deadline or
            // a wait without data gives an empty frame.
            if (deadline.hasExpired() || !port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return {};
            // Counts the batches read, which lets the split-write test prove that a frame came in
            // more than one piece.
            ++reads;
            buf += port.readAll();
        }
    }

    // Next frame with the given code, skipping others (stream frames in flight).
    QByteArray nextWithCode(quint8 cmd, int timeoutMs = 2000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // Each call to next gets only the time remaining, so the whole search keeps to one
            // deadline; frames with other codes are thrown away.
            const QByteArray f = next(int(qMax<qint64>(1, deadline.remainingTime())));
            if (f.isEmpty())
                return {};
            if (quint8(f.at(3)) == cmd)
                return f;
        }
        return {};
    }

    QSerialPort port;
    QByteArray buf;
    int reads = 0;
};

bool crcOk(const QByteArray &f)
{
    // The CRC covers every byte except the last two, starting from 0xFFFF; anything shorter than
    // an empty frame fails.
    return f.size() >= 9
        && qFromBigEndian<quint16>(f.constData() + f.size() - 2) == crc16(f.constData(), f.size() - 2, 0xFFFF);
}

QByteArray payloadOf(const QByteArray &f)
{
    // Drops the 7 header bytes and the 2 CRC bytes, so a 10-byte status reply gives a 1-byte
    // payload.
    return f.mid(7, f.size() - 9);
}

QByteArray noDataRequest(quint8 addr, quint8 cmd, quint16 wanted)
{
    // The frame stays 9 bytes with no data, but the length field is rewritten to the wanted reply
    // size and the CRC recomputed over the 7 header bytes; wanted 100 puts 00 64 at bytes 5 and 6,
    // as the board-info test checks.
    QByteArray f = KaeSimModule::frame(addr, cmd, {});
    f[5] = char(wanted >> 8);
    f[6] = char(wanted & 0xFF);
    const quint16 crc = crc16(f.constData(), 7, 0xFFFF);
    f[7] = char(crc >> 8);
    f[8] = char(crc & 0xFF);
    return f;
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void versionRequest_getsVersionFrame();
    void streams_haveTheirPayloadAndStopEndsThem_data();
    void streams_haveTheirPayloadAndStopEndsThem();
    void histHeatStream_sendsPicturesOf64Frames();
    void registerWrite_thenRead_usesRegisterMemory();
    void boardInfo_replyHasTheWantedLength_data();
    void boardInfo_replyHasTheWantedLength();
    void systemSetting_setThenGet();
    void firmwarePackets_reassembleTheImage();
    void requestWithBadCrc_isIgnoredAndCounted();
    void faults_shapeTheReplies();
    void delayedReply_arrivesLate();
    void unplug_portSeesError_replugGivesWorkingPort();
    void fastHistogramStream_deliversEveryFrame();
};

void TestSim::versionRequest_getsVersionFrame()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    sim.setVersion("V2.3.4");
    QVERIFY(sim.start());
    QVERIFY(sim.portName().startsWith("/dev/"));
    Port p;
    QVERIFY(p.open(sim.portName()));
    QSignalSpy spy(&sim, &KaeSimModule::requestReceived);

    const QByteArray request = KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {});
    QCOMPARE(request.toHex(), QByteArray("a50320 0a0000 00266c").replace(' ', ""));
    p.send(request);
    QCOMPARE(p.next(), KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, "V2.3.4"));
    // The reply alone does not prove the request was recorded, so the module's own wait is checked
    // as well.
    QVERIFY(sim.waitForRequest(KaeCode::QueryVersion, 1000));
    QCOMPARE(sim.receivedFrames(), QList<QByteArray>{request});
    // The signal is emitted from the simulator thread, so the spy is polled until the queued
    // delivery arrives.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), request);
}

void TestSim::streams_haveTheirPayloadAndStopEndsThem_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("cmd");
    QTest::addColumn<QByteArray>("startPayload");
    QTest::addColumn<int>("size");

    // Payload size differs with both address and stream code; for address 4 the start payload
    // carries the mode and mask that the row names give, and they change the expected size.
    QTest::newRow("3 line") << KaeAddress::Rkx8154 << KaeCode::StreamLine << QByteArray() << 14;
    QTest::newRow("3 histogram") << KaeAddress::Rkx8154 << KaeCode::StreamHistogram << QByteArray() << 2048;
    QTest::newRow("3 heat") << KaeAddress::Rkx8154 << KaeCode::StreamHeat << QByteArray() << 256;
    QTest::newRow("2 line") << KaeAddress::Vnq8203 << KaeCode::StreamLine << QByteArray() << 10;
    QTest::newRow("2 histogram") << KaeAddress::Vnq8203 << KaeCode::StreamHistogram << QByteArray() << 256;
    QTest::newRow("4 line mode 9") << KaeAddress::Rkv8146 << KaeCode::StreamLine << QByteArray::fromHex("090800") << 64 * 4;
    QTest::newRow("4 hist heat") << KaeAddress::Rkv8146 << KaeCode::StreamHistHeat << QByteArray() << 1022;
    QTest::newRow("4 heat mode 9 mask 8800") << KaeAddress::Rkv8146 << KaeCode::StreamHeat << QByteArray::fromHex("098800") << 1 + 64 * 2 * 2;
}

void TestSim::streams_haveTheirPayloadAndStopEndsThem()
{
    QFETCH(quint8, address);
    QFETCH(quint8, cmd);
    QFETCH(QByteArray, startPayload);
    QFETCH(int, size);

    KaeSimModule sim{address};
    // A 5 ms period makes the three frames read below arrive quickly.
    sim.setStreamIntervalMs(5);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));
    p.send(KaeSimModule::frame(address, cmd, startPayload));

    QList<QByteArray> frames;
    for (int i = 0; i < 3; ++i) {
        const QByteArray f = p.next();
        QVERIFY(crcOk(f));
        QCOMPARE(quint8(f.at(1)), address);
        QCOMPARE(quint8(f.at(3)), cmd);
        QCOMPARE(payloadOf(f).size(), size);
        frames << payloadOf(f);
    }
    QVERIFY(sim.streaming());
    QCOMPARE(sim.streamCommand(), cmd);
    // The sequence number runs from 0 with every stream start.
    if (address == KaeAddress::Rkx8154 && cmd == KaeCode::StreamLine)
        QCOMPARE(qFromLittleEndian<quint16>(frames[2].constData() + 12), quint16(2));
    if (address == KaeAddress::Vnq8203 && cmd == KaeCode::StreamLine)
        QCOMPARE(qFromBigEndian<quint16>(frames[1].constData() + 6), quint16(1));
    QVERIFY(frames[0] != frames[1]);

    p.send(KaeSimModule::frame(address, KaeCode::StopStream, {}));
    // Stream frames already in flight may come before the stop reply, so they are skipped; status
    // 0 means accepted.
    QCOMPARE(payloadOf(p.nextWithCode(KaeCode::StopStream)), QByteArray(1, '\0'));
    QVERIFY(!sim.streaming());
    const int sent = sim.streamFramesSent();
    // At least the three frames read above must have been counted.
    QVERIFY(sent >= 3);
    QCOMPARE(sim.lastStreamPayload().size(), size);
}

void TestSim::histHeatStream_sendsPicturesOf64Frames()
{
    KaeSimModule sim(KaeAddress::Rkv8146);
    sim.setStreamIntervalMs(1);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));
    p.send(KaeSimModule::frame(KaeAddress::Rkv8146, KaeCode::StreamHistHeat, {}));

    // Word 7 of a zone record holds its row in bits 15..12 and its column in bits 7..4.
    auto zoneOf = [](const QByteArray &payload, int record) {
        // Sixteen 16-byte zone records start at payload offset 766 and end at byte 1022; for
        // example w7 = 0x2030 gives row 2 and column 3, so zone 2 * 8 + 3 = 19.
        const quint16 w7 = qFromLittleEndian<quint16>(payload.constData() + 766 + record * 16 + 14);
        return (w7 >> 12) * 8 + ((w7 >> 4) & 0xF);
    };
    QList<int> firstZones;
    QList<int> mapZones;
    // Sixty-five frames are read so that the frame after the first full picture of 64 frames is
    // seen.
    for (int f = 0; f < 65; ++f) {
        const QByteArray payload = payloadOf(p.nextWithCode(KaeCode::StreamHistHeat));
        QCOMPARE(payload.size(), 1022);
        firstZones << zoneOf(payload, 0);
        if (f < 4)
            for (int r = 0; r < 16; ++r)
                mapZones << zoneOf(payload, r);
    }
    // Only frames 0 and 64 begin a picture (row 0, column 0 first).
    QCOMPARE(firstZones.count(0), 2);
    QCOMPARE(firstZones.at(0), 0);
    QCOMPARE(firstZones.at(64), 0);
    // The zone records of a picture's first four frames cover the map in order.
    for (int z = 0; z < 64; ++z)
        QCOMPARE(mapZones.at(z), z);
}

void TestSim::registerWrite_thenRead_usesRegisterMemory()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    // The register command texts "030000047c020804 0000" and "04000002 7c02 0000".
    const QByteArray write = QByteArray::fromHex("a5032003000004 7c020804 0000");
    QCOMPARE(write, KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::WriteRegister, QByteArray::fromHex("7c020804")));
    p.send(write);
    const QByteArray writeReply = p.next();
    QVERIFY(crcOk(writeReply));
    QCOMPARE(payloadOf(writeReply), QByteArray(1, '\0'));
    // The two data bytes are stored little-endian, so 08 04 reads back as 0x0408.
    QCOMPARE(sim.registerValue(0x7C), quint16(0x0408));

    p.send(QByteArray::fromHex("a5032004000002 7c02 0000"));
    const QByteArray readReply = p.next();
    QVERIFY(crcOk(readReply));
    // The read reply is the status 0, the width 2, then the same data bytes.
    QCOMPARE(payloadOf(readReply), QByteArray::fromHex("00020804"));

    sim.setRegister32(0x0C, 0x000186A0);
    p.send(KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, QByteArray::fromHex("0c04")));
    // 0x000186A0 comes back little-endian with width 4 as a0 86 01 00.
    QCOMPARE(payloadOf(p.next()), QByteArray::fromHex("0004a0860100"));

    // A raw frame whose CRC field is not 0 and not the CRC is a bad frame like any other.
    QByteArray bad = KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, QByteArray::fromHex("0c04"));
    // A last CRC byte of 1 makes the field neither zero nor the real CRC, so that frame is dropped
    // and counted and only the next one is answered.
    bad[bad.size() - 1] = 1;
    p.send(bad);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::ReadRegister, QByteArray::fromHex("7c02")));   // with a CRC it is fine too
    QCOMPARE(payloadOf(p.next()), QByteArray::fromHex("00020804"));
    QCOMPARE(sim.badCrcRequests(), 1);
}

void TestSim::boardInfo_replyHasTheWantedLength_data()
{
    QTest::addColumn<int>("wanted");
    // Each row is the reply length wanted, named after the record it matches.
    QTest::newRow("BoardInfo") << 100;
    QTest::newRow("BoardInfoZq") << 8;
    QTest::newRow("Rkv8146BoardInfo") << 523;
}

void TestSim::boardInfo_replyHasTheWantedLength()
{
    QFETCH(int, wanted);
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    // Set k = 1.5, b = 2.0 (big-endian floats), then read the record back.
    const QByteArray kb = QByteArray::fromHex("3fc0000040000000");
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::SetBoardInfo, kb));
    QCOMPARE(payloadOf(p.next()), QByteArray(1, '\0'));
    QCOMPARE(sim.lastBoardInfoWrite(), kb);

    const QByteArray request = noDataRequest(KaeAddress::Rkx8154, KaeCode::GetBoardInfo, quint16(wanted));
    QCOMPARE(request.size(), 9);
    if (wanted == 100)
        QCOMPARE(request, QByteArray::fromHex("a50320060000649d6e"));
    p.send(request);
    const QByteArray info = payloadOf(p.next());
    QCOMPARE(info.size(), wanted);
    const QByteArray kbLe = QByteArray::fromHex("0000c03f00000040");
    if (wanted == 8)
        QCOMPARE(info, kb);
    else if (wanted == 100)
        QCOMPARE(info.left(8), kbLe);
    else
        QCOMPARE(info.mid(11 + 63 * 8, 8), kbLe);   // after serial number and SPAD mode: 64 zone pairs

    // An override shorter than the wanted size is padded with zeros up to it.
    sim.setBoardInfo(QByteArray(3, 'x'));
    p.send(request);
    QCOMPARE(payloadOf(p.next()), QByteArray(3, 'x') + QByteArray(wanted - 3, '\0'));
}

void TestSim::systemSetting_setThenGet()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    // The bytes 1 to 57 make any misplaced or missing byte visible in the comparisons.
    QByteArray record(57, '\0');
    for (int i = 0; i < record.size(); ++i)
        record[i] = char(i + 1);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::SetSystemSetting, record));
    QCOMPARE(payloadOf(p.next()), QByteArray(1, '\0'));
    QCOMPARE(sim.systemSetting(), record);

    p.send(noDataRequest(KaeAddress::Rkx8154, KaeCode::GetSystemSetting, 57));
    QCOMPARE(payloadOf(p.next()), record);
    p.send(noDataRequest(KaeAddress::Rkx8154, KaeCode::GetSystemSetting, 179));
    // A read longer than the stored record is padded with zeros; after the reset below, every byte
    // reads as zero.
    QCOMPARE(payloadOf(p.next()), record + QByteArray(179 - 57, '\0'));

    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::ResetSystemSetting, {}));
    QCOMPARE(payloadOf(p.next()), QByteArray(1, '\0'));
    p.send(noDataRequest(KaeAddress::Rkx8154, KaeCode::GetSystemSetting, 70));
    QCOMPARE(payloadOf(p.next()), QByteArray(70, '\0'));
}

void TestSim::firmwarePackets_reassembleTheImage()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    // 5000 bytes in 2048-byte packets gives 2048, 2048 and 904 bytes; each packet payload begins
    // with its index and the packet count 2.
    QByteArray image(5000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::ReadyFirmwareUpdate, {}));
    QCOMPARE(payloadOf(p.next()), QByteArray(1, '\0'));
    for (int i = 0; i < 3; ++i) {
        QByteArray payload;
        payload.append(char(i)).append(char(2)).append(image.mid(i * 2048, 2048));
        p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::FirmwarePacket, payload));
        QCOMPARE(payloadOf(p.next()), QByteArray(1, '\0'));
    }
    QCOMPARE(sim.firmwarePackets(), 3);
    QVERIFY(sim.firmwareComplete());
    QCOMPARE(sim.firmwareImage(), image);

    // Out of order after a fresh start: refused with a nonzero status.
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::ReadyFirmwareUpdate, {}));
    p.next();
    // Packet index 1 of 2 sent first after a new ReadyFirmwareUpdate is out of order: it gets
    // status 1 and the image stays empty.
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::FirmwarePacket, QByteArray::fromHex("0102aabb")));
    QCOMPARE(payloadOf(p.next()), QByteArray(1, '\1'));
    QVERIFY(sim.firmwareImage().isEmpty());
}

void TestSim::requestWithBadCrc_isIgnoredAndCounted()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    QByteArray bad = KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {});
    // Flipping the low bit of the last CRC byte breaks the CRC; the leading 00 11 bytes are junk
    // before any head.
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x01);
    // Junk, then the bad frame, then a good stop request in the same write.
    p.send(QByteArray::fromHex("0011") + bad + KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::StopStream, {}));
    const QByteArray f = p.next();
    QCOMPARE(quint8(f.at(3)), KaeCode::StopStream);
    QCOMPARE(sim.badCrcRequests(), 1);
    // Only the stop request is recorded; the bad frame is counted but not kept.
    QCOMPARE(sim.receivedFrames().size(), 1);
}

void TestSim::faults_shapeTheReplies()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    // Error status.
    sim.setReplyStatus(KaeCode::ResetSystemSetting, 3);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::ResetSystemSetting, {}));
    QCOMPARE(payloadOf(p.next()), QByteArray(1, '\3'));

    // Short payload: a status reply becomes empty.
    sim.setShortReply(KaeCode::ResetSystemSetting, true);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::ResetSystemSetting, {}));
    QCOMPARE(payloadOf(p.next()), QByteArray());

    // Dropped reply: the request is seen, nothing comes back; the next request is answered.
    sim.setDropReplies(KaeCode::QueryVersion, true);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {}));
    QVERIFY(sim.waitForRequest(KaeCode::QueryVersion, 1000));
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::StopStream, {}));
    // Had the version request been answered, its reply would be read first; getting StopStream
    // here proves it was dropped.
    QCOMPARE(quint8(p.next().at(3)), KaeCode::StopStream);

    // Bad CRC on the next reply only.
    sim.clearFaults();
    // Only the next outgoing frame is corrupted; the one after it has a good CRC again.
    sim.corruptNextCrc(1);
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {}));
    QVERIFY(!crcOk(p.next()));
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {}));
    QVERIFY(crcOk(p.next()));

    // Split writes: the frame arrives whole, in several pieces.
    sim.setWriteChunkSize(3);
    sim.setVersion(QByteArray(20, 'v'));
    p.reads = 0;
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {}));
    QCOMPARE(p.next(), KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, QByteArray(20, 'v')));
    QVERIFY(p.reads > 1);

    // Injected bytes and unsolicited frames go out as they are, in order.
    sim.setWriteChunkSize(0);
    // The bytes are read straight from the port, not with next, because next would take this head
    // and wait for a length of 0xFFFF.
    const QByteArray junk = QByteArray::fromHex("a503200100ffff");   // a false head with a huge length
    sim.injectBytes(junk);
    sim.sendFrame(KaeCode::SetTrim, QByteArray(1, '\0'));
    QByteArray got;
    const QByteArray expected = junk + KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::SetTrim, QByteArray(1, '\0'));
    while (got.size() < expected.size() && p.port.waitForReadyRead(2000))
        got += p.port.readAll();
    QCOMPARE(got, expected);
}

void TestSim::delayedReply_arrivesLate()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));

    // Only StopStream is delayed by 400 ms; the version request sent after it is answered at once
    // and arrives first.
    sim.setReplyDelayMs(KaeCode::StopStream, 400);
    QElapsedTimer clock;
    clock.start();
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::StopStream, {}));
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {}));
    // The undelayed reply overtakes the delayed one.
    QCOMPARE(quint8(p.next().at(3)), KaeCode::QueryVersion);
    QCOMPARE(quint8(p.next().at(3)), KaeCode::StopStream);
    // 390 rather than 400 ms leaves room for timer granularity.
    QVERIFY(clock.elapsed() >= 390);
}

void TestSim::unplug_portSeesError_replugGivesWorkingPort()
{
    KaeSimModule sim(KaeAddress::Rkx8154);
    QVERIFY(sim.start());
    const QString first = sim.portName();
    {
        Port p;
        QVERIFY(p.open(first));
        sim.unplug();
        QVERIFY(!sim.plugged());
        // After unplug no data arrives and the port reports a resource or read error rather than
        // just timing out.
        QVERIFY(!p.port.waitForReadyRead(2000));
        QVERIFY(p.port.error() == QSerialPort::ResourceError || p.port.error() == QSerialPort::ReadError);
    }
    QVERIFY(sim.replug());
    QVERIFY(sim.plugged());
    // Replug opens a new pty, so its device path differs from the first.
    QVERIFY(sim.portName() != first);
    Port p;
    QVERIFY(p.open(sim.portName()));
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, {}));
    QCOMPARE(quint8(p.next().at(3)), KaeCode::QueryVersion);
}

void TestSim::fastHistogramStream_deliversEveryFrame()
{
    // Ten times the 921600-baud link's 92 KB/s: a 2057-byte frame every 2 ms is about 1 MB/s.
    KaeSimModule sim(KaeAddress::Rkx8154);
    sim.setStreamIntervalUs(2000);
    QVERIFY(sim.start());
    Port p;
    QVERIFY(p.open(sim.portName()));
    // A read buffer size of 0 means unlimited, so the serial port never discards incoming stream
    // bytes while the test is busy.
    p.port.setReadBufferSize(0);

    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::StreamHistogram, {}));
    const int wanted = 500;
    int expectSeq = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < wanted; ++i) {
        const QByteArray f = p.next();
        QVERIFY2(crcOk(f), qPrintable(QString("frame %1").arg(i)));
        QCOMPARE(payloadOf(f).size(), 2048);
        // The sequence number is the first payload word, little-endian, and wraps at 256: frame
        // 256 expects 0 again.
        QCOMPARE(int(qFromLittleEndian<quint16>(f.constData() + 7)), expectSeq);
        expectSeq = (expectSeq + 1) % 256;
    }
    const qint64 ms = clock.elapsed();
    p.send(KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::StopStream, {}));
    // The stop reply may sit behind many queued histogram frames, so it gets a 5 s time-out.
    QVERIFY(!p.nextWithCode(KaeCode::StopStream, 5000).isEmpty());
    qInfo() << wanted << "histogram frames in" << ms << "ms," << sim.bytesWritten() << "bytes written";
}

// QTEST_GUILESS_MAIN gives a QCoreApplication, which the signal spy and QTRY polling need for
// their event loop.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
