#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "KaeProtocol.h"

class QThread;
class KaeSimWorker;

// A simulated sensor module speaking the serial protocol over a real pseudo-terminal.
//
// All protocol work happens on the simulator's own thread: it never needs the event loop of the
// thread that created it, so a test may block that thread (blocking-queued calls, waits) while the
// simulator keeps answering. Every public method is thread-safe.
//
// Requests with a CRC are checked (a bad one is counted and ignored); raw register frames
// (write or read register with 0x0000 in the CRC field) are taken as they are. Each request code
// has its handler; replies are ordinary frames from the module's current address.
//
// Stream content is deterministic, driven by a sequence number that starts at 0 with every stream
// start (see streamSequence()):
//   address 3, line: 14-byte line; main peak position moves; last word (sun param) = sequence
//   address 3, histogram: 2048 bytes, four channels with a moving peak; word 0 = sequence % 256
//   address 3, heat: 256-byte heat map, a moving gradient; word 0 = sequence % 256
//   address 2, line: 10-byte big-endian line; value moves; word 3 (offset 6) = sequence
//   address 2, histogram: 256 one-byte bins with a moving peak; bin 0 = sequence % 256
//   address 4, line/histogram/hist-heat/heat: plausible payloads shaped by the SPAD mode and mask
//   of the request
class KaeSimModule : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultStreamIntervalMs = 50;

    explicit KaeSimModule(quint8 deviceAddress = KaeAddress::Rkx8154, QObject *parent = nullptr);
    ~KaeSimModule() override;          // stops the thread and closes the pty

    bool start();                      // openpty + start thread; false on failure
    QString portName() const;          // device path of the pty, e.g. "/dev/pts/7" (the last one after unplug)
    void unplug();                     // close master and slave: whoever has the port open sees errors/EOF
    bool replug();                     // a fresh pty with a different name; false on failure
    bool plugged() const;

    void setDeviceAddress(quint8 address);   // address used in replies and streams
    quint8 deviceAddress() const;
    void setVersion(const QByteArray &text); // payload of the version reply, as is
    void setStreamIntervalMs(int ms);        // period of streamed frames
    void setStreamIntervalUs(int us);        // finer period, e.g. for streaming near the pty's limit

    // Fault modes, per request code:
    void setReplyDelayMs(quint8 cmd, int ms);            // late reply: acted on and answered late
    void setDropReplies(quint8 cmd, bool drop);          // no reply: recorded in receivedFrames(), no
                                                         // action, no reply
    void setReplyStatus(quint8 cmd, quint8 status);      // error status: the status byte of replies that
                                                         // carry one; nonzero leaves the device state unchanged
    void setShortReply(quint8 cmd, bool shortPayload);   // short payload: replies (and streams) carry only
                                                         // the first half of their payload (a status reply: none)
    void setLongReply(quint8 cmd, int extraBytes);       // long payload: replies carry extraBytes bytes 0xEE
                                                         // beyond their payload
    // Busy: the requests accepted in the next ms are acted on and answered when it ends, in the
    // order they came, gapMs apart (requests that come meanwhile wait their turn); a fault
    // clearFaults() does not end.
    void setBusyMs(int ms, int gapMs = 0);
    // A busy spell of ms (no gap) begun by the count-th request accepted from now on: a module that
    // stalls in the middle of a sequence. clearFaults() does not cancel it.
    void setBusyAtRequest(int count, int ms);
    // Firmware packets, by packet index (-1: none): refused packet (answered with status 1, not
    // taken) and lost acknowledgement (taken, never answered).
    void setFirmwareRejectPacket(int index);
    void setFirmwareDropAck(int index);
    // Late acknowledgement: every firmware packet is taken (or refused) at once and answered ms
    // later; the delay in force when a packet arrives holds for it (0: at once).
    void setFirmwareAckDelayMs(int ms);
    // and on the wire: bad CRC (corruptNextCrc), false heads (falseHeadBeforeNext), junk between
    // frames (setJunkPercent, injectBytes), head-byte floods (floodHeadBytes), split writes
    // (setWriteChunkSize), unplug (unplug). clearFaults() ends all but unplug.
    void clearFaults();

    void setBoardInfo(const QByteArray &bytes);   // what a get-board-info request gets (cut/padded to the
                                                  // wanted length); empty: the built-in record for 100, 8 or 523
    QByteArray lastBoardInfoWrite() const;        // payload of the last accepted set-board-info request
    void setSystemSetting(const QByteArray &bytes); // what a get-system-setting request gets (cut/padded);
                                                    // a set-system-setting request replaces it
    QByteArray systemSetting() const;
    void setRegister(quint16 address, quint16 value);   // register memory keyed by byte address,
    quint16 registerValue(quint16 address) const;       // values little-endian from that address on
    void setRegister32(quint16 address, quint32 value);
    quint32 registerValue32(quint16 address) const;
    QMap<quint16, quint8> registerMemory() const;         // every register byte set or written so far
    void setSilentRegister(quint16 address, bool silent); // no reply to reads from that byte address
    void setUnansweredWrites(quint16 address, int count); // the next count writes to that byte address are
                                                          // taken but not answered (clearFaults() ends it)
    void setNarrowRegister(quint16 address, bool narrow); // reads from that byte address answer one byte
                                                          // (a fault: clearFaults() ends it)
    qint32 exposureTime() const;                  // last accepted exposure (address 2)
    int lastTrim() const;                         // last accepted trim, -1 if none

    void corruptNextCrc(int count = 1);           // the next count outgoing frames carry a bad CRC
    void injectBytes(const QByteArray &bytes);    // raw junk / a false 0xA5 on the wire, as is
    // The next count outgoing frames each have a false head (A5, address, 20, 01, 00, length) in
    // front of them, announcing more bytes than come before the frame.
    void falseHeadBeforeNext(int count = 1, quint16 length = 0xFFFF);
    void setJunkPercent(int percent);             // random bytes (head bytes too) in front of every
                                                  // outgoing frame, on average this share of its size
    void floodHeadBytes(int bytes);               // that many head bytes (0xA5) alone, now
    void setWriteChunkSize(int bytes);            // split outgoing bytes into writes of this size, 1 ms
                                                  // apart (0 = whole)
    void sendFrame(quint8 cmd, const QByteArray &payload); // a valid frame from the current address, now

    QList<QByteArray> receivedFrames() const;     // every request accepted, in order (whole frames)
    void clearReceivedFrames();
    bool waitForRequest(quint8 cmd, int timeoutMs); // true once a request with that code has been
                                                    // accepted (since start or clearReceivedFrames)
    int badCrcRequests() const;                   // requests ignored for a bad CRC

    int streamFramesSent() const;                 // stream frames queued since the last stream start
    bool streaming() const;
    quint8 streamCommand() const;                 // code of the running (or last) stream, 0 if none
    QByteArray lastStreamPayload() const;         // payload of the last stream frame queued
    quint32 streamSequence() const;               // sequence number of that frame
    qint64 bytesWritten() const;                  // bytes written to the pty since start()

    QByteArray firmwareImage() const;             // image reassembled from firmware packets since the
                                                  // last ready-firmware-update request
    int firmwarePackets() const;                  // packets accepted since then
    bool firmwareComplete() const;                // the packet with index == last index was accepted
    // Per packet after the first: microseconds from writing the acknowledgement of the previous
    // packet to reading the first byte of this one (the peer's turnaround, pty included).
    QList<qint64> firmwareTurnaroundsUs() const;

    static QByteArray frame(quint8 addr, quint8 cmd, const QByteArray &payload);    // valid frame with CRC
    static QByteArray rawFrame(quint8 addr, quint8 cmd, const QByteArray &payload); // 0x0000 in place of the CRC

signals:
    // Each accepted request frame; delivered queued on the thread that owns this object.
    void requestReceived(QByteArray frame);

private:
    template <typename F> void runOnSim(F &&f) const;

    QThread *m_thread = nullptr;
    KaeSimWorker *m_worker = nullptr;
};
