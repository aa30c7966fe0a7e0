// Takes a picture of every chart page with live data from the simulated module.
// Usage: kae_screenshots OUTPUT_DIR. Run under a display (scripts/screenshots uses Xvfb) in an
// empty working directory: the tool keeps User.ini there.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

#include "KaeBll.h"
#include "KaeColorMapChart.h"
#include "KaeConfig.h"
#include "KaeGuiTestSupport.h"
#include "KaeHistHeatChartWidget.h"
#include "KaeHistogramChart.h"
#include "KaeLineChart.h"
#include <qcustomplot.h>
#include "KaeSimModule.h"
#include "KaeStartup.h"
#include "MainWindow.h"

namespace {

// One picture to take: the output file name, the product as the product box lists it, the
// simulated module's address and the chart page's name.
struct Shot {
    const char *file;
    const char *product;
    quint8 address;
    const char *chart;
    // Display ranges a user would pick in the display settings for this module's values.
    std::function<void()> ranges;
    // True once the page shows a convincing picture.
    std::function<bool(MainWindow *)> ready;
    // Extra steps once connected (the histogram-plus-heat view has no stream of its own).
    std::function<void(KaeSimModule &, MainWindow *)> feed;
};

bool takeShot(const Shot &shot, const QString &outDir)
{
    // The ranges are applied before the window exists, so the page built below starts with them.
    shot.ranges();
    // Every shot gets its own simulator, which is destroyed when this function returns. Its
    // version starts with the product name, so the window's version check accepts it.
    KaeSimModule sim(shot.address);
    sim.setVersion(QByteArray(shot.product) + "_SIM_V1.0");
    // Frames every 20 ms fill the charts quickly.
    sim.setStreamIntervalMs(20);
    if (!sim.start()) {
        std::fprintf(stderr, "kae_screenshots: the simulated module did not start\n");
        return false;
    }
    // This puts the simulator's port into the port list the window builds.
    KaeBll::setExtraPorts({sim.portName()});

    auto window = std::make_unique<MainWindow>();
    window->show();
    // Returns without a message when no display shows the window.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return false;

    auto *product = window->findChild<QComboBox *>(QStringLiteral("comboBox_product"));
    auto *port = window->findChild<QComboBox *>(QStringLiteral("cmb_serial_port"));
    auto *chart = window->findChild<QComboBox *>(QStringLiteral("cmb_chart_type"));
    auto *button = window->findChild<QPushButton *>(QStringLiteral("btn_serial_connect"));
    // The product is chosen first because it decides which chart pages the chart box lists.
    product->setCurrentText(QString::fromLatin1(shot.product));
    const QString chartName = QString::fromUtf8(shot.chart);
    if (chart->findText(chartName) >= 0)
        chart->setCurrentText(chartName);
    else // pages no product of the list offers are built by name
        QMetaObject::invokeMethod(window.get(), "on_cmb_chart_type_currentIndexChanged", Q_ARG(QString, chartName));
    port->setCurrentText(sim.portName());
    button->click();
    // The button reads 断开设备 only after the module's version has been accepted; the wait is up to 5
    // s.
    if (!QTest::qWaitFor([&] { return button->text() == QStringLiteral("断开设备"); }, 5000)) {
        std::fprintf(stderr, "kae_screenshots: %s did not connect\n", shot.product);
        return false;
    }
    if (shot.feed)
        shot.feed(sim, window.get());
    // A page that never looks ready is still grabbed after 10 s, but the shot is reported and
    // counted as failed.
    const bool ready = QTest::qWaitFor([&] { return shot.ready(window.get()); }, 10000);
    QTest::qWait(1500); // let the frame-rate label and the strip fill
    const QString path = QDir(outDir).filePath(QString::fromLatin1(shot.file));
    const bool saved = window->grab().save(path);
    std::printf("%s %s\n", qPrintable(path), ready && saved ? "ok" : "FAILED");
    // Disconnects before the window and the simulator are destroyed at the end of the scope.
    button->click();
    return ready && saved;
}

} // namespace

int main(int argc, char *argv[])
{
    // Built before argv is read, because QApplication removes its own options from argc and argv.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kae_screenshots OUTPUT_DIR\n");
        // Exit code 2 marks a usage error, apart from the 1 for failed shots.
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the directory already exists.
    QDir().mkpath(outDir);

    kaeGuiTestStartup();
    // The font is set after the start-up steps, which install the font fallbacks.
    QApplication::setFont(QFont(QStringLiteral("宋体"), 10));

    const QList<Shot> shots = {
        {"line-chart.png", "RKX8173M", 3, "折线图",
         [] { KaeConfig::setLineChartMinValue(0); KaeConfig::setLineChartMaxValue(2000); },
         [](MainWindow *w) {
             auto *c = w->findChild<KaeLineChart *>();
             // The line page is ready once its first graph holds more than 40 points.
             return c && c->plot()->graph(0)->dataCount() > 40;
         },
         nullptr},
        {"histogram.png", "VNQ8215", 2, "直方图",
         [] { KaeConfig::setBarChartMinValue(0); KaeConfig::setBarChartMaxValue(300); },
         [](MainWindow *w) {
             auto *c = w->findChild<KaeHistogramChart *>();
             return c && c->bars()->dataCount() > 0;
         },
         nullptr},
        {"heat-map.png", "RKX8173M", 3, "热力图",
         [] { KaeConfig::setHeatChartMinValue(0); KaeConfig::setHeatChartMaxValue(3500); },
         [](MainWindow *w) {
             auto *c = w->findChild<KaeColorMapChart *>();
             // The heat page is ready once its first cell text begins with row:.
             return c && !c->cellTexts().isEmpty() && c->cellTexts().first()->text().startsWith(QLatin1String("row:"));
         },
         nullptr},
        {"histogram-heat.png", "RKX8173M", 3, "直方热力图",
         [] {
             KaeConfig::setHeatChartMinValue(0); KaeConfig::setHeatChartMaxValue(1000);
             KaeConfig::setBarChartMinValue(0); KaeConfig::setBarChartMaxValue(3500);
         },
         [](MainWindow *w) {
             auto *page = w->findChild<KaeHistHeatChartWidget *>();
             auto *hist = page ? page->findChild<KaeHistogramChart *>() : nullptr;
             // Only the page's histogram is checked; the heat half is not.
             return hist && hist->bars()->dataCount() > 0;
         },
         [](KaeSimModule &sim, MainWindow *w) {
             auto *page = w->findChild<KaeHistHeatChartWidget *>();
             // The zone is chosen before any frame arrives, so the histogram shows that zone's
             // frame.
             page->findChild<QLineEdit *>(QStringLiteral("m_rowLineEdit"))->setText(QStringLiteral("3"));
             page->findChild<QLineEdit *>(QStringLiteral("m_colLineEdit"))->setText(QStringLiteral("5"));
             // The RKV8146 module sends this view itself; no product of the list starts it.
             sim.setDeviceAddress(4);
             // Peak base 120, so frame f's histogram peaks at bin 120 + f.
             const QList<QByteArray> picture = kaeHistHeatPicture(120);
             for (const QByteArray &payload : picture)
                 sim.sendFrame(0x08, payload);
         }},
    };

    int failures = 0;
    // A failed shot does not stop the rest; the exit code is 1 when any shot failed.
    for (const Shot &shot : shots) {
        if (!takeShot(shot, outDir))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
