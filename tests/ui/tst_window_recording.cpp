// The window's display-settings button and calibration menu entry, and recording driven from
// the window against the simulated module.
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QStatusBar>
#include <QTabWidget>

#include <functional>
#include <memory>

#include <qcustomplot.h>

#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeDataSettingDlg.h"
#include "KaeGuiTestSupport.h"
#include "KaeHistogramChart.h"
#include "KaeOpenpyxl.h"
#include "KaePortWatcher.h"
#include "KaeSimModule.h"
#include "MainWindow.h"

namespace {

// The connect button shows this text only while connected; cleanup() and connectTo() read it to
// judge the link state.
const QString DisconnectText = QStringLiteral("断开设备");

// Runs `act` on the display-settings dialog once the window has opened it modally.
void whenDialogOpens(std::function<void(KaeDataSettingDlg *)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto *dlg = qobject_cast<KaeDataSettingDlg *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(dlg);
        }
    });
    poll->start();
}

void press(KaeDataSettingDlg *dlg, QDialogButtonBox::StandardButton which)
{
    // Clicks the given standard button of the dialog's "buttonBox".
    dlg->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

} // namespace

// Each test starts from no recording at 10 FPS, a simulator streaming every 5 ms and a shown main
// window. Tests that record move the current directory into a subfolder so the workbook lands
// there.
class TestWindowRecording : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dataSetting_withoutConnection_reappliesRangesEvenAfterCancel();
    void dataSetting_whileStreaming_recordsEveryShownValue();
    void dataSetting_histogramOptionOnLinePage_keepsDistanceRecording();
    void failedSave_shownInStatusBar();
    void unplugWhileRecording_keepsOneWholeFile_data();
    void unplugWhileRecording_keepsOneWholeFile();
    void unplugDuringStoppedStreamStep_startsNothing_data();
    void unplugDuringStoppedStreamStep_startsNothing();
    void calibrationEntry_switchesOptionInMemoryOnly();

private:
    void connectTo(const QString &product, const QString &chart);
    void disconnect();
    // Looks a widget up in the window by object name; the result is null when none matches.
    template <typename T> T *child(const char *name) const { return m_window->findChild<T *>(QLatin1String(name)); }

    void checkOneRecording(const QString &dir, const QString &suffix, const QList<QList<QVariant> > &values,
                           bool line);

    std::unique_ptr<KaeSimModule> m_sim;
    std::unique_ptr<MainWindow> m_window;
    QString m_home;
};

void TestWindowRecording::initTestCase()
{
    kaeGuiTestStartup();
    // The tests change the current directory; m_home lets cleanup() return to it.
    m_home = QDir::currentPath();
}

void TestWindowRecording::init()
{
    // Resets the save options and line FPS before the window is built, so no test inherits a
    // recording from another.
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::NONE);
    KaeConfig::setBarChartOriginDataSave(false);
    KaeConfig::setLineChartFPS(10);
    m_sim = std::make_unique<KaeSimModule>(3);
    m_sim->setStreamIntervalMs(5);
    QVERIFY(m_sim->start());
    KaeBll::setExtraPorts({m_sim->portName()});
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindowRecording::cleanup()
{
    // Disconnects only when connected, as judged by the button text, because disconnect() clicks
    // the button and expects the connected state.
    if (m_window && child<QPushButton>("btn_serial_connect")->text() == DisconnectText)
        disconnect();
    m_window.reset();
    m_sim.reset();
    QDir::setCurrent(m_home);
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::NONE);
    KaeConfig::setBarChartOriginDataSave(false);
    // Reloads KaeBll's line and histogram settings from the reset config for the next test.
    KaeBll::getInstance()->initLineSettings();
    KaeBll::getInstance()->initHisSettings();
}

