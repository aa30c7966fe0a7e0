#pragma once

#include <QObject>
#include <QString>

// Firmware update sequencer. Placeholder with its interface only: starting an update
// sends nothing yet and reports nothing.
class KaeFirmwareUpdateAction : public QObject
{
    Q_OBJECT
public:
    explicit KaeFirmwareUpdateAction(QObject *parent = nullptr);

    void setPacketSize(int bytes);
    void startBinFile(int address, QString path);

signals:
    void sigUpgradeSuccess();
    void sigUpgradeFailed();
    void sigUpgradeProgress(int currentPos, int totalCnt);

public slots:
    void slotFirmwareUpdateSuccess();
    void slotFirmwareUpdateFailed();

private:
    int m_packetSize = 2048;
};
