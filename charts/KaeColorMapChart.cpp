#include "KaeColorMapChart.h"

#include <qcustomplot.h>

#include <QDebug>
#include <QHash>
#include <QRandomGenerator>
#include <QStaticText>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QString CellTextLayer = QStringLiteral("cellTexts");

// Laid-out lines of the cell texts by their text, shared by every cell of every map: a value
// seen before is drawn without being laid out again. Held for one font and transform; cleared
// when it grows past its cap.
class KaeLineCache
{
public:
    struct Line
    {
        QStaticText text;
        int width = 0;
    };

    static const Line &line(const QString &text, const QFont &font, const QTransform &transform)
    {
        static KaeLineCache cache;
        return cache.lookup(text, font, transform);
    }

private:
    static constexpr int Cap = 4096;

    const Line &lookup(const QString &text, const QFont &font, const QTransform &transform)
    {
        if (font != m_font || transform != m_transform || m_lines.size() >= Cap) {
            m_lines.clear();
            m_font = font;
            m_transform = transform;
        }
        auto it = m_lines.find(text);
        if (it == m_lines.end()) {
            Line line;
            line.text = QStaticText(text);
            line.text.setTextFormat(Qt::PlainText);
            line.text.prepare(transform, font);
            line.width = qRound(line.text.size().width());
            it = m_lines.insert(text, line);
        }
        return it.value();
    }

    QFont m_font;
    QTransform m_transform;
    QHash<QString, Line> m_lines;
};

// Cell text that keeps the layout of its lines between replots. The library's
// text item lays out its whole text twice on every replot, which for 128
// three-line cells costs more than the rest of the heat map; here a line is
// laid out once per distinct text (see KaeLineCache). Rotated, framed or
// vector-exported texts take the library's path.
class KaeCellText : public QCPItemText
{
public:
    using QCPItemText::QCPItemText;

protected:
    void draw(QCPPainter *painter) override
    {
        if (!qFuzzyIsNull(rotation()) || mainPen().style() != Qt::NoPen || mainBrush().style() != Qt::NoBrush
            || painter->modes().testFlag(QCPPainter::pmVectorized)) {
            QCPItemText::draw(painter);
            return;
        }
        const QPointF pos = position->pixelPosition();
        if (!std::isfinite(pos.x()) || !std::isfinite(pos.y()))
            return;
        painter->setFont(mainFont());
        // The painter's font is the item's font resolved for the device: laid out with any other,
        // the static texts would be laid out again when drawn.
        relayout(painter, painter->font());

        const QMargins pad = padding();
        const QRect box = QRect(QPoint(0, 0), m_blockSize).adjusted(-pad.left(), -pad.top(), pad.right(), pad.bottom());
        // Whole-pixel offset from the anchor, as the library places its texts.
        const QPoint offset = getTextDrawPoint(QPointF(0, 0), box, positionAlignment()).toPoint();
        const QPointF topLeft = pos + offset + QPointF(pad.left(), pad.top());
        if (!QRectF(pos + offset, box.size()).intersects(clipRect()))
            return;

        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(mainColor()));
        const Qt::Alignment align = textAlignment();
        for (int i = 0; i < m_lines.size(); ++i) {
            double x = 0;
            if (align & Qt::AlignHCenter)
                x = (m_blockSize.width() - m_lineWidths.at(i)) / 2.0;
            else if (align & Qt::AlignRight)
                x = m_blockSize.width() - m_lineWidths.at(i);
            painter->drawStaticText(topLeft + QPointF(x, i * m_lineSpacing), m_lines.at(i));
        }
    }

private:
    void relayout(QCPPainter *painter, const QFont &font)
    {
        // drawStaticText compares the layout's transform with the device transform less its
        // translation; prepared with anything else, each line would be laid out twice.
        const QTransform device = painter->deviceTransform();
        const QTransform layoutTransform(device.m11(), device.m12(), device.m13(), device.m21(), device.m22(),
                                         device.m23(), 0.0, 0.0, device.m33());
        const QString current = text();
        if (current == m_text && font == m_font && layoutTransform == m_transform && !m_lines.isEmpty())
            return;
        m_text = current;
        m_font = font;
        m_transform = layoutTransform;

        const QFontMetrics metrics = painter->fontMetrics();
        const QVector<QStringRef> lines = current.splitRef(QLatin1Char('\n'));
        m_lines.resize(lines.size());
        m_lineWidths.resize(lines.size());
        int width = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const KaeLineCache::Line &line = KaeLineCache::line(lines.at(i).toString(), font, layoutTransform);
            m_lines[i] = line.text;
            m_lineWidths[i] = line.width;
            width = qMax(width, line.width);
        }
        m_lineSpacing = metrics.lineSpacing();
        m_blockSize = QSize(width, lines.size() * metrics.height() + (lines.size() - 1) * metrics.leading());
    }

    QFont m_font;
    QTransform m_transform;
    QString m_text;
    QVector<QStaticText> m_lines;
    QVector<int> m_lineWidths;
    int m_lineSpacing = 0;
    QSize m_blockSize;
};

