#pragma once

#include <QString>
#include <QThread>
#include <QVector>

// Data-saving thread, driven by queued invocations of its slots by name.
// Placeholder: the slots exist under their names and do nothing yet.
class KaeSaveDataThread : public QThread
{
    Q_OBJECT
public:
    explicit KaeSaveDataThread(QObject *parent = nullptr);

public slots:
    void slotSetModuleName(QString name);
    void slotCreateXlsxFile();
    void slotAddDataToXlsxFile(QVector<double> vData);
    void slotSaveXlsxFile();
    void slotCreateCsvFile(bool isRawData = true);
    void slotAddDataToCsvFile(double data);
    void slotSaveCsvFile();

protected:
    void run() override;
};
