#include "KaeUtils.h"

quint16 crc16(const char *data, qsizetype size, quint16 init)
{
    quint16 crc = init;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= static_cast<quint8>(data[i]);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint16 crc16(const QByteArray &data, quint16 init)
{
    return crc16(data.constData(), data.size(), init);
}
