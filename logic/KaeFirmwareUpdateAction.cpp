#include "KaeFirmwareUpdateAction.h"

#include <QDebug>

KaeFirmwareUpdateAction::KaeFirmwareUpdateAction(QObject *parent)
    : QObject(parent)
{
}

void KaeFirmwareUpdateAction::setPacketSize(int bytes)
{
    m_packetSize = bytes;
}

void KaeFirmwareUpdateAction::startBinFile(int address, QString path)
{
    qDebug() << Q_FUNC_INFO << "firmware update not available yet, address:" << address
             << "path:" << path << "packet size:" << m_packetSize;
}

void KaeFirmwareUpdateAction::slotFirmwareUpdateSuccess()
{
}

void KaeFirmwareUpdateAction::slotFirmwareUpdateFailed()
{
}
