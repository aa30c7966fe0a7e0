/*
 * Base of every request frame: encodeCmd and encodeCmdNoData append the frame KaeFrame builds from
 * address, code and payload or reply length, and markSent starts the acknowledgement clock that
 * checkTimeout reads.
 */
#include "KaeAbsCommand.h"

#include "KaeClock.h"
#include "KaeFrameParser.h"

#include <QDebug>

KaeAbsCommand::KaeAbsCommand(QObject *parent)
    : QObject(parent),
      m_head(KaeFrame::Head),
      m_deviceAddress(0),
      m_fixedByte(KaeFrame::FixedByte),
      m_cmd(0),
      m_zeroByte(0),
      m_length(0),
      m_sendTime(0),
      m_deadline(0),
      m_state(Created)
{
}

KaeAbsCommand::~KaeAbsCommand() = default;

void KaeAbsCommand::encodeCmd()
{
    // The length field follows the payload size here; encodeCmdNoData instead sends the reply
    // length a subclass set beforehand.
    m_length = quint16(m_data.size());
    // Appends rather than replaces, so each object is encoded once.
    m_encodedData.append(KaeFrame::encode(m_deviceAddress, m_cmd, m_data));
    qDebug() << Q_FUNC_INFO << "encode cmd:" << m_encodedData.toHex() << "remark:" << m_remark;
}

void KaeAbsCommand::encodeCmdNoData()
{
    m_encodedData.append(KaeFrame::encodeNoData(m_deviceAddress, m_cmd, m_length));
    qDebug() << Q_FUNC_INFO << "encode no data cmd:" << m_encodedData.toHex() << "remark:" << m_remark;
}

QByteArray KaeAbsCommand::getEncodedData() const
{
    return m_encodedData;
}

void KaeAbsCommand::markSent()
{
    m_sendTime = KaeClock::monotonicMs();
    // Sent at 1000 ms, the deadline is 6000 ms; checkTimeout reports TimedOut from 6001 ms, since
    // it needs a strictly later time.
    m_deadline = m_sendTime + AckTimeoutMs;
    m_state = Sent;
}

int KaeAbsCommand::checkTimeout(qint64 nowMs) const
{
    // A command that was never marked sent never times out.
    return (m_state == Sent && nowMs > m_deadline) ? TimedOut : 0;
}

int KaeAbsCommand::checkTimeout() const
{
    return checkTimeout(KaeClock::monotonicMs());
}
