#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class KaeAbsCommand;

// What the modules still owe: one entry per request sent and not yet answered, queued and
// blocking alike, oldest first. Replies carry no address, so a reply of a code on a port belongs
// to the oldest live entry of that code there. An entry ends by its reply, its deadline or the
// loss of its port. Times are KaeClock::monotonicMs.
class KaeOwedReplies
{
public:
    enum Awaiter {
        Queued,     // a queued request object: its reply is decoded as any frame
        Blocking,   // a blocking request still waiting for it
        Nobody,     // its blocking request stopped waiting: the reply is dropped
    };

    struct Entry
    {
        quint64 id = 0;
        quint8 cmd = 0;
        QString port;
        quint64 connection = 0;   // the open it was sent on
        QByteArray request;       // the frame sent
        qint64 sentMs = 0;
        qint64 deadlineMs = 0;    // past it no reply is taken as its own
        Awaiter awaiter = Queued;
        KaeAbsCommand *command = nullptr;   // its request object while the pending list holds it
    };
    using PortCode = QPair<QString, quint8>;

    // Returns the new entry's id (never 0).
    quint64 add(Entry entry);
    // Ends the entries past their deadline at nowMs and returns them.
    QList<Entry> expire(qint64 nowMs);
    // Ends every entry of the port and returns them.
    QList<Entry> forgetPort(const QString &port);
    // The pending list no longer holds the object: a queued request's entry ends (returned), a
    // blocking one's stays, as the module may still answer it.
    QList<Entry> forgetCommand(const KaeAbsCommand *command);

    // Index of the oldest entry of cmd on the port, -1 when none.
    int oldest(quint8 cmd, const QString &port) const;
    Entry take(int index);
    Entry *find(quint64 id);
    bool owes(quint8 cmd, const QString &port) const;
    // The earliest deadline, -1 when nothing is owed.
    qint64 nextDeadlineMs() const;
    const QList<Entry> &entries() const { return m_entries; }

    // Milliseconds until the entry's reply can no longer come (at least 1 while it is live).
    static qint64 remainingMs(const Entry &entry, qint64 nowMs) { return entry.deadlineMs - nowMs + 1; }

private:
    QList<Entry> m_entries;
    quint64 m_nextId = 1;
};
