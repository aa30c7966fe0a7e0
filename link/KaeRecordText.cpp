/*
 * Writes lists of doubles into one growing QString for debug lines. Whole values below a million
 * are written digit by digit, and every other value goes to QString::number. Message building is
 * gated on the default logging category.
 */
#include "KaeRecordText.h"

#include <QLoggingCategory>

#include <cmath>

namespace KaeRecordText {

namespace {

constexpr int MaxFastChars = 7; // "999999:"

bool isFast(double v)
{
    // signbit turns away -0.0, which 'g' would print as "-0".
    return v >= 0 && v < 1e6 && !std::signbit(v) && v == std::floor(v);
}

QChar *putFast(QChar *p, double v)
{
    char digits[MaxFastChars];
    int n = 0;
    quint32 rest = quint32(v);
    do {
        digits[n++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n > 0)
        *p++ = QLatin1Char(digits[--n]);
    *p++ = QLatin1Char(':');
    return p;
}

} // namespace

void appendValues(QString &out, const QVector<double> &values)
{
    // Whole values below 10^6 print as their digits under 'g' with 6 digits, written straight
    // into the buffer; any other value takes Qt's way.
    int i = 0;
    while (i < values.size()) {
        const int start = out.size();
        // Grows the string by the worst case of MaxFastChars per remaining value, so putFast
        // writes without size checks. The resize after the loop cuts it back to what was written.
        out.resize(start + (values.size() - i) * MaxFastChars);
        QChar *const begin = out.data();
        QChar *p = begin + start;
        for (; i < values.size() && isFast(values.at(i)); ++i)
            p = putFast(p, values.at(i));
        out.resize(int(p - begin));
        if (i < values.size()) {
            out += QString::number(values.at(i), 'g', 6);
            out += QLatin1Char(':');
            ++i;
        }
    }
}

bool debugEnabled()
{
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    return category && category->isDebugEnabled();
}

void emitDebug(const QString &line)
{
    qt_message_output(QtDebugMsg, QMessageLogContext(), line);
}

} // namespace KaeRecordText
