#pragma once

#include <QByteArray>
#include <QMetaType>

// How a blocking request ended.
struct KaeSyncReply
{
    enum Outcome {
        Answered,   // its reply came in time: payload
        NoReply,    // sent (or the write failed), no reply in time
        Owed,       // not sent: an earlier request of its code still owes its reply
        NotSent,    // not sent: the batch it belongs to found the module not answering
    };
    Outcome outcome = NoReply;
    QByteArray payload;
    int owedMs = 0;   // Owed: how much longer the reply still owed may come

    bool answered() const { return outcome == Answered; }
    bool sent() const { return outcome == Answered || outcome == NoReply; }
};

Q_DECLARE_METATYPE(KaeSyncReply)
