/*
 * Mirrors the chip's SPAD unit-mask registers as a grid of checkable buttons, one per unit, and
 * writes them back when OK is pressed. The constructor builds the grid disabled. InitData reads
 * every mask register into m_masks, sets each button from its bit, enables the grid, and then
 * reads the combination mode into its box. Unit clicks and select-all both go through unitClicked,
 * which keeps m_masks in step with the buttons. The mode box is different: it writes its register
 * on each click instead of waiting for OK.
 */
#include "KaeSpadUnitSetDlg.h"
#include "ui_KaeSpadUnitSetDlg.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeRegisterAccess.h"
#include "KaeRequestBatch.h"
#include "RegisterBase.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// m_masks gets Rows * columns / 16 words. For example, 8 columns give 64 units and 4 masks, and 16
// columns give 128 units and 8 masks.
KaeSpadUnitSetDlg::KaeSpadUnitSetDlg(int chipType, int columns, bool selectAllFollowsUnits, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SpadUnitSetDlg)
    , m_chipType(chipType)
    , m_columns(columns)
    , m_selectAllFollowsUnits(selectAllFollowsUnits)
    , m_masks(Rows * columns / MaskBits, 0)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("SpadUnit配置"));
    buildGrid();
    // The buttons and select-all stay disabled until InitData has read the masks. The mode box and
    // OK stay disabled until the mode has been read as well.
    setMasksRead(false);
    ui->loadStatusLabel->hide();
    ui->checkBox_Mode->setEnabled(false);
    ui->pushButton_OK->setEnabled(false);
}

KaeSpadUnitSetDlg::~KaeSpadUnitSetDlg()
{
    delete ui;
}

// Interleaves the low four bits of column and of up = 7 - row. Example: row 0, column 3 gives up =
// 7. Column bits 1,1 go to bits 0 and 2, and up bits 1,1,1 go to bits 1, 3 and 5, so unit =
// 1+4+2+8+32 = 47. Four bits each cover at most 16 columns and 16 rows.
int KaeSpadUnitSetDlg::unitIndex(int row, int column)
{
    const int up = Rows - 1 - row;
    int unit = 0;
    for (int k = 0; k < 4; ++k) {
        unit |= ((column >> k) & 1) << (2 * k);
        unit |= ((up >> k) & 1) << (2 * k + 1);
    }
    return unit;
}

QPushButton *KaeSpadUnitSetDlg::unitButton(int row, int column) const
{
    // m_buttons is row-major. QVector::value returns nullptr for a position outside the grid.
    return m_buttons.value(row * m_columns + column);
}

// The grid is inserted at index 0 so it sits above the dialog's other contents. Each lambda
// captures its unit, so the slot never has to map a position back to a unit. clicked fires only on
// user clicks, which is why code that calls setChecked must call unitClicked itself.
void KaeSpadUnitSetDlg::buildGrid()
{
    auto *grid = new QVBoxLayout;
    for (int row = 0; row < Rows; ++row) {
        auto *line = new QHBoxLayout;
        for (int column = 0; column < m_columns; ++column) {
            const int unit = unitIndex(row, column);
            auto *button = new QPushButton(QString::number(unit));
            button->setCheckable(true);
            button->setFixedSize(40, 30);
            connect(button, &QPushButton::clicked, this, [this, unit](bool checked) { unitClicked(unit, checked); });
            line->addWidget(button);
            m_buttons.append(button);
        }
        grid->addLayout(line);
    }
    ui->verticalLayout->insertLayout(0, grid);
}

void KaeSpadUnitSetDlg::setMasksRead(bool read)
{
    for (QPushButton *button : qAsConst(m_buttons))
        button->setEnabled(read);
    ui->checkBox_selectAll->setEnabled(read);
}

QString KaeSpadUnitSetDlg::maskName(int index)
{
    return QStringLiteral("spad_unit_mask_%1").arg(index);
}

RegisterBase *KaeSpadUnitSetDlg::maskRegister(int index) const
{
    return KaeRegisterAccess::lookup(m_chipType, maskName(index));
}

