/*
 * Qt Test suite for the line, histogram and colour-map charts and the widget that combines a
 * histogram with a heat map. Each test builds a fresh chart, feeds it frames through setData or
 * set8146Data (or through signals emitted on the KaeBll instance), then reads back graph data,
 * axis ranges, item texts and stored cell values through the QCustomPlot objects the charts
 * expose. KaeConfig's line-chart range is set through static calls, so init() restores it before
 * every test. Pixel tests draw a chart twice, once its own way and once through QCustomPlot's
 * stock items, and compare the matching pixels within a tolerance.
 */
#include "KaeColorMapChart.h"
#include "KaeConfig.h"
#include "KaeHistHeatChartWidget.h"
#include "KaeHistogramChart.h"
#include "KaeLineChart.h"

#include "KaeBll.h"

#include <QDateTime>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QtEndian>
#include <QtTest>
#include <climits>
#include <limits>
#include <qcustomplot.h>

namespace {

// Non-finite inputs fed to every chart to check that they are skipped, zeroed or clamped instead
// of reaching the plot.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Collects graph 0's values in the container's key order; keys are dropped, so tests compare only
// what was plotted and in what sequence.
QVector<double> graphValues(const KaeLineChart &chart)
{
    QVector<double> values;
    const auto data = chart.plot()->graph(0)->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        values.append(it->value);
    return values;
}

// Same as graphValues but for the histogram's bars, which hold the raw frame values rather than
// truncated ones.
QVector<double> barValues(const KaeHistogramChart &chart)
{
    QVector<double> values;
    const auto data = chart.bars()->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        values.append(it->value);
    return values;
}

// Draws the plot the way the screen would, so that the library's own drawing
// code sees every value the chart handed to it.
void render(KaeChart &chart)
{
    // rpImmediateRefresh makes the replot synchronous, so the drawing code runs before the check
    // below.
    chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
    // toPixmap runs a second, off-screen draw at a fixed size; the test only needs it to produce a
    // non-null pixmap.
    QVERIFY(!chart.plot()->toPixmap(400, 300).isNull());
}

// Each value equals its index, e.g. ramp(4) = {0, 1, 2, 3}, so a cell's or bar's value tells which
// input slot landed there.
QVector<double> ramp(int n)
{
    QVector<double> data(n);
    for (int i = 0; i < n; ++i)
        data[i] = i;
    return data;
}

// A hist-heat record whose histogram has its single peak at bin `peakBin`.
Kae8146HistHeatData histHeatRecord(int peakBin)
{
    // Bin i occupies bytes 2i and 2i+1 as a little-endian 16-bit count; with all other bytes zero,
    // peakBin 5 gives bin 5 the count 105 and the chart's label reads "PeakPos:(5, 105)".
    QByteArray payload(Kae8146HistHeatData::FullSize, '\0');
    qToLittleEndian<quint16>(quint16(100 + peakBin), payload.data() + 2 * peakBin);
    Kae8146HistHeatData record;
    record.initData(payload);
    return record;
}

// Record i peaks at bin i, so the 64 records form an 8x8 picture in which the peak label shows
// which record the widget picked.
QVector<Kae8146HistHeatData> histHeatPicture()
{
    QVector<Kae8146HistHeatData> frames;
    for (int i = 0; i < 64; ++i)
        frames.append(histHeatRecord(i));
    return frames;
}

// Bounding box and count of the pixels that `belongs` picks.
struct Ink
{
    // Grown by uniting 1x1 rects; a default QRect is null, so the first union yields just that
    // pixel.
    QRect box;
    int count = 0;
};

// Scans area inclusively (QRect's right and bottom are the last pixel, not one past) and passes
// each pixel's colour to belongs.
template <class Pred>
Ink inkIn(const QImage &image, const QRect &area, Pred belongs)
{
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (belongs(QColor(image.pixel(x, y)))) {
                ink.box |= QRect(x, y, 1, 1);
                ++ink.count;
            }
        }
    }
    return ink;
}

void compareInk(const Ink &actual, const Ink &expected)
{
    // A reference with no matching pixels would make the comparison below meaningless, so it must
    // have ink.
    QVERIFY(expected.count > 0);
    // Each edge of the two bounding boxes may differ by one pixel to absorb antialiasing
    // differences.
    QVERIFY2(qAbs(actual.box.left() - expected.box.left()) <= 1 && qAbs(actual.box.right() - expected.box.right()) <= 1
                 && qAbs(actual.box.top() - expected.box.top()) <= 1
                 && qAbs(actual.box.bottom() - expected.box.bottom()) <= 1,
             qPrintable(QStringLiteral("drawn at (%1,%2 %3x%4), library at (%5,%6 %7x%8)")
                            .arg(actual.box.x()).arg(actual.box.y()).arg(actual.box.width()).arg(actual.box.height())
                            .arg(expected.box.x()).arg(expected.box.y()).arg(expected.box.width()).arg(expected.box.height())));
    // Counts may differ by a fifth of the reference, using integer division: 50 pixels allows 10,
    // while 4 pixels allows none.
    QVERIFY2(qAbs(actual.count - expected.count) <= expected.count / 5,
             qPrintable(QStringLiteral("%1 pixels, library %2").arg(actual.count).arg(expected.count)));
}

// Replots first so the grabbed widget shows the latest data instead of a stale buffer.
QImage grabPlot(KaeChart &chart)
{
    chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
    return chart.plot()->grab().toImage();
}

