/*
 * Implements the dialog shared by the RKX8173M and RKX8186M. The constructor builds a
 * KaeSystemSettingEditor over the module's record, the Variant's rows and the form's widgets, then
 * loads the record at once. The mode, select-all and all-selected slots hand their work to the
 * editor and its SPAD grid. OK copies the editors into the record and sends it, closing with
 * accept on success. Restore Defaults asks KaeBll to reset the module and closes with reject on
 * success; any failure leaves the dialog open with a message.
 */
#include "KaeRkxSystemSettingDlg.h"
#include "ui_KaeRkxParamsSettingDlg.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeSettingExchange.h"
#include "KaeSettingRecord.h"
#include "KaeSystemSettingEditor.h"

#include <QDebug>
#include <QPushButton>

namespace {

using W = KaeFieldWidth;
using E = KaeFieldEditor;

} // namespace

// Rows in the order the form shows them. zoom_cscal_deno is the only float row and fps and fre the
// only 32-bit rows. tdc_en offers four hex masks, and any other value the module reports is added
// to the combo when the record is shown.
QVector<KaeSettingRow> KaeRkxSystemSettingDlg::commonRows()
{
    // field, width, editor, label object, label text, editor object
    return {
        {"cscal", W::U8, E::Spin, "cscalLabel", "cscale:", "cscalSpinBox"},
        {"zoom_cscal_deno", W::F32, E::Spin, "zoom_cscal_denoLabel", "zoom_cscal_deno", "zoom_cscal_denoSpinBox"},
        {"cal_num", W::U8, E::Spin, "cal_numLabel", "cal_num:", "cal_numSpinBox"},
        {"ldd_mode", W::U8, E::Check, "ldd_modeLabel", "ldd_mode:", "ldd_modeCheckBox"},
        {"ldd_pw", W::U8, E::Spin, "ldd_pwLabel", "ldd_pw:", "ldd_pwSpinBox"},
        {"ldd_drv", W::U8, E::Spin, "ldd_drvLabel", "ldd_drv:", "ldd_drvSpinBox"},
        {"ldd_trim", W::U8, E::Spin, "ldd_trimLabel", "ldd_trim:", "ldd_trimSpinBox"},
        {"laser_cyc_act", W::U8, E::Spin, "lase_cyc_actLabel", "lase_cyc_act:", "lase_cyc_actSpinBox"},
        {"sa_sub_fix", W::U8, E::Spin, "sa_sub_fixLabel", "sa_sub_fix:", "sa_sub_fixSpinBox"},
        {"sa_sub_scale", W::U8, E::Spin, "sa_sub_scaleLabel", "sa_sub_scale", "sa_sub_scaleSpinBox"},
        {"sa_fpt_range", W::U8, E::Spin, "sa_fpt_rangeLabel", "sa_fpt_range", "sa_fpt_rangeSpinBox"},
        {"sa_bgf_range", W::U8, E::Spin, "sa_bgf_rangeLabel", "sa_bgf_range", "sa_bgf_rangeSpinBox"},
        {"tdc_sub_fix", W::U8, E::Spin, "tdc_sub_fixLabel", "tdc_sub_fix:", "tdc_sub_fixSpinBox"},
        {"va_fix_scale", W::U8, E::Spin, "va_fix_scaleLabel", "va_fix_scale", "va_fix_scaleSpinBox"},
        {"tdc_en", W::U8, E::HexCombo, "tdc_enLabel", "tdc_en:", "tdc_enComboBox", 1,
         {QStringLiteral("0x01"), QStringLiteral("0x03"), QStringLiteral("0x07"), QStringLiteral("0x0f")}},
        {"va_scale", W::U8, E::Spin, "va_scaleLabel", "va_scale:", "va_scaleSpinBox"},
        {"stop_gate_mode", W::U8, E::Spin, "stop_gate_modeLabel", "stop_gate_mode", "stop_gate_modeSpinBox"},
        {"stop_gate", W::U8, E::Spin, "stop_gateLabel", "stop_gate", "stop_gateSpinBox"},
        {"stop_gate_max", W::U8, E::Spin, "stop_gate_maxLabel", "stop_gate_max:", "stop_gate_maxSpinBox"},
        {"laser_rand_period", W::U8, E::Spin, "laser_rand_periodLabel", "laser_rand_period:", "laser_rand_periodSpinBox"},
        {"zone_sel", W::U8, E::Spin, "zone_selLabel", "zone_sel:", "zone_selSpinBox"},
        {"cop_csum_min", W::U16, E::Spin, "cop_csum_minLabel", "cop_csum_min:", "cop_csum_minSpinBox"},
        {"cop_sp_peak_min", W::U16, E::Spin, "cop_sp_peak_minLabel", "cop_sp_peak_min:", "cop_sp_peak_minSpinBox"},
        {"cop_sa_range", W::U16, E::Spin, "cop_sa_rangeLabel", "cop_sa_range:", "cop_sa_rangeSpinBox"},
        {"va_mod_range", W::U16, E::Spin, "va_mod_rangeLabel", "va_mod_range:", "va_mod_rangeSpinBox"},
        {"fps", W::U32, E::Spin, "fpsLabel", "fps:", "fpsSpinBox"},
        {"fre", W::U32, E::Spin, "freLabel", "fre:", "freSpinBox"},
    };
}

