// The stream-option panels of the RKV8146 settings dialog: heat map, Zq histogram, line
// chart, and the board's calibration k and b.
#include "KaeRkv8146SystemSettingDlg.h"
#include "ui_KaeRkv8146ParamsSettingDlg.h"

#include "Kae8146Data.h"
#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeSettingForm.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMetaEnum>

namespace {

// The most result items the heat mask may select; both the mask editor and the check boxes enforce
// it.
constexpr int MaxResultItems = 4;
// The mask bit that is added when the typed mask is below it.
constexpr int FractionBit = Rkv8146EnumType::recal_cal_mp_sp_wt_fraction;

QMetaEnum spadModes()
{
    return QMetaEnum::fromType<Rkv8146EnumType::HeatMapSpadMode>();
}

QMetaEnum resultItems()
{
    return QMetaEnum::fromType<Rkv8146EnumType::result_acc_mask>();
}

// heatOnly leaves out the modes a heat picture has no geometry for.
void fillSpadModes(QComboBox *box, bool heatOnly)
{
    // Items are added in enum declaration order, with the enum value as item data for
    // selectByValue.
    const QMetaEnum e = spadModes();
    for (int i = 0; i < e.keyCount(); ++i) {
        if (!heatOnly || Kae8146HeatData::hasGeometry(e.value(i)))
            box->addItem(QLatin1String(e.key(i)), e.value(i));
    }
}

void selectByValue(QComboBox *box, int value)
{
    // A stored value that is not among the items leaves the current selection unchanged.
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

std::optional<int> hexMask(const QString &text)
{
    // Parsed as hex with a ceiling of 0xFFFF, so the result always fits an int.
    const auto v = kaeParseUnsigned(text, 16, 0xFFFF);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

const QString RefusedText = QStringLiteral("参数有误，保存失败");

// Return or Enter left unused by a panel's editor stops at the panel: it is no press of the
// dialog's OK, which writes the module's settings.
class PanelReturnStop : public QObject
{
public:
    using QObject::QObject;

protected:
    // The filter only sees key presses that reach the panel itself, that is, ones its child editor
    // did not take. Consuming Return and Enter keeps them from reaching the dialog, where they
    // would trigger the default button.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void KaeRkv8146SystemSettingDlg::initStreamOptions()
{
    KaeBll *bll = KaeBll::getInstance();
    // One filter object, owned by the dialog, serves all five panels.
    auto *returnStop = new PanelReturnStop(this);
    for (QWidget *panel : {ui->groupBox_heatMask, ui->groupBox, ui->groupBox_3, ui->groupBox_2, ui->groupBox_4})
        panel->installEventFilter(returnStop);

    fillSpadModes(ui->heatmap_spad_modeComboBox, true);
    selectByValue(ui->heatmap_spad_modeComboBox, bll->get8146HeatSpadMode());

    // Check boxes fill the grid two per row: item i goes to row i / 2, column i % 2, so i = 4 sits
    // at row 2, column 0.
    QGridLayout *grid = ui->gridLayout_heatMask;
    const QMetaEnum items = resultItems();
    for (int i = 0; i < items.keyCount(); ++i) {
        auto *box = new QCheckBox(QLatin1String(items.key(i)), ui->groupBox_heatMask);
        // m_resultBoxes[i] matches enum index i; the mask handler indexes the list that way.
        box->setObjectName(QLatin1String(items.key(i)));
        grid->addWidget(box, i / 2, i % 2);
        connect(box, &QCheckBox::clicked, this, &KaeRkv8146SystemSettingDlg::on_maskCheckBox_clicked);
        m_resultBoxes.append(box);
    }

    // Showing the stored mask and then running the editing handler ticks the boxes and fills the
    // main-value combo; the combo must be filled before the stored main value can be selected.
    showHeatMask(bll->get8146HeatMask());
    on_heat_maskLineEdit_editingFinished();
    selectByValue(ui->heat_main_valueComboBox, bll->get8146HeatMainValue());

    initZqHistSettings();
    init8146LineSettings();
    // The line chart's mask combo lists every result item, with no four-item limit.
    for (int i = 0; i < items.keyCount(); ++i)
        ui->m_lineMaskComboBox->addItem(QLatin1String(items.key(i)), items.value(i));
    selectByValue(ui->m_lineMaskComboBox, bll->get8146LineMask());
}

void KaeRkv8146SystemSettingDlg::initZqHistSettings()
{
    KaeBll *bll = KaeBll::getInstance();
    fillSpadModes(ui->m_ZqSpadModeComboBox, false);
    selectByValue(ui->m_ZqSpadModeComboBox, bll->getZqHistSpadMode());
    ui->m_ZqZoneLineEdit->setText(QString::number(bll->getZqHistZone()));
    ui->m_ZqSumCountLineEdit->setText(QString::number(bll->getZqHistSumCount()));
}

void KaeRkv8146SystemSettingDlg::init8146LineSettings()
{
    KaeBll *bll = KaeBll::getInstance();
    fillSpadModes(ui->m_8146LineSpadModeComboBox, false);
    selectByValue(ui->m_8146LineSpadModeComboBox, bll->get8146LineSpadMode());
    ui->m_8146LineZoneLineEdit->setText(QString::number(bll->get8146LineZone()));
}

void KaeRkv8146SystemSettingDlg::showHeatMask(int mask)
{
    // Zero-padded to at least four hex digits, so 8 shows as "0x0008".
    ui->heat_maskLineEdit->setText(QStringLiteral("0x%1").arg(mask, 4, 16, QLatin1Char('0')));
}

void KaeRkv8146SystemSettingDlg::on_heat_maskLineEdit_editingFinished()
{
    // Unparsable text leaves the boxes, the combo and the count as they were.
    const auto parsed = hexMask(ui->heat_maskLineEdit->text());
    if (!parsed)
        return;
    int mask = *parsed;
    // The bit is added only while the mask is below it. A mask of 0x0003, for example, becomes
    // FractionBit + 3 and is shown that way.
    if (mask < FractionBit) {
        mask += FractionBit;
        qDebug().noquote() << Q_FUNC_INFO << "8146 HeatMask is lower than 0x8000, it will add 0x8000 automatically.";
        showHeatMask(mask);
    }

    ui->heat_main_valueComboBox->clear();
    m_checkedResultCount = 0;
    int accepted = 0;
    const QMetaEnum items = resultItems();
    // The walk runs from the last enum item to the first, so when more than four bits are set, the
    // later-declared items are the ones kept. The last box is always disabled, so it cannot be
    // clicked.
    for (int i = items.keyCount() - 1; i >= 0; --i) {
        QCheckBox *box = m_resultBoxes.at(i);
        if (i == items.keyCount() - 1)
            box->setEnabled(false);
        const int value = items.value(i);
        if (!(mask & value)) {
            box->setChecked(false);
            continue;
        }
        // A fifth set bit stops the walk. The text is reset to the sum of the items already
        // accepted, and lower-indexed boxes keep their previous state.
        if (m_checkedResultCount >= MaxResultItems) {
            KaePrompt::message(this, QStringLiteral("mask设置错误，最多选择4项."));
            showHeatMask(accepted);
            break;
        }
        ++m_checkedResultCount;
        accepted += value;
        box->setChecked(true);
        ui->heat_main_valueComboBox->addItem(QLatin1String(items.key(i)), value);
    }
}

void KaeRkv8146SystemSettingDlg::on_maskCheckBox_clicked(bool checked)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box)
        return;
    const auto parsed = hexMask(ui->heat_maskLineEdit->text());
    // If the text does not parse, the count and combo are left alone and the text is reset to
    // 0x0000.
    int mask = parsed.value_or(0);
    if (parsed) {
        const QString key = box->text();
        // The box text is its enum key, which gives both the mask bit and the combo entry to add
        // or remove.
        const int value = resultItems().keyToValue(key.toLatin1().constData());
        const int index = ui->heat_main_valueComboBox->findText(key);
        if (checked) {
            // At the four-item limit the click is undone and the mask text is left as it was.
            if (m_checkedResultCount >= MaxResultItems) {
                box->setChecked(false);
                return;
            }
            mask |= value;
            ++m_checkedResultCount;
            if (index < 0)
                ui->heat_main_valueComboBox->addItem(key, value);
        } else {
            --m_checkedResultCount;
            mask &= ~value;
            if (index >= 0)
                ui->heat_main_valueComboBox->removeItem(index);
        }
    }
    showHeatMask(mask);
}

void KaeRkv8146SystemSettingDlg::on_m_8146HeatDataPushButton_clicked()
{
    KaeBll *bll = KaeBll::getInstance();
    const auto mask = hexMask(ui->heat_maskLineEdit->text());
    const QVariant main = ui->heat_main_valueComboBox->currentData();
    const int mode = ui->heatmap_spad_modeComboBox->currentData().toInt();
    // Refused when the mode has no heat geometry, the mask is unparsable or zero, no main value is
    // chosen, or the main value's bit is not in the mask.
    if (!Kae8146HeatData::hasGeometry(mode) || !mask || *mask == 0 || !main.isValid() || !(*mask & main.toInt())) {
        KaePrompt::message(this, RefusedText);
        return;
    }
    // The setters short-circuit: after the first failure the rest are not called, and the earlier
    // ones stay applied.
    if (!bll->set8146HeatSpadMode(mode) || !bll->set8146HeatMask(*mask) || !bll->set8146HeatMainValue(main.toInt()))
        KaePrompt::message(this, RefusedText);
}

void KaeRkv8146SystemSettingDlg::on_m_ZqHistConfirmPushButton_clicked()
{
    KaeBll *bll = KaeBll::getInstance();
    const int mode = ui->m_ZqSpadModeComboBox->currentData().toInt();
    const auto zone = kaeParseInt(ui->m_ZqZoneLineEdit->text());
    const auto sumCount = kaeParseInt(ui->m_ZqSumCountLineEdit->text());
    // Zone must lie in [0, zone count of the mode) and the sum count in [1, bin count of the
    // mode], both measured against the mode chosen in the combo.
    const bool zoneOk = zone && *zone >= 0 && *zone < Kae8146LineData::getZoneCount(mode);
    const bool sumOk = sumCount && *sumCount >= 1 && *sumCount <= KaeZqHistData::binCountForMode(mode);
    if (!zoneOk || !sumOk) {
        KaePrompt::message(this, RefusedText);
        return;
    }
    // The mode first: the sum count is bounded by the window of the stored mode.
    bll->setZqHistSpadMode(mode);
    bll->setZqHistZone(*zone);
    bll->setZqHistSumCount(*sumCount);
}

void KaeRkv8146SystemSettingDlg::on_m_8146LineConfirmPushButton_clicked()
{
    KaeBll *bll = KaeBll::getInstance();
    const int mode = ui->m_8146LineSpadModeComboBox->currentData().toInt();
    const auto zone = kaeParseInt(ui->m_8146LineZoneLineEdit->text());
    // Same zone rule as the Zq histogram; the line mask is taken from its combo unchecked.
    if (!zone || *zone < 0 || *zone >= Kae8146LineData::getZoneCount(mode)) {
        KaePrompt::message(this, QStringLiteral("参数有误,保存失败"));
        return;
    }
    bll->set8146LineSpadMode(mode);
    bll->set8146LineZone(*zone);
    bll->set8146LineMask(ui->m_lineMaskComboBox->currentData().toInt());
}

void KaeRkv8146SystemSettingDlg::on_m_kbQueryPushButton_clicked()
{
    bool answered = false;
    // answered is set by the call and tells a real answer from a failed query.
    const BoardInfoZq zq = KaeBll::getInstance()->getZqBoardInfo(&answered);
    if (!answered) {
        // No stale or made-up factors stay behind to be written.
        ui->m_kLineEdit->clear();
        ui->m_bLineEdit->clear();
        KaePrompt::message(this, KaeBll::getInstance()->failureText(QStringLiteral("查询失败")));
        return;
    }
    // Six significant digits: 1.2345678 shows as "1.23457", and writing it back stores the rounded
    // value.
    ui->m_kLineEdit->setText(QString::number(double(zq.k), 'g', 6));
    ui->m_bLineEdit->setText(QString::number(double(zq.b), 'g', 6));
}

void KaeRkv8146SystemSettingDlg::on_m_kbWritePushButton_clicked()
{
    const auto k = kaeParseFloat(ui->m_kLineEdit->text());
    const auto b = kaeParseFloat(ui->m_bLineEdit->text());
    // A zero k is refused along with text that does not parse.
    if (!k || !b || *k == 0.0f) {
        KaePrompt::message(this, RefusedText);
        return;
    }
    const bool ok = KaeBll::getInstance()->setBoardInfo(*k, *b);
    KaePrompt::message(this, ok ? QStringLiteral("保存成功") : KaeBll::getInstance()->failureText(QStringLiteral("保存失败")));
}
