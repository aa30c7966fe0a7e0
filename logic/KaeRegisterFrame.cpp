/*
 * Builds register frames from command texts and reads the status and value out of register
 * replies.
 */
#include "KaeRegisterFrame.h"

#include "KaeFrameParser.h"
#include "KaeReplyStatus.h"

#include <QtEndian>

namespace KaeRegisterFrame {

QByteArray fromCommandText(quint8 address, const QString &cmdText)
{
    QByteArray text = cmdText.toLatin1();
    const int nul = text.indexOf('\0');
    // Anything after an embedded NUL is dropped before hex decoding.
    if (nul >= 0)
        text.truncate(nul);

    QByteArray frame;
    frame.reserve(3 + text.size() / 2);
    frame.append(char(KaeFrame::Head));
    frame.append(char(address));
    frame.append(char(KaeFrame::FixedByte));
    // fromHex skips characters that are not hex digits, so the spaces of the command text drop
    // out.
    frame.append(QByteArray::fromHex(text));
    return frame;
}

bool parseReadReply(const QByteArray &payload, quint32 *value, int *width)
{
    // The first byte is the status, zero for success; the value is left untouched on every
    // failure.
    if (payload.size() < 2 || qint8(payload.at(0)) != 0)
        return false;
    const int bytesRead = quint8(payload.at(1));
    if (bytesRead != 1 && bytesRead != 2 && bytesRead != 4)
        return false;
    if (payload.size() < 2 + bytesRead)
        return false;
    if (width)
        *width = bytesRead;
    const auto *bytes = reinterpret_cast<const uchar *>(payload.constData()) + 2;
    switch (bytesRead) {
    case 1: *value = bytes[0]; break;
    // Little-endian, e.g. payload 00 02 34 12 gives width 2 and value 0x1234.
    case 2: *value = qFromLittleEndian<quint16>(bytes); break;
    default: *value = qFromLittleEndian<quint32>(bytes); break;
    }
    return true;
}

bool parseWriteReply(const QByteArray &payload)
{
    return kaeReplyStatusOk(payload);
}

} // namespace KaeRegisterFrame
