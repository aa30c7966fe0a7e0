#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSerialPort;

// What the communication thread needs of a byte transport.
class KaeAbsComm : public QObject
{
    Q_OBJECT
public:
    explicit KaeAbsComm(QObject *parent = nullptr);
    // Bytes written, or 0 / -1 when writing failed or the transport is closed.
    virtual int sendData(const QByteArray &data) = 0;

signals:
    void sigRecv(QByteArray byteArray);
};

// The transport on a serial port (8N1, no flow control). Lives in the communication thread.
class KaeSerialPortComm : public KaeAbsComm
{
    Q_OBJECT
public:
    KaeSerialPortComm(QString portName, int baudRate, QObject *parent = nullptr);
    ~KaeSerialPortComm() override;

    // A name as the system gives it ("ttyUSB0") or a full device path ("/dev/pts/7").
    bool openSerial(QString portName, quint32 baudRate);
    bool closeSerial();
    bool isOpen() const;
    QString portName() const { return m_portName; }
    quint32 baudRate() const { return m_baudRate; }

    int sendData(const QByteArray &data) override;

signals:
    // Once per open, when the port reports that the device is gone (read or resource error);
    // emitted after the event that raised it, leaving the close to the owner.
    void sigPortLost(QString error);

public slots:
    void slotReadyRead();

private:
    void handleError(int error);

    QSerialPort *m_serialPort;
    QString m_portName;
    quint32 m_baudRate;
    bool m_lossReported = false;
    quint32 m_openGeneration = 0;   // tells a stale loss report from one of the current open
};
