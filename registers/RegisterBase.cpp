/*
 * Gives registers value and field methods that hold nothing, and builds the hex command text that
 * reads or writes one. readCmd and writeCmd take an explicit address; readValueCmd and
 * writeValueCmd use the register's own address, width and value.
 */
#include "RegisterBase.h"

#include <QDebug>

RegisterBase::RegisterBase()
    : m_writePrefix(QStringLiteral("0300"))
    , m_readPrefix(QStringLiteral("0400"))
{
}

RegisterBase::~RegisterBase() = default;

quint32 RegisterBase::value() const
{
    return 0;
}

void RegisterBase::setValue(quint32)
{
}

void RegisterBase::setField(const QString &, quint32)
{
}

quint32 RegisterBase::field(const QString &) const
{
    return 0;
}

static QString hex(uint number, int digits)
{
    return QStringLiteral("%1").arg(number, digits, 16, QLatin1Char('0'));
}

QString RegisterBase::readCmd(quint16 address, int byteCount) const
{
    return m_readPrefix + QStringLiteral("0002 ") + hex(address, 2)
           + QStringLiteral("%1").arg(byteCount, 2, 16, QLatin1Char('0')) + QStringLiteral(" 0000");
}

QString RegisterBase::writeCmd(quint16 address, QString hexData) const
{
    hexData.remove(QLatin1Char(' '));
    if (hexData.size() % 2 != 0) {
        // The declaration text is fixed so the log line does not depend on the compiler.
        qDebug() << "QString RegisterBase::writeCmd(short unsigned int, QString)"
                 << "wrong hexData:  " << hexData;
        return QString();
    }
    const int byteCount = hexData.size() / 2;
    // Example: writeCmd(0x12, "ABCD") has byteCount 2 and gives "0300" + "0004" + "12" + "02",
    // then the bytes in reverse order "CDAB" and " 0000". The field widths are minimums, so an
    // address above 0xFF takes more than two digits.
    QString text = m_writePrefix + hex(uint(byteCount + 2), 4) + hex(address, 2) + hex(uint(byteCount), 2);
    for (int i = byteCount - 1; i >= 0; --i)
        text += hexData.midRef(2 * i, 2);
    text += QStringLiteral(" 0000");
    return text;
}

QString RegisterBase::readValueCmd() const
{
    return readCmd(m_address, 2 * m_width);
}

QString RegisterBase::writeValueCmd() const
{
    return writeCmd(m_address, hex(value(), 4 * m_width));
}
