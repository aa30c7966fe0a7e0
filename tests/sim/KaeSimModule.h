#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QThread;
class KaeSimWorker;

// A simulated sensor module speaking the serial protocol over a real pseudo-terminal.
//
// All protocol work happens on the simulator's own thread: it never needs the event loop of the
// thread that created it, so a test may block that thread (blocking-queued calls, waits) while the
// simulator keeps answering. Every public method is thread-safe.
//
// Requests with a CRC are checked (a bad one is counted and ignored); raw register frames
// (0x03/0x04 with 0x0000 in the CRC field) are taken as they are. Replies are ordinary frames.
//
// Stream content is deterministic, driven by a sequence number that starts at 0 with every stream
// start (see streamSequence()):
//   address 3, 0x01: 14-byte line; main peak position moves; last word (sun param) = sequence
//   address 3, 0x07: 2048-byte histogram, four channels with a moving peak; word 0 = sequence % 256
//   address 3, 0x09: 256-byte heat map, a moving gradient; word 0 = sequence % 256
//   address 2, 0x01: 10-byte big-endian line; value moves; word 3 (offset 6) = sequence
//   address 2, 0x07: 256 one-byte bins with a moving peak; bin 0 = sequence % 256
//   address 4, 0x01/0x07/0x08/0x09: plausible payloads shaped by the SPAD mode and mask of the request
class KaeSimModule : public QObject
{
    Q_OBJECT
public:
    explicit KaeSimModule(quint8 deviceAddress = 3, QObject *parent = nullptr);
    ~KaeSimModule() override;          // stops the thread and closes the pty

    bool start();                      // openpty + start thread; false on failure
    QString portName() const;          // device path of the pty, e.g. "/dev/pts/7" (the last one after unplug)
    void unplug();                     // close master and slave: whoever has the port open sees errors/EOF
    bool replug();                     // a fresh pty with a different name; false on failure
    bool plugged() const;

    void setDeviceAddress(quint8 address);   // address used in replies and streams
    quint8 deviceAddress() const;
    void setVersion(const QByteArray &text); // payload of the 0x0A reply, as is
    void setStreamIntervalMs(int ms);        // period of streamed frames (default 50)
    void setStreamIntervalUs(int us);        // finer period, e.g. for streaming near the pty's limit

    // Per request code. A delayed request is acted on and answered late; a dropped one is recorded
    // in receivedFrames() but otherwise ignored (no action, no reply).
    void setReplyDelayMs(quint8 cmd, int ms);
    void setDropReplies(quint8 cmd, bool drop);
    void setReplyStatus(quint8 cmd, quint8 status);      // status byte of replies that carry one; a
                                                         // nonzero status also leaves the device state unchanged
    void setShortReply(quint8 cmd, bool shortPayload);   // replies (and streams) to cmd carry only the
                                                         // first half of their payload (a status reply: none)
    void clearFaults();

    void setBoardInfo(const QByteArray &bytes);   // what a 0x06 request gets (cut/padded to the wanted
                                                  // length); empty: the built-in record for 100, 8 or 523
    QByteArray lastBoardInfoWrite() const;        // payload of the last accepted 0x05 request
    void setSystemSetting(const QByteArray &bytes); // what a 0x0D request gets (cut/padded); 0x0C replaces it
    QByteArray systemSetting() const;
    void setRegister(quint16 address, quint16 value);   // register memory keyed by byte address,
    quint16 registerValue(quint16 address) const;       // values little-endian from that address on
    void setRegister32(quint16 address, quint32 value);
    quint32 registerValue32(quint16 address) const;
    qint32 exposureTime() const;                  // last accepted exposure (0x09 on address 2)
    int lastTrim() const;                         // last accepted trim (0x0B), -1 if none

    void corruptNextCrc(int count = 1);           // the next count outgoing frames carry a bad CRC
    void injectBytes(const QByteArray &bytes);    // raw junk / a false 0xA5 on the wire, as is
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

    QByteArray firmwareImage() const;             // image reassembled from 0xF0 packets since the last 0xF1
    int firmwarePackets() const;                  // 0xF0 packets accepted since the last 0xF1
    bool firmwareComplete() const;                // the packet with index == last index was accepted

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
