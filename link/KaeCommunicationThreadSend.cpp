// The sending side of the link: opening and closing the port, requests queued and blocking, and
// the replies the modules still owe.
#include "KaeCommunicationThread.h"

#include "KaeClock.h"
#include "KaeProtocol.h"
#include "KaeSerialPortComm.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

namespace {

// Runs loop until it is quit or ms have passed; the thread goes on serving its events meanwhile.
void execFor(QEventLoop &loop, int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);   // a coarse timer may end the wait up to 5% early
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

} // namespace

bool KaeCommunicationThread::slotOpenSerial(QString name, int baudRate)
{
    qDebug() << Q_FUNC_INFO << "open serial: " << name << ", baud rate:" << baudRate;
    const bool ok = m_comm && m_comm->openSerial(name, quint32(baudRate));
    clearCommandList();
    if (ok) {
        // The module on that port may still answer what it was asked before.
        m_port = name;
        ++m_connection;
        // The first reading counts the frames of this connection only.
        m_frameCount = 0;
        m_fpsTimer->start();
        m_fpsInterval.start();
        m_timeoutTimer->start();
        resetFrameParser();
    } else if (m_fpsTimer) {
        m_fpsTimer->stop();
        m_timeoutTimer->stop();
    }
    return ok;
}

bool KaeCommunicationThread::slotCloseSerial()
{
    qDebug() << Q_FUNC_INFO << "close serial.";
    if (m_fpsTimer)
        m_fpsTimer->stop();
    clearCommandList();
    if (m_timeoutTimer)
        m_timeoutTimer->stop();
    if (m_lineIdleTimer)
        m_lineIdleTimer->stop();
    return m_comm ? m_comm->closeSerial() : true;
}

void KaeCommunicationThread::handlePortLost(const QString &error)
{
    const QString port = m_comm->portName();
    qDebug() << Q_FUNC_INFO << "serial port lost: " << port << error;
    m_fpsTimer->stop();
    m_timeoutTimer->stop();
    m_lineIdleTimer->stop();
    clearCommandList();
    m_comm->closeSerial();
    slotForgetPort(m_port);
    reportError(port + QStringLiteral(":port lost"));
    emit sigPortLost(port);
}

void KaeCommunicationThread::slotForgetPort(QString port)
{
    // The module was pulled or lost its power: it answers nothing it was asked.
    const QList<KaeOwedReplies::Entry> forgotten = m_owed.forgetPort(port);
    if (!forgotten.isEmpty())
        qDebug() << Q_FUNC_INFO << "port gone, replies no longer owed:" << forgotten.size() << port;
    for (const KaeOwedReplies::Entry &owed : forgotten) {
        if (owed.id == m_syncId)
            m_syncId = 0;
    }
    endOwed(forgotten);
}

void KaeCommunicationThread::slotSendCommand(QByteArray byte)
{
    writeBytes(byte);
}

void KaeCommunicationThread::slotSendCommand(KaeAbsCommand *cmd)
{
    writeRequest(cmd, KaeOwedReplies::Queued);
}

bool KaeCommunicationThread::writeBytes(const QByteArray &byte)
{
    qDebug() << Q_FUNC_INFO << "send byte:" << byte.toHex();
    return m_comm && m_comm->sendData(byte) > 0;
}

bool KaeCommunicationThread::writeRequest(KaeAbsCommand *cmd, KaeOwedReplies::Awaiter awaiter)
{
    if (!cmd)
        return false;
    const int written = m_comm ? m_comm->sendData(cmd->getEncodedData()) : 0;
    if (written > 0) {
        cmd->markSent();
        m_cmdList.append(cmd);
        const quint64 id = addOwed(cmd->getCmd(), cmd->getEncodedData(), awaiter, cmd);
        if (awaiter == KaeOwedReplies::Blocking)
            m_syncId = id;
        return true;
    }
    reportError(cmd->getRemark() + QStringLiteral(":send error"));
    delete cmd;
    return false;
}

// Entered when the request is written: from then on its reply may come.
quint64 KaeCommunicationThread::addOwed(quint8 cmd, const QByteArray &request, KaeOwedReplies::Awaiter awaiter,
                                        KaeAbsCommand *command)
{
    KaeOwedReplies::Entry owed;
    owed.cmd = cmd;
    owed.port = m_port;
    owed.connection = m_connection;
    owed.request = request;
    owed.sentMs = command ? command->getSendTime() : KaeClock::monotonicMs();
    owed.deadlineMs = command ? command->getDeadline() : owed.sentMs + KaeAbsCommand::AckTimeoutMs;
    owed.awaiter = awaiter;
    owed.command = command;
    const quint64 id = m_owed.add(owed);
    armOwedTimer();
    return id;
}

