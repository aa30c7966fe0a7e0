/*
 * Builds one check box per "register.field" entry of a comma-separated config string and keeps the
 * last known chip value of each register in m_chipValues. The constructor reads each entry's
 * register, sets the shared RegisterBase to that value and ticks the box from the field's bit;
 * only boxes whose read succeeded are wired to toggle. toggle composes the new value on the shared
 * register object, puts the object back to the cached chip value, then writes, so a failed write
 * leaves both the cache and the box showing the old bit.
 */
#include "KaeRegisterEnablesDlg.h"
#include "ui_KaeRegisterEnablesDlg.h"

#include "KaeBll.h"
#include "KaeConfig.h"
#include "KaePrompt.h"
#include "KaeRegisterAccess.h"
#include "KaeRequestBatch.h"
#include "RegisterBase.h"

#include <QCheckBox>
#include <QDebug>
#include <QVBoxLayout>

// Prefix for the constructor's log lines.
static const char CtorSignature[] = "KaeRegisterEnablesDlg::KaeRegisterEnablesDlg(QWidget*)";

KaeRegisterEnablesDlg::KaeRegisterEnablesDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::RegisterEnablesDialog)
{
    ui->setupUi(this);
    m_deviceType = KaeBll::getInstance()->getDeviceType();
    setWindowTitle(QStringLiteral("寄存器使能"));

    // Empty entries are not skipped: an empty config gives one empty entry, which fails the
    // two-part check and is only logged.
    const QStringList entries = KaeConfig::getRegistersFields().split(QLatin1Char(','));
    auto *layout = new QVBoxLayout;
    KaeRequestBatch batch;
    for (const QString &entry : entries) {
        // "reg.field.x" splits into three parts and is rejected like a name without a dot.
        const QStringList parts = entry.split(QLatin1Char('.'));
        if (parts.size() != 2) {
            qDebug() << CtorSignature << "Register config wrong, name: " << entry;
            continue;
        }
        RegisterBase *reg = KaeRegisterAccess::lookup(m_deviceType, parts.at(0));
        if (!reg) {
            qDebug() << CtorSignature << " undefine register, name :" << parts.at(0);
            continue;
        }
        const QString field = parts.at(1);
        // Each entry reads its register again, so two fields of one register cause two reads, and
        // the cache keeps the later one.
        const std::optional<quint32> value = KaeRegisterAccess::read(reg);
        auto *box = new QCheckBox(entry, this);
        if (value) {
            qDebug() << CtorSignature << "get read resigter value:" << *value;
            m_chipValues.insert(reg, *value);
            reg->setValue(*value);
            box->setChecked(reg->field(field) != 0);
            // With the box as context the connection ends when the box is destroyed; the lambda
            // carries the register and field of this entry.
            connect(box, &QCheckBox::clicked, box,
                    [this, box, reg, field](bool checked) { toggle(box, reg, field, checked); },
                    Qt::DirectConnection);
        } else {
            qDebug() << CtorSignature << "get read resigter failed:" << entry;
            box->setEnabled(false);
            box->setToolTip(batch.stopped() ? QStringLiteral("读取失败：") + batch.stopText() : QStringLiteral("读取失败"));
        }
        layout->addWidget(box);
    }
    ui->groupBox->setLayout(layout);
    ui->groupBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

KaeRegisterEnablesDlg::~KaeRegisterEnablesDlg()
{
    delete ui;
}

void KaeRegisterEnablesDlg::toggle(QCheckBox *box, RegisterBase *reg, const QString &field, bool checked)
{
    // Start from what the chip holds, whatever other dialogs did to the shared register object.
    reg->setValue(m_chipValues.value(reg));
    reg->setField(field, checked ? 1 : 0);
    const quint32 wanted = reg->value();
    // The object goes back to the chip's value before the write, so on failure field() at the
    // revert below still yields the bit the chip holds.
    reg->setValue(m_chipValues.value(reg));
    const bool written = KaeRegisterAccess::writeValue(reg, wanted);
    qDebug() << "KaeRegisterEnablesDlg::KaeRegisterEnablesDlg(QWidget*)::<lambda(bool)>"
             << "send write register return " << (written ? 0 : -1);
    if (written) {
        m_chipValues.insert(reg, wanted);
        return;
    }
    // Undoes the user's click by showing the chip's current bit again.
    box->setChecked(reg->field(field) != 0);
    KaePrompt::message(this, KaeBll::getInstance()->failureText(QStringLiteral("设置失败")));
}