// Asks the map's own gradient for the colour of the stored cell value over the map's data range,
// so the result follows the stored value and the gradient, not the pixels on screen.
QColor cellColour(KaeColorMapChart &chart, int x, int y)
{
    QCPColorMap *map = chart.colorMap();
    return QColor(map->gradient().color(map->data()->cell(x, y), map->dataRange()));
}

} // namespace

// QtTest runs the private slots in declaration order, calls init() before each one, and runs every
// *_data slot's rows through its matching test.
class TestCharts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    // line chart
    void line_firstPoint_standsOneSecondFromRightEndOfElevenSecondWindow();
    void line_value_isRoundedHalfUpAndTruncated_data();
    void line_value_isRoundedHalfUpAndTruncated();
    void line_maxValue_isSkipped_andNewRangeComesWithNextPoint();
    void line_holdsAtMost1024Points_droppingTheOldest();
    void line_clearData_emptiesGraphButKeepsKeys();
    void line_nonFiniteValue_isSkipped_hugeValueSaturates();
    void line_circles_drawnLikeTheLibrarysCircles();

    // histogram chart
    void histogram_peakLabel_data();
    void histogram_peakLabel();
    void histogram_keyRangeAndTickCount_followBinCount_data();
    void histogram_keyRangeAndTickCount_followBinCount();
    void histogram_emptyFrame_keepsPicture_clearData_keepsRanges();
    void histogram_valueRange_isOnlySetFromOutside();
    void histogram_nonFiniteBins_areEmptyAndNeverThePeak();

    // colour-map chart
    void colorMap_firstValuesFillTopRow_lastValueBottomRight();
    void colorMap_frameOfWrongSize_isIgnored_data();
    void colorMap_frameOfWrongSize_isIgnored();
    void colorMap_cellValues_areTruncatedTowardZero();
    void colorMap_setMapSize_rebuildsTextsOnlyOnChange();
    void colorMap_8146Data_listsItemsButNotTheLast();
    void colorMap_8146Data_malformedFrame_isIgnored_data();
    void colorMap_8146Data_malformedFrame_isIgnored();
    void colorMap_8146Data_onOneByOneMap_placesTextAtOneOne();
    void colorMap_cellTextVisibility_changesWithNextFrame();
    void colorMap_colourRange_whiteAtAndBeyondBothEnds();
    void colorMap_nonFiniteAndHugeValues_drawnAtRangeEnds();
    void colorMap_cellTexts_drawnLikeTheLibrarysTexts();

    // histogram-plus-heat widget
    void histHeat_emptyEdits_updateHeatMapOnly();
    void histHeat_rowAndColumn_selectRecord_data();
    void histHeat_rowAndColumn_selectRecord();
    void histHeat_8x8Picture_resizesMapOnce();
    void histHeat_ranges_reachOnlyTheirChart();
};

void TestCharts::initTestCase()
{
    // the record decoders log every frame at debug level
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestCharts::cleanupTestCase()
{
    // The histHeat tests reach the KaeBll object through getInstance(); it is reset once, after
    // the last test.
    KaeBll::resetInstanceForTests();
}

void TestCharts::init()
{
    // line_maxValue_isSkipped changes this range partway through; without the reset, later tests
    // would start at 10..1000.
    KaeConfig::setLineChartMinValue(0);
    KaeConfig::setLineChartMaxValue(65535);
}

// ---------------------------------------------------------------- line chart

void TestCharts::line_firstPoint_standsOneSecondFromRightEndOfElevenSecondWindow()
{
    KaeLineChart chart;
    // Keys are wall-clock seconds, so the new point's key must fall between these two readings.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    chart.setData({100});
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;

    QCOMPARE(chart.plot()->graph(0)->dataCount(), 1);
    const double key = chart.plot()->graph(0)->data()->at(0)->key;
    QVERIFY(key >= before && key <= after);
    // The x window spans 11 seconds around the newest key: 10 behind it and 1 ahead.
    QCOMPARE(chart.plot()->xAxis->range().lower, key - 10);
    QCOMPARE(chart.plot()->xAxis->range().upper, key + 1);
    QCOMPARE(chart.plot()->yAxis->range(), QCPRange(0, 65535));
    // the hidden top axis follows
    QCOMPARE(chart.plot()->xAxis2->range(), chart.plot()->xAxis->range());
}

void TestCharts::line_value_isRoundedHalfUpAndTruncated_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("drawn");
    // The rows fit "add 0.5, then truncate toward zero": 2.4999 + 0.5 = 2.9999 → 2, -0.7 + 0.5 =
    // -0.2 → 0, -1.6 + 0.5 = -1.1 → -1, and 65534.5 → 65535.
    QTest::newRow("2.5") << 2.5 << 3.0;
    QTest::newRow("2.4999") << 2.4999 << 2.0;
    QTest::newRow("12.49") << 12.49 << 12.0;
    QTest::newRow("-0.7") << -0.7 << 0.0;
    QTest::newRow("-1.6") << -1.6 << -1.0;
    QTest::newRow("just below max") << 65534.5 << 65535.0;
}

void TestCharts::line_value_isRoundedHalfUpAndTruncated()
{
    QFETCH(double, value);
    QFETCH(double, drawn);
    KaeLineChart chart;
    // Only the first element of the vector is plotted; the trailing 77 never appears in the graph.
    chart.setData({value, 77});
    QCOMPARE(graphValues(chart), QVector<double>{drawn});
}