RegisterBase *KaeSpadUnitSetDlg::combModeRegister() const
{
    return KaeRegisterAccess::lookup(m_chipType, QStringLiteral("spad_comb_mode"));
}

bool KaeSpadUnitSetDlg::allMasksFull() const
{
    // An empty m_masks counts as full.
    for (quint32 mask : m_masks) {
        if (mask != FullMask)
            return false;
    }
    return true;
}

bool KaeSpadUnitSetDlg::InitData()
{
    if (!KaeBll::getInstance()->isConnected()) {
        qDebug() << Q_FUNC_INFO << "串口未连接，请请连接串口！！";
        ui->loadStatusLabel->show();
        return false;
    }
    // Every mask must be one word whose 16 bits are all declared, or the grid cannot mirror it.
    QVector<RegisterBase *> registers;
    // All registers are checked before any is read, so a missing register leaves the masks and
    // buttons untouched.
    for (int i = 0; i < m_masks.size(); ++i) {
        RegisterBase *reg = maskRegister(i);
        if (!reg || reg->m_width != 1 || (KaeRegisterAccess::valueMask(reg) & FullMask) != FullMask) {
            qDebug() << Q_FUNC_INFO << " undefine register, name :" << maskName(i);
            KaePrompt::message(this, QStringLiteral("当前芯片的寄存器表没有匹配的spadUnit掩码寄存器，无法加载"));
            return false;
        }
        registers << reg;
    }
    // Values are collected in a local list and assigned only when every read succeeded, so one
    // failed read keeps the previous m_masks.
    QVector<quint32> masks;
    for (int i = 0; i < registers.size(); ++i) {
        const std::optional<quint32> value = KaeRegisterAccess::read(registers.at(i));
        if (!value) {
            qDebug() << Q_FUNC_INFO << "read failed, name :" << maskName(i);
            showReadFailed();
            return false;
        }
        qDebug() << Q_FUNC_INFO << maskName(i) << *value;
        // Only the low 16 bits of each value are kept. Bit u % 16 of mask u / 16 is unit u, so
        // unit 47 is bit 15 of mask 2.
        masks << (*value & FullMask);
    }
    m_masks = masks;
    for (int i = 0; i < m_buttons.size(); ++i) {
        const int unit = unitIndex(i / m_columns, i % m_columns);
        const bool on = (m_masks.at(unit / MaskBits) >> (unit % MaskBits)) & 1;
        m_buttons.at(i)->setChecked(on);
        // setChecked does not emit clicked, so the mask bit and the select-all box are updated
        // here by hand.
        unitClicked(unit, on);
    }
    setMasksRead(true);

    // The grid is already enabled at this point. A missing or unreadable mode register returns
    // false with the mode box and OK still disabled.
    RegisterBase *mode = combModeRegister();
    if (!mode) {
        qDebug() << Q_FUNC_INFO << " undefine register, name : spad_comb_mode.";
        return false;
    }
    const std::optional<quint32> n = KaeRegisterAccess::read(mode, 1);
    if (!n) {
        qDebug() << Q_FUNC_INFO << "read failed, name : spad_comb_mode.";
        showReadFailed();
        return false;
    }
    qDebug() << Q_FUNC_INFO << "spad_comb_mode: " << *n;
    // The box is checked for a mode whose bit 0 is 0. This matches on_checkBox_Mode_clicked, which
    // writes "00" when checked and "01" otherwise.
    ui->checkBox_Mode->setChecked((*n & 1) == 0);
    ui->checkBox_Mode->setEnabled(true);
    // Set here whether or not select-all follows the units, because loading does not go through a
    // click on the box.
    ui->checkBox_selectAll->setChecked(allMasksFull());
    ui->pushButton_OK->setEnabled(true);
    return true;
}