// The decimal text of a truncated cell value; NaN and infinities by name.
QString cellValueText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    return QString::number(KaeChart::truncToInt(value));
}

} // namespace

KaeColorMapChart::KaeColorMapChart(QWidget *parent)
    : KaeChart(parent)
{
    initChart();
}

KaeColorMapChart::~KaeColorMapChart() = default;

void KaeColorMapChart::initChart()
{
    auto *layout = new QVBoxLayout(this);
    m_plot = new QCustomPlot();
    layout->addWidget(m_plot);

    m_mapWidth = 16;
    m_mapHeight = 8;
    m_colorMin = 0;
    m_colorMax = 1000;

    m_plot->xAxis->grid()->setPen(QPen(Qt::NoPen));
    m_plot->yAxis->grid()->setPen(QPen(Qt::NoPen));
    m_plot->xAxis->grid()->setSubGridVisible(false);
    m_plot->xAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10, false));
    m_plot->yAxis->grid()->setSubGridVisible(true);
    m_plot->yAxis->setPadding(5);
    m_plot->yAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10, false));

    m_colorMap = new QCPColorMap(m_plot->xAxis, m_plot->yAxis);
    // Cell texts get a buffer of their own above the map: glyphs blended onto
    // the map's opaque pixels take Qt's slow gamma-corrected path, onto a clear
    // buffer the fast one.
    m_plot->addLayer(CellTextLayer, m_plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    m_plot->layer(CellTextLayer)->setMode(QCPLayer::lmBuffered);
    rebuildCells();

    m_colorScale = new QCPColorScale(m_plot);
    m_colorScale->setType(QCPAxis::atRight);
    m_colorMap->setColorScale(m_colorScale);
    m_colorMap->setInterpolate(false);

    setColorRange(0, 1000);
    m_cellTextVisible = true;
    setColorScaleVisible(true);

    QCPColorGradient gradient;
    gradient.setColorStopAt(0.0, QColor(QStringLiteral("#ffffff")));
    gradient.setColorStopAt(0.005, QColor(QStringLiteral("#005745")));
    gradient.setColorStopAt(0.3, QColor(QStringLiteral("#00a685")));
    gradient.setColorStopAt(1.0, QColor(QStringLiteral("#ffffff")));
    m_colorMap->setGradient(gradient);
}

void KaeColorMapChart::rebuildCells()
{
    const int width = m_mapWidth;
    const int height = m_mapHeight;
    m_colorMap->data()->setSize(width, height);
    m_colorMap->data()->setRange(QCPRange(0.5, width + 0.5), QCPRange(0.5, height + 0.5));
    m_cellValues.fill(0, qMax(0, width) * qMax(0, height));

    m_plot->xAxis->setRange(0, width + 1);
    m_plot->yAxis->setRange(0, height + 1);
    m_plot->xAxis->ticker()->setTickCount(width + 1);
    m_plot->yAxis->ticker()->setTickCount(height + 1);
    m_plot->xAxis->setVisible(false);
    m_plot->yAxis->setVisible(false);

    for (QCPItemText *text : qAsConst(m_cellTexts))
        m_plot->removeItem(text);
    m_cellTexts.clear();
    const int count = width * height;
    m_cellTexts.reserve(count);
    QCPLayer *layer = m_plot->layer(CellTextLayer);
    for (int i = 0; i < count; ++i) {
        auto *text = new KaeCellText(m_plot);
        text->setLayer(layer);
        m_cellTexts.append(text);
    }
}

void KaeColorMapChart::storeCell(int x, int y, double value)
{
    m_cellValues[y * m_mapWidth + x] = value;
    // The gradient is not periodic, so a value beyond the colour range takes the
    // colour of that end anyway; clamping keeps NaN, infinities and huge values
    // away from the int conversion in the library's colour lookup.
    const QCPRange range = m_colorMap->dataRange();
    const double shown = std::isnan(value) ? range.lower : qBound(range.lower, value, range.upper);
    m_colorMap->data()->setCell(x, y, shown);
}

