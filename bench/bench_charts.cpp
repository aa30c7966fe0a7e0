// Replot time of the four live chart pages, offscreen, each page at the size
// the main window gives its chart area by default (1171 x 851 window: 939 x 821).
//
// Replot_*: QCustomPlot::replot(rpImmediateRefresh) of a chart holding a full
//           frame: layout, drawing into the plot's buffers and the repaint into
//           the window's backing store. The goal is under 5 ms each.
// Frame_*:  one new frame as the program handles it: setData, then the event
//           loop turn that performs the queued replot and the paint.
// FrameTimes_*: Frame_* timed frame by frame; prints the median and the 95th percentile.

#include "KaeBll.h"
#include "KaeColorMapChart.h"
#include "KaeHistHeatChartWidget.h"
#include "KaeHistogramChart.h"
#include "KaeLineChart.h"
#include <qcustomplot.h>
#include "KaeStartup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QSize ChartArea(939, 821);

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

template <class Chart>
void showAtChartArea(Chart &chart)
{
    chart.resize(ChartArea);
    chart.show();
    settle();
}

QVector<double> randomFrame(int n, int max)
{
    QVector<double> data(n);
    for (double &v : data)
        v = QRandomGenerator::global()->bounded(max);
    return data;
}

QVector<double> histogramFrame(int n)
{
    // a pulse over a noise floor, like a ranging histogram
    QVector<double> data = randomFrame(n, 400);
    for (int i = 0; i < 20 && n > 0; ++i)
        data[(n / 3 + i) % n] += 30000 - 1200 * qAbs(i - 10);
    return data;
}

void replot(QCustomPlot *plot)
{
    plot->replot(QCustomPlot::rpImmediateRefresh);
}

// ------------------------------------------------------------------- line

// A line chart holding 1024 points whose keys lie `spacing` seconds apart,
// the newest now, with the bottom axis as setData leaves it.
void fillLine(KaeLineChart &chart, double spacing)
{
    for (int i = 0; i < KaeLineChart::MaxPoints; ++i)
        chart.setData({20000.0 + 10000.0 * std::sin(i / 30.0)});
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    auto data = chart.plot()->graph(0)->data();
    int i = 0;
    for (auto it = data->begin(); it != data->end(); ++it, ++i)
        it->key = now - (KaeLineChart::MaxPoints - 1 - i) * spacing;
    chart.plot()->xAxis->setRange(now - 10, 11, Qt::AlignLeft);
}

// 100 points per second: all 1024 points in the 11-second window, each on a
// pixel column of its own (the worst case).
void Replot_Line_1024Points_AllInView(benchmark::State &state)
{
    KaeLineChart chart;
    showAtChartArea(chart);
    fillLine(chart, 0.01);
    settle();
    for (auto _ : state)
        replot(chart.plot());
}
BENCHMARK(Replot_Line_1024Points_AllInView)->Unit(benchmark::kMillisecond);

// The default 10 points per second: the last 11 seconds (110 points) in view.
void Replot_Line_1024Points_At10Fps(benchmark::State &state)
{
    KaeLineChart chart;
    showAtChartArea(chart);
    fillLine(chart, 0.1);
    settle();
    for (auto _ : state)
        replot(chart.plot());
}
BENCHMARK(Replot_Line_1024Points_At10Fps)->Unit(benchmark::kMillisecond);

// Per-frame overhead with 1024 points held: the new point drops the oldest,
// the window and its tick labels move. (Points added this fast share a few
// pixel columns, so the drawing itself is cheap here; see above for that.)
void Frame_Line_1024Points(benchmark::State &state)
{
    KaeLineChart chart;
    showAtChartArea(chart);
    for (int i = 0; i < KaeLineChart::MaxPoints; ++i)
        chart.setData({20000.0});
    settle();
    int i = 0;
    for (auto _ : state) {
        chart.setData({20000.0 + 10000.0 * std::sin(++i / 30.0)});
        QCoreApplication::processEvents();
    }
}
BENCHMARK(Frame_Line_1024Points)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------- histogram

void Replot_Histogram_1024Bars(benchmark::State &state)
{
    KaeHistogramChart chart;
    chart.setValueRange(0, 65535);
    showAtChartArea(chart);
    chart.setData(histogramFrame(1024));
    settle();
    for (auto _ : state)
        replot(chart.plot());
}
BENCHMARK(Replot_Histogram_1024Bars)->Unit(benchmark::kMillisecond);

