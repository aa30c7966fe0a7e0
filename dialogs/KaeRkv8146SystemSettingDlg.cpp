/*
 * Sets up the RKV8146 parameter dialog: a KaeSystemSettingEditor receives the record, the row
 * table below, the form's widgets and a row-and-column numbering, and reads the module's values at
 * construction before the stream-option panels are set up. On OK, save collects the editors into
 * the record and dumps it. KaeSettingExchange then sends the record and waits WaitAfterSetMs
 * afterwards. The dialog closes only when every step succeeds. The remaining slots forward mode
 * and select-all clicks to the editor.
 */
#include "KaeRkv8146SystemSettingDlg.h"
#include "ui_KaeRkv8146ParamsSettingDlg.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeSettingExchange.h"
#include "KaeSettingRecords.h"
#include "KaeSystemSettingEditor.h"

#include <QDebug>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Both names serve as log prefixes; ConstructorName is handed to load and OkSlotName to send.
const char ConstructorName[] = "KaeRkv8146SystemSettingDlg::KaeRkv8146SystemSettingDlg(QWidget*)";
const char OkSlotName[] = "void KaeRkv8146SystemSettingDlg::on_buttonBox_clicked(QAbstractButton*)";
// Passed to KaeSettingExchange::send as the wait after setting.
constexpr int WaitAfterSetMs = 1000;

// Each row binds a record field and its width to an editor kind and the label and editor object
// names on the form; only the last row adds a marker value.
QVector<KaeSettingRow> rkv8146Rows()
{
    using W = KaeFieldWidth;
    using E = KaeFieldEditor;
    // field, width, editor, label object, label text, editor object
    return {
        {"cscal", W::U8, E::Spin, "cscalLabel", "cscale:", "cscalSpinBox"},
        {"cal_num", W::U8, E::Spin, "cal_numLabel", "cal_num:", "cal_numSpinBox"},
        {"ldd_mode", W::U8, E::Check, "ldd_modeLabel", "ldd_mode:", "ldd_modeCheckBox"},
        {"ldd_pw", W::U8, E::Spin, "ldd_pwLabel", "ldd_pw:", "ldd_pwSpinBox"},
        {"ldd_drv", W::U8, E::Spin, "ldd_drvLabel", "ldd_drv:", "ldd_drvSpinBox"},
        {"ldd_trim", W::U8, E::Spin, "ldd_trimLabel", "ldd_trim:", "ldd_trimSpinBox"},
        {"laser_cyc_act", W::U16, E::Spin, "lase_cyc_actLabel", "lase_cyc_act:", "lase_cyc_actSpinBox"},
        {"sa_sub_fix0", W::U8, E::Spin, "sa_sub_fix0Label", "sa_sub_fix0:", "sa_sub_fix0SpinBox"},
        {"sa_sub_fix1", W::U8, E::Spin, "sa_sub_fix1Label", "sa_sub_fix1:", "sa_sub_fix1SpinBox"},
        {"sa_sub_fix_range", W::U16, E::Spin, "sa_sub_fix_rangeLabel", "sa_sub_fix_range:", "sa_sub_fix_rangeSpinBox"},
        {"sa_sub_avg_num", W::U8, E::Spin, "sa_sub_avg_numLabel", "sa_sub_avg_num:", "sa_sub_avg_numSpinBox"},
        {"cop_sa_range", W::U16, E::Spin, "cop_sa_rangeLabel", "cop_sa_range:", "cop_sa_rangeSpinBox"},
        {"sa_sub_scale", W::U8, E::Spin, "sa_sub_scaleLabel", "sa_sub_scale:", "sa_sub_scaleSpinBox"},
        {"sa_fpt_range", W::U8, E::Spin, "sa_fpt_rangeLabel", "sa_fpt_range:", "sa_fpt_rangeSpinBox"},
        {"sa_bgf_range", W::U8, E::Spin, "sa_bgf_rangeLabel", "sa_bgf_range:", "sa_bgf_rangeSpinBox"},
        {"tdc_sub_fix", W::U8, E::Spin, "tdc_sub_fixLabel", "tdc_sub_fix:", "tdc_sub_fixSpinBox"},
        {"va_fix_scale", W::U8, E::Spin, "va_fix_scaleLabel", "va_fix_scale:", "va_fix_scaleSpinBox"},
        {"tdc_en", W::U16, E::HexText, "tdc_enLabel", "tdc_en(16进制):", "tdc_enLineEdit"},
        {"va_scale", W::U8, E::Spin, "va_scaleLabel", "va_scale:", "va_scaleSpinBox"},
        {"stop_gate_mode", W::U8, E::Spin, "stop_gate_modeLabel", "stop_gate_mode:", "stop_gate_modeSpinBox"},
        {"stop_gate", W::U8, E::Spin, "stop_gateLabel", "stop_gate:", "stop_gateSpinBox"},
        {"stop_gate_max", W::U8, E::Spin, "stop_gate_maxLabel", "stop_gate_max:", "stop_gate_maxSpinBox"},
        {"laser_rand_period", W::U8, E::Spin, "laser_rand_periodLabel", "laser_rand_period:", "laser_rand_periodSpinBox"},
        {"zone_sel", W::U8, E::Spin, "zone_selLabel", "zone_sel:", "zone_selSpinBox"},
        {"cop_csum_min", W::U16, E::Spin, "cop_csum_minLabel", "cop_csum_min:", "cop_csum_minSpinBox"},
        {"cop_sp_peak_min", W::U16, E::Spin, "cop_sp_peak_minLabel", "cop_sp_peak_min:", "cop_sp_peak_minSpinBox"},
        {"va_mod_range", W::U16, E::Spin, "va_mod_rangeLabel", "va_mod_range:", "va_mod_rangeSpinBox"},
        {"fps", W::U32, E::Spin, "fpsLabel", "fps:", "fpsSpinBox"},
        {"fre", W::U32, E::Spin, "freLabel", "fre:", "freSpinBox"},
        {"spad_vol_integer", W::U8, E::DecText, "label_7", "spad_vol_integer:", "m_spadVolIntegerLineEdit"},
        {"spad_vol_fraction", W::U16, E::DecText, "label_8", "spad_vol_fraction(mv):", "m_spadVolFractionLineEdit"},
        {"config_boot", W::U32, E::Check, "persistent_storeLabel", "永久保存:", "persistent_storeCheckBox",
         rkv8146_par_config::PermanentSaveMarker},
    };
}

} // namespace