void TestCharts::line_maxValue_isSkipped_andNewRangeComesWithNextPoint()
{
    KaeLineChart chart;
    // An empty vector adds nothing and leaves the graph empty.
    chart.setData({});
    QCOMPARE(chart.plot()->graph(0)->dataCount(), 0);

    KaeConfig::setLineChartMinValue(10);
    KaeConfig::setLineChartMaxValue(1000);
    const QCPRange xRange = chart.plot()->xAxis->range();
    // A value equal to the configured maximum adds no point and no key, and it does not yet move
    // either axis.
    chart.setData({1000});
    QCOMPARE(chart.plot()->graph(0)->dataCount(), 0);
    QVERIFY(chart.keys().isEmpty());
    QCOMPARE(chart.plot()->yAxis->range(), QCPRange(0, 65535));
    QCOMPARE(chart.plot()->xAxis->range(), xRange);

    // The skip compares the raw value, so 999.6 passes and is then rounded up to 1000; the new y
    // range from KaeConfig arrives with this accepted point.
    chart.setData({999.6});
    QCOMPARE(graphValues(chart), QVector<double>{1000});
    QCOMPARE(chart.plot()->yAxis->range(), QCPRange(10, 1000));
}

void TestCharts::line_holdsAtMost1024Points_droppingTheOldest()
{
    KaeLineChart chart;
    // 1030 points against a cap of MaxPoints (1024) means the first 6 values (0 to 5) are dropped,
    // leaving 6 as the oldest.
    for (int i = 0; i < 1030; ++i)
        chart.setData({double(i)});
    QCOMPARE(chart.plot()->graph(0)->dataCount(), KaeLineChart::MaxPoints);
    QCOMPARE(chart.keys().size(), KaeLineChart::MaxPoints);
    const QVector<double> values = graphValues(chart);
    QCOMPARE(values.first(), 6.0);
    QCOMPARE(values.last(), 1029.0);
}

void TestCharts::line_clearData_emptiesGraphButKeepsKeys()
{
    KaeLineChart chart;
    for (int i = 0; i < 1024; ++i)
        chart.setData({1});
    // clearData empties the graph but keeps the 1024 keys, and the next point still leaves exactly
    // 1024 keys.
    chart.clearData();
    QCOMPARE(chart.plot()->graph(0)->dataCount(), 0);
    QCOMPARE(chart.keys().size(), 1024);

    chart.setData({42});
    QCOMPARE(graphValues(chart), QVector<double>{42});
    QCOMPARE(chart.keys().size(), 1024);
}

void TestCharts::line_nonFiniteValue_isSkipped_hugeValueSaturates()
{
    KaeLineChart chart;
    // None of the three values produces a point or a key.
    for (double value : {NaN, Inf, -Inf})
        chart.setData({value});
    QCOMPARE(chart.plot()->graph(0)->dataCount(), 0);
    QVERIFY(chart.keys().isEmpty());

    // Values are saturated to the int range after rounding: 2147483647.0 + 0.5 exceeds INT_MAX and
    // stays INT_MAX, while -2147483648.6 + 0.5 = -2147483648.1 truncates to exactly INT_MIN.
    chart.setData({1e300});
    chart.setData({-1e300});
    chart.setData({2147483647.0});
    chart.setData({-2147483648.6});
    QCOMPARE(graphValues(chart),
             (QVector<double>{double(INT_MAX), double(INT_MIN), double(INT_MAX), double(INT_MIN)}));
    // The saturated values must also get through QCustomPlot's own drawing code.
    render(chart);
}

void TestCharts::line_circles_drawnLikeTheLibrarysCircles()
{
    KaeLineChart chart;
    // The chart is shown at a real size and the test waits for exposure, so the grabs match what
    // the screen would show.
    chart.resize(600, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    for (double value : {10000.0, 30000.0, 50000.0})
        chart.setData({value});
    QCPGraph *graph = chart.plot()->graph(0);
    auto data = graph->data();
    int i = 0;
    // Points added within the same instant get nearly equal keys, so they are rewritten in place
    // as lower + 2, + 5.3 and + 8.6 seconds; these keys stay ascending and inside the 11-second
    // window.
    for (auto it = data->begin(); it != data->end(); ++it, ++i)
        it->key = chart.plot()->xAxis->range().lower + 2 + 3.3 * i;
    // With no connecting line, the only teal pixels come from the circles themselves.
    graph->setLineStyle(QCPGraph::lsNone);

    const QRect area = chart.plot()->axisRect()->rect();
    // Picks pixels in which green and blue clearly outweigh red, which leaves out white background
    // and grey pixels.
    const auto teal = [](const QColor &c) { return c.green() > c.red() + 60 && c.blue() > c.red() + 40; };
    // This first grab uses the chart's own circle drawing.
    const QImage stamped = grabPlot(chart);
    // a pen of its own sends the circles down the library's own path
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, graph->pen(), Qt::NoBrush, 3));
    const QImage library = grabPlot(chart);
    for (int point = 0; point < 3; ++point) {
        const double x = chart.plot()->xAxis->coordToPixel(data->at(point)->key);
        const double y = chart.plot()->yAxis->coordToPixel(data->at(point)->value);
        // A 17x17 box centred on each point's pixel, clipped to the axis rect so the scan never
        // leaves the plotting area.
        const QRect around = QRect(int(x) - 8, int(y) - 8, 17, 17) & area;
        compareInk(inkIn(stamped, around, teal), inkIn(library, around, teal));
    }
}

// ----------------------------------------------------------- histogram chart

