// End-to-end endurance run: the main window, brought up as main does, connected to the
// simulated module streaming as fast as the pseudo-terminal takes its frames, turning through
// the line, histogram and heat pages. Prints the event-loop lag (of every tick due, so a stall
// counts with its full length) and the memory growth after the first minute. Run through
// bench/gui_endurance.
//
// Options: --seconds N (default 600), --interval-ms N (stream period, default 0 = fastest),
//          --switch-s N (seconds per page, default 30), --pages LIST (default "line,histogram,heat").
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCodec>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

#include "KaeBenchSupport.h"
#include "KaeBll.h"
#include "KaeSimModule.h"
#include "KaeStartup.h"
#include "MainWindow.h"

namespace {

struct Page {
    const char *product;
    quint8 address;
    const char *chart;
};

const Page Pages[] = {
    {"RKX8173M", KaeAddress::Rkx8154, "折线图"},
    {"VNQ8215", KaeAddress::Vnq8203, "直方图"},
    {"RKX8173M", KaeAddress::Rkx8154, "热力图"},
};
const char *const PageNames[] = {"line", "histogram", "heat"};

int intOption(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size())
        return fallback;
    bool ok = false;
    const int v = args.at(i + 1).toInt(&ok);
    return ok ? v : fallback;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t idx = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[idx];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = intOption(args, QStringLiteral("--seconds"), 600);
    const int intervalMs = intOption(args, QStringLiteral("--interval-ms"), 0);
    const int switchSeconds = std::max(5, intOption(args, QStringLiteral("--switch-s"), 30));
    const int warmupSeconds = std::min(60, seconds / 2);
    QList<int> pages;
    const int pagesAt = args.indexOf(QStringLiteral("--pages"));
    const QString pageList = pagesAt >= 0 && pagesAt + 1 < args.size() ? args.at(pagesAt + 1)
                                                                        : QStringLiteral("line,histogram,heat");
    for (const QString &name : pageList.split(QLatin1Char(','))) {
        for (int i = 0; i < int(std::size(PageNames)); ++i) {
            if (name == QLatin1String(PageNames[i]))
                pages << i;
        }
    }
    if (pages.isEmpty()) {
        std::fprintf(stderr, "bench_gui_endurance: --pages takes line, histogram and heat\n");
        return 2;
    }

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));
    installFontFallbacks();
    QApplication::setFont(QFont(QStringLiteral("宋体"), 10));
    KaeSimModule sim(KaeAddress::Rkx8154);
    sim.setStreamIntervalMs(intervalMs);
    if (!sim.start()) {
        std::fprintf(stderr, "bench_gui_endurance: the simulated module did not start\n");
        return 2;
    }
    startProgram({sim.portName()});

    MainWindow window;
    window.show();
    auto *button = window.findChild<QPushButton *>(QStringLiteral("btn_serial_connect"));
    auto *product = window.findChild<QComboBox *>(QStringLiteral("comboBox_product"));
    auto *chart = window.findChild<QComboBox *>(QStringLiteral("cmb_chart_type"));
    auto *port = window.findChild<QComboBox *>(QStringLiteral("cmb_serial_port"));

    int pageIndex = -1;
    int connects = 0;
    // Event-loop lag of a 10 ms timer; the lags of the ticks judged by a fire that spans a
    // connect-button click are reported apart as well (a disconnect stops the stream and waits
    // for the module's reply).
    std::vector<double> lags;
    std::vector<double> lagsAwayFromClicks;
    lags.reserve(size_t(seconds) * 110);
    lagsAwayFromClicks.reserve(size_t(seconds) * 110);
    std::vector<double> clicksMs;   // lag meter clock
    KaeLagMeter lagMeter(10, [&](double lag, double previousFireMs, double fireMs) {
        lags.push_back(lag);
        if (std::none_of(clicksMs.begin(), clicksMs.end(),
                         [&](double c) { return c >= previousFireMs && c <= fireMs; }))
            lagsAwayFromClicks.push_back(lag);
    });
    auto click = [&] {
        clicksMs.push_back(lagMeter.nowMs());
        button->click();
    };
    auto nextPage = [&] {
        if (button->text() == QStringLiteral("断开设备"))
            click();
        pageIndex = (pageIndex + 1) % pages.size();
        const Page &page = Pages[pages.at(pageIndex)];
        sim.setDeviceAddress(page.address);
        sim.setVersion(QByteArray(page.product) + "_SIM_V1.0");
        product->setCurrentText(QString::fromLatin1(page.product));
        const QString name = QString::fromUtf8(page.chart);
        if (chart->findText(name) >= 0)
            chart->setCurrentText(name);
        else
            QMetaObject::invokeMethod(&window, "on_cmb_chart_type_currentIndexChanged", Q_ARG(QString, name));
        port->setCurrentText(sim.portName());
        click();
        ++connects;
    };

    // Memory is sampled at every page change, one second after the stream stopped: the level
    // while frames are in flight swings by megabytes with the backlog, the quiet level is what
    // the program keeps.
    const long startKiB = kaeResidentKiB();
    std::vector<long> quiet;
    long highestKiB = 0;
    QTimer secondTimer;
    secondTimer.setInterval(1000);
    int elapsedSeconds = 0;
    qint64 baselineBytes = 0;
    auto pauseAndSample = [&](std::function<void()> then) {
        if (button->text() == QStringLiteral("断开设备"))
            click();
        QTimer::singleShot(1000, [&, then] {
            const long rss = kaeResidentKiB();
            if (elapsedSeconds >= warmupSeconds) {
                quiet.push_back(rss);
                highestKiB = std::max(highestKiB, rss);
                std::printf("  %4d s  RSS %ld KiB (stream paused)\n", elapsedSeconds, rss);
                std::fflush(stdout);
            }
            then();
        });
    };
    QObject::connect(&secondTimer, &QTimer::timeout, [&] {
        ++elapsedSeconds;
        if (elapsedSeconds == warmupSeconds) {
            baselineBytes = sim.bytesWritten();
            lags.clear(); // lag is judged after the warm-up too
            lagsAwayFromClicks.clear();
        }
        if (elapsedSeconds >= seconds) {
            secondTimer.stop();
            pauseAndSample([&] { app.quit(); });
        } else if (elapsedSeconds % switchSeconds == 0) {
            pauseAndSample(nextPage);
        }
    });

    QTimer::singleShot(0, [&] {
        lagMeter.start();
        secondTimer.start();
        nextPage();
    });
    app.exec();

    const double measured = double(elapsedSeconds - warmupSeconds);
    const double megabytes = double(sim.bytesWritten() - baselineBytes) / 1e6;
    if (button->text() == QStringLiteral("断开设备"))
        button->click();
    window.close();
    int logLines = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *log = w->findChild<QTextBrowser *>(QStringLiteral("m_logTextBrowser")))
            logLines = log->document()->blockCount();
    }

    const double p50 = percentile(lags, 0.50), p99 = percentile(lags, 0.99);
    const double maxLag = lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
    // The quiet level depends on the page left behind (its plot buffers stay until the next page
    // is built), so growth compares samples taken after the same page: the first such sample
    // after the warm-up with the last one, averaged over the pages.
    const int turn = pages.size();
    double growthKiB = 0;
    int compared = 0;
    for (int p = 0; p < turn && p + turn < int(quiet.size()); ++p) {
        int last = p;
        while (last + turn < int(quiet.size()))
            last += turn;
        growthKiB += double(quiet[size_t(last)] - quiet[size_t(p)]);
        ++compared;
    }
    if (compared > 0)
        growthKiB /= compared;
    const long firstKiB = quiet.empty() ? 0 : quiet.front();
    const long lastKiB = quiet.empty() ? 0 : quiet.back();
    const double growthMB = growthKiB * 1024.0 / 1e6;
    std::printf("gui endurance: %d s, stream period %d ms, %d connections, %.1f MB/s from the module\n",
                elapsedSeconds, intervalMs, connects, measured > 0 ? megabytes / measured : 0.0);
    std::printf("event-loop lag after %d s: p50 %.2f ms, p99 %.2f ms, max %.1f ms (%zu samples)\n",
                warmupSeconds, p50, p99, maxLag, lags.size());
    const double awayMax = lagsAwayFromClicks.empty() ? 0 : *std::max_element(lagsAwayFromClicks.begin(), lagsAwayFromClicks.end());
    std::printf("  away from the connect/disconnect clicks: p99 %.2f ms, max %.1f ms (%zu samples)\n",
                percentile(lagsAwayFromClicks, 0.99), awayMax, lagsAwayFromClicks.size());
    std::printf("memory (RSS, stream paused): start %ld KiB; first sample after %d s %ld KiB, last %ld KiB;"
                " highest %ld KiB; growth %.2f MB (%zu samples, %d pages compared)\n",
                startKiB, warmupSeconds, firstKiB, lastKiB, highestKiB, growthMB, quiet.size(), compared);
    std::printf("system-log lines: %d\n", logLines);
    const bool lagOk = p99 < 50.0 && maxLag < 200.0;
    const bool memOk = compared > 0 && growthMB < 2.0;
    std::printf("goal lag p99 < 50 ms and max < 200 ms: %s; goal growth < 2 MB: %s\n", lagOk ? "met" : "MISSED",
                memOk ? "met" : "MISSED");
    return lagOk && memOk ? 0 : 1;
}