void Frame_Histogram_1024Bars(benchmark::State &state)
{
    KaeHistogramChart chart;
    chart.setValueRange(0, 65535);
    showAtChartArea(chart);
    const QVector<QVector<double>> frames{histogramFrame(1024), histogramFrame(1024)};
    int i = 0;
    for (auto _ : state) {
        chart.setData(frames.at(++i & 1));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(Frame_Histogram_1024Bars)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- heat map

void Replot_HeatMap_16x8WithTexts(benchmark::State &state)
{
    KaeColorMapChart chart;
    showAtChartArea(chart);
    chart.setData(randomFrame(128, 1001));
    settle();
    for (auto _ : state)
        replot(chart.plot());
}
BENCHMARK(Replot_HeatMap_16x8WithTexts)->Unit(benchmark::kMillisecond);

void Frame_HeatMap_16x8WithTexts(benchmark::State &state)
{
    KaeColorMapChart chart;
    showAtChartArea(chart);
    const QVector<QVector<double>> frames{randomFrame(128, 1001), randomFrame(128, 1001)};
    int i = 0;
    for (auto _ : state) {
        chart.setMapSize(16, 8);
        chart.setData(frames.at(++i & 1));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(Frame_HeatMap_16x8WithTexts)->Unit(benchmark::kMillisecond);

// The same frame timed one by one, for its spread: median and 95th percentile of
// setData plus the replot and paint, every frame with new values in every cell.
// Goal: median under 3 ms, p95 under 5 ms.
void FrameTimes_HeatMap_16x8WithTexts(benchmark::State &state)
{
    KaeColorMapChart chart;
    showAtChartArea(chart);
    QVector<QVector<double>> frames;
    for (int i = 0; i < 16; ++i)
        frames << randomFrame(128, 1001);
    std::vector<double> ms;
    QElapsedTimer clock;
    int i = 0;
    for (auto _ : state) {
        clock.start();
        chart.setData(frames.at(++i % frames.size()));
        QCoreApplication::processEvents();
        const double elapsed = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double p) { return ms.empty() ? 0.0 : ms[size_t(p * double(ms.size() - 1) + 0.5)]; };
    state.counters["p5_ms"] = at(0.05); // the least disturbed frames, for comparing runs on a busy machine
    state.counters["median_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
}
BENCHMARK(FrameTimes_HeatMap_16x8WithTexts)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// ------------------------------------------------- histogram plus heat map

QVector<Kae8146HistHeatData> histHeatPicture()
{
    QVector<Kae8146HistHeatData> frames;
    for (int zone = 0; zone < 64; ++zone) {
        QByteArray payload(Kae8146HistHeatData::FullSize, '\0');
        const QVector<double> hist = histogramFrame(Kae8146HistHeatData::BinCount);
        for (int i = 0; i < hist.size(); ++i)
            qToLittleEndian<quint16>(quint16(hist.at(i)), payload.data() + 2 * i);
        Kae8146HistHeatData record;
        record.initData(payload);
        frames.append(record);
    }
    return frames;
}

struct HistHeatPage
{
    HistHeatPage()
    {
        widget.setColorRange(0, 1000);
        widget.setValueRange(0, 65535);
        widget.findChild<QLineEdit *>(QStringLiteral("m_rowLineEdit"))->setText(QStringLiteral("4"));
        widget.findChild<QLineEdit *>(QStringLiteral("m_colLineEdit"))->setText(QStringLiteral("5"));
        showAtChartArea(widget);
        heat = widget.findChild<KaeColorMapChart *>(QStringLiteral("m_heatChart"));
        hist = widget.findChild<KaeHistogramChart *>(QStringLiteral("m_histChart"));
    }
    void picture(const QVector<Kae8146HistHeatData> &frames, const QVector<double> &zones)
    {
        widget.slotGet8146HistHeatData(frames);
        widget.slotGetHeatData(zones, 8, 8);
    }
    KaeHistHeatChartWidget widget;
    KaeColorMapChart *heat = nullptr;
    KaeHistogramChart *hist = nullptr;
};

void Replot_HistHeat_8x8And383Bins(benchmark::State &state)
{
    HistHeatPage page;
    page.picture(histHeatPicture(), randomFrame(64, 1001));
    settle();
    for (auto _ : state) {
        replot(page.heat->plot());
        replot(page.hist->plot());
    }
}
BENCHMARK(Replot_HistHeat_8x8And383Bins)->Unit(benchmark::kMillisecond);

void Frame_HistHeat_8x8And383Bins(benchmark::State &state)
{
    HistHeatPage page;
    const QVector<QVector<Kae8146HistHeatData>> pictures{histHeatPicture(), histHeatPicture()};
    const QVector<QVector<double>> zones{randomFrame(64, 1001), randomFrame(64, 1001)};
    int i = 0;
    for (auto _ : state) {
        ++i;
        page.picture(pictures.at(i & 1), zones.at(i & 1));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(Frame_HistHeat_8x8And383Bins)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // the record decoders and the widgets log at debug level
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    // the program's font, mapped to an installed CJK font as at start-up
    installFontFallbacks();
    QApplication::setFont(QFont(QStringLiteral("宋体"), 10));
    // KaeBll (used by the hist-heat page) keeps User.ini in the working directory
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KaeBll::resetInstanceForTests();
    return 0;
}
