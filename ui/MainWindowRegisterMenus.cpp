// Menu handlers of the register dialogs.
#include "MainWindow.h"

#include "Kae8154PreferencesDialog.h"
#include "KaeBll.h"
#include "KaeConfig.h"
#include "KaePrompt.h"
#include "KaeRegisterConfDlg.h"
#include "KaeRegisterEnablesDlg.h"
#include "KaeRkx8154SpadUnitSetDlg.h"
#include "KaeRkx8162SpadUnitSetDlg.h"

void MainWindow::on_actionRegisterConf_triggered()
{
    if (!requireModuleFree())
        return;
    const int type = KaeBll::getInstance()->getDeviceType();
    // Only types 1 to 3 open the dialog; type 0, which has a spad-unit dialog below, is refused
    // here.
    if (type < 1 || type > 3) {
        KaePrompt::message(this, QStringLiteral("当前产品型号寄存器配置功能暂未实现！"));
        return;
    }
    // The stream keeps running behind this dialog.
    KaeRegisterConfDlg dialog(this);
    dialog.exec();
}

void MainWindow::on_actionRegistersEnables_triggered()
{
    if (!requireModuleFree())
        return;
    // An empty field list is refused before the stream is touched, so nothing is stopped or
    // restarted.
    if (KaeConfig::getRegistersFields().isEmpty()) {
        KaePrompt::warning(nullptr, QStringLiteral("警告"), QStringLiteral("寄存器配置为空，请先配置寄存器自定义开关项"));
        return;
    }
    execWithStreamStopped<KaeRegisterEnablesDlg>(this);
}

void MainWindow::slot8154PerferencesTriggered()
{
    // Only type 2 opens the dialog; other types return without a message, because no refusal text
    // is passed.
    if (!requireModuleFree() || !requireDeviceType(2))
        return;
    execWithStreamStopped<Kae8154PreferencesDialog>(nullptr);
}

void MainWindow::on_actionSpadSetUnit_triggered()
{
    if (!requireModuleFree())
        return;
    // The type is read after the stream stops. Each dialog lives in its own case block, so it is
    // destroyed before the stream starts again. An unsupported type still stops and restarts the
    // stream around its message.
    runWithStreamStopped([this] {
        switch (KaeBll::getInstance()->getDeviceType()) {
        case 2: {
            KaeRkx8154SpadUnitSetDlg dialog(this);
            dialog.exec();
            break;
        }
        case 0: {
            KaeRkx8162SpadUnitSetDlg dialog(this);
            dialog.exec();
            break;
        }
        default:
            KaePrompt::message(this, QStringLiteral("此型号spadUnit set功能暂未实现!"));
            break;
        }
    });
}
