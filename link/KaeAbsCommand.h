#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One request frame as an object. A concrete command sets its address, code, remark and payload
// (or the wanted reply size) and encodes the frame once, in its constructor. Once handed to the
// communication thread, only that thread touches it and deletes it.
class KaeAbsCommand : public QObject
{
    Q_OBJECT
public:
    enum State { Created = 0, Sent = 1 };
    enum { TimedOut = 2 };
    static constexpr qint64 AckTimeoutMs = 5000;

    explicit KaeAbsCommand(QObject *parent = nullptr);
    ~KaeAbsCommand() override;

    void encodeCmd();
    void encodeCmdNoData();
    QByteArray getEncodedData() const;

    void markSent();
    // 2 once sent and the given time (KaeClock::monotonicMs) is past the deadline, else 0.
    int checkTimeout(qint64 nowMs) const;
    int checkTimeout() const;

    QString getRemark() const { return m_remark; }
    quint8 getCmd() const { return m_cmd; }
    quint8 getDeviceAddress() const { return m_deviceAddress; }
    int getState() const { return m_state; }
    // Sent by a blocking request, whose reply the link tracks itself once it stops waiting.
    void setBlocking(bool blocking) { m_blocking = blocking; }
    bool isBlocking() const { return m_blocking; }
    qint64 getSendTime() const { return m_sendTime; }
    qint64 getDeadline() const { return m_deadline; }

protected:
    QString m_remark;
    quint8 m_head;
    quint8 m_deviceAddress;
    quint8 m_fixedByte;
    quint8 m_cmd;
    quint8 m_zeroByte;
    quint16 m_length;
    QByteArray m_data;
    QByteArray m_encodedData;
    qint64 m_sendTime;
    qint64 m_deadline;
    int m_state;
    bool m_blocking = false;
};
