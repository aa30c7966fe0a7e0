// Register access: raw register frames from command text, and single fields by name.
#include "KaeBll.h"

#include "KaeRegisterFactory.h"
#include "KaeRegisterFrame.h"
#include "RegisterBase.h"

#include <QDebug>

// The frame is built from the command text with m_address and waits through requestSync. The
// payload is empty when nothing came back or the request was held.
QByteArray KaeBll::sendDataSync(QString cmdText)
{
    qDebug() << Q_FUNC_INFO << "send data sync begin";
    const QByteArray reply = requestSync(KaeRegisterFrame::fromCommandText(m_address, cmdText)).payload;
    qDebug() << Q_FUNC_INFO << "send data sync end";
    return reply;
}

// Returns 0 only when a reply came and parseWriteReply accepts it. Both an empty reply and a
// rejected one give -1.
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

// A reply that parses but is narrower than expectedBytes also fails. Since -1 is returned on
// failure and a register of 0xFFFFFFFF also casts to -1, only *ok tells them apart.
int KaeBll::syncReadRegister(QString cmdText, bool *ok, int expectedBytes)
{
    const QByteArray reply = sendDataSync(cmdText);
    quint32 value = 0;
    int width = 0;
    const bool read = KaeRegisterFrame::parseReadReply(reply, &value, &width) && width >= expectedBytes;
    if (ok)
        *ok = read;
    if (!read) {
        qDebug() << Q_FUNC_INFO << "read register failed, reply:" << reply.toHex(' ');
        return -1;
    }
    return int(value);
}

// The same as sendDataSync: the raw reply, empty on failure.
QByteArray KaeBll::syncSendReadRegisterReturnByteArray(QString cmdText)
{
    qDebug() << Q_FUNC_INFO << "begin read register event loop";
    return sendDataSync(cmdText);
}

// The register of the current chip that has this field; null otherwise.
RegisterBase *KaeBll::fieldRegister(const QString &reg, const QString &field)
{
    // Only a device type below REG_NONE has a register set; any other type yields null, as does an
    // unknown register name.
    RegisterBase *registerObject = m_deviceType < REG_NONE
        ? KaeRegisterFactory::Instance(RegisterType(m_deviceType))->getRegister(reg)
        : nullptr;
    if (!registerObject) {
        qDebug() << Q_FUNC_INFO << "undefine register name:" << reg;
        return nullptr;
    }
    // Fields are keyed as "register.field", so a field name is looked up only within its own
    // register.
    if (!registerObject->m_fieldNames.contains(reg + QLatin1Char('.') + field))
        return nullptr;
    return registerObject;
}

// Reads the register from the chip into the register object; false when the read failed.
bool KaeBll::readRegisterInto(RegisterBase *registerObject, int *value)
{
    bool read = false;
    // A reply narrower than twice m_width counts as a failed read.
    const int raw = syncReadRegister(registerObject->readValueCmd(), &read, 2 * registerObject->m_width);
    if (!read)
        return false;
    // The chip's current value goes into the object, so field() and setField() then work on what
    // the chip holds.
    registerObject->setValue(quint32(raw));
    if (value)
        *value = raw;
    return true;
}

int KaeBll::getRegisterFieldValue(QString reg, QString field, bool &ok)
{
    RegisterBase *registerObject = fieldRegister(reg, field);
    int value = -1;
    // The chip is read only when the register has the field; both failures return -1 with ok
    // false.
    ok = registerObject && readRegisterInto(registerObject, &value);
    if (!ok)
        return -1;
    qDebug() << Q_FUNC_INFO << "get filed:" << field << "value:" << value;
    // The return is the named field taken from the register just read, not the whole register
    // value.
    return int(registerObject->field(field));
}

bool KaeBll::setRegisterFieldValue(QString reg, QString field, int value)
{
    RegisterBase *registerObject = fieldRegister(reg, field);
    if (!registerObject)
        return false;
    // Read, modify, write: reading first keeps the chip's current values in the register's other
    // fields, and setField then changes only the named one.
    if (!readRegisterInto(registerObject)) {
        qDebug() << Q_FUNC_INFO << "read field name: " << field << "failed";
        return false;
    }
    registerObject->setField(field, quint32(value));

    const int result = syncWriteRegister(registerObject->writeValueCmd());
    if (result != 0) {
        qDebug() << Q_FUNC_INFO << "set field name: " << field << "failed" << "value:" << value;
        return false;
    }
    qDebug() << Q_FUNC_INFO << "set field name: " << field << "success" << "value:" << value;
    return true;
}
