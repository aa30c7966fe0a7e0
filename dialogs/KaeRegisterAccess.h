#pragma once

#include <QString>
#include <QVector>

#include <optional>

class RegisterBase;

// Register access shared by the register dialogs: what was not read is never written, and a
// register object whose write failed goes back to the value the chip holds.
namespace KaeRegisterAccess {

// The register of that key in the map of the chip type; null for a type without a map.
RegisterBase *lookup(int chipType, const QString &key);

// Reads the register (twice its width in bytes); nullopt when the module gave no value.
std::optional<quint32> read(RegisterBase *reg);
// Reads byteCount bytes from the register's address.
std::optional<quint32> read(RegisterBase *reg, int byteCount);

// Stores value in the register object and writes it; on failure the object gets back the
// value it held before the call, which the caller keeps equal to the chip's. sent, if given,
// gets the value the write command carried: value as the register's fields hold it.
bool writeValue(RegisterBase *reg, quint32 value, quint32 *sent = nullptr);

// All bits that belong to a field of the register.
quint32 valueMask(RegisterBase *reg);
// Largest value of one field (unshifted); 0 when the register has no such field.
quint32 fieldMask(RegisterBase *reg, const QString &bareName);

// Bare field names, lowest field first.
QStringList bareFieldNames(const RegisterBase *reg);

// Hex text as a user or a sheet gives it: blanks around it and an optional 0x are accepted,
// then one or more hex digits; nullopt for anything else or a value above max.
std::optional<quint32> parseHex(const QString &text, quint32 max);

} // namespace KaeRegisterAccess
