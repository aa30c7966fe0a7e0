// Register access: raw register frames from command text, and single fields by name.
#include "KaeBll.h"

#include "KaeCommunicationThread.h"
#include "KaeRegisterFactory.h"
#include "KaeRegisterFrame.h"
#include "RegisterBase.h"

#include <QDebug>

QByteArray KaeBll::sendDataSync(QString cmdText)
{
    qDebug() << Q_FUNC_INFO << "send data sync begin";
    const QByteArray frame = KaeRegisterFrame::fromCommandText(m_address, cmdText);
    QByteArray reply;
    if (!QMetaObject::invokeMethod(KaeCommunicationThread::instance(), "slotSendCommandSync",
                                   Qt::BlockingQueuedConnection, Q_RETURN_ARG(QByteArray, reply),
                                   Q_ARG(QByteArray, frame)))
        qCritical() << Q_FUNC_INFO << "invokeMethod failed, name: slotSendCommandSync";
    qDebug() << Q_FUNC_INFO << "send data sync end";
    return reply;
}

int KaeBll::syncWriteRegister(QString cmdText)
{
    const QByteArray reply = sendDataSync(cmdText);
    if (reply.isEmpty())
        return -1;
    if (!KaeRegisterFrame::parseWriteReply(reply)) {
        qDebug() << Q_FUNC_INFO << "write register failed";
        return -1;
    }
    qDebug() << Q_FUNC_INFO << "write register success";
    return 0;
}

int KaeBll::syncReadRegister(QString cmdText, bool *ok)
{
    const QByteArray reply = sendDataSync(cmdText);
    quint32 value = 0;
    const bool read = KaeRegisterFrame::parseReadReply(reply, &value);
    if (ok)
        *ok = read;
    if (!read) {
        qDebug() << Q_FUNC_INFO << "read register failed, reply:" << reply.toHex(' ');
        return -1;
    }
    return int(value);
}

QByteArray KaeBll::syncSendReadRegisterReturnByteArray(QString cmdText)
{
    qDebug() << Q_FUNC_INFO << "begin read register event loop";
    return sendDataSync(cmdText);
}

int KaeBll::getRegisterFieldValue(QString reg, QString field, bool &ok)
{
    ok = true;
    RegisterBase *registerObject = m_deviceType < 4
        ? KaeRegisterFactory::Instance(RegisterType(m_deviceType))->getRegister(reg)
        : nullptr;
    if (!registerObject) {
        qDebug() << Q_FUNC_INFO << "undefine register name:" << reg;
        ok = false;
        return -1;
    }
    if (!registerObject->m_fieldNames.contains(reg + QLatin1Char('.') + field)) {
        ok = false;
        return -1;
    }

    bool read = false;
    const int value = syncReadRegister(registerObject->readCmd(registerObject->m_address, registerObject->m_width * 2), &read);
    if (!read) {
        ok = false;
        return -1;
    }
    qDebug() << Q_FUNC_INFO << "get filed:" << field << "value:" << value;
    registerObject->setValue(quint32(value));
    return int(registerObject->field(field));
}

bool KaeBll::setRegisterFieldValue(QString reg, QString field, int value)
{
    RegisterBase *registerObject = m_deviceType < 4
        ? KaeRegisterFactory::Instance(RegisterType(m_deviceType))->getRegister(reg)
        : nullptr;
    if (!registerObject || !registerObject->m_fieldNames.contains(reg + QLatin1Char('.') + field))
        return false;

    bool read = false;
    const int current = syncReadRegister(registerObject->readCmd(registerObject->m_address, registerObject->m_width * 2), &read);
    if (!read) {
        qDebug() << Q_FUNC_INFO << "read field name: " << field << "failed";
        return false;
    }
    registerObject->setValue(quint32(current));
    registerObject->setField(field, quint32(value));

    const QString data = QStringLiteral("%1").arg(registerObject->value(), registerObject->m_width * 4, 16, QLatin1Char('0'));
    const int result = syncWriteRegister(registerObject->writeCmd(registerObject->m_address, data));
    if (result != 0) {
        qDebug() << Q_FUNC_INFO << "set field name: " << field << "failed" << "value:" << value;
        return false;
    }
    qDebug() << Q_FUNC_INFO << "set field name: " << field << "success" << "value:" << value;
    return true;
}
