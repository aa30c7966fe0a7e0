/*
 * Builds one tab for each chart type in the hub's chart list and fills its fields from KaeConfig:
 * frame rate, maximum and minimum on every tab, plus precision and save strategy on the line tab
 * and a save choice on the histogram tab. Each number field is kept as a NumberEdit handle, which
 * pairs the line edit with whether it takes integers only. The text is parsed once to check it and
 * again to store it. On OK, every present tab is checked in line, histogram, heat order before
 * anything is stored; once all pass, each tab's values go to KaeConfig, its hub init call follows,
 * and the dialog accepts.
 */
#include "KaeDataSettingDlg.h"
#include "ui_KaeDataSettingDlg.h"

#include "KaeBll.h"
#include "KaeChartNames.h"
#include "KaeConfig.h"
#include "KaePrompt.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cmath>

namespace {

// The hub keeps the rate in force for a rate below 1: none is in use, so the file's text is shown
// for the user to mend.
QString rateText(double used, const QString &written)
{
    // Truncates toward zero through qint64 for display, so a rate of 30.7 shows as 30, while a
    // rate of 0 shows the written text as it is, even if that text is not a number.
    return used < KaeConfig::MinDisplayRate ? written : QString::number(qint64(used));
}

} // namespace

bool KaeDataSettingDlg::NumberEdit::value(double *out) const
{
    const QString text = edit->text();
    bool ok = false;
    const double v = integer ? double(text.trimmed().toInt(&ok, 10)) : text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

KaeDataSettingDlg::KaeDataSettingDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DataSetting)
{
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidgetDataShow"));
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_tabs->setTabPosition(QTabWidget::North);
    m_tabs->setTabShape(QTabWidget::Rounded);
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setTabsClosable(false);
    m_tabs->setTabBarAutoHide(false);

    // The chart list is read once; the three flags decide which tabs exist and also which are
    // checked and stored on OK, so they must match the members that get filled.
    const QStringList charts = KaeBll::getInstance()->getChartList();
    m_hasLine = charts.contains(KaeChartNames::line());
    m_hasHis = charts.contains(KaeChartNames::histogram());
    m_hasHeat = charts.contains(KaeChartNames::heat());

    if (m_hasLine) {
        QWidget *page = addPage(KaeChartNames::line());
        // Line tab rows: 1 frame rate, 2 precision, 3 maximum, 4 minimum, 5 save; the grid does
        // not care that precision is added after the range rows.
        addRange(page, m_line, "line", rateText(KaeConfig::getLineChartFPS(), KaeConfig::getLineChartFPSText()),
                 KaeConfig::getLineChartMaxValue(), KaeConfig::getLineChartMinValue());
        m_linePrecision = addNumber(page, 2, QStringLiteral("显示精度:"), "m_linePrecisionEdit",
                                    QString::number(KaeConfig::getLineChartPrecision()), true);
        m_lineSaveCombo = addSaveCombo(page, 5, "m_lineSaveComboBox",
                                       {QStringLiteral("不保存"), QStringLiteral("原始数据"), QStringLiteral("距离数据")},
                                       KaeConfig::getLineChartDataSaveStrategy());
    }
    if (m_hasHis) {
        QWidget *page = addPage(KaeChartNames::histogram());
        addRange(page, m_his, "his", rateText(KaeConfig::getBarChartFPS(), KaeConfig::getBarChartFPSText()),
                 KaeConfig::getBarChartMaxValue(), KaeConfig::getBarChartMinValue());
        // Histogram rows are 1 frame rate, 2 maximum, 3 minimum, 4 save; the stored bool maps to
        // combo index 1, "原始数据".
        m_hisSaveCombo = addSaveCombo(page, 4, "m_hisSaveComboBox", {QStringLiteral("不保存"), QStringLiteral("原始数据")},
                                      KaeConfig::getBarChartOriginDataSave() ? 1 : 0);
    }
    if (m_hasHeat) {
        QWidget *page = addPage(KaeChartNames::heat());
        // The heat rate is truncated before rateText compares it, so 12.9 is both compared and
        // shown as 12.
        addRange(page, m_heat, "heat",
                 rateText(std::trunc(KaeConfig::getHeatChartFPS()), KaeConfig::getHeatChartFPSText()),
                 KaeConfig::getHeatChartMaxValue(), KaeConfig::getHeatChartMinValue());
    }

    // Index 0 puts the tabs ahead of everything the .ui layout already holds.
    ui->verticalLayout->insertWidget(0, m_tabs);
}

KaeDataSettingDlg::~KaeDataSettingDlg()
{
    delete ui;
}

QWidget *KaeDataSettingDlg::addPage(const QString &chart)
{
    // The page has no parent until addTab reparents it to the tab widget; its grid layout is what
    // addRow later casts page->layout() to.
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(6, 2, 6, 6);
    m_tabs->addTab(page, chart);
    return page;
}

void KaeDataSettingDlg::addRow(QWidget *page, int row, const QString &label, QWidget *field)
{
    // The static_cast is only valid for pages made by addPage, whose layout is a QGridLayout.
    auto *grid = static_cast<QGridLayout *>(page->layout());
    grid->addWidget(new QLabel(label, page), row, 0);
    grid->addWidget(field, row, 1);
}

KaeDataSettingDlg::NumberEdit KaeDataSettingDlg::addNumber(QWidget *page, int row, const QString &label,
                                                           const char *name, const QString &text, bool integer)
{
    NumberEdit n;
    n.edit = new QLineEdit(page);
    n.edit->setObjectName(QLatin1String(name));
    n.integer = integer;
    n.edit->setText(text);
    addRow(page, row, label, n.edit);
    return n;
}

