/*
 * Runs the synchronous get and set exchanges of a KaeSettingRecord through KaeBll, logging each
 * one under the calling dialog's signature, and marks a failed read in the dialog.
 */
#include "KaeSettingExchange.h"

#include "KaeBll.h"
#include "KaeReplyStatus.h"
#include "KaeSettingRecord.h"
#include "KaeUtils.h"

#include <QDebug>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace KaeSettingExchange {

bool load(KaeSettingRecord &record, const QString &constructorSignature)
{
    // Blocks until the reply is back; the record parses it itself and refuses a reply that is too
    // short.
    const QByteArray reply = KaeBll::getInstance()->sendCommandSync(record.getCommand());
    if (!record.load(reply)) {
        qDebug().noquote() << constructorSignature << " loadSystemSetting failed." << "reply size:" << reply.size();
        return false;
    }
    qDebug().noquote() << constructorSignature << " loadSystemSetting success: ";
    record.dump();
    return true;
}

bool send(const KaeSettingRecord &record, const QString &slotSignature, QDialogButtonBox *buttons, int waitAfterMs)
{
    buttons->setEnabled(false);
    // The reply is logged as space-separated hex only when non-empty; success is judged by
    // kaeReplyStatusOk alone.
    const QByteArray reply = KaeBll::getInstance()->sendCommandSync(record.setCommand());
    if (!reply.isEmpty())
        qDebug().noquote() << slotSignature << reply.toHex(' ');
    // The wait comes before the buttons are re-enabled, which keeps a second send out for
    // waitAfterMs.
    if (waitAfterMs > 0)
        waitMs(waitAfterMs);
    buttons->setEnabled(true);
    const bool ok = kaeReplyStatusOk(reply);
    if (!ok)
        qDebug().noquote() << slotSignature << "set system setting failed" << (reply.isEmpty() ? "no reply" : "");
    return ok;
}

void markLoadFailed(QLabel *status, QDialogButtonBox *buttons)
{
    status->setText(KaeBll::getInstance()->failureText(QStringLiteral("读取失败")));
    status->setVisible(true);
    // Only OK is disabled, so Cancel and Restore Defaults stay usable after a failed read.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
}

} // namespace KaeSettingExchange