void TestCharts::histogram_peakLabel_data()
{
    QTest::addColumn<QVector<double>>("frame");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    // The first of two equal maxima wins (index 2, not 3); with all zeros or all negatives the
    // label stays at index 0, value 0, because no bin beats the starting peak of 0.
    QTest::newRow("first of two equal maxima") << QVector<double>{0, 3, 7, 7, 2} << 2 << 7;
    QTest::newRow("all zeros") << QVector<double>{0, 0, 0} << 0 << 0;
    QTest::newRow("negative only") << QVector<double>{-3, -1} << 0 << 0;
    // Each raw bin is compared with the stored, truncated peak: 2.9 becomes peak 2, then 2.5 > 2
    // moves the peak to index 1 while its value is still 2; in the next row, 5.7 > 5 does the
    // same.
    QTest::newRow("compared with truncated peak") << QVector<double>{2.9, 2.5} << 1 << 2;
    QTest::newRow("5.7 after 5.5") << QVector<double>{5.5, 5.7} << 1 << 5;
}

void TestCharts::histogram_peakLabel()
{
    QFETCH(QVector<double>, frame);
    QFETCH(int, index);
    QFETCH(int, value);
    KaeHistogramChart chart;
    // Before any frame arrives, the label shows the Nan placeholder.
    QCOMPARE(chart.peakText()->text(), QStringLiteral("PeakPos:(Nan, Nan)"));
    chart.setData(frame);
    QCOMPARE(chart.peakText()->text(), QStringLiteral("PeakPos:(%1, %2)").arg(index).arg(value));
    // The bars keep the raw, untruncated frame values.
    QCOMPARE(barValues(chart), frame);
}

void TestCharts::histogram_keyRangeAndTickCount_followBinCount_data()
{
    QTest::addColumn<int>("bins");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("ticks");
    // the chart starts at 0 .. 1100 with 10 ticks; the 383-bin frame first sets 3
    QTest::newRow("99 keeps ticks") << 99 << 104.0 << 3;
    QTest::newRow("100") << 100 << 200.0 << 1;
    QTest::newRow("383") << 383 << 400.0 << 3;
    QTest::newRow("1024") << 1024 << 1100.0 << 10;
    QTest::newRow("1100") << 1100 << 1200.0 << 11;
}

void TestCharts::histogram_keyRangeAndTickCount_followBinCount()
{
    QFETCH(int, bins);
    QFETCH(double, upper);
    QFETCH(int, ticks);
    KaeHistogramChart chart;
    QCOMPARE(chart.plot()->xAxis->range(), QCPRange(0, 1100));
    // The 383-bin frame comes first, so the tick count before the row's frame is 3; this is what
    // makes "keeps ticks" distinguishable from a reset.
    chart.setData(ramp(383));
    chart.setData(ramp(bins));
    QCOMPARE(chart.plot()->xAxis->range(), QCPRange(0, upper));
    QCOMPARE(chart.plot()->xAxis->ticker()->tickCount(), ticks);
    QCOMPARE(chart.bars()->dataCount(), bins);
}

void TestCharts::histogram_emptyFrame_keepsPicture_clearData_keepsRanges()
{
    KaeHistogramChart chart;
    chart.setData({1, 9, 4});
    // An empty frame is ignored, so the bars, the label and the 0..8 range (3 bins + 5) all stay.
    chart.setData({});
    QCOMPARE(barValues(chart), (QVector<double>{1, 9, 4}));
    QCOMPARE(chart.peakText()->text(), QStringLiteral("PeakPos:(1, 9)"));
    QCOMPARE(chart.plot()->xAxis->range(), QCPRange(0, 8));

    // clearData empties the bars and restores the Nan label, but keeps the key range and the
    // peakIndex/peakValue accessors at their last values.
    chart.clearData();
    QCOMPARE(chart.bars()->dataCount(), 0);
    QCOMPARE(chart.peakText()->text(), QStringLiteral("PeakPos:(Nan, Nan)"));
    QCOMPARE(chart.plot()->xAxis->range(), QCPRange(0, 8));
    QCOMPARE(chart.peakIndex(), 1);
    QCOMPARE(chart.peakValue(), 9);
}

void TestCharts::histogram_valueRange_isOnlySetFromOutside()
{
    KaeHistogramChart chart;
    chart.setValueRange(0, 65535);
    // A bar far above the range does not stretch the y axis; only setValueRange moves it.
    chart.setData({100000, 5});
    QCOMPARE(chart.plot()->yAxis->range(), QCPRange(0, 65535));
    chart.setValueRange(10, 500);
    QCOMPARE(chart.plot()->yAxis->range(), QCPRange(10, 500));
}

void TestCharts::histogram_nonFiniteBins_areEmptyAndNeverThePeak()
{
    KaeHistogramChart chart;
    chart.setValueRange(0, 65535);
    // NaN and ±Inf become zero-height bars and can never be the peak, so 3 at index 1 wins.
    chart.setData({NaN, 3, Inf, -Inf, 2});
    QCOMPARE(chart.peakText()->text(), QStringLiteral("PeakPos:(1, 3)"));
    QCOMPARE(barValues(chart), (QVector<double>{0, 3, 0, 0, 2}));
    render(chart);

    // beyond the int range the label saturates; the bar keeps its height
    chart.setData({1, 3e9, 1e300});
    QCOMPARE(chart.peakText()->text(), QStringLiteral("PeakPos:(2, %1)").arg(INT_MAX));
    QCOMPARE(barValues(chart), (QVector<double>{1, 3e9, 1e300}));
    render(chart);
}

// --------------------------------------------------------- colour-map chart