void TestWindowRecording::connectTo(const QString &product, const QString &chart)
{
    // VNQ8215 gets address 2 and other products 3; the version is the product plus "_SIM_V1.0".
    m_sim->setDeviceAddress(product == QLatin1String("VNQ8215") ? 2 : 3);
    m_sim->setVersion(product.toLatin1() + "_SIM_V1.0");
    child<QComboBox>("comboBox_product")->setCurrentText(product);
    child<QComboBox>("cmb_chart_type")->setCurrentText(chart);
    auto *port = child<QComboBox>("cmb_serial_port");
    if (port->findText(m_sim->portName()) < 0)
        port->addItem(m_sim->portName());
    port->setCurrentText(m_sim->portName());
    child<QPushButton>("btn_serial_connect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QPushButton>("btn_serial_connect")->text(), DisconnectText, 5000);
}

void TestWindowRecording::disconnect()
{
    child<QPushButton>("btn_serial_connect")->click();
    // Unlike connecting, disconnecting must change the button text at once, with no waiting.
    QCOMPARE(child<QPushButton>("btn_serial_connect")->text(), QStringLiteral("连接设备"));
}

void TestWindowRecording::dataSetting_withoutConnection_reappliesRangesEvenAfterCancel()
{
    child<QComboBox>("comboBox_product")->setCurrentText(QStringLiteral("VNQ8215"));
    child<QComboBox>("cmb_chart_type")->setCurrentText(QStringLiteral("直方图"));
    // The plot inside the histogram chart, whose y range the dialog's outcome sets.
    auto *plot = m_window->findChild<KaeHistogramChart *>()->findChild<QCustomPlot *>();
    QVERIFY(plot);

    int tabs = 0;
    whenDialogOpens([&](KaeDataSettingDlg *dlg) {
        tabs = dlg->findChild<QTabWidget *>(QStringLiteral("tabWidgetDataShow"))->count();
        // Changed behind the dialog's back: Cancel stores nothing, the window still reapplies.
        KaeConfig::setBarChartMinValue(5);
        KaeConfig::setBarChartMaxValue(777);
        press(dlg, QDialogButtonBox::Cancel);
    });
    child<QPushButton>("btn_dataSetting")->click();
    QCOMPARE(tabs, 2);
    // The range (5, 777) can only come from the config written while the dialog was open, so the
    // window rereads the config after any dialog result.
    QCOMPARE(plot->yAxis->range(), QCPRange(5, 777));
}

void TestWindowRecording::dataSetting_whileStreaming_recordsEveryShownValue()
{
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
    const QString dir = QDir::currentPath() + QStringLiteral("/streaming");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));

    connectTo(QStringLiteral("RKX8173M"), QStringLiteral("折线图"));
    QSignalSpy before(KaeBll::getInstance(), &KaeBll::sigGetLineData);
    // Waits for the first shown value, so the stream runs before the dialog opens.
    QVERIFY(before.wait(3000));

    std::unique_ptr<QSignalSpy> shown;
    whenDialogOpens([&](KaeDataSettingDlg *dlg) {
        dlg->findChild<QLineEdit *>(QStringLiteral("m_lineFpsEdit"))->setText(QStringLiteral("100"));
        dlg->findChild<QComboBox *>(QStringLiteral("m_lineSaveComboBox"))->setCurrentIndex(1);
        // Values shown from here on are recorded.
        shown = std::make_unique<QSignalSpy>(KaeBll::getInstance(), &KaeBll::sigGetLineData);
        press(dlg, QDialogButtonBox::Ok);
    });
    child<QPushButton>("btn_dataSetting")->click();
    QVERIFY(shown);
    // 100 FPS gives a timer interval of 1000 / 100 = 10 ms.
    QCOMPARE(KaeBll::getInstance()->findChild<QTimer *>(QStringLiteral("lineTimer"))->interval(), 10);
    QTRY_VERIFY_WITH_TIMEOUT(shown->count() >= 30, 5000);
    disconnect();
    // The count is read after disconnecting, so it covers every value shown until the recording
    // ended.
    const int values = shown->count();

    QStringList files;
    // Polls because the workbook may be written after disconnect() returns.
    QTRY_VERIFY_WITH_TIMEOUT((files = QDir(dir).entryList({QStringLiteral("*_rawLineData.xlsx")})).size() == 1, 5000);
    KaeOpenpyxl::Rows rows;
    QString error;
    QVERIFY2(KaeOpenpyxl::readSheet(dir + QLatin1Char('/') + files[0], &rows, &error), qPrintable(error));
    QCOMPARE(rows.value(0), (QVariantList{QStringLiteral("时间"), QStringLiteral("RawData")}));
    // One header row plus one row per value shown after Ok.
    QCOMPARE(rows.size() - 1, values);
}

