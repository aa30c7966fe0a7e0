/*
 * Keeps what is owed in one QList in sending order, so a front-to-back scan finds the oldest entry
 * of a code and port first. add stamps each entry with a rising id, and every removal keeps the
 * remaining entries in order.
 */
#include "KaeOwedReplies.h"

#include <algorithm>

namespace {

template <typename Pred>
QList<KaeOwedReplies::Entry> takeIf(QList<KaeOwedReplies::Entry> &entries, Pred pred)
{
    QList<KaeOwedReplies::Entry> taken;
    // i moves on only when nothing was taken, because takeAt shifts the next entry into slot i;
    // with A, B, C where A and B match, both are taken at index 0 and C is then checked at 0.
    for (int i = 0; i < entries.size();) {
        if (pred(entries.at(i)))
            taken.append(entries.takeAt(i));
        else
            ++i;
    }
    return taken;
}

} // namespace

quint64 KaeOwedReplies::add(Entry entry)
{
    entry.id = m_nextId++;
    m_entries.append(entry);
    return entry.id;
}

QList<KaeOwedReplies::Entry> KaeOwedReplies::expire(qint64 nowMs)
{
    // Only entries strictly past their deadline end: at nowMs equal to deadlineMs the entry still
    // lives, and remainingMs gives 1 for it.
    return takeIf(m_entries, [nowMs](const Entry &e) { return nowMs > e.deadlineMs; });
}

QList<KaeOwedReplies::Entry> KaeOwedReplies::forgetPort(const QString &port)
{
    return takeIf(m_entries, [&port](const Entry &e) { return e.port == port; });
}

QList<KaeOwedReplies::Entry> KaeOwedReplies::forgetCommand(const KaeAbsCommand *command)
{
    if (!command)
        return {};
    for (Entry &e : m_entries) {
        // Blocking and Nobody entries lose their object pointer first, so the takeIf below skips
        // them and they stay until their reply or deadline.
        if (e.command == command && e.awaiter != Queued)
            e.command = nullptr;
    }
    return takeIf(m_entries, [command](const Entry &e) { return e.command == command; });
}

int KaeOwedReplies::oldest(quint8 cmd, const QString &port) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).cmd == cmd && m_entries.at(i).port == port)
            return i;
    }
    return -1;
}

KaeOwedReplies::Entry KaeOwedReplies::take(int index)
{
    return m_entries.takeAt(index);
}

KaeOwedReplies::Entry *KaeOwedReplies::find(quint64 id)
{
    for (Entry &e : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

bool KaeOwedReplies::owes(quint8 cmd, const QString &port) const
{
    return oldest(cmd, port) >= 0;
}

qint64 KaeOwedReplies::nextDeadlineMs() const
{
    if (m_entries.isEmpty())
        return -1;
    return std::min_element(m_entries.cbegin(), m_entries.cend(), [](const Entry &a, const Entry &b) {
               return a.deadlineMs < b.deadlineMs;
           })->deadlineMs;
}