// Tells who waits that a code owes nothing more on a port.
void KaeCommunicationThread::endOwed(const QList<KaeOwedReplies::Entry> &ended)
{
    QList<KaeOwedReplies::PortCode> settled;
    for (const KaeOwedReplies::Entry &owed : ended) {
        const KaeOwedReplies::PortCode key(owed.port, owed.cmd);
        if (!settled.contains(key) && !m_owed.owes(owed.cmd, owed.port))
            settled.append(key);
    }
    for (const KaeOwedReplies::PortCode &key : qAsConst(settled))
        emit sigOwedRepliesSettled(key.first, key.second);
    if (!ended.isEmpty()) {
        armOwedTimer();
        wakeOwedReplyWait();
    }
}

// Replies past their deadline are no longer owed; their request objects stay for the sweep to report.
void KaeCommunicationThread::expireOwed()
{
    if (m_owed.entries().isEmpty())
        return;
    const QList<KaeOwedReplies::Entry> expired = m_owed.expire(KaeClock::monotonicMs());
    for (const KaeOwedReplies::Entry &owed : expired) {
        qDebug() << Q_FUNC_INFO << "no reply before the deadline, cmd:" << owed.cmd;
        if (owed.id == m_syncId)
            m_syncId = 0;
    }
    endOwed(expired);
}

void KaeCommunicationThread::armOwedTimer()
{
    if (!m_owedTimer)
        return;
    const qint64 next = m_owed.nextDeadlineMs();
    if (next < 0)
        m_owedTimer->stop();
    else
        m_owedTimer->start(int(qMax<qint64>(0, next - KaeClock::monotonicMs() + 1)));
}

QByteArray KaeCommunicationThread::slotSendCommandSync(QByteArray byte)
{
    return slotRequestSync(byte, OwedReplyWaitMs).payload;
}

QByteArray KaeCommunicationThread::slotSendCommandSync(KaeAbsCommand *cmd)
{
    return slotRequestSync(cmd, OwedReplyWaitMs).payload;
}

KaeSyncReply KaeCommunicationThread::slotRequestSync(QByteArray byte, int owedWaitMs, qint64 batchSinceMs)
{
    // A raw request is a whole frame; without its code byte there is nothing to await.
    if (byte.size() < 4) {
        qDebug() << Q_FUNC_INFO << "raw request too short:" << byte.toHex();
        return KaeSyncReply();
    }
    const quint8 cmd = quint8(byte.at(3));
    return requestSync(cmd, byte, owedWaitMs, batchSinceMs, [&] {
        if (writeBytes(byte))
            m_syncId = addOwed(cmd, byte, KaeOwedReplies::Blocking, nullptr);
    });
}

KaeSyncReply KaeCommunicationThread::slotRequestSync(KaeAbsCommand *cmd, int owedWaitMs, qint64 batchSinceMs)
{
    if (!cmd)
        return KaeSyncReply();
    KaeSyncReply reply = requestSync(cmd->getCmd(), cmd->getEncodedData(), owedWaitMs, batchSinceMs,
                                     [&] { writeRequest(cmd, KaeOwedReplies::Blocking); });
    if (reply.outcome == KaeSyncReply::Owed)
        delete cmd;
    return reply;
}

template <typename Send>
KaeSyncReply KaeCommunicationThread::requestSync(quint8 cmd, const QByteArray &request, int owedWaitMs,
                                                 qint64 batchSinceMs, Send &&send)
{
    // Replies carry no address: a request goes out only once no earlier one of its code owes a
    // reply, so the reply that comes next is its own.
    if (cmd != KaeCode::StopStream) {
        if (const int owedMs = waitForOwedReply(cmd, request, owedWaitMs, batchSinceMs)) {
            qDebug() << Q_FUNC_INFO << "earlier request still unanswered, not sent, cmd:" << cmd
                     << "owed for up to" << owedMs << "ms";
            KaeSyncReply reply;
            reply.outcome = KaeSyncReply::Owed;
            reply.owedMs = owedMs;
            return reply;
        }
    }
    m_syncCmd = cmd;
    m_syncRequest = request;
    m_syncData.clear();
    m_syncAnswered = false;
    m_syncId = 0;
    send();
    return waitForSyncReply();
}

int KaeCommunicationThread::slotOwedReplyMs()
{
    expireOwed();
    const qint64 now = KaeClock::monotonicMs();
    qint64 owedMs = 0;
    for (const KaeOwedReplies::Entry &owed : m_owed.entries())
        owedMs = qMax(owedMs, KaeOwedReplies::remainingMs(owed, now));
    return int(owedMs);
}

void KaeCommunicationThread::wakeOwedReplyWait()
{
    if (m_owedWait)
        m_owedWait->quit();
}

// Whichever of the two the module answers first, the answer is the same: any stop reply answers a
// stop, and one connection's board information is the same for the same request.
bool KaeCommunicationThread::sameAnswer(const KaeOwedReplies::Entry &owed, quint8 cmd, const QByteArray &request) const
{
    if (owed.cmd != cmd)
        return false;
    return cmd == KaeCode::StopStream
        || (cmd == KaeCode::GetBoardInfo && owed.connection == m_connection && owed.request == request);
}

