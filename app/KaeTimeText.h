#pragma once

#include <QString>

// Local date and time texts from the C library's local time. Qt's date formatting, used first
// by several threads at once, can come out empty; these never race.
//
// Pattern letters: yyyy (year), yy (two-digit year), MM, dd, hh (00-23), mm, ss, zzz
// (milliseconds); every other character is copied as it is. The text is empty when the time
// has no local time.
namespace KaeTimeText {

QString format(qint64 msecsSinceEpoch, const char *pattern);
QString now(const char *pattern);

} // namespace KaeTimeText