void TestWindowRecording::dataSetting_histogramOptionOnLinePage_keepsDistanceRecording()
{
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
    const QString dir = QDir::currentPath() + QStringLiteral("/keepkind");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));
    // Line recording starts as OUTPUT, which writes _distLineData files; the loop then changes
    // only the histogram option.
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::OUTPUT);
    KaeBll::getInstance()->initLineSettings();

    QSignalSpy shown(KaeBll::getInstance(), &KaeBll::sigGetLineData);
    connectTo(QStringLiteral("VNQ8215"), QStringLiteral("折线图"));
    QVERIFY(shown.wait(3000));
    // Histogram saving "原始数据", then "不保存", each with values shown after it.
    for (int index : {1, 0}) {
        whenDialogOpens([index](KaeDataSettingDlg *dlg) {
            dlg->findChild<QComboBox *>(QStringLiteral("m_hisSaveComboBox"))->setCurrentIndex(index);
            press(dlg, QDialogButtonBox::Ok);
        });
        child<QPushButton>("btn_dataSetting")->click();
        // Ok stores the histogram option in the config at once.
        QCOMPARE(KaeConfig::getBarChartOriginDataSave(), index == 1);
        const int before = shown.count();
        // At least 5 more values must be shown after each change, so the recording spans both
        // settings.
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= before + 5, 5000);
    }
    disconnect();
    QList<double> values;
    // The first argument of every line-data signal since connecting, in order.
    for (const QList<QVariant> &v : qAsConst(shown))
        values << v.at(0).toDouble();

    QStringList files;
    QTRY_VERIFY_WITH_TIMEOUT(!(files = QDir(dir).entryList({QStringLiteral("*.xlsx")})).isEmpty(), 5000);
    QCOMPARE(files.size(), 1);
    // The single workbook stays a distance recording; the histogram option did not switch its
    // kind.
    QVERIFY2(files[0].endsWith(QLatin1String("_distLineData.xlsx")), qPrintable(files[0]));
    KaeOpenpyxl::Rows rows;
    QString error;
    QVERIFY2(KaeOpenpyxl::readSheet(dir + QLatin1Char('/') + files[0], &rows, &error), qPrintable(error));
    QCOMPARE(rows.value(0), (QVariantList{QStringLiteral("时间"), QStringLiteral("distData")}));
    QList<double> saved;
    for (int r = 1; r < rows.size(); ++r)
        saved << rows[r].value(1).toDouble();
    // Column 1 of each data row must equal the shown values in the same order.
    QCOMPARE(saved, values);
}

void TestWindowRecording::failedSave_shownInStatusBar()
{
    // A working directory that is gone takes no file.
    const QString gone = QDir::currentPath() + QStringLiteral("/gone");
    QVERIFY(QDir().mkpath(gone));
    QVERIFY(QDir::setCurrent(gone));
    // The directory is removed while it is still current, so the save at disconnect has nowhere to
    // go.
    QVERIFY(QDir().rmdir(gone));

    KaeConfig::setLineChartDataSaveStrategy(KaeBll::OUTPUT);
    KaeBll::getInstance()->initLineSettings();
    connectTo(QStringLiteral("RKX8173M"), QStringLiteral("折线图"));
    QSignalSpy shown(KaeBll::getInstance(), &KaeBll::sigGetLineData);
    QVERIFY(shown.wait(3000));
    disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("数据保存失败")), 5000);
    // The message must name the workbook that failed to save.
    QVERIFY2(m_window->statusBar()->currentMessage().contains(QLatin1String("_distLineData.xlsx")),
             qPrintable(m_window->statusBar()->currentMessage()));
}

void TestWindowRecording::unplugWhileRecording_keepsOneWholeFile_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("chart");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("watcherFirst");
    // Four rows: line and histogram charts, each with either the link or the port watcher noticing
    // the loss first.
    for (bool watcherFirst : {false, true}) {
        const char *first = watcherFirst ? "watcher" : "link";
        QTest::addRow("line, %s first", first) << QStringLiteral("RKX8173M") << QStringLiteral("折线图")
                                               << QStringLiteral("_distLineData.xlsx") << watcherFirst;
        QTest::addRow("histogram, %s first", first) << QStringLiteral("VNQ8215") << QStringLiteral("直方图")
                                                    << QStringLiteral("_rawHisData.xlsx") << watcherFirst;
    }
}