void TestCharts::colorMap_firstValuesFillTopRow_lastValueBottomRight()
{
    KaeColorMapChart chart;
    // The default map has 16x8 cells, one text item per cell.
    QCOMPARE(chart.cellTexts().size(), 128);
    chart.setData(ramp(128));

    QCPColorMapData *cells = chart.colorMap()->data();
    // Input index i goes to column i % 16 of row 7 - i / 16, so the top row is value-index 7: 16
    // lands at (0, 6) and 127 at (15, 0).
    QCOMPARE(cells->cell(0, 7), 0.0);    // top left
    QCOMPARE(cells->cell(15, 7), 15.0);  // top right
    QCOMPARE(cells->cell(0, 6), 16.0);   // second row from the top
    QCOMPARE(cells->cell(15, 0), 127.0); // bottom right

    // texts sit on the centres of the cells the library draws
    double key = 0;
    double value = 0;
    cells->cellToCoord(0, 7, &key, &value);
    QCPItemText *first = chart.cellTexts().at(0);
    // Text rows are 1-based and counted from the top, so index 17 is row 2, column 2.
    QCOMPARE(first->text(), QStringLiteral("row:1\ncol:1\n0"));
    QCOMPARE(first->position->coords(), QPointF(key, value));
    QCOMPARE(first->positionAlignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(first->color(), QColor(Qt::black));
    QVERIFY(first->visible());
    QCPItemText *last = chart.cellTexts().at(127);
    QCOMPARE(last->text(), QStringLiteral("row:8\ncol:16\n127"));
    cells->cellToCoord(15, 0, &key, &value);
    QCOMPARE(last->position->coords(), QPointF(key, value));
    // Text x grows with the column, and text y shrinks as the row number grows.
    QVERIFY(first->position->coords().x() < chart.cellTexts().at(1)->position->coords().x());
    QVERIFY(first->position->coords().y() > chart.cellTexts().at(16)->position->coords().y());
    QCOMPARE(chart.cellTexts().at(17)->text(), QStringLiteral("row:2\ncol:2\n17"));
    render(chart);
}

void TestCharts::colorMap_frameOfWrongSize_isIgnored_data()
{
    QTest::addColumn<int>("size");
    // Any frame whose size is not keySize × valueSize (128 here) leaves the previous frame's cells
    // and texts untouched.
    QTest::newRow("127") << 127;
    QTest::newRow("129") << 129;
    QTest::newRow("empty") << 0;
}

void TestCharts::colorMap_frameOfWrongSize_isIgnored()
{
    QFETCH(int, size);
    KaeColorMapChart chart;
    chart.setData(QVector<double>(128, 5));
    chart.setData(QVector<double>(size, 9));
    QCOMPARE(chart.colorMap()->data()->cell(3, 3), 5.0);
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1\ncol:1\n5"));
}

void TestCharts::colorMap_cellValues_areTruncatedTowardZero()
{
    KaeColorMapChart chart;
    QVector<double> frame(128, 0);
    // Values are truncated toward zero in both the texts and the stored cells: 57.9 → 57, 999.9 →
    // 999, -0.5 → 0.
    frame[0] = 57.9;
    frame[1] = 999.9;
    frame[2] = -0.5;
    chart.setData(frame);
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1\ncol:1\n57"));
    QCOMPARE(chart.cellTexts().at(1)->text(), QStringLiteral("row:1\ncol:2\n999"));
    QCOMPARE(chart.cellTexts().at(2)->text(), QStringLiteral("row:1\ncol:3\n0"));
    QCOMPARE(chart.colorMap()->data()->cell(0, 7), 57.0);
    QCOMPARE(chart.colorMap()->data()->cell(1, 7), 999.0);
    QCOMPARE(chart.colorMap()->data()->cell(2, 7), 0.0);
}

void TestCharts::colorMap_setMapSize_rebuildsTextsOnlyOnChange()
{
    KaeColorMapChart chart;
    chart.setData(ramp(128));
    const QVector<QCPItemText *> before = chart.cellTexts();
    // The same size keeps the same item pointers, and their texts still hold the last frame.
    chart.setMapSize(16, 8);
    QCOMPARE(chart.cellTexts(), before);
    QCOMPARE(before.at(5)->text(), QStringLiteral("row:1\ncol:6\n5"));

    // A new size replaces every text item; the item count of 64 shows that the old 128 were
    // removed from the plot.
    chart.setMapSize(8, 8);
    QCOMPARE(chart.cellTexts().size(), 64);
    QCOMPARE(chart.plot()->itemCount(), 64);
    for (QCPItemText *text : chart.cellTexts()) {
        QVERIFY(chart.plot()->hasItem(text));
        QCOMPARE(text->text(), QStringLiteral("text")); // fresh items, filled by the next frame
    }
    // For an 8x8 map, each axis spans 0..9, one more than the cell count.
    QCOMPARE(chart.plot()->xAxis->range(), QCPRange(0, 9));
    QCOMPARE(chart.plot()->yAxis->range(), QCPRange(0, 9));
    QCOMPARE(chart.colorMap()->data()->keySize(), 8);
    QCOMPARE(chart.colorMap()->data()->valueSize(), 8);

    chart.setData(ramp(64));
    QCOMPARE(chart.cellTexts().at(63)->text(), QStringLiteral("row:8\ncol:8\n63"));
    QVERIFY(chart.cellTexts().at(63)->position->coords().x() > chart.cellTexts().at(62)->position->coords().x());
}

void TestCharts::colorMap_8146Data_listsItemsButNotTheLast()
{
    KaeColorMapChart chart;
    chart.setMapSize(2, 2);
    // data[0] holds the main values for the 2x2 cells (truncated, 10.7 → 10); data[i + 1] holds
    // cell i's items, which are named by mask entries 1 onward.
    QVector<QVector<double>> data{{10.7, 20, 30, 40}, {1234.5, 40960}, {1, 2}, {3, 4}, {5, 6}};
    chart.set8146Data(data, {"RmpWtInt:", "RmpWtInt:", "RSpWtFra:"});
    // The first item shares its name with mask[0], so it is starred; 40960 belongs to the last
    // mask entry, which is never listed.
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1col:1\n*RmpWtInt:1234.5"));
    QCOMPARE(chart.cellTexts().at(3)->text(), QStringLiteral("row:2col:2\n*RmpWtInt:5"));
    double key = 0;
    double value = 0;
    chart.colorMap()->data()->cellToCoord(0, 1, &key, &value);
    QCOMPARE(chart.cellTexts().at(0)->position->coords(), QPointF(key, value));
    QCOMPARE(chart.colorMap()->data()->cell(0, 1), 10.0);
    QCOMPARE(chart.colorMap()->data()->cell(1, 0), 40.0);

    // a main item that is not listed gets no star; items in 'g' format
    data = {{1, 2, 3, 4}, {0.000012345678, 7, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}};
    chart.set8146Data(data, {"sunB:", "RmpWtInt:", "RSpWtFra:", "tag:"});
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1col:1\nRmpWtInt:1.23457e-05\nRSpWtFra:7"));

    // two entries: the single item is the last one, only row and column remain
    data = {{1, 2, 3, 4}, {9}, {9}, {9}, {9}};
    // A two-entry mask leaves no listable item, so only "row:1col:1" remains.
    chart.set8146Data(data, {"RmpWtInt:", "RmpWtInt:"});
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1col:1"));
}

void TestCharts::colorMap_8146Data_malformedFrame_isIgnored_data()
{
    QTest::addColumn<QVector<QVector<double>>>("data");
    QTest::addColumn<QStringList>("maskList");
    const QStringList mask{"a:", "a:", "b:", "c:"};
    // Each row breaks one shape check (main values for 3 cells instead of 4, no cell vectors, a
    // mask one entry short, two cell vectors for four cells, a single-item cell), and every one
    // must leave the 5,5,5,5 frame in place.
    QTest::newRow("main values of wrong size") << QVector<QVector<double>>{{1, 2, 3}, {1, 2, 3}} << mask;
    QTest::newRow("only main values") << QVector<QVector<double>>{{1, 2, 3, 4}} << mask;
    QTest::newRow("mask list one short") << QVector<QVector<double>>{{1, 2, 3, 4}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}
                                         << QStringList{"a:", "a:", "b:"};
    QTest::newRow("fewer cell vectors than cells") << QVector<QVector<double>>{{1, 2, 3, 4}, {1, 2, 3}, {1, 2, 3}} << mask;
    QTest::newRow("a cell with too few items") << QVector<QVector<double>>{{1, 2, 3, 4}, {1, 2, 3}, {1, 2, 3}, {1}, {1, 2, 3}} << mask;
}

void TestCharts::colorMap_8146Data_malformedFrame_isIgnored()
{
    QFETCH(QVector<QVector<double>>, data);
    QFETCH(QStringList, maskList);
    KaeColorMapChart chart;
    chart.setMapSize(2, 2);
    chart.setData({5, 5, 5, 5});
    chart.set8146Data(data, maskList);
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1\ncol:1\n5"));
    QCOMPARE(chart.colorMap()->data()->cell(0, 1), 5.0);
}

void TestCharts::colorMap_8146Data_onOneByOneMap_placesTextAtOneOne()
{
    KaeColorMapChart chart;
    chart.setMapSize(1, 1);
    // On a 1x1 map, the text sits at coordinates (1, 1); "x:" matches mask[0] and gets the star,
    // and 5 belongs to the last entry, "tag:".
    chart.set8146Data({{3}, {4, 5}}, {"x:", "x:", "tag:"});
    QCOMPARE(chart.cellTexts().size(), 1);
    QCOMPARE(chart.cellTexts().at(0)->position->coords(), QPointF(1, 1));
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1col:1\n*x:4"));
}

void TestCharts::colorMap_cellTextVisibility_changesWithNextFrame()
{
    KaeColorMapChart chart;
    chart.setData(ramp(128));
    // The visibility flag is applied only while the next frame is drawn, which is why index 5
    // stays visible until then.
    chart.setCellTextVisible(false);
    QVERIFY(chart.cellTexts().at(5)->visible());
    chart.setData(ramp(128));
    QVERIFY(!chart.cellTexts().at(5)->visible());
    chart.setCellTextVisible(true);
    chart.setData(ramp(128));
    QVERIFY(chart.cellTexts().at(5)->visible());
}

void TestCharts::colorMap_colourRange_whiteAtAndBeyondBothEnds()
{
    KaeColorMapChart chart;
    // The chart starts with a colour range of 0..1000.
    QCOMPARE(chart.colorMap()->dataRange(), QCPRange(0, 1000));
    chart.setColorRange(100, 500);
    QCOMPARE(chart.colorScale()->dataRange(), QCPRange(100, 500));
    QVector<double> frame(128, 0);
    frame[0] = 50;  // cell (0, 7)
    frame[1] = 100; // cell (1, 7)
    frame[2] = 104; // just above the minimum: darkest
    frame[3] = 300;
    frame[4] = 500;
    frame[5] = 900;
    chart.setData(frame);

    const QColor white(Qt::white);
    // Values at either end (100, 500) or beyond it (50, 900) come out white from the map's
    // gradient; the stored cell values themselves are left unclamped.
    QCOMPARE(cellColour(chart, 0, 7), white);
    QCOMPARE(cellColour(chart, 1, 7), white);
    QCOMPARE(cellColour(chart, 4, 7), white);
    QCOMPARE(cellColour(chart, 5, 7), white);
    const QColor dark = cellColour(chart, 2, 7);
    const QColor mid = cellColour(chart, 3, 7);
    QVERIFY(dark.green() > dark.red() && dark.lightness() < mid.lightness());
    QVERIFY(mid.green() > mid.red() && mid != white);

    // a wider range recolours the kept cells by their true values
    chart.setColorRange(0, 1000);
    QCOMPARE(chart.colorMap()->data()->cell(5, 7), 900.0);
    QCOMPARE(chart.colorMap()->data()->cell(0, 7), 50.0);
    QVERIFY(cellColour(chart, 0, 7) != white);
    // the texts keep the values
    QCOMPARE(chart.cellTexts().at(5)->text(), QStringLiteral("row:1\ncol:6\n900"));
}

void TestCharts::colorMap_nonFiniteAndHugeValues_drawnAtRangeEnds()
{
    KaeColorMapChart chart;
    QVector<double> frame(128, 1);
    frame[0] = NaN;
    frame[1] = Inf;
    frame[2] = -Inf;
    frame[3] = 1e300;
    frame[4] = -3e9;
    chart.setData(frame);
    QCOMPARE(chart.cellTexts().at(0)->text(), QStringLiteral("row:1\ncol:1\nnan"));
    QCOMPARE(chart.cellTexts().at(1)->text(), QStringLiteral("row:1\ncol:2\ninf"));
    QCOMPARE(chart.cellTexts().at(2)->text(), QStringLiteral("row:1\ncol:3\n-inf"));
    QCOMPARE(chart.cellTexts().at(3)->text(), QStringLiteral("row:1\ncol:4\n%1").arg(INT_MAX));
    QCOMPARE(chart.cellTexts().at(4)->text(), QStringLiteral("row:1\ncol:5\n%1").arg(INT_MIN));
    const QVector<double> shown{chart.colorMap()->data()->cell(0, 7), chart.colorMap()->data()->cell(1, 7),
                                chart.colorMap()->data()->cell(2, 7), chart.colorMap()->data()->cell(3, 7),
                                chart.colorMap()->data()->cell(4, 7)};
    // Non-finite and out-of-int values are stored at the ends of the current colour range: NaN,
    // -Inf and -3e9 → 0, while Inf and 1e300 → 1000.
    QCOMPARE(shown, (QVector<double>{0, 1000, 0, 1000, 0}));
    for (int x = 0; x < 5; ++x)
        QCOMPARE(cellColour(chart, x, 7), QColor(Qt::white));
    // a narrow range would overflow the library's colour lookup for unclamped values
    chart.setColorRange(0, 0.001);
    render(chart);

    // 129 vectors: the 128 main values plus one two-item vector per cell; with the range now
    // 0..0.001, NaN is stored as 0 and 1e300 as 0.001.
    QVector<QVector<double>> data(129, QVector<double>{1, 0});
    data[0] = QVector<double>(128, 1);
    data[0][0] = NaN;
    data[0][1] = 1e300;
    chart.set8146Data(data, {"m:", "m:", "tag:"});
    QCOMPARE(chart.colorMap()->data()->cell(0, 7), 0.0);
    QCOMPARE(chart.colorMap()->data()->cell(1, 7), 0.001);
    render(chart);
}

void TestCharts::colorMap_cellTexts_drawnLikeTheLibrarysTexts()
{
    KaeColorMapChart chart;
    chart.resize(939, 821);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // Ramp values 0..127 all fall below 1000, so every cell is white.
    chart.setColorRange(1000, 2000); // every cell white: only the texts are dark
    chart.setData(ramp(128));
    const QImage cached = grabPlot(chart);

    // the same texts as the library's own items, on the same layer
    const QVector<QCPItemText *> cells = chart.cellTexts();
    for (QCPItemText *cell : cells) {
        // Copies each cell text into a stock QCPItemText with the same layer, text, alignment,
        // colour and position, then hides the chart's own item, so the second grab shows the
        // library's drawing.
        auto *plain = new QCPItemText(chart.plot());
        plain->setLayer(cell->layer());
        plain->setText(cell->text());
        plain->setPositionAlignment(cell->positionAlignment());
        plain->setColor(cell->color());
        plain->position->setCoords(cell->position->coords());
        cell->setVisible(false);
    }
    const QImage library = grabPlot(chart);

    const auto dark = [](const QColor &c) { return c.lightness() < 60; };
    // Samples the top-left (0), top-right (15) and bottom-right (127) corners and two cells inside
    // the map.
    for (int idx : {0, 15, 17, 64, 127}) {
        const QPointF centre = cells.at(idx)->position->pixelPosition();
        // A 53x81 box centred on the text, tall enough for three lines.
        const QRect around(int(centre.x()) - 26, int(centre.y()) - 40, 53, 81);
        const Ink expected = inkIn(library, around, dark);
        compareInk(inkIn(cached, around, dark), expected);
        // line by line: each of the three lines centred like the library's
        const int band = expected.box.height() / 3;
        for (int line = 0; line < 3; ++line) {
            const QRect lineArea(around.left(), expected.box.top() + line * band, around.width(), band);
            compareInk(inkIn(cached, lineArea, dark), inkIn(library, lineArea, dark));
        }
    }
}

// ------------------------------------------------- histogram-plus-heat widget

void TestCharts::histHeat_emptyEdits_updateHeatMapOnly()
{
    KaeHistHeatChartWidget widget;
    // The charts are found by object name, so these names must match the widget's child objects.
    auto *hist = widget.findChild<KaeHistogramChart *>(QStringLiteral("m_histChart"));
    auto *heat = widget.findChild<KaeColorMapChart *>(QStringLiteral("m_heatChart"));
    QVERIFY(hist && heat);
    QCOMPARE(hist->peakText()->text(), QStringLiteral("PeakPos:(Nan, Nan)"));

    // With both row and column edits empty, the picture selects no record, and only the heat-map
    // data reaches its chart.
    emit KaeBll::getInstance()->sigGet8146HistHeatData(histHeatPicture());
    emit KaeBll::getInstance()->sigGetHeatData(ramp(64), 8, 8);
    QCOMPARE(hist->bars()->dataCount(), 0);
    QCOMPARE(hist->peakText()->text(), QStringLiteral("PeakPos:(Nan, Nan)"));
    // On an 8x8 map, index 9 = 1 × 8 + 1, which is row 2, column 2.
    QCOMPARE(heat->cellTexts().at(9)->text(), QStringLiteral("row:2\ncol:2\n9"));
}

void TestCharts::histHeat_rowAndColumn_selectRecord_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("col");
    QTest::addColumn<int>("record"); // -1: nothing shown
    // The selected record is (row - 1) × 8 + (col - 1), e.g. row 2, column 1 → 8; rows or columns
    // outside 1..8, non-numbers and empty text select nothing.
    QTest::newRow("1,1") << "1" << "1" << 0;
    QTest::newRow("1,8") << "1" << "8" << 7;
    QTest::newRow("2,1") << "2" << "1" << 8;
    QTest::newRow("8,8") << "8" << "8" << 63;
    QTest::newRow("row 9") << "9" << "1" << -1;
    QTest::newRow("col 0") << "1" << "0" << -1;
    QTest::newRow("not a number") << "x" << "1" << -1;
    QTest::newRow("empty col") << "1" << "" << -1;
}