void KaeColorMapChart::placeText(int idx, const QString &text, double key, double value)
{
    QCPItemText *item = m_cellTexts.at(idx);
    item->setText(text);
    item->setPositionAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    item->setColor(Qt::black);
    item->position->setCoords(key, value);
    item->setVisible(m_cellTextVisible);
}

void KaeColorMapChart::setData(const QVector<double> &data)
{
    const int width = m_mapWidth;
    const int height = m_mapHeight;
    if (data.size() != width * height)
        return;

    for (int x = 0; x < width; ++x) {
        for (int k = 0; k < height; ++k) {
            const int idx = k * width + x;
            const int y = height - 1 - k;
            const double raw = data.at(idx);
            const double v = std::isfinite(raw) ? double(truncToInt(raw)) : raw;
            storeCell(x, y, v);

            double key = 0;
            double value = 0;
            m_colorMap->data()->cellToCoord(x, y, &key, &value);
            placeText(idx,
                      QStringLiteral("row:%1\ncol:%2\n%3")
                          .arg(idx / width + 1)
                          .arg(idx % width + 1)
                          .arg(cellValueText(v)),
                      key, value);
        }
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void KaeColorMapChart::clearData()
{
}

void KaeColorMapChart::set8146Data(const QVector<QVector<double>> &data, QStringList maskList)
{
    const int width = m_mapWidth;
    const int height = m_mapHeight;
    const int cells = width * height;
    if (data.size() <= 1 || data.at(0).size() != cells || maskList.size() != data.at(1).size() + 1)
        return;
    const int items = data.at(1).size();
    if (data.size() < 1 + cells)
        return;
    for (int idx = 0; idx < cells; ++idx) {
        if (data.at(1 + idx).size() < items - 1)
            return;
    }

    const QString mainName = maskList.takeFirst();
    const QVector<double> &mainValues = data.at(0);
    for (int x = 0; x < width; ++x) {
        for (int k = 0; k < height; ++k) {
            const int idx = k * width + x;
            const int y = height - 1 - k;
            const double raw = mainValues.at(idx);
            storeCell(x, y, std::isfinite(raw) ? double(truncToInt(raw)) : raw);

            double key = 1;
            double value = 1;
            if (width > 1 && height > 1)
                m_colorMap->data()->cellToCoord(x, y, &key, &value);

            QString text = QStringLiteral("row:%1col:%2\n").arg(idx / width + 1).arg(idx % width + 1);
            const QVector<double> &cellItems = data.at(1 + idx);
            // The last item (the zone's tag word) is not listed.
            for (int i = 0; i < items - 1; ++i) {
                const QString &name = maskList.at(i);
                if (name == mainName)
                    text += QLatin1Char('*');
                text += name + QString::number(cellItems.at(i), 'g', 6) + QLatin1Char('\n');
            }
            text.chop(1);
            placeText(idx, text, key, value);
        }
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void KaeColorMapChart::setMapSize(int width, int height)
{
    if (width == m_mapWidth && height == m_mapHeight)
        return;
    m_mapWidth = width;
    m_mapHeight = height;
    rebuildCells();
}

void KaeColorMapChart::setColorRange(double min, double max)
{
    m_colorMin = min;
    m_colorMax = max;
    m_colorMap->setDataRange(QCPRange(min, max));
    m_colorScale->setDataRange(QCPRange(min, max));
    // Cells are stored clamped to the range in force; re-clamp to the new one.
    for (int y = 0; y < m_mapHeight; ++y) {
        for (int x = 0; x < m_mapWidth; ++x)
            storeCell(x, y, m_cellValues.at(y * m_mapWidth + x));
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    qDebug() << Q_FUNC_INFO << "set color range:" << min << max;
}

void KaeColorMapChart::setCellTextVisible(bool visible)
{
    m_cellTextVisible = visible;
}

void KaeColorMapChart::setColorScaleVisible(bool visible)
{
    if (visible)
        m_plot->plotLayout()->addElement(m_colorScale);
    m_colorScale->setVisible(visible);
    auto *group = new QCPMarginGroup(m_plot);
    m_plot->axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, group);
    m_colorScale->setMarginGroup(QCP::msLeft | QCP::msRight, group);
}

void KaeColorMapChart::setTestData()
{
    QVector<double> data(128);
    for (double &value : data)
        value = QRandomGenerator::global()->generate() % 1001;
    setData(data);
}