KaeRkv8146SystemSettingDlg::KaeRkv8146SystemSettingDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::KaeRkv8146ParamsSettingDlg)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("8146参数设置"));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

    // The lambda maps a row and column to one number, so row 2, column 3 gives 23.
    m_editor = std::make_unique<KaeSystemSettingEditor>(
        kaeMakeRkv8146Record(), rkv8146Rows(), KaeSystemSettingEditor::widgetsOf(ui), 10, 10,
        [](int row, int column) { return 10 * row + column; });
    // "3ff" is placed in the tdc_en editor before load runs.
    if (auto *tdc = qobject_cast<QLineEdit *>(m_editor->form().editor("tdc_en")))
        tdc->setText(QStringLiteral("3ff"));
    m_editor->load(QLatin1String(ConstructorName));
    // The stream options are set up after load, once the form has been filled.
    initStreamOptions();
}

KaeRkv8146SystemSettingDlg::~KaeRkv8146SystemSettingDlg()
{
    delete ui;
}

bool KaeRkv8146SystemSettingDlg::isLoaded() const
{
    return m_editor->isLoaded();
}

void KaeRkv8146SystemSettingDlg::on_modeCheckBox_clicked(bool checked)
{
    m_editor->modeClicked(checked);
}

void KaeRkv8146SystemSettingDlg::on_selectAllCheckBox_clicked(bool checked)
{
    m_editor->grid().selectAll(checked);
}

bool KaeRkv8146SystemSettingDlg::checkIsAllSelected()
{
    return m_editor->grid().allSelected();
}

void KaeRkv8146SystemSettingDlg::on_buttonBox_clicked(QAbstractButton *button)
{
    // Only the OK button leads to save.
    if (ui->buttonBox->standardButton(button) == QDialogButtonBox::Ok)
        save();
}

void KaeRkv8146SystemSettingDlg::save()
{
    // What was never read is never written.
    if (!m_editor->isLoaded())
        return;
    // collect fills error on failure; the error is logged and shown, and the dialog stays open.
    QString error;
    if (!m_editor->collect(&error)) {
        qCritical().noquote() << OkSlotName << error;
        KaePrompt::message(this, error);
        return;
    }
    // The record is dumped to the log before sending, so the values sent can be seen even when the
    // send fails.
    m_editor->record().dump();
    if (!KaeSettingExchange::send(m_editor->record(), QLatin1String(OkSlotName), ui->buttonBox, WaitAfterSetMs)) {
        KaePrompt::message(this, KaeBll::getInstance()->failureText(QStringLiteral("保存失败")));
        return;
    }
    // The dialog is accepted only after the send succeeded; any failure leaves it open for another
    // try.
    accept();
}