void TestCharts::histHeat_rowAndColumn_selectRecord()
{
    QFETCH(QString, row);
    QFETCH(QString, col);
    QFETCH(int, record);
    KaeHistHeatChartWidget widget;
    auto *hist = widget.findChild<KaeHistogramChart *>(QStringLiteral("m_histChart"));
    widget.findChild<QLineEdit *>(QStringLiteral("m_rowLineEdit"))->setText(row);
    widget.findChild<QLineEdit *>(QStringLiteral("m_colLineEdit"))->setText(col);

    emit KaeBll::getInstance()->sigGet8146HistHeatData(histHeatPicture());
    if (record < 0) {
        QCOMPARE(hist->bars()->dataCount(), 0);
        QCOMPARE(hist->peakText()->text(), QStringLiteral("PeakPos:(Nan, Nan)"));
        return;
    }
    QCOMPARE(hist->bars()->dataCount(), Kae8146HistHeatData::BinCount);
    QCOMPARE(hist->peakText()->text(), QStringLiteral("PeakPos:(%1, %2)").arg(record).arg(100 + record));
    // The range follows the histogram's bin-count rule for BinCount bins.
    QCOMPARE(hist->plot()->xAxis->range(), QCPRange(0, 400));

    // a picture too short for the chosen zone leaves the histogram as it is
    emit KaeBll::getInstance()->sigGet8146HistHeatData(histHeatPicture().mid(0, record));
    QCOMPARE(hist->peakText()->text(), QStringLiteral("PeakPos:(%1, %2)").arg(record).arg(100 + record));
}

