#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVector>

#include <utility>

#include "Kae8146ChartDialog.h"
#include "KaeBoardInfo.h"
#include "KaeSysLogDialog.h"

class QLabel;
class KaeChart;
class KaeHistogramChart;
class KaeHistHeatChartWidget;
class KaePortEventSource;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void slotUpdateFps(float fps);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private slots:
    void on_btn_serial_connect_clicked();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void on_cmb_chart_type_currentIndexChanged(const QString &arg1);
    void on_comboBox_product_currentIndexChanged(const QString &arg1);
    void slotGetVersion(QString version);
    void slotGetLineData(double value);
    void slotGetHisData(QVector<double> data);
    void slotGetHeatData(QVector<double> data, int width, int height);
    void slotGet8146HeatData(QVector<QVector<double> > data, QStringList maskList, int width, int height);
    void slotGetBoardInfo(BoardInfo param);
    void slotGetSettingParam(float k, float b);
    void slotUpgradeSuccess();
    void slotUpgradeFailed();
    void slotUpgradeProgress(int currentPos, int totalCnt);
    void slotQueryVersionCmdAckError();
    void on_actionRegisterConf_triggered();
    void on_actionRegistersEnables_triggered();
    void slot8154PerferencesTriggered();
    void on_actionSpadSetUnit_triggered();
    void on_actionSystemCfg_triggered();
    void on_btn_dataSetting_clicked();
    void on_actionLineChartCalibration_triggered(bool checked);

    void on_actionTrim_triggered();
    void on_actionManualSpadVol_triggered(bool checked);
    void on_pushButton_volConfig_clicked();
    void on_btn_setExposure_clicked();
    void on_actionFirmwareUpdate_triggered();
    void on_actionSoftwareVersion_triggered();
    void slotSysLogTriggered();

private:
    void initUi();
    void initConnection();
    void setSerialChartDeviceUiIsEnable(bool enable);

    // Checks of the menu handlers. Each shows its message (parent window) and returns false
    // when the handler must stop; with an empty refusal the type check says nothing.
    bool requireSerialConnected();
    bool requireDeviceType(int type, const QString &refusal = QString());
    // The one check before a step talks to the module, at its start and again after its prompt:
    // connected, the port not lost, no firmware update running. A port lost before the window
    // heard of it, or while the prompt was open (afterPrompt), is not said again: the status bar
    // tells of the loss.
    bool requireModuleFree(bool afterPrompt = false);

    // Stops the stream, runs step, then starts the stream again, whatever step did, when one ran
    // before and the port was not lost meanwhile; returns whether the port was kept. A dialog
    // that step creates on its own stack is destroyed before the stream starts.
    template <typename Step>
    bool runWithStreamStopped(Step &&step)
    {
        const bool streamRan = stopStreamForStep();
        step();
        return startStreamAfterStep(streamRan);
    }
    // As runWithStreamStopped with a Dialog built from args and run modally; the stream starts
    // before the dialog is destroyed. Returns the dialog's result.
    template <typename Dialog, typename... Args>
    int execWithStreamStopped(Args &&...args)
    {
        const bool streamRan = stopStreamForStep();
        Dialog dialog(std::forward<Args>(args)...);
        const int result = dialog.exec();
        startStreamAfterStep(streamRan);
        return result;
    }
    // Returns whether a stream ran before the stop.
    bool stopStreamForStep();
    bool startStreamAfterStep(bool streamRan);
    void showStepResult(bool portKept, const QString &text);
    static QString stepResultText(const QString &text, bool succeeded);

    void refreshSerialPortList();
    void refreshChartTypeList();
    void applyHeatChartRange();
    void applyBarChartRange();

    // Bodies of the operating system's port arrival and removal notices.
    void portArrived(const QString &name);
    void portRemoved(const QString &name);
    void portLost(const QString &name);
    void showPortLost(const QString &name);
    // Port open, version asked, no answer yet.
    bool waitingForVersion() const;
    void stopFpsDisplay();
    void resetAfterRefusedVersion();

    Ui::MainWindow *ui;
    KaeChart *m_chart;
    KaeHistogramChart *m_histogramChart;
    int m_exposureTime;
    KaeSysLogDialog m_sysLogDialog;
    QLabel *m_fpsLabel = nullptr;
    KaeHistHeatChartWidget *m_histHeatWidget;
    Kae8146ChartDialog m_chartDialog;
    KaePortEventSource *m_portEvents = nullptr;
    bool m_versionAwaited = false;   // version asked, no answer or time-out yet
    QString m_portLostMessage;       // shown for the last lost port until a new connection
    QString m_upgradeProgressMessage;   // shown while a firmware update runs, gone at its end
};
