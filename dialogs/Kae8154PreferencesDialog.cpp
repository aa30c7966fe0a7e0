/*
 * Preferences dialog for the 8154 device: on opening it reads the sub_fix, cop_cal_num,
 * laser_cycles and laser_cnts_perfrm fields through KaeBll, showing laser_cycles as a laser
 * frequency and, together with laser_cnts_perfrm, as a frame rate. Each Set button checks its text
 * against an inclusive range and then writes one register field, or sends the trim, reporting the
 * outcome with KaePrompt.
 */
#include "Kae8154PreferencesDialog.h"
#include "ui_Kae8154PreferencesDialog.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeRequestBatch.h"

#include <QDebug>
#include <QLineEdit>

namespace {
constexpr int TrimMax = 127;       // the trim command carries one signed byte
constexpr int TdcSubfixMax = 0xFF;
constexpr int CalNumMax = 0x7F;
}

Kae8154PreferencesDialog::Kae8154PreferencesDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Kae8154PreferencesDialog)
{
    ui->setupUi(this);
    initUi();
    initConnection();
}

Kae8154PreferencesDialog::~Kae8154PreferencesDialog()
{
    delete ui;
}

void Kae8154PreferencesDialog::initUi()
{
    setWindowTitle(QStringLiteral("%1参数设置").arg(KaeBll::getInstance()->getCurrentDevice()));
    ui->m_calNumLineEdit->clear();
    ui->m_fpsLineEdit->clear();
    ui->m_tdcSubfixLineEdit->clear();
    ui->m_trimComboBox->clear();
    // The leading empty item lets the box show no choice; trim is never read back, so it always
    // starts empty.
    ui->m_trimComboBox->addItems({QString(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"),
                                  QStringLiteral("8"), QStringLiteral("16")});
    ui->m_laserFreqComboBox->addItems({QString(), QStringLiteral("50000"), QStringLiteral("400000"),
                                       QStringLiteral("1000000"), QStringLiteral("2000000"),
                                       QStringLiteral("4000000")});
    loadParams();
    ui->m_frame->hide();
}

void Kae8154PreferencesDialog::initConnection()
{
    connect(ui->m_setTrimPushButton, SIGNAL(clicked()), this, SLOT(slotSetTrimClicked()));
    connect(ui->m_setTdcSubfixPushButton, SIGNAL(clicked()), this, SLOT(slotSetTdcSubfixClicked()));
    connect(ui->m_setCalNumPushButton, SIGNAL(clicked()), this, SLOT(slotSetCalNumClicked()));
    connect(ui->m_setLaserFreqPushButton, SIGNAL(clicked()), this, SLOT(slotSetLaserFreqClicked()));
    connect(ui->m_setFpsPushButton, SIGNAL(clicked()), this, SLOT(slotSetFpsClicked()));
}

void Kae8154PreferencesDialog::loadParams()
{
    // The batch lives until the last load returns, so all the reads below run inside its scope.
    KaeRequestBatch batch;
    clearTrim();
    loadTdcSubfix();
    loadCalNum();
    loadLaserFreq();
    loadFps();
}

void Kae8154PreferencesDialog::clearTrim()
{
    ui->m_trimComboBox->setCurrentText(QString());
}

std::optional<int> Kae8154PreferencesDialog::readField(const char *reg, const char *field)
{
    bool ok = false;
    const int value = KaeBll::getInstance()->getRegisterFieldValue(QLatin1String(reg), QLatin1String(field), ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A row that could not be read stays empty and editable: its Set reads the register first.
void Kae8154PreferencesDialog::markRowRead(QLineEdit *editor, bool read)
{
    editor->setPlaceholderText(read ? QString() : QStringLiteral("读取失败"));
}

void Kae8154PreferencesDialog::loadTdcSubfix()
{
    ui->m_tdcSubfixLineEdit->clear();
    // Only this field is skipped when no device is connected; the other loads call readField
    // regardless.
    const std::optional<int> value =
        KaeBll::getInstance()->isConnected() ? readField("sub_fix", "tdc_sub_fix") : std::nullopt;
    if (value)
        ui->m_tdcSubfixLineEdit->setText(QString::number(*value));
    markRowRead(ui->m_tdcSubfixLineEdit, value.has_value());
}

void Kae8154PreferencesDialog::loadCalNum()
{
    ui->m_calNumLineEdit->clear();
    const std::optional<int> value = readField("cop_cal_num", "cop_cal_num");
    if (value)
        ui->m_calNumLineEdit->setText(QString::number(*value));
    markRowRead(ui->m_calNumLineEdit, value.has_value());
}

void Kae8154PreferencesDialog::loadLaserFreq()
{
    ui->m_laserFreqComboBox->setCurrentText(QString());
    const std::optional<int> cycles = readField("laser_cycles", "laser_cycles");
    // The frequency is ClockHz divided by the cycle count, truncated; a zero count is skipped to
    // avoid dividing by zero, leaving the box empty yet not marked as failed.
    if (cycles && *cycles != 0)
        ui->m_laserFreqComboBox->setCurrentText(QString::number(ClockHz / *cycles));
    markRowRead(ui->m_laserFreqComboBox->lineEdit(), cycles.has_value());
}

void Kae8154PreferencesDialog::loadFps()
{
    ui->m_fpsLineEdit->clear();
    // laser_cnts_perfrm is read only when laser_cycles was, and either failure marks the row.
    const std::optional<int> cycles = readField("laser_cycles", "laser_cycles");
    const std::optional<int> count = cycles ? readField("laser_cnts_perfrm", "laser_cnts_perfrm") : std::nullopt;
    // Frame rate is ClockHz over count times cycles, multiplied in 64 bits so the product cannot
    // overflow int; e.g. a count of 10 at the cycles of a 50000 Hz laser gives about 5000.
    if (cycles && count && *cycles > 0 && *count > 0)
        ui->m_fpsLineEdit->setText(QString::number(qint64(ClockHz) / (qint64(*count) * qint64(*cycles))));
    markRowRead(ui->m_fpsLineEdit, cycles && count);
}

void Kae8154PreferencesDialog::showSetResult(bool success)
{
    KaePrompt::message(this, success ? QStringLiteral("设置成功")
                                     : KaeBll::getInstance()->failureText(QStringLiteral("设置失败")));
}

void Kae8154PreferencesDialog::showParamError()
{
    KaePrompt::message(this, QStringLiteral("参数错误"));
}

std::optional<int> Kae8154PreferencesDialog::takeNumber(const QString &text, int minimum, int maximum)
{
    bool ok = false;
    // Surrounding spaces are ignored and the bounds are inclusive; any failure shows the
    // parameter-error prompt before returning nothing.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < minimum || value > maximum) {
        showParamError();
        return std::nullopt;
    }
    return value;
}

void Kae8154PreferencesDialog::slotSetTrimClicked()
{
    // No result prompt here; only a bad trim value is reported.
    if (const std::optional<int> trim = takeNumber(ui->m_trimComboBox->currentText(), 1, TrimMax))
        KaeBll::getInstance()->set8154Trim(*trim);
}

void Kae8154PreferencesDialog::slotSetTdcSubfixClicked()
{
    const std::optional<int> value = takeNumber(ui->m_tdcSubfixLineEdit->text(), 0, TdcSubfixMax);
    if (!value)
        return;
    const bool done = KaeBll::getInstance()->setRegisterFieldValue(QStringLiteral("sub_fix"),
                                                                  QStringLiteral("tdc_sub_fix"), *value);
    showSetResult(done);
}

void Kae8154PreferencesDialog::slotSetCalNumClicked()
{
    const std::optional<int> value = takeNumber(ui->m_calNumLineEdit->text(), 0, CalNumMax);
    if (!value)
        return;
    const bool done = KaeBll::getInstance()->setRegisterFieldValue(QStringLiteral("cop_cal_num"),
                                                                  QStringLiteral("cop_cal_num"), *value);
    showSetResult(done);
}

void Kae8154PreferencesDialog::slotSetLaserFreqClicked()
{
    // An upper bound of ClockHz keeps the written cycle count ClockHz / freq at 1 or more; the
    // division truncates, so a frequency that does not divide ClockHz reads back slightly
    // different.
    const std::optional<int> freq = takeNumber(ui->m_laserFreqComboBox->currentText(), MinLaserFreq, ClockHz);
    if (!freq)
        return;
    const bool done = KaeBll::getInstance()->setRegisterFieldValue(QStringLiteral("laser_cycles"),
                                                                  QStringLiteral("laser_cycles"), ClockHz / *freq);
    showSetResult(done);
}

void Kae8154PreferencesDialog::slotSetFpsClicked()
{
    const std::optional<int> fps = takeNumber(ui->m_fpsLineEdit->text(), 1, ClockHz);
    if (!fps)
        return;
    // The frame count depends on the laser cycles now in the device, so the laser frequency must
    // be set first; an unreadable or zero value is reported as a failed set.
    const std::optional<int> cycles = readField("laser_cycles", "laser_cycles");
    if (!cycles || *cycles == 0) {
        showSetResult(false);
        return;
    }
    // Laser pulses per frame: an fps equal to the laser frequency gives 1, and a higher fps gives
    // 0, which is rejected as a parameter error.
    const int count = (ClockHz / *fps) / *cycles;
    if (count < 1 || count > MaxFrameCount) {
        showParamError();
        return;
    }
    const bool done = KaeBll::getInstance()->setRegisterFieldValue(QStringLiteral("laser_cnts_perfrm"),
                                                                  QStringLiteral("laser_cnts_perfrm"), count);
    showSetResult(done);
}
