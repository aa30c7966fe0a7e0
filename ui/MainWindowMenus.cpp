// Menu entries and panel buttons that run a chip routine, set the exposure, update the firmware
// or show the firmware version and the system log.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeRegisterFactory.h"
#include "Rkx8154Routines.h"

#include <QApplication>
#include <QDebug>

namespace {

constexpr unsigned SpadVoltageMax = 635;
constexpr int ResultMessageMs = 3000;

QString notOnThisProduct(const QString &function)
{
    return QStringLiteral("当前产品型号不支持%1功能！").arg(function);
}

} // namespace

void MainWindow::on_actionTrim_triggered()
{
    if (!requireModuleFree() || !requireDeviceType(REG_RKX8154, notOnThisProduct(QStringLiteral("Trim"))))
        return;
    const std::optional<int> cScale = KaePrompt::getInt(this, QStringLiteral("Trim接口调用"),
                                                        QStringLiteral("请输入c_scale值："), 0, 0, 255, 1);
    if (!cScale || !requireModuleFree(true))
        return;

    QString text;
    const bool portKept = runWithStreamStopped([&] {
        // Several hundred register exchanges: the window is busy for seconds.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QString notRestored;
        const int result = RKX8154_TdcManual_Trim(static_cast<unsigned char>(*cScale), &notRestored);
        QApplication::restoreOverrideCursor();
        qDebug() << Q_FUNC_INFO << "RKX8154_TdcManual_Trim result: " << result;
        text = QStringLiteral("RKX8154_TdcManual_Trim result: %1").arg(result);
        text = notRestored.isEmpty() ? stepResultText(text, result == 0) : text + QStringLiteral("：") + notRestored;
    });
    showStepResult(portKept, text);
}

// Taken before the stream restarts: a failure says why when the module is not answering.
QString MainWindow::stepResultText(const QString &text, bool succeeded)
{
    return succeeded ? text : KaeBll::getInstance()->failureText(text);
}

// A step that lost its port leaves the loss message in place: it says why the step failed.
void MainWindow::showStepResult(bool portKept, const QString &text)
{
    if (portKept)
        ui->statusBar->showMessage(text, ResultMessageMs);
}

void MainWindow::on_actionManualSpadVol_triggered(bool checked)
{
    ui->groupBox_volconf->setVisible(checked);
}

void MainWindow::on_pushButton_volConfig_clicked()
{
    if (!requireModuleFree()
        || !requireDeviceType(REG_RKX8154, notOnThisProduct(QStringLiteral("DC-DC配置"))))
        return;
    QString text;
    const bool portKept = runWithStreamStopped([&] {
        const int result = RKX8154_ManualConSpadVol(quint16(ui->spinBox_vol->value()), SpadVoltageMax);
        qDebug() << Q_FUNC_INFO << "RKX8154_ManualConSpadVol result: " << result;
        text = stepResultText(QStringLiteral("RKX8154_ManualConSpadVol result: %1").arg(result), result == 0);
    });
    // After the restart, whose calibration line would replace it at once.
    showStepResult(portKept, text);
}

void MainWindow::on_btn_setExposure_clicked()
{
    if (!requireModuleFree() || !requireDeviceType(REG_VNQ8203))
        return;
    const std::optional<int> time = KaePrompt::getInt(this, QStringLiteral("曝光时间设置"),
                                                      QStringLiteral("曝光时间(us): "), m_exposureTime, 0,
                                                      2147483647, 1);
    if (!time || !requireModuleFree(true))
        return;
    m_exposureTime = *time;
    QString failure;
    const bool portKept = runWithStreamStopped([&] {
        if (!KaeBll::getInstance()->setExposureTime(m_exposureTime))
            failure = stepResultText(QStringLiteral("曝光时间设置失败：%1 us").arg(m_exposureTime), false);
    });
    if (!failure.isEmpty())
        showStepResult(portKept, failure);
}

void MainWindow::on_actionFirmwareUpdate_triggered()
{
    if (!requireModuleFree())
        return;
    // Linux file names are case-sensitive: images also come as .BIN.
    const QString path = KaePrompt::getOpenFileName(this, QStringLiteral("请选择固件bin文件"), QString(),
                                                    QStringLiteral("bin File(*.bin *.BIN)"));
    if (path.isEmpty() || !requireModuleFree(true))
        return;
    const QString refusal = KaeBll::getInstance()->startFirmwareUpdate(path);
    if (!refusal.isEmpty()) {
        KaePrompt::warning(this, QStringLiteral("警告"), refusal);
        return;
    }
    // Until the update ends with success or failure.
    ui->actionFirmwareUpdate->setEnabled(false);
}

void MainWindow::on_actionSoftwareVersion_triggered()
{
    if (!requireSerialConnected())
        return;
    const QString version = KaeBll::getInstance()->getFirmwareVersion();
    if (version.isEmpty())
        KaePrompt::message(this, QStringLiteral("未获取到固件版本号！！"));
    else
        KaePrompt::message(this, QStringLiteral("当前固件版本： %1").arg(version));
}

void MainWindow::slotSysLogTriggered()
{
    m_sysLogDialog.show();
}
