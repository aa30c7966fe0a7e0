#include "KaeSaveDataThread.h"

KaeSaveDataThread::KaeSaveDataThread(QObject *parent)
    : QThread(parent)
{
}

void KaeSaveDataThread::run()
{
    exec();
}

void KaeSaveDataThread::slotSetModuleName(QString name)
{
    Q_UNUSED(name)
}

void KaeSaveDataThread::slotCreateXlsxFile()
{
}

void KaeSaveDataThread::slotAddDataToXlsxFile(QVector<double> vData)
{
    Q_UNUSED(vData)
}

void KaeSaveDataThread::slotSaveXlsxFile()
{
}

void KaeSaveDataThread::slotCreateCsvFile(bool isRawData)
{
    Q_UNUSED(isRawData)
}

void KaeSaveDataThread::slotAddDataToCsvFile(double data)
{
    Q_UNUSED(data)
}

void KaeSaveDataThread::slotSaveCsvFile()
{
}
