#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QVector>

#include <memory>

class KaeXlsxWriter;

// Records streamed data to spreadsheet files in the working directory, on its own thread.
// Driven by queued invocations of its slots by name. A histogram recording and a line recording
// are kept apart: each kind has its own workbook and next row, and the slots of one kind never
// touch the other. While rows arrive they reach the disk at least once a second; the workbooks
// still open are saved as the thread ends. A file that cannot be written is logged at critical
// level and reported by sigSaveFailed.
class KaeSaveDataThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int HistogramLastRow = 10000;
    static constexpr int LineLastRow = 999999;
    // Rows held in memory go to disk at least this often, so a full disk is known at once.
    static constexpr int FlushIntervalMs = 1000;

    explicit KaeSaveDataThread(QObject *parent = nullptr);
    ~KaeSaveDataThread() override;

    // Last row of a histogram file and of a line-data file before a new file is begun.
    // Set before the thread takes its first row (tests shorten them).
    void setRowLimits(int histogramLastRow, int lineLastRow);

    // The module name as a file-name prefix: no directory parts, no control characters.
    static QString safeModuleName(const QString &name);

signals:
    // A file could not be created or written; text for the user, naming the file.
    void sigSaveFailed(QString message);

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

private:
    enum class Kind { Histogram, RawLine, DistLine };

    // One open file of one family (histogram, or line data of either kind).
    struct Recording
    {
        std::unique_ptr<KaeXlsxWriter> workbook;
        int nextRow = 0;
        Kind kind = Kind::Histogram;
        bool failureReported = false;  // one report per file
        QElapsedTimer sinceFlush;
    };

    void openWorkbook(Recording &rec, Kind kind);
    bool saveWorkbook(Recording &rec);
    QString newFileName(Kind kind);
    void reportFailure(Recording &rec, const char *function, const QString &reason);
    void afterRow(Recording &rec, bool written, const char *function);

    Recording m_histogram;
    Recording m_line;
    QString m_moduleName;
    QString m_lastFileName;
    int m_histogramLastRow = HistogramLastRow;
    int m_lineLastRow = LineLastRow;
};