// Frame rate in row 1; maximum and minimum follow the line tab's precision row when it has one.
void KaeDataSettingDlg::addRange(QWidget *page, RangeEdits &edits, const char *prefix, const QString &fps,
                                 double max, double min)
{
    // Row 2 stays free for precision on the line tab, so there maximum and minimum go to rows 3
    // and 4, elsewhere to 2 and 3.
    const int first = qstrcmp(prefix, "line") == 0 ? 3 : 2;
    const QByteArray p = QByteArray("m_") + prefix;
    // The QByteArray temporary, for example "m_lineFpsEdit", lives until the call returns, and
    // setObjectName copies the text.
    edits.fps = addNumber(page, 1, QStringLiteral("显示帧率:"), p + "FpsEdit", fps, true);
    edits.max = addNumber(page, first, QStringLiteral("最 大 值:"), p + "MaxEdit", KaeConfig::doubleText(max), false);
    edits.min = addNumber(page, first + 1, QStringLiteral("最 小 值:"), p + "MinEdit", KaeConfig::doubleText(min),
                          false);
}

QComboBox *KaeDataSettingDlg::addSaveCombo(QWidget *page, int row, const char *name, const QStringList &items,
                                           int index)
{
    auto *combo = new QComboBox(page);
    combo->setObjectName(QLatin1String(name));
    combo->addItems(items);
    combo->setCurrentIndex(index);
    addRow(page, row, QStringLiteral("数据保存:"), combo);
    return combo;
}

bool KaeDataSettingDlg::complain(const QString &chart, const NumberEdit &field, const QString &text)
{
    // The field's parent is the page added as the tab, so this brings the tab with the bad field
    // to the front before warning.
    m_tabs->setCurrentIndex(m_tabs->indexOf(field.edit->parentWidget()));
    field.edit->setFocus();
    field.edit->selectAll();
    KaePrompt::warning(this, windowTitle(), chart + QStringLiteral("：") + text);
    // Always false, so checkTab can return the complaint directly.
    return false;
}

bool KaeDataSettingDlg::checkTab(const QString &chart, const RangeEdits &edits, const NumberEdit *precision)
{
    double fps = 0, max = 0, min = 0, digits = 0;
    // Only the first failing field of a tab is reported; a rate such as "25.0" fails because rate
    // fields are integer-only.
    if (!edits.fps.value(&fps) || fps < KaeConfig::MinDisplayRate || fps > KaeConfig::MaxDisplayRate)
        return complain(chart, edits.fps,
                        QStringLiteral("显示帧率应为 %1 到 %2 之间的整数。")
                            .arg(KaeConfig::MinDisplayRate)
                            .arg(KaeConfig::MaxDisplayRate));
    if (precision && (!precision->value(&digits) || digits < 0 || digits > KaeConfig::MaxPrecision))
        return complain(chart, *precision,
                        QStringLiteral("显示精度应为 0 到 %1 之间的整数。").arg(KaeConfig::MaxPrecision));
    if (!edits.max.value(&max))
        return complain(chart, edits.max, QStringLiteral("最大值应为数值。"));
    if (!edits.min.value(&min))
        return complain(chart, edits.min, QStringLiteral("最小值应为数值。"));
    // Both values are finite here, so this rejects min >= max; equal bounds such as 5 and 5 are
    // refused on the minimum field.
    if (!(min < max))
        return complain(chart, edits.min, QStringLiteral("最小值应小于最大值。"));
    return true;
}

void KaeDataSettingDlg::on_buttonBox_accepted()
{
    // Short-circuit order matters: a bad line tab stops the histogram and heat checks, and no tab
    // is stored unless all present tabs pass.
    if ((m_hasLine && !checkTab(KaeChartNames::line(), m_line, &m_linePrecision))
        || (m_hasHis && !checkTab(KaeChartNames::histogram(), m_his, nullptr))
        || (m_hasHeat && !checkTab(KaeChartNames::heat(), m_heat, nullptr)))
        return;

    KaeBll *bll = KaeBll::getInstance();
    // Every field was checked above.
    const auto number = [](const NumberEdit &field) {
        double v = 0;
        // The bool is ignored because every field was accepted a moment ago by checkTab.
        field.value(&v);
        return v;
    };
    if (m_hasLine) {
        KaeConfig::setLineChartMaxValue(number(m_line.max));
        KaeConfig::setLineChartMinValue(number(m_line.min));
        // The rate passed the integer parse, so the int conversion loses nothing.
        KaeConfig::setLineChartFPS(int(number(m_line.fps)));
        KaeConfig::setLineChartPrecision(int(number(m_linePrecision)));
        // The strategy is stored as the combo index, 0 to 2 in item order.
        KaeConfig::setLineChartDataSaveStrategy(m_lineSaveCombo->currentIndex());
        // Called after all setters of this tab, so it runs with the new values already in
        // KaeConfig.
        bll->initLineSettings();
    }
    if (m_hasHis) {
        KaeConfig::setBarChartMaxValue(number(m_his.max));
        KaeConfig::setBarChartMinValue(number(m_his.min));
        KaeConfig::setBarChartFPS(int(number(m_his.fps)));
        KaeConfig::setBarChartOriginDataSave(m_hisSaveCombo->currentIndex() == 1);
        bll->initHisSettings();
    }
    if (m_hasHeat) {
        KaeConfig::setHeatChartMaxValue(number(m_heat.max));
        KaeConfig::setHeatChartMinValue(number(m_heat.min));
        KaeConfig::setHeatChartFPS(int(number(m_heat.fps)));
        bll->initHeatSettings();
    }
    // Reached only after every present tab has been stored and applied.
    accept();
}
