#pragma once

#include <QByteArray>
#include <QString>

// Raw register frames: the register command text spells the frame from the command byte
// through a 0x0000 CRC field; the hub puts 0xA5, the device address and 0x20 in front.
namespace KaeRegisterFrame {

// Hex digits of the text in text order (non-hex characters skipped, text cut at a NUL);
// with an odd digit count the first digit stands alone as one byte.
QByteArray fromCommandText(quint8 address, const QString &cmdText);

// Reply to a read: [status][width][value little-endian]. False for an empty or short
// reply, a non-zero status or a width other than 1, 2 or 4; *value untouched then.
// *width gets the number of value bytes the reply carries.
bool parseReadReply(const QByteArray &payload, quint32 *value, int *width = nullptr);

// Reply to a write: [status]. True only for a status byte of 0.
bool parseWriteReply(const QByteArray &payload);

} // namespace KaeRegisterFrame