KaeRkxSystemSettingDlg::KaeRkxSystemSettingDlg(const Variant &variant, std::unique_ptr<KaeSettingRecord> record,
                                               QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::KaeRkxParamsSettingDlg)
    , m_variant(variant)
{
    ui->setupUi(this);
    setObjectName(QLatin1String(m_variant.formName));
    // Keeps the width the form gives and takes the height from the Variant.
    resize(width(), m_variant.height);
    ui->buttonBox->button(QDialogButtonBox::RestoreDefaults)->setText(QStringLiteral("恢复默认"));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

    // The editor takes ownership of the record; the SPAD grid is 8 by 16, labelled by
    // KaeSpadUnitGrid::zOrderLabel.
    m_editor = std::make_unique<KaeSystemSettingEditor>(std::move(record), m_variant.rows,
                                                        KaeSystemSettingEditor::widgetsOf(ui), 8, 16,
                                                        &KaeSpadUnitGrid::zOrderLabel);
    // The read happens while the dialog is still being built; isLoaded later forwards the editor's
    // own state.
    m_editor->load(constructorSignature());
}

KaeRkxSystemSettingDlg::~KaeRkxSystemSettingDlg()
{
    delete ui;
}

// Names the concrete dialog in log lines, e.g.
// KaeRkx8173SystemSettingDlg::KaeRkx8173SystemSettingDlg(QWidget*).
QString KaeRkxSystemSettingDlg::constructorSignature() const
{
    return QStringLiteral("%1::%1(QWidget*)").arg(QLatin1String(m_variant.className));
}

// Gives e.g. void KaeRkx8186SystemSettingDlg::on_buttonBox_clicked(QAbstractButton*) for the log
// lines of save and restore.
QString KaeRkxSystemSettingDlg::slotSignature() const
{
    return QStringLiteral("void %1::on_buttonBox_clicked(QAbstractButton*)").arg(QLatin1String(m_variant.className));
}

bool KaeRkxSystemSettingDlg::isLoaded() const
{
    return m_editor->isLoaded();
}

void KaeRkxSystemSettingDlg::on_modeCheckBox_clicked(bool checked)
{
    m_editor->modeClicked(checked);
}

void KaeRkxSystemSettingDlg::on_selectAllCheckBox_clicked(bool checked)
{
    m_editor->grid().selectAll(checked);
}

bool KaeRkxSystemSettingDlg::checkIsAllSelected()
{
    return m_editor->grid().allSelected();
}

void KaeRkxSystemSettingDlg::on_buttonBox_clicked(QAbstractButton *button)
{
    // Only Ok and RestoreDefaults act here; Cancel and any other button fall to the default
    // branch.
    switch (ui->buttonBox->standardButton(button)) {
    case QDialogButtonBox::Ok:
        save();
        break;
    case QDialogButtonBox::RestoreDefaults:
        restoreDefaults();
        break;
    default:
        break;
    }
}

void KaeRkxSystemSettingDlg::save()
{
    // What was never read is never written.
    if (!m_editor->isLoaded())
        return;
    QString error;
    // collect writes the editors into the record; on bad input its message is shown and nothing is
    // sent.
    if (!m_editor->collect(&error)) {
        KaePrompt::message(this, error);
        return;
    }
    const KaeSettingRecord &record = m_editor->record();
    // The Variant decides where the dump goes in the log: before the set reply for the RKX8173,
    // after it for the RKX8186.
    if (m_variant.dumpBeforeSend)
        record.dump();
    // send disables the button box during the synchronous exchange; with no wait requested the
    // buttons return as soon as the reply is in.
    const bool ok = KaeSettingExchange::send(record, slotSignature(), ui->buttonBox);
    if (!m_variant.dumpBeforeSend)
        record.dump();
    // On failure the dialog stays open with the edits still in place, so OK can be pressed again.
    if (!ok) {
        KaePrompt::message(this, KaeBll::getInstance()->failureText(QStringLiteral("保存失败")));
        return;
    }
    accept();
}

// Resets the module's settings synchronously, with the button box disabled for the call so a
// second click cannot start another.
void KaeRkxSystemSettingDlg::restoreDefaults()
{
    const QString slot = slotSignature();
    ui->buttonBox->setEnabled(false);
    const bool ok = KaeBll::getInstance()->resetSystemSetting();
    ui->buttonBox->setEnabled(true);
    if (!ok) {
        qDebug().noquote() << slot << "resetSystemSetting failed: ";
        KaePrompt::message(this, KaeBll::getInstance()->failureText(QStringLiteral("恢复默认失败")));
        return;
    }
    qDebug().noquote() << slot << " resetSystemSetting success: ";
    // Success closes through reject, so a caller testing for Accepted sees the dialog as not
    // saved.
    reject();
}
