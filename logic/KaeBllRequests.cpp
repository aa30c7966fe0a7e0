// Blocking requests to the module, one at a time, and the batches they may form.
#include "KaeBll.h"

#include "KaeAbsCommand.h"
#include "KaeClock.h"
#include "KaeCommunicationThread.h"
#include "KaeInvoke.h"
#include "KaeProtocol.h"

#include <QDebug>

KaeSyncReply KaeBll::exchange(QGenericArgument request, quint8 code, int owedWaitMs, bool *taken)
{
    KaeSyncReply reply;
    *taken = false;
    // A clean-up goes on when the batch around it has stopped; it keeps its own count.
    const bool cleanup = m_cleanup.depth > 0;
    const bool batch = !cleanup && m_batch.depth > 0;
    QString &stopText = cleanup ? m_cleanup.stopText : m_batch.stopText;
    int &silent = cleanup ? m_cleanup.silent : m_batch.silent;
    // A stop is never held: it goes out also when the batch has stopped.
    if ((cleanup || batch) && !stopText.isEmpty() && code != KaeCode::StopStream) {
        qDebug() << Q_FUNC_INFO << "batch stopped, request not sent";
        reply.outcome = KaeSyncReply::NotSent;
        m_notSentText = stopText;
    } else {
        // A clean-up waits out every reply owed of its code; a batch those owed to its own requests.
        qint64 sinceMs = -1;
        if (owedWaitMs < 0) {
            owedWaitMs = OwedReplyWaitMs;
            sinceMs = cleanup ? 0 : batch ? m_batchSinceMs : -1;
        }
        *taken = kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotRequestSync",
                           Qt::BlockingQueuedConnection, Q_RETURN_ARG(KaeSyncReply, reply), request,
                           Q_ARG(int, owedWaitMs), Q_ARG(qint64, sinceMs));
        if (!*taken)
            reply.outcome = KaeSyncReply::NoReply;
    }
    m_lastOutcome = reply.outcome;
    m_lastOwedUntil.setRemainingTime(reply.owedMs);

    if ((cleanup || batch) && stopText.isEmpty()) {
        if (reply.outcome == KaeSyncReply::Owed)
            stopText = owedReplyText(reply.owedMs);
        else if (reply.outcome == KaeSyncReply::NoReply && ++silent >= BatchSilentLimit)
            stopText = QStringLiteral("模组%1次未应答，其余请求未发送！").arg(silent);
        if (!stopText.isEmpty())
            qDebug() << Q_FUNC_INFO << (cleanup ? "clean-up stopped:" : "batch stopped:") << stopText;
    }
    return reply;
}

KaeSyncReply KaeBll::requestSync(KaeAbsCommand *cmd, int owedWaitMs)
{
    bool taken = false;
    const KaeSyncReply reply = exchange(Q_ARG(KaeAbsCommand *, cmd), cmd ? cmd->getCmd() : 0, owedWaitMs, &taken);
    if (!taken)
        delete cmd;
    return reply;
}

KaeSyncReply KaeBll::requestSync(const QByteArray &frame)
{
    bool taken = false;
    return exchange(Q_ARG(QByteArray, frame), frame.size() > 3 ? quint8(frame.at(3)) : 0, -1, &taken);
}

QByteArray KaeBll::sendCommandSync(KaeAbsCommand *cmd)
{
    return requestSync(cmd).payload;
}

QString KaeBll::owedReplyText(qint64 owedMs)
{
    return QStringLiteral("模组尚未应答上一次请求，请 %1 秒后重试！").arg(qMax<qint64>(1, (owedMs + 999) / 1000));
}

QString KaeBll::notAnsweringText() const
{
    // A failure that came of no request must not be explained by an old one.
    switch (m_lastOutcome) {
    case KaeSyncReply::Owed: {
        // Read once: a reply whose time has passed, or passes now, explains nothing.
        const qint64 leftMs = m_lastOwedUntil.remainingTime();
        return leftMs > 0 ? owedReplyText(leftMs) : QString();
    }
    case KaeSyncReply::NotSent:
        return m_notSentText;
    default:
        return QString();
    }
}

QString KaeBll::failureText(const QString &failure) const
{
    const QString why = notAnsweringText();
    return why.isEmpty() ? failure : failure + QStringLiteral("：") + why;
}

QString KaeBll::noAnswerText() const
{
    if (m_lastOutcome != KaeSyncReply::NoReply)
        return QString();
    return QStringLiteral("模组未在%1 ms内应答！").arg(KaeCommunicationThread::SyncReplyTimeoutMs);
}

QString KaeBll::whyNotAnswered() const
{
    const QString held = notAnsweringText();
    return held.isEmpty() ? noAnswerText() : held;
}

bool KaeBll::lastRequestHeld() const
{
    return m_lastOutcome == KaeSyncReply::Owed || m_lastOutcome == KaeSyncReply::NotSent;
}

void KaeBll::beginBatch(BatchKind kind)
{
    BatchState &state = batchState(kind);
    if (state.depth++ == 0) {
        state.silent = 0;
        state.stopText.clear();
        if (kind == BatchKind::Work)
            m_batchSinceMs = KaeClock::monotonicMs();
    }
}

void KaeBll::endBatch(BatchKind kind)
{
    BatchState &state = batchState(kind);
    if (state.depth > 0 && --state.depth == 0 && kind == BatchKind::Work && m_lastOutcome == KaeSyncReply::NotSent)
        m_lastOutcome = KaeSyncReply::Answered;
}

QString KaeBll::batchStopText(BatchKind kind) const
{
    return kind == BatchKind::Cleanup ? m_cleanup.stopText : m_batch.stopText;
}

void KaeBll::forgetPort(const QString &port)
{
    // Queued: whatever the link is asked after this (a close, an open) comes after it.
    kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotForgetPort", Qt::QueuedConnection,
              Q_ARG(QString, port));
}
