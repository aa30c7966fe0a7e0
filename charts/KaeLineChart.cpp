/*
 * Live strip chart: each setData call takes the first value of a frame, rounds it and appends it
 * at the current wall-clock time, dropping the oldest point once MaxPoints are held and scrolling
 * the time axis to follow. Circle scatters are blitted from one cached pixmap by a graph subclass,
 * and the top and right axes follow the bottom and left ones through rangeChanged connections.
 */
#include "KaeLineChart.h"

#include "KaeConfig.h"
#include <qcustomplot.h>

#include <QDateTime>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Graph whose circle scatters are stamped from one cached pixmap: stroking
// 1024 wide-pen circles per replot costs several milliseconds, a blit almost
// nothing. Any other scatter style, and vector export, take the library's path.
class KaeStampedScatterGraph : public QCPGraph
{
public:
    KaeStampedScatterGraph(QCPAxis *keyAxis, QCPAxis *valueAxis)
        : QCPGraph(keyAxis, valueAxis)
    {
    }

protected:
    void drawScatterPlot(QCPPainter *painter, const QVector<QPointF> &scatters,
                         const QCPScatterStyle &style) const override
    {
        // A circle with no pen or brush of its own is drawn with the graph's pen, which is the
        // only case the stamp reproduces.
        const bool plainCircle = style.shape() == QCPScatterStyle::ssCircle && !style.isPenDefined()
                                 && style.brush().style() == Qt::NoBrush;
        if (!plainCircle || painter->modes().testFlag(QCPPainter::pmVectorized)
            || painter->modes().testFlag(QCPPainter::pmNoCaching)) {
            QCPGraph::drawScatterPlot(painter, scatters, style);
            return;
        }
        applyScattersAntialiasingHint(painter);
        const QPixmap &stamp = circleStamp(style.size(), painter->antialiasing(), painter->device()->devicePixelRatioF());
        // Each stamp is centred on its point: with size 3 and the 3-pixel pen set in initChart the
        // stamp is ceil(3 + 3) + 2 = 8 pixels, drawn 4 left of and above the point.
        const double half = m_stampSize / 2.0;
        for (const QPointF &point : scatters)
            painter->drawPixmap(QPointF(point.x() - half, point.y() - half), stamp);
    }

private:
    const QPixmap &circleStamp(double size, bool antialiased, qreal ratio) const
    {
        // The stamp is redrawn only when the pen, circle size, antialiasing or device pixel ratio
        // differ from those it was made with; the members are mutable because drawing is const.
        if (m_stamp.isNull() || m_stampPen != mPen || m_stampShapeSize != size || m_stampAntialiased != antialiased
            || m_stampRatio != ratio) {
            // room for the circle and the pen around it
            m_stampSize = qCeil(size + mPen.widthF()) + 2;
            // The pixmap has physical size and carries the ratio, so it is drawn at logical size
            // and stays sharp on high-DPI screens.
            m_stamp = QPixmap(QSize(m_stampSize, m_stampSize) * ratio);
            m_stamp.setDevicePixelRatio(ratio);
            m_stamp.fill(Qt::transparent);
            QCPPainter stampPainter(&m_stamp);
            stampPainter.setAntialiasing(antialiased);
            QCPScatterStyle circle(QCPScatterStyle::ssCircle, size);
            circle.applyTo(&stampPainter, mPen);
            circle.drawShape(&stampPainter, m_stampSize / 2.0, m_stampSize / 2.0);
            m_stampPen = mPen;
            m_stampShapeSize = size;
            m_stampAntialiased = antialiased;
            m_stampRatio = ratio;
        }
        return m_stamp;
    }

    mutable QPixmap m_stamp;
    mutable QPen m_stampPen;
    mutable double m_stampShapeSize = 0;
    mutable bool m_stampAntialiased = false;
    mutable qreal m_stampRatio = 0;
    mutable int m_stampSize = 0;
};

} // namespace

KaeLineChart::KaeLineChart(QWidget *parent)
    : KaeChart(parent)
{
    initChart();
}

KaeLineChart::~KaeLineChart() = default;

void KaeLineChart::initChart()
{
    auto *layout = new QVBoxLayout(this);
    m_plot = new QCustomPlot();
    layout->addWidget(m_plot);
    m_plot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    // graph 0 on the bottom and left axes, as addGraph() would make it
    auto *graph = new KaeStampedScatterGraph(m_plot->xAxis, m_plot->yAxis);
    graph->setName(QStringLiteral("Graph 0"));
    m_plot->yAxis->setRange(KaeConfig::getLineChartMinValue(), KaeConfig::getLineChartMaxValue());
    m_plot->yAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10, false));

    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("mm:ss.z"));
    ticker->setTickCount(5);
    m_plot->xAxis->setTicker(ticker);
    m_plot->xAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10, false));

    // A circle style with no pen or brush, so the stamped path in the graph subclass applies.
    m_plot->graph(0)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 3));
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->graph(0)->setPen(QPen(QBrush(QColor(0, 166, 133, 255)), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));

    connect(m_plot->xAxis, SIGNAL(rangeChanged(QCPRange)), m_plot->xAxis2, SLOT(setRange(QCPRange)));
    connect(m_plot->yAxis, SIGNAL(rangeChanged(QCPRange)), m_plot->yAxis2, SLOT(setRange(QCPRange)));
}

void KaeLineChart::setData(const QVector<double> &data)
{
    if (data.isEmpty())
        return;
    const double value = data.first();
    // The line processing clamps to MaxValue; such points are not drawn.
    const double maxValue = KaeConfig::getLineChartMaxValue();
    // Exact comparison: only a value equal to the configured maximum counts as clamped.
    if (value == maxValue)
        return;
    // No meaningful y for NaN or infinity: skip the point like a clamped one.
    if (!std::isfinite(value))
        return;

    // Seconds since the epoch, the unit the date-time ticker works in.
    const double key = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // Adding 0.5 then truncating rounds halves up for positive values, e.g. 12.5 gives 13 and 12.4
    // gives 12.
    const double y = truncToInt(value + 0.5);

    // Resetting the value range on each point undoes any vertical drag or zoom by the user.
    m_plot->yAxis->setRange(KaeConfig::getLineChartMinValue(), maxValue);

    QCPGraph *graph = m_plot->graph(0);
    // Once MaxPoints keys are held, the oldest key is dropped and its point removed from the graph
    // before the new one is added.
    if (m_keys.size() > MaxPoints - 1) {
        graph->data()->remove(m_keys.first());
        m_keys.removeFirst();
    }
    graph->addData(key, y);
    m_keys.append(key);

    // The visible window runs from ten seconds before the newest point to one second after it.
    m_plot->xAxis->setRange(key - 10, 11, Qt::AlignLeft);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void KaeLineChart::clearData()
{
    m_plot->graph(0)->setData(QVector<double>(), QVector<double>(), false);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}
