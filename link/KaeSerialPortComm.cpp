/*
 * Wraps a QSerialPort that this object owns. openSerial reopens it as 8N1 without flow control and
 * hooks readyRead; each chunk read goes out unparsed through sigRecv, and sendData writes and
 * flushes. Read and resource errors become one queued sigPortLost per open. m_openGeneration rises
 * on each successful open and m_lossReported is cleared on each open attempt; together they let a
 * report queued before a reopen be dropped.
 */
#include "KaeSerialPortComm.h"

#include <QDebug>
#include <QMetaEnum>
#include <QSerialPort>

namespace {

QByteArray errorName(QSerialPort::SerialPortError error)
{
    return QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
}

} // namespace

KaeAbsComm::KaeAbsComm(QObject *parent)
    : QObject(parent)
{
}

KaeSerialPortComm::KaeSerialPortComm(QString portName, int baudRate, QObject *parent)
    : KaeAbsComm(parent),
      m_serialPort(new QSerialPort(this)),
      m_portName(portName),
      m_baudRate(quint32(baudRate))
{
    connect(m_serialPort, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
}

KaeSerialPortComm::~KaeSerialPortComm()
{
    // The readyRead slot and the error lambda are disconnected before the clear and close, so
    // neither runs while the object is being destroyed.
    disconnect(m_serialPort, &QSerialPort::readyRead, this, &KaeSerialPortComm::slotReadyRead);
    disconnect(m_serialPort, nullptr, this, nullptr);
    if (m_serialPort->isOpen()) {
        m_serialPort->clear(QSerialPort::AllDirections);
        m_serialPort->close();
    }
    // Deleting the child here removes it from this object's children, so QObject's destructor does
    // not delete it a second time.
    delete m_serialPort;
}

bool KaeSerialPortComm::openSerial(QString portName, quint32 baudRate)
{
    m_portName = portName;
    m_baudRate = baudRate;

    // A reopen closes first, throwing away the bytes not yet sent or read on the old open.
    if (m_serialPort->isOpen()) {
        m_serialPort->clear(QSerialPort::AllDirections);
        m_serialPort->close();
    }
    m_lossReported = false;

    m_serialPort->setPortName(portName);
    m_serialPort->setBaudRate(qint32(baudRate), QSerialPort::AllDirections);
    m_serialPort->setDataBits(QSerialPort::Data8);
    m_serialPort->setParity(QSerialPort::NoParity);
    m_serialPort->setStopBits(QSerialPort::OneStop);
    m_serialPort->setFlowControl(QSerialPort::NoFlowControl);

    if (!m_serialPort->open(QIODevice::ReadWrite)) {
        qDebug() << Q_FUNC_INFO << "open serialport failed, port: " << portName
                 << ", BaudRate: " << baudRate << ", error code: " << m_serialPort->error();
        return false;
    }
    // Counted only when the open succeeds, so a loss report queued during an earlier open sees
    // another generation and is dropped.
    ++m_openGeneration;
    qDebug() << Q_FUNC_INFO << "open serialport success, port: " << portName
             << ", BaudRate: " << baudRate;
    // UniqueConnection stops repeated opens from connecting the slot again, which would run
    // slotReadyRead more than once per notification.
    connect(m_serialPort, &QSerialPort::readyRead, this, &KaeSerialPortComm::slotReadyRead,
            Qt::UniqueConnection);
    return true;
}

bool KaeSerialPortComm::closeSerial()
{
    if (m_serialPort->isOpen()) {
        m_serialPort->clear(QSerialPort::AllDirections);
        m_serialPort->close();
    }
    return !m_serialPort->isOpen();
}

bool KaeSerialPortComm::isOpen() const
{
    return m_serialPort->isOpen();
}

int KaeSerialPortComm::sendData(const QByteArray &data)
{
    if (!m_serialPort->isOpen())
        return 0;
    qDebug() << Q_FUNC_INFO << "----------------------> KaeSerialPort sendData: " << data.toHex();
    const qint64 written = m_serialPort->write(data);
    // A result of 0 or -1 is passed on as is, matching the failure values of KaeAbsComm::sendData.
    // A failed flush is only logged, and the written count is still returned.
    if (written < 1) {
        qDebug() << Q_FUNC_INFO << "write msg failed: " << data.toHex().toUpper()
                 << "error code: " << m_serialPort->error();
        return int(written);
    }
    if (!m_serialPort->flush()) {
        qDebug() << Q_FUNC_INFO << "flush msg failed: " << data.toHex().toUpper()
                 << "error code: " << m_serialPort->error();
    }
    return int(written);
}

void KaeSerialPortComm::slotReadyRead()
{
    emit sigRecv(m_serialPort->readAll());
}

void KaeSerialPortComm::handleError(int error)
{
    const auto portError = QSerialPort::SerialPortError(error);
    if (portError != QSerialPort::ResourceError && portError != QSerialPort::ReadError)
        return;
    if (m_lossReported || !m_serialPort->isOpen())
        return;
    // The port keeps raising the error on every notification until it is closed; report once,
    // and only after the notification that raised it has returned.
    m_lossReported = true;
    const QString name = QString::fromLatin1(errorName(portError));
    qDebug() << Q_FUNC_INFO << "serial port error: " << name << m_serialPort->errorString();
    const quint32 generation = m_openGeneration;
    // The deferred emit is dropped if the port has been closed since, or reopened, because a new
    // open raises m_openGeneration.
    QMetaObject::invokeMethod(this, [this, name, generation] {
        if (generation == m_openGeneration && m_serialPort->isOpen())
            emit sigPortLost(name);
    }, Qt::QueuedConnection);
}
