#pragma once

#include <QString>

class KaeSettingRecord;
class QDialogButtonBox;
class QLabel;

// The module exchanges every settings dialog shares.
namespace KaeSettingExchange {

// Gets the record from the module. True when a whole record arrived (it is then dumped);
// a missing or short reply leaves the record as it was.
bool load(KaeSettingRecord &record, const QString &constructorSignature);

// Sends the record; true only for a reply with status 0. waitAfterMs keeps the buttons
// disabled for that long after the reply, so a second click cannot send again.
bool send(const KaeSettingRecord &record, const QString &slotSignature, QDialogButtonBox *buttons,
          int waitAfterMs = 0);

// Shows "读取失败" and disables OK after a failed load.
void markLoadFailed(QLabel *status, QDialogButtonBox *buttons);

} // namespace KaeSettingExchange