// Waits, serving the thread's events, until no reply of cmd that the request must not take is
// owed on this port: those of requests sent since batchSinceMs up to their deadlines, the others
// up to limitMs in all. Returns how much longer a reply it gave up on may still come; 0 when none
// is owed, or when the port closed meanwhile (nothing can be sent then anyway).
int KaeCommunicationThread::waitForOwedReply(quint8 cmd, const QByteArray &request, int limitMs, qint64 batchSinceMs)
{
    const qint64 limitEnd = KaeClock::monotonicMs() + qMax(0, limitMs);
    for (;;) {
        if (!m_comm || !m_comm->isOpen())
            return 0;
        expireOwed();
        const qint64 now = KaeClock::monotonicMs();
        qint64 waitMs = -1;
        for (const KaeOwedReplies::Entry &owed : m_owed.entries()) {
            if (owed.cmd != cmd || owed.port != m_port || sameAnswer(owed, cmd, request))
                continue;
            const qint64 leftMs = KaeOwedReplies::remainingMs(owed, now);
            const bool ofTheBatch = batchSinceMs >= 0 && owed.sentMs >= batchSinceMs;
            const qint64 boundMs = ofTheBatch ? leftMs : qMin(leftMs, limitEnd - now);
            if (boundMs <= 0)
                return int(leftMs);
            waitMs = waitMs < 0 ? boundMs : qMin(waitMs, boundMs);
        }
        if (waitMs < 0)
            return 0;
        qDebug() << Q_FUNC_INFO << "earlier request still unanswered, wait up to" << waitMs << "ms, cmd:" << cmd;
        QEventLoop loop;
        m_owedWait = &loop;
        execFor(loop, int(waitMs));
        m_owedWait = nullptr;
    }
}

KaeSyncReply KaeCommunicationThread::waitForSyncReply()
{
    QEventLoop loop;
    connect(this, &KaeCommunicationThread::sigGetCmdReturnData, &loop, &QEventLoop::quit);
    execFor(loop, SyncReplyTimeoutMs);
    KaeSyncReply reply;
    reply.outcome = m_syncAnswered ? KaeSyncReply::Answered : KaeSyncReply::NoReply;
    if (!m_syncAnswered) {
        qDebug() << Q_FUNC_INFO << "no reply within" << SyncReplyTimeoutMs << "ms, cmd:" << m_syncCmd;
        // Its reply may still come, until its deadline: it is then nobody's.
        if (KaeOwedReplies::Entry *owed = m_syncId ? m_owed.find(m_syncId) : nullptr)
            owed->awaiter = KaeOwedReplies::Nobody;
    }
    m_syncId = 0;
    m_syncCmd = 0;
    reply.payload = m_syncData;
    return reply;
}

void KaeCommunicationThread::slotJudgeCmdTimeout()
{
    expireOwed();
    for (int i = 0; i < m_cmdList.size();) {
        KaeAbsCommand *cmd = m_cmdList.at(i);
        if (cmd->checkTimeout() != KaeAbsCommand::TimedOut) {
            ++i;
            continue;
        }
        m_cmdList.removeAt(i);
        endOwed(m_owed.forgetCommand(cmd));
        reportError(cmd->getRemark() + QStringLiteral(":ack error"));
        emit sigCmdAckError(cmd->getCmd());
        delete cmd;
    }
}

int KaeCommunicationThread::pendingIndex(quint8 cmd) const
{
    for (int i = 0; i < m_cmdList.size(); ++i) {
        const KaeAbsCommand *pending = m_cmdList.at(i);
        if (pending->getCmd() == cmd && pending->getState() == KaeAbsCommand::Sent)
            return i;
    }
    return -1;
}

void KaeCommunicationThread::checkCommandListForDelete(quint8 cmd)
{
    const int i = pendingIndex(cmd);
    if (i >= 0)
        deletePending(m_cmdList.at(i));
}

void KaeCommunicationThread::deletePending(KaeAbsCommand *cmd)
{
    if (!cmd || !m_cmdList.removeOne(cmd))
        return;
    qDebug() << Q_FUNC_INFO << "delete cmd:" << cmd->getRemark();
    endOwed(m_owed.forgetCommand(cmd));
    delete cmd;
}

void KaeCommunicationThread::clearCommandList()
{
    qDebug() << Q_FUNC_INFO << "begin clear cmd list size:" << m_cmdList.size();
    QList<KaeOwedReplies::Entry> ended;
    while (!m_cmdList.isEmpty()) {
        KaeAbsCommand *cmd = m_cmdList.takeFirst();
        qDebug() << Q_FUNC_INFO << "clear cmd and delete cmd:" << cmd->getRemark();
        // A queued request ends with it; a blocking one's reply may still come.
        ended += m_owed.forgetCommand(cmd);
        delete cmd;
    }
    endOwed(ended);
    // A wait for an owed reply ends (the port closed).
    wakeOwedReplyWait();
    qDebug() << Q_FUNC_INFO << "end clear cmd list size:" << m_cmdList.size();
}
