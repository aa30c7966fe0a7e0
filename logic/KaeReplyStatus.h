#pragma once

#include <QByteArray>

// A status reply is good only when its first byte is 0; an empty reply (no answer in
// time) is a failure, never status 0.
inline bool kaeReplyStatusOk(const QByteArray &reply)
{
    return !reply.isEmpty() && qint8(reply.at(0)) == 0;
}
