/*
 * Records histogram rows and line-data rows into two separate spreadsheet workbooks on the
 * thread's own event loop. Each add slot opens a workbook if none is open and writes one row. It
 * then passes the outcome to afterRow, which flushes at most once per FlushIntervalMs and reports
 * the first failure of each file. Once the row counter passes its limit, the file is saved and a
 * new, freshly named one is opened. When the event loop quits, calls still queued are delivered,
 * and any workbook still open is saved.
 */
#include "KaeSaveDataThread.h"

#include "KaeTimeText.h"
#include "KaeXlsxWriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace {

// The index follows the order of Kind (Histogram, RawLine, DistLine), so int(kind) picks the
// matching suffix.
const char *suffixOf(int kind)
{
    static const char *const suffixes[] = {"_rawHisData.xlsx", "_rawLineData.xlsx", "_distLineData.xlsx"};
    return suffixes[kind];
}

// Why a row was not written: the workbook lost (its writer says why) or the row refused.
QString rowFailure(const KaeXlsxWriter &book)
{
    return book.isValid() ? QStringLiteral("row refused") : book.errorString();
}

} // namespace

KaeSaveDataThread::KaeSaveDataThread(QObject *parent)
    : QThread(parent)
{
}

KaeSaveDataThread::~KaeSaveDataThread() = default;

void KaeSaveDataThread::setRowLimits(int histogramLastRow, int lineLastRow)
{
    // Histogram rows start at 1 and line rows at 2, below their header row, so these bounds keep
    // at least one data row per file. For example, setRowLimits(0, 1) gives 1 and 2.
    m_histogramLastRow = qBound(1, histogramLastRow, HistogramLastRow);
    m_lineLastRow = qBound(2, lineLastRow, LineLastRow);
}

QString KaeSaveDataThread::safeModuleName(const QString &name)
{
    QString base = name;
    // The later of the two separators wins, so both kinds of directory part are stripped: "a/b\c"
    // becomes "c".
    const int cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString out;
    out.reserve(base.size());
    for (const QChar c : base) {
        if (c.category() != QChar::Other_Control)
            out.append(c);
    }
    return out;
}

void KaeSaveDataThread::run()
{
    // Registers the type name so QVector<int> arguments can travel through queued invocations to
    // this thread.
    qRegisterMetaType<QVector<int> >("QVector<int>");
    exec();
    // Rows queued before the quit still reach the file, and what is still open is saved here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    for (Recording *rec : {&m_histogram, &m_line}) {
        if (rec->workbook)
            saveWorkbook(*rec);
    }
}

void KaeSaveDataThread::slotSetModuleName(QString name)
{
    // A repeated name changes nothing and logs nothing.
    if (name == m_moduleName)
        return;
    m_moduleName = name;
    qDebug() << Q_FUNC_INFO << "set module name:" << name;
}

QString KaeSaveDataThread::newFileName(Kind kind)
{
    const QString prefix = safeModuleName(m_moduleName);
    const QString suffix = QLatin1String(suffixOf(int(kind)));
    // Never extend a file: one begun within the same millisecond, or already there, waits for
    // the next time stamp (so names still sort in time order).
    QString name;
    for (;;) {
        // The name is the cleaned module name, a time stamp down to milliseconds and the kind's
        // suffix. It is relative, so the file lands in the working directory.
        name = prefix + KaeTimeText::now("_yyMMdd_hhmmsszzz") + suffix;
        // m_lastFileName is shared by both families, so a histogram file and a line file opened
        // within the same millisecond still get different names.
        if (name != m_lastFileName && !QFileInfo::exists(name))
            break;
        QThread::usleep(200);
    }
    m_lastFileName = name;
    return name;
}

void KaeSaveDataThread::reportFailure(Recording &rec, const char *function, const QString &reason)
{
    if (rec.failureReported)
        return;
    rec.failureReported = true;
    // Without a workbook, the most recently generated name is the best file to name.
    const QString file = rec.workbook ? rec.workbook->fileName() : m_lastFileName;
    qCritical() << function << "data file not saved:" << file << reason;
    emit sigSaveFailed(QStringLiteral("数据保存失败：%1（%2）").arg(file, reason));
}