// With the reason when the module did not answer: an earlier reply still owed, or none in time.
void KaeSpadUnitSetDlg::showReadFailed()
{
    const QString why = KaeBll::getInstance()->whyNotAnswered();
    // The reason from KaeBll is appended after a separator only when it is not empty.
    ui->loadStatusLabel->setText(QStringLiteral("读取失败") + (why.isEmpty() ? QString() : QStringLiteral("：") + why));
    ui->loadStatusLabel->show();
}

// Example: unit 47 sets or clears bit 0x8000 of m_masks[2].
void KaeSpadUnitSetDlg::unitClicked(int unit, bool checked)
{
    const quint32 bit = quint32(1) << (unit % MaskBits);
    quint32 &mask = m_masks[unit / MaskBits];
    if (checked)
        mask |= bit;
    else
        mask &= ~bit;
    // When the flag is set, unchecking any unit clears select-all. Checking a unit sets select-all
    // only once every mask is full.
    if (m_selectAllFollowsUnits)
        ui->checkBox_selectAll->setChecked(checked && allMasksFull());
}

void KaeSpadUnitSetDlg::on_checkBox_selectAll_clicked(bool checked)
{
    // Only buttons whose state differs are changed. Each one goes through unitClicked, because
    // setChecked does not emit clicked.
    for (int i = 0; i < m_buttons.size(); ++i) {
        QPushButton *button = m_buttons.at(i);
        if (button->isChecked() == checked)
            continue;
        button->setChecked(checked);
        unitClicked(unitIndex(i / m_columns, i % m_columns), checked);
    }
}

void KaeSpadUnitSetDlg::on_pushButton_OK_clicked()
{
    QStringList failed;
    QStringList unsent;   // held back: the module was found not answering
    KaeRequestBatch batch;
    // Every mask is attempted even after a failure. A name goes to unsent when KaeBll reports its
    // last request as held back, and to failed otherwise, including when no register is defined.
    for (int i = 0; i < m_masks.size(); ++i) {
        RegisterBase *reg = maskRegister(i);
        const QString name = maskName(i);
        if (!reg) {
            qDebug() << Q_FUNC_INFO << " undefine register, name :" << name;
            failed << name;
            continue;
        }
        const bool written = KaeRegisterAccess::writeValue(reg, m_masks.at(i));
        qDebug() << Q_FUNC_INFO << name << "write result" << (written ? 0 : -1);
        if (written)
            continue;
        if (KaeBll::getInstance()->lastRequestHeld())
            unsent << name;
        else
            failed << name;
    }
    // Any failed or unsent mask keeps the dialog open. When the batch has stopped, its stop text
    // is added to the message.
    if (!failed.isEmpty() || !unsent.isEmpty()) {
        QString text = QStringLiteral("设置失败");
        if (!failed.isEmpty())
            text += QStringLiteral("：") + failed.join(QLatin1Char(','));
        if (!unsent.isEmpty())
            text += QStringLiteral("；未发送：") + unsent.join(QLatin1Char(','));
        KaePrompt::message(this, batch.stopped() ? text + QStringLiteral("。") + batch.stopText() : text);
        return;
    }
    // The dialog closes with result 1 only when every mask was written.
    done(1);
}

void KaeSpadUnitSetDlg::on_pushButton_Cancel_clicked()
{
    done(0);
}

void KaeSpadUnitSetDlg::on_checkBox_Mode_clicked(bool checked)
{
    RegisterBase *mode = combModeRegister();
    if (!mode) {
        qDebug() << Q_FUNC_INFO << " undefine register, name : spad_comb_mode.";
        return;
    }
    // The mode is written at once on each click, not on OK.
    const int result = KaeBll::getInstance()->syncWriteRegister(
        mode->writeCmd(mode->m_address, checked ? QStringLiteral("00") : QStringLiteral("01")));
    qDebug() << Q_FUNC_INFO << "write result" << result;
    if (result != 0) {
        ui->checkBox_Mode->setChecked(!checked);  // the chip keeps its mode
        KaePrompt::message(this, KaeBll::getInstance()->failureText(QStringLiteral("设置失败")));
    }
}
