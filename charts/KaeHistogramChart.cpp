/*
 * Histogram chart: setData turns each sample into a bar keyed by its index, finds the peak in the
 * same pass, fits the bottom axis to the bin count and rewrites the peak label. The count axis
 * moves only through setValueRange or the user's drag and zoom, and clearData empties the bars and
 * restores the no-peak label.
 */
#include "KaeHistogramChart.h"

#include <qcustomplot.h>

#include <QVBoxLayout>
#include <cmath>

namespace {

const QString NoPeakText = QStringLiteral("PeakPos:(Nan, Nan)");

void styleAxis(QCPAxis *axis)
{
    axis->setBasePen(QPen(Qt::black));
    axis->setTickPen(QPen(Qt::black));
    axis->setSubTickPen(QPen(Qt::black));
    axis->grid()->setVisible(false);
    axis->grid()->setSubGridVisible(false);
    axis->setTickLabelColor(Qt::black);
    axis->setLabelColor(Qt::black);
    // The dotted pen applies only if a grid is switched on later; both grids start hidden.
    axis->grid()->setPen(QPen(QBrush(QColor(130, 130, 130)), 0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
}

} // namespace

KaeHistogramChart::KaeHistogramChart(QWidget *parent)
    : KaeChart(parent)
{
    initChart();
}

KaeHistogramChart::~KaeHistogramChart() = default;

void KaeHistogramChart::initChart()
{
    auto *layout = new QVBoxLayout(this);
    m_plot = new QCustomPlot();
    layout->addWidget(m_plot);
    m_plot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    m_bars = new QCPBars(m_plot->xAxis, m_plot->yAxis);
    m_bars->setAntialiased(false);
    m_bars->setPen(QPen(QColor(0, 168, 140).lighter(130)));
    m_bars->setBrush(QBrush(QColor(0, 168, 140)));

    m_plot->setInteraction(QCP::iRangeDrag, true);
    m_plot->setInteraction(QCP::iRangeZoom, true);

    styleAxis(m_plot->xAxis);
    m_plot->xAxis->setRange(0, 1100);
    m_plot->xAxis->ticker()->setTickCount(10);
    m_plot->xAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10, false));

    m_plot->yAxis->setPadding(5);
    m_plot->yAxis->setLabel(QStringLiteral("counts"));
    styleAxis(m_plot->yAxis);
    m_plot->yAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10, false));

    m_peakText = new QCPItemText(m_plot);
    m_peakText->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    m_peakText->position->setType(QCPItemPosition::ptAxisRectRatio);
    // Axis-rect ratio coordinates with right-top alignment keep the label near the top-right
    // corner whatever the axis ranges.
    m_peakText->position->setCoords(0.95, 0);
    m_peakText->setText(NoPeakText);
    m_peakText->setColor(Qt::green);
    m_peakText->setPadding(QMargins(2, 2, 2, 2));
}

void KaeHistogramChart::setData(const QVector<double> &data)
{
    const int n = data.size();
    // An empty frame leaves the previous bars and label on screen.
    if (n == 0)
        return;

    // The peak starts at (0, 0) and moves only on a strictly larger value, so ties keep the first
    // bin and a frame with no positive value reports index 0, height 0.
    m_peakIndex = 0;
    m_peakValue = 0;
    // Bars and peak in one pass, straight into the plot's container.
    QVector<QCPBarsData> bins(n);
    for (int i = 0; i < n; ++i) {
        double value = data.at(i);
        if (!std::isfinite(value)) {
            // NaN or infinity is no count: an empty bin that is never the peak.
            value = 0;
        } else if (value > m_peakValue) {
            m_peakIndex = i;
            m_peakValue = truncToInt(value);
        }
        bins[i] = QCPBarsData(i, value);
    }
    // Keys ascend with i, so the data is handed over as already sorted.
    m_bars->data()->set(bins, true);

    // Up to 99 bins get five bins of headroom, e.g. 50 bins show 0 to 55; more round up to the
    // next hundred with one tick per hundred, e.g. 1024 bins show 0 to 1100 with 10 ticks. The
    // small case keeps the tick count set last.
    if (n <= 99) {
        m_plot->xAxis->setRange(0, n + 5);
    } else {
        m_plot->xAxis->setRange(0, (n / 100 + 1) * 100);
        m_plot->xAxis->ticker()->setTickCount(n / 100);
    }

    m_peakText->setText(QStringLiteral("PeakPos:(%1, %2)").arg(m_peakIndex).arg(m_peakValue));
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void KaeHistogramChart::clearData()
{
    m_bars->setData(QVector<double>(), QVector<double>(), false);
    m_peakText->setText(NoPeakText);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void KaeHistogramChart::setValueRange(double lower, double upper)
{
    m_plot->yAxis->setRange(lower, upper);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}