void TestCharts::histHeat_8x8Picture_resizesMapOnce()
{
    KaeHistHeatChartWidget widget;
    auto *heat = widget.findChild<KaeColorMapChart *>(QStringLiteral("m_heatChart"));
    QCOMPARE(heat->cellTexts().size(), 128);
    // The first 8x8 frame resizes the default 16x8 map and rebuilds its texts; an identical second
    // frame must keep the same item pointers.
    emit KaeBll::getInstance()->sigGetHeatData(ramp(64), 8, 8);
    const QVector<QCPItemText *> texts = heat->cellTexts();
    QCOMPARE(texts.size(), 64);
    QCOMPARE(heat->plot()->itemCount(), 64);
    emit KaeBll::getInstance()->sigGetHeatData(ramp(64), 8, 8);
    QCOMPARE(heat->cellTexts(), texts);
    QCOMPARE(texts.at(63)->text(), QStringLiteral("row:8\ncol:8\n63"));
}

void TestCharts::histHeat_ranges_reachOnlyTheirChart()
{
    KaeHistHeatChartWidget widget;
    auto *hist = widget.findChild<KaeHistogramChart *>(QStringLiteral("m_histChart"));
    auto *heat = widget.findChild<KaeColorMapChart *>(QStringLiteral("m_heatChart"));
    const QCPRange histKeys = hist->plot()->xAxis->range();
    const QCPRange histCounts = hist->plot()->yAxis->range();

    // The colour range goes only to the heat map, and the value range only to the histogram's y
    // axis, leaving its x axis alone.
    widget.setColorRange(5, 50);
    QCOMPARE(heat->colorMap()->dataRange(), QCPRange(5, 50));
    QCOMPARE(hist->plot()->yAxis->range(), histCounts);

    widget.setValueRange(0, 4000);
    QCOMPARE(hist->plot()->yAxis->range(), QCPRange(0, 4000));
    QCOMPARE(hist->plot()->xAxis->range(), histKeys);
    QCOMPARE(heat->colorMap()->dataRange(), QCPRange(5, 50));
}

// QTEST_MAIN provides the application object that the widget charts, window exposure and grabs
// need.
QTEST_MAIN(TestCharts)
#include "tst_charts.moc"
