/*
 * Heat map and per-zone histogram page fed directly by KaeBll signals: a heat frame resizes the
 * map and then fills it, while a batch of per-zone histogram frames shows only the frame of the
 * zone whose row and column are typed into the two fields.
 */
#include "KaeHistHeatChartWidget.h"
#include "ui_KaeHistHeatChartWidget.h"

#include "KaeBll.h"

#include <QDebug>

namespace {
// Records of a picture come row by row, eight per row, whatever the map size.
constexpr int ZonesPerRow = 8;
}

KaeHistHeatChartWidget::KaeHistHeatChartWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::KaeHistHeatChartWidget)
{
    ui->setupUi(this);
    ui->m_heatChart->clearData();
    ui->m_histChart->clearData();
    initConnection();
}

KaeHistHeatChartWidget::~KaeHistHeatChartWidget()
{
    delete ui;
}

void KaeHistHeatChartWidget::initConnection()
{
    KaeBll *bll = KaeBll::getInstance();
    connect(bll, &KaeBll::sigGetHeatData, this, &KaeHistHeatChartWidget::slotGetHeatData);
    connect(bll, &KaeBll::sigGet8146HistHeatData, this, &KaeHistHeatChartWidget::slotGet8146HistHeatData);
}

void KaeHistHeatChartWidget::slotGetHeatData(QVector<double> data, int width, int height)
{
    qDebug() << Q_FUNC_INFO << "get heat data";
    // Size first: setData drops any frame whose length is not width times height, and setMapSize
    // itself does not replot.
    ui->m_heatChart->setMapSize(width, height);
    ui->m_heatChart->setData(data);
}

void KaeHistHeatChartWidget::slotGet8146HistHeatData(QVector<Kae8146HistHeatData> frames)
{
    // toInt yields 0 for empty or non-numeric text, which the range check below rejects.
    const int row = ui->m_rowLineEdit->text().toInt(nullptr, 10);
    const int col = ui->m_colLineEdit->text().toInt(nullptr, 10);
    if (row < 1 || row > ZonesPerRow || col < 1 || col > ZonesPerRow)
        return;
    // Row 2, column 3 gives index 10; a batch with fewer frames leaves the histogram as it was.
    const int index = (row - 1) * ZonesPerRow + (col - 1);
    if (index >= frames.size())
        return;

    const QVector<double> hist = frames.at(index).getHistData();
    qDebug() << Q_FUNC_INFO << "hist heat hist data:" << hist;
    ui->m_histChart->setData(hist);
}

void KaeHistHeatChartWidget::setColorRange(double min, double max)
{
    ui->m_heatChart->setColorRange(min, max);
}

void KaeHistHeatChartWidget::setValueRange(double lower, double upper)
{
    ui->m_histChart->setValueRange(lower, upper);
}

void KaeHistHeatChartWidget::clearData()
{
    ui->m_heatChart->clearData();
    ui->m_histChart->clearData();
}
