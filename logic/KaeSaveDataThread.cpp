#include "KaeSaveDataThread.h"

#include "KaeXlsxWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace {

const char *suffixOf(int kind)
{
    static const char *const suffixes[] = {"_rawHisData.xlsx", "_rawLineData.xlsx", "_distLineData.xlsx"};
    return suffixes[kind];
}

} // namespace

KaeSaveDataThread::KaeSaveDataThread(QObject *parent)
    : QThread(parent)
{
}

KaeSaveDataThread::~KaeSaveDataThread()
{
    if (m_workbook)
        saveWorkbook();
}

void KaeSaveDataThread::setRowLimits(int histogramLastRow, int lineLastRow)
{
    m_histogramLastRow = qBound(1, histogramLastRow, HistogramLastRow);
    m_lineLastRow = qBound(2, lineLastRow, LineLastRow);
}

QString KaeSaveDataThread::safeModuleName(const QString &name)
{
    QString base = name;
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
    qRegisterMetaType<QVector<int> >("QVector<int>");
    exec();
    // Rows queued before the quit still reach the file.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void KaeSaveDataThread::slotSetModuleName(QString name)
{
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
        name = prefix + QDateTime::currentDateTime().toString(QStringLiteral("_yyMMdd_hhmmsszzz")) + suffix;
        if (name != m_lastFileName && !QFileInfo::exists(name))
            break;
        QThread::usleep(200);
    }
    m_lastFileName = name;
    return name;
}

void KaeSaveDataThread::reportFailure(const char *function, const QString &reason)
{
    const QString file = m_workbook ? m_workbook->fileName() : m_lastFileName;
    qCritical() << function << "data file not saved:" << file << reason;
    if (m_failureReported)
        return;
    m_failureReported = true;
    emit sigSaveFailed(QStringLiteral("数据保存失败：%1（%2）").arg(file, reason));
}

void KaeSaveDataThread::openWorkbook(Kind kind)
{
    if (m_workbook)
        saveWorkbook();

    const QString name = newFileName(kind);
    m_workbook.reset(new KaeXlsxWriter(name));
    m_kind = kind;
    m_failureReported = false;
    if (!m_workbook->isValid())
        reportFailure(Q_FUNC_INFO, m_workbook->errorString());

    if (kind == Kind::Histogram) {
        m_nextRow = 1;
        qDebug() << Q_FUNC_INFO << "create xlsx name:" << name;
    } else {
        m_workbook->write(1, 1, QStringLiteral("时间"));
        m_workbook->write(1, 2, kind == Kind::RawLine ? QStringLiteral("RawData") : QStringLiteral("distData"));
        m_nextRow = 2;
        qDebug() << Q_FUNC_INFO << "create csv file name:" << name;
    }
}

bool KaeSaveDataThread::saveWorkbook()
{
    const bool saved = m_workbook->save();
    if (!saved)
        reportFailure(Q_FUNC_INFO, m_workbook->errorString());
    m_workbook.reset();
    m_nextRow = 1;
    return saved;
}

void KaeSaveDataThread::slotCreateXlsxFile()
{
    openWorkbook(Kind::Histogram);
}

void KaeSaveDataThread::slotAddDataToXlsxFile(QVector<double> vData)
{
    // Rows of one kind never go into a file of the other.
    if (!m_workbook || m_kind != Kind::Histogram)
        openWorkbook(Kind::Histogram);

    if (!m_workbook->writeNumbers(m_nextRow, vData.constData(), vData.size()) && m_workbook->isValid())
        reportFailure(Q_FUNC_INFO, m_workbook->errorString());

    if (m_nextRow++ >= m_histogramLastRow)
        openWorkbook(Kind::Histogram);
}

void KaeSaveDataThread::slotSaveXlsxFile()
{
    if (!m_workbook)
        return;
    saveWorkbook();
    qDebug() << Q_FUNC_INFO << "end save xls";
}

void KaeSaveDataThread::slotCreateCsvFile(bool isRawData)
{
    openWorkbook(isRawData ? Kind::RawLine : Kind::DistLine);
}

void KaeSaveDataThread::slotAddDataToCsvFile(double data)
{
    if (!m_workbook || m_kind == Kind::Histogram)
        openWorkbook(Kind::RawLine);

    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    const bool written = m_workbook->write(m_nextRow, 1, time) && m_workbook->write(m_nextRow, 2, data);
    if (!written && m_workbook->isValid())
        reportFailure(Q_FUNC_INFO, m_workbook->errorString());

    if (m_nextRow++ >= m_lineLastRow)
        openWorkbook(m_kind);
}

void KaeSaveDataThread::slotSaveCsvFile()
{
    if (!m_workbook)
        return;
    saveWorkbook();
    qDebug() << Q_FUNC_INFO << "save csv file";
}