// The module is pulled while recording, then the program ends: one file of the recording's kind
// holds every row shown, whichever of the link and the port watcher notices the loss first.
void TestWindowRecording::unplugWhileRecording_keepsOneWholeFile()
{
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
    QFETCH(QString, product);
    QFETCH(QString, chart);
    QFETCH(QString, suffix);
    QFETCH(bool, watcherFirst);
    const QString dir = QDir::currentPath() + QStringLiteral("/unplug");
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));
    const bool line = chart == QStringLiteral("折线图");
    KaeBll *bll = KaeBll::getInstance();
    KaeConfig::setLineChartDataSaveStrategy(line ? KaeBll::OUTPUT : KaeBll::NONE);
    KaeConfig::setBarChartOriginDataSave(!line);
    bll->initLineSettings();
    bll->initHisSettings();

    QSignalSpy shownLine(bll, &KaeBll::sigGetLineData);
    QSignalSpy shownHistogram(bll, &KaeBll::sigGetHistogramData);
    // shown refers to the spy of the chart in use; the other spy is only there so both exist
    // before connecting.
    QSignalSpy &shown = line ? shownLine : shownHistogram;
    connectTo(product, chart);
    QTRY_VERIFY2_WITH_TIMEOUT(shown.count() >= 30, qPrintable(QString::number(shown.count())), 10000);

    const QString port = m_sim->portName();
    m_sim->unplug();
    if (watcherFirst)
        emit m_window->findChild<KaePortEventSource *>()->portRemoved(port);
    QTRY_COMPARE_WITH_TIMEOUT(child<QPushButton>("btn_serial_connect")->text(), QStringLiteral("连接设备"), 5000);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("串口已断开：%1").arg(port));
    // No chart timer may keep running after the loss.
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY2(!bll->findChild<QTimer *>(QLatin1String(name))->isActive(), name);

    // Takes a snapshot of the shown values before the window closes.
    const QList<QList<QVariant> > values = shown;
    m_window->close();
    m_window.reset();
    KaeBll::shutdownInstance();   // the orderly exit saves whatever is still open

    // The check runs after shutdownInstance(), so only a file that exit completed counts.
    checkOneRecording(dir, suffix, values, line);
}

// Exactly one file of the recording's kind in dir, holding the shown values row by row.
void TestWindowRecording::checkOneRecording(const QString &dir, const QString &suffix,
                                            const QList<QList<QVariant> > &values, bool line)
{
    // Line rows carry a header row and then a time column followed by the value. Histogram rows
    // have no header and hold the whole shown vector. For example, line row ["t", 12.5] must match
    // shown {12.5}, and histogram row [1, 2, 3] must match the vector {1, 2, 3}.
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY2(files[0].endsWith(suffix), qPrintable(files[0]));
    KaeOpenpyxl::Rows rows;
    QString error;
    QVERIFY2(KaeOpenpyxl::readSheet(dir + QLatin1Char('/') + files[0], &rows, &error), qPrintable(error));
    if (line) {
        QCOMPARE(rows.value(0), (QVariantList{QStringLiteral("时间"), QStringLiteral("distData")}));
        rows.removeFirst();
    }
    QCOMPARE(rows.size(), values.size());
    for (int r = 0; r < rows.size(); ++r) {
        QVector<double> saved;
        // For a line recording, column 0 is the time and is skipped.
        for (int c = line ? 1 : 0; c < rows[r].size(); ++c)
            saved << rows[r][c].toDouble();
        const QVector<double> expected = line ? QVector<double>{values[r].at(0).toDouble()}
                                              : values[r].at(0).value<QVector<double> >();
        QCOMPARE(saved, expected);
    }
}

// Three menu actions whose step opens a dialog, and one routine button that opens none.
void TestWindowRecording::unplugDuringStoppedStreamStep_startsNothing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("SpadSetUnit") << QStringLiteral("actionSpadSetUnit") << true;
    QTest::newRow("8154参数设置") << QStringLiteral("PerferencesActrion") << true;
    QTest::newRow("系统配置") << QStringLiteral("actionSystemCfg") << true;
    QTest::newRow("DC-DC 配置, routine") << QStringLiteral("pushButton_volConfig") << false;
}

