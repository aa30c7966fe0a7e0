// The system-configuration action: the stored settings dialog of the current product.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "KaePrompt.h"
#include "KaeRkv8146SystemSettingDlg.h"
#include "KaeRkx8173SystemSettingDlg.h"
#include "KaeRkx8186SystemSettingDlg.h"

namespace {

template<typename Dialog>
void runSettingDialog()
{
    Dialog dialog;
    dialog.exec();
}

} // namespace

void MainWindow::on_actionSystemCfg_triggered()
{
    if (!requireModuleFree())
        return;
    const QString product = ui->comboBox_product->currentText();
    // The dialog is gone before the stream starts again.
    runWithStreamStopped([this, &product] {
        if (product == QLatin1String("RKX8173M"))
            runSettingDialog<KaeRkx8173SystemSettingDlg>();
        else if (product == QLatin1String("RKX8186M"))
            runSettingDialog<KaeRkx8186SystemSettingDlg>();
        else if (product == QLatin1String("RKV8146") || product == QLatin1String("RKV8146-Zq"))
            runSettingDialog<KaeRkv8146SystemSettingDlg>();
        else
            KaePrompt::message(this, QStringLiteral("当前产品型号系统配置功能暂未实现！"));
    });
}
