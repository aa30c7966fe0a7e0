// Blocking requests to the module, one at a time, and the batches they may form.
#include "KaeBll.h"

#include "KaeAbsCommand.h"
#include "KaeCommunicationThread.h"
#include "KaeInvoke.h"

#include <QDebug>

KaeSyncReply KaeBll::exchange(QGenericArgument request, bool *taken)
{
    KaeSyncReply reply;
    *taken = false;
    if (m_batchDepth > 0 && !m_batchStopText.isEmpty()) {
        qDebug() << Q_FUNC_INFO << "batch stopped, request not sent";
        reply.outcome = KaeSyncReply::NotSent;
    } else {
        // After a request of the batch without an answer the next waits for it up to its deadline.
        const int owedWaitMs = m_batchDepth > 0 && m_batchSilent > 0 ? int(KaeAbsCommand::AckTimeoutMs)
                                                                     : OwedReplyWaitMs;
        *taken = kaeInvoke(Q_FUNC_INFO, KaeCommunicationThread::instance(), "slotRequestSync",
                           Qt::BlockingQueuedConnection, Q_RETURN_ARG(KaeSyncReply, reply), request,
                           Q_ARG(int, owedWaitMs));
        if (!*taken)
            reply.outcome = KaeSyncReply::NoReply;
    }
    m_lastOutcome = reply.outcome;
    m_lastOwedUntil.setRemainingTime(reply.owedMs);

    if (m_batchDepth > 0 && m_batchStopText.isEmpty()) {
        if (reply.answered())
            m_batchSilent = 0;
        else if (reply.outcome == KaeSyncReply::Owed)
            m_batchStopText = notAnsweringText();
        else if (++m_batchSilent >= BatchSilentLimit)
            m_batchStopText = QStringLiteral("模组连续%1次未应答，其余请求未发送！").arg(m_batchSilent);
        if (!m_batchStopText.isEmpty())
            qDebug() << Q_FUNC_INFO << "batch stopped:" << m_batchStopText;
    }
    return reply;
}

KaeSyncReply KaeBll::requestSync(KaeAbsCommand *cmd)
{
    bool taken = false;
    const KaeSyncReply reply = exchange(Q_ARG(KaeAbsCommand *, cmd), &taken);
    if (!taken)
        delete cmd;
    return reply;
}

KaeSyncReply KaeBll::requestSync(const QByteArray &frame)
{
    bool taken = false;
    return exchange(Q_ARG(QByteArray, frame), &taken);
}

QByteArray KaeBll::sendCommandSync(KaeAbsCommand *cmd)
{
    return requestSync(cmd).payload;
}

QString KaeBll::notAnsweringText() const
{
    // A failure that came of no request must not be explained by an old one.
    switch (m_lastOutcome) {
    case KaeSyncReply::Owed:
        if (m_lastOwedUntil.hasExpired())
            return QString();
        return QStringLiteral("模组尚未应答上一次请求，请 %1 秒后重试！").arg((m_lastOwedUntil.remainingTime() + 999) / 1000);
    case KaeSyncReply::NotSent:
        return m_batchStopText;
    default:
        return QString();
    }
}

QString KaeBll::failureText(const QString &failure) const
{
    const QString why = notAnsweringText();
    return why.isEmpty() ? failure : failure + QStringLiteral("：") + why;
}

void KaeBll::beginBatch()
{
    if (m_batchDepth++ == 0) {
        m_batchSilent = 0;
        m_batchStopText.clear();
    }
}

void KaeBll::endBatch()
{
    if (m_batchDepth > 0 && --m_batchDepth == 0 && m_lastOutcome == KaeSyncReply::NotSent)
        m_lastOutcome = KaeSyncReply::Answered;
}

QString KaeBll::batchStopText() const
{
    return m_batchStopText;
}