// A step that stops the stream and starts it again loses its port on the way (the routine: just
// before, while the window is busy): nothing is started on the closed port, and the recording
// stays the only file.
void TestWindowRecording::unplugDuringStoppedStreamStep_startsNothing()
{
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
    QFETCH(QString, entry);
    QFETCH(bool, dialog);
    const QString dir = QDir::currentPath() + QStringLiteral("/step");
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));
    KaeBll *bll = KaeBll::getInstance();
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::OUTPUT);
    bll->initLineSettings();
    // Answers any message box; the empty list checked at the end proves none was shown.
    KaeMessageBoxAnswerer boxes;

    QSignalSpy shown(bll, &KaeBll::sigGetLineData);
    QSignalSpy errors(bll, &KaeBll::sigCmdError);
    connectTo(QStringLiteral("RKX8173M"), QStringLiteral("折线图"));
    QTRY_VERIFY2_WITH_TIMEOUT(shown.count() >= 30, qPrintable(QString::number(shown.count())), 10000);
    const QString port = m_sim->portName();
    QList<QList<QVariant> > values;
    auto *button = child<QPushButton>("btn_serial_connect");

    if (dialog) {
        // Once the step's dialog is up: pull the module, let the window see the loss, close the dialog.
        QTimer poll;
        poll.setInterval(10);
        QDeadlineTimer deadline(30000);
        QPointer<QDialog> open;
        bool opened = false;
        connect(&poll, &QTimer::timeout, [&] {
            if (!opened) {
                auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                // Message boxes are skipped; only the step's own dialog starts the unplug.
                if (!modal || qobject_cast<QMessageBox *>(modal))
                    return;
                open = modal;
                opened = true;
                values = shown;   // the step stopped the stream before its dialog
                m_sim->unplug();
            } else if (button->text() == QStringLiteral("连接设备") || deadline.hasExpired()) {
                poll.stop();
                if (open)
                    open->reject();
            }
        });
        poll.start();
        // Blocks in the dialog's modal loop while the poll above runs.
        child<QAction>(qPrintable(entry))->trigger();
        QVERIFY(opened);
    } else {
        // The link reports the loss while this thread is busy and cannot yet act on it; the routine's
        // button is pressed before the window heard of it.
        QSemaphore reported;
        // A functor with no context object runs in the emitting thread, so the link thread
        // releases the semaphore while this thread is blocked in tryAcquire and cannot yet handle
        // the loss.
        const QMetaObject::Connection c = connect(KaeCommunicationThread::instance(), &KaeCommunicationThread::sigPortLost,
                                                  [&reported] { reported.release(); });
        m_sim->unplug();
        // Waits up to 30 s for the link to report the loss.
        const bool lost = reported.tryAcquire(1, 30000);
        QObject::disconnect(c);
        QVERIFY(lost);
        values = shown;
        // The button is clicked before the event loop has delivered the loss to the window.
        child<QPushButton>(qPrintable(entry))->click();
    }

    QCOMPARE(button->text(), QStringLiteral("连接设备"));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("串口已断开：%1").arg(port));
    for (const char *name : {"lineTimer", "hisTimer", "heatTimer"})
        QVERIFY2(!bll->findChild<QTimer *>(QLatin1String(name))->isActive(), name);
    // No value is shown after the snapshot: the stream was never restarted.
    QCOMPARE(shown.count(), values.count());
    // Nothing went to the lost port: no restart, and no step after a loss the link had reported.
    for (const QList<QVariant> &e : qAsConst(errors)) {
        const QString text = e.at(0).toString();
        // A "send error" would mean a command reached the lost port.
        QVERIFY2(!text.contains(QLatin1String("send error")), qPrintable(text));
    }
    QVERIFY(boxes.texts().isEmpty());

    m_window->close();
    m_window.reset();
    KaeBll::shutdownInstance();
    checkOneRecording(dir, QStringLiteral("_distLineData.xlsx"), values, true);
}

void TestWindowRecording::calibrationEntry_switchesOptionInMemoryOnly()
{
    // The checkable action mirrors the calibration option, and each trigger flips that option.
    auto *action = child<QAction>("actionLineChartCalibration");
    QVERIFY(action->isCheckable());
    QCOMPARE(action->isChecked(), KaeConfig::getLineChartCalibration());
    const bool was = action->isChecked();
    action->trigger();   // no connection needed
    QCOMPARE(KaeConfig::getLineChartCalibration(), !was);
    action->trigger();
    QCOMPARE(KaeConfig::getLineChartCalibration(), was);
    // The option changes in memory only; no config.ini is written to the current directory.
    QVERIFY(!QFile::exists(QStringLiteral("config.ini")));
}

QTEST_MAIN(TestWindowRecording)
#include "tst_window_recording.moc"
