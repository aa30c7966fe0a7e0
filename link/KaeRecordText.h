#pragma once

#include <QString>
#include <QVector>

// Texts of the records' debug lines, built in one buffer without a string per value.
namespace KaeRecordText {

// Appends each value as QString::number(value, 'g', 6) would write it, followed by ':'.
void appendValues(QString &out, const QVector<double> &values);

// Sends "<function> <label> \"<text>\"" to the message handler at debug level, the line
// `qDebug() << function << label << text` gives for these texts (no quote, backslash or
// control character in them). fill appends text to the buffer; nothing is built when debug
// messages are filtered out.
template <typename Fill>
void debugQuoted(const char *function, const char *label, Fill fill);

bool debugEnabled();
void emitDebug(const QString &line);

template <typename Fill>
void debugQuoted(const char *function, const char *label, Fill fill)
{
    if (!debugEnabled())
        return;
    QString line;
    line.reserve(256);
    line += QLatin1String(function);
    line += QLatin1Char(' ');
    line += QLatin1String(label);
    line += QLatin1String(" \"");
    fill(line);
    line += QLatin1Char('"');
    emitDebug(line);
}

} // namespace KaeRecordText