// Rows reach the disk at least once a second; the first row or flush that fails is said at once
// (once per file), and a lost workbook refuses the rest of its rows.
void KaeSaveDataThread::afterRow(Recording &rec, bool written, const char *function)
{
    if (written && rec.sinceFlush.hasExpired(FlushIntervalMs)) {
        rec.sinceFlush.restart();
        // A failed flush turns the row into a failure, so a full disk is reported within about a
        // second.
        written = rec.workbook->flush();
    }
    if (!written)
        reportFailure(rec, function, rowFailure(*rec.workbook));
}

void KaeSaveDataThread::openWorkbook(Recording &rec, Kind kind)
{
    // The old file is saved before the new name is chosen, so a rollover never holds two files of
    // one family open.
    if (rec.workbook)
        saveWorkbook(rec);

    const QString name = newFileName(kind);
    rec.workbook.reset(new KaeXlsxWriter(name));
    rec.kind = kind;
    rec.failureReported = false;
    rec.sinceFlush.start();
    // A workbook that failed to open is still kept. Its later rows are refused, but
    // failureReported keeps them from being reported again.
    if (!rec.workbook->isValid())
        reportFailure(rec, Q_FUNC_INFO, rec.workbook->errorString());

    if (kind == Kind::Histogram) {
        rec.nextRow = 1;
        qDebug() << Q_FUNC_INFO << "create xlsx name:" << name;
    } else {
        // Line files carry a header row: a time column and a data column named after the kind.
        rec.workbook->write(1, 1, QStringLiteral("时间"));
        rec.workbook->write(1, 2, kind == Kind::RawLine ? QStringLiteral("RawData") : QStringLiteral("distData"));
        rec.nextRow = 2;
        qDebug() << Q_FUNC_INFO << "create csv file name:" << name;
    }
}

bool KaeSaveDataThread::saveWorkbook(Recording &rec)
{
    const bool saved = rec.workbook->save();
    if (!saved)
        reportFailure(rec, Q_FUNC_INFO, rec.workbook->errorString());
    // The workbook is dropped whether or not the save succeeded.
    rec.workbook.reset();
    rec.nextRow = 1;
    return saved;
}

void KaeSaveDataThread::slotCreateXlsxFile()
{
    openWorkbook(m_histogram, Kind::Histogram);
}

void KaeSaveDataThread::slotAddDataToXlsxFile(QVector<double> vData)
{
    if (!m_histogram.workbook)
        openWorkbook(m_histogram, Kind::Histogram);

    afterRow(m_histogram, m_histogram.workbook->writeNumbers(m_histogram.nextRow, vData.constData(), vData.size()),
             Q_FUNC_INFO);

    // The comparison uses the row just written. With the limit at 10000, writing row 10000 rolls
    // over, so each file holds rows 1 through 10000.
    if (m_histogram.nextRow++ >= m_histogramLastRow)
        openWorkbook(m_histogram, Kind::Histogram);
}

void KaeSaveDataThread::slotSaveXlsxFile()
{
    if (!m_histogram.workbook)
        return;
    saveWorkbook(m_histogram);
    qDebug() << Q_FUNC_INFO << "end save xls";
}

void KaeSaveDataThread::slotCreateCsvFile(bool isRawData)
{
    openWorkbook(m_line, isRawData ? Kind::RawLine : Kind::DistLine);
}

void KaeSaveDataThread::slotAddDataToCsvFile(double data)
{
    // A line recording keeps the kind it was opened with.
    if (!m_line.workbook)
        openWorkbook(m_line, Kind::RawLine);

    // A row that arrives with no line file open starts a raw-data file.
    KaeXlsxWriter &book = *m_line.workbook;
    const QString time = KaeTimeText::now("hh:mm:ss.zzz");
    // With &&, the value is written only if the time cell was written.
    afterRow(m_line, book.write(m_line.nextRow, 1, time) && book.write(m_line.nextRow, 2, data), Q_FUNC_INFO);

    // Line files roll over after row 999999, their rows running from 2 to the limit.
    if (m_line.nextRow++ >= m_lineLastRow)
        openWorkbook(m_line, m_line.kind);
}

void KaeSaveDataThread::slotSaveCsvFile()
{
    if (!m_line.workbook)
        return;
    saveWorkbook(m_line);
    qDebug() << Q_FUNC_INFO << "save csv file";
}
