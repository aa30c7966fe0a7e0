/*
 * Thin helpers between the hub's synchronous register read and write and a chip's register map.
 * The mask helpers set all ones in the register object, read back what its fields keep, and
 * restore the previous value, so the object is unchanged afterwards. The hex parser checks against
 * the limit after every digit.
 */
#include "KaeRegisterAccess.h"

#include "KaeBll.h"
#include "KaeRegisterFactory.h"
#include "RegisterBase.h"

#include <QStringList>

namespace KaeRegisterAccess {
namespace {

int hexDigit(QChar ch)
{
    // Only ASCII digits and letters count; any other character, including non-ASCII digits, gives
    // -1.
    const ushort u = ch.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<quint32> readCommand(const QString &cmdText, int byteCount)
{
    bool ok = false;
    const int value = KaeBll::getInstance()->syncReadRegister(cmdText, &ok, byteCount);
    if (!ok)
        return std::nullopt;
    // The hub's int is taken as its 32 unsigned bits.
    return quint32(value);
}

} // namespace

RegisterBase *lookup(int chipType, const QString &key)
{
    // The range test runs before the cast, so no value outside the map types reaches the factory.
    if (chipType < REG_RKX8162 || chipType >= REG_NONE)
        return nullptr;
    return KaeRegisterFactory::Instance(RegisterType(chipType))->getRegister(key);
}

std::optional<quint32> read(RegisterBase *reg)
{
    return readCommand(reg->readValueCmd(), 2 * reg->m_width);
}

std::optional<quint32> read(RegisterBase *reg, int byteCount)
{
    return readCommand(reg->readCmd(reg->m_address, byteCount), byteCount);
}

bool writeValue(RegisterBase *reg, quint32 value, quint32 *sent)
{
    const quint32 before = reg->value();
    reg->setValue(value);
    if (sent)
        *sent = reg->value();  // what writeValueCmd() encodes
    if (KaeBll::getInstance()->syncWriteRegister(reg->writeValueCmd()) == 0)
        return true;
    // Any nonzero write result counts as failure and restores the object.
    reg->setValue(before);
    return false;
}

quint32 valueMask(RegisterBase *reg)
{
    const quint32 before = reg->value();
    reg->setValue(0xFFFFFFFFu);
    const quint32 mask = reg->value();
    reg->setValue(before);
    return mask;
}

quint32 fieldMask(RegisterBase *reg, const QString &bareName)
{
    const quint32 before = reg->value();
    // setField keeps only the field's width of the all-ones value; for a 4-bit field, the mask
    // read back is 0xF.
    reg->setField(bareName, 0xFFFFFFFFu);
    const quint32 mask = reg->field(bareName);
    reg->setValue(before);
    return mask;
}

QStringList bareFieldNames(const RegisterBase *reg)
{
    QStringList names;
    for (const QString &full : reg->m_fieldNames)
        names << full.section(QLatin1Char('.'), 1);
    return names;
}

std::optional<quint32> parseHex(const QString &text, quint32 max)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar ch : digits) {
        const int digit = hexDigit(ch);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + quint64(digit);
        // Since value never exceeds max, which is at most 0xFFFFFFFF, quint64 cannot overflow;
        // with max 0xFF, "100" fails at its third digit, while leading zeros as in "0x000F" pass.
        if (value > max)
            return std::nullopt;
    }
    return quint32(value);
}

} // namespace KaeRegisterAccess
