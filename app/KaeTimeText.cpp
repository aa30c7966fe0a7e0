/*
 * Formats a millisecond time as local date text without Qt's date code. format splits the time
 * into whole seconds and milliseconds and gets the local broken-down time from localtime_r. It
 * then walks the pattern, turning each token into zero-padded digits and copying every other
 * character. now applies format to KaeClock::wallMs().
 */
#include "KaeTimeText.h"

#include "KaeClock.h"

#include <QDateTime>

#include <cstring>
#include <ctime>

namespace {

// Digits are built in reverse, padded with zeros up to width, then emitted in order after any
// minus sign: 7 at width 3 gives "007", while 12345 at width 2 keeps all five digits.
void appendDigits(QString &text, int value, int width)
{
    char digits[16];
    int n = 0;
    // Negating in unsigned arithmetic also works for the most negative int.
    unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        digits[n++] = '0';
    if (value < 0)
        text += QLatin1Char('-');
    while (n > 0)
        text += QLatin1Char(digits[--n]);
}

bool startsWith(const char *text, const char *token)
{
    return std::strncmp(text, token, std::strlen(token)) == 0;
}

} // namespace

QString KaeTimeText::format(qint64 msecsSinceEpoch, const char *pattern)
{
    // For -1 ms, second is 0 and milli -1, adjusted to second -1 and milli 999.
    qint64 second = msecsSinceEpoch / 1000;
    int milli = int(msecsSinceEpoch % 1000);
    if (milli < 0) { // before 1970: the second before, milliseconds counted up from it
        --second;
        milli += 1000;
    }
    tzset(); // a changed TZ applies, as it does for QDateTime
    const time_t t = time_t(second);
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return QString();

    const int year = local.tm_year + 1900;
    const struct
    {
        const char *token;
        int value;
    } fields[] = {
        {"yyyy", year},           {"yy", (year % 100 + 100) % 100}, {"MM", local.tm_mon + 1},
        {"dd", local.tm_mday},    {"hh", local.tm_hour},           {"mm", local.tm_min},
        {"ss", local.tm_sec},     {"zzz", milli},
    };
    QString text;
    text.reserve(int(std::strlen(pattern)) + 4);
    // At each position the first matching token is used, so "yyy" gives the two-digit year
    // followed by a literal y.
    for (const char *p = pattern; *p;) {
        bool matched = false;
        for (const auto &field : fields) {
            if (startsWith(p, field.token)) {
                const int width = int(std::strlen(field.token));
                appendDigits(text, field.value, width);
                p += width;
                matched = true;
                break;
            }
        }
        if (!matched)
            text += QLatin1Char(*p++);
    }
    return text;
}

QString KaeTimeText::now(const char *pattern)
{
    return format(KaeClock::wallMs(), pattern);
}
