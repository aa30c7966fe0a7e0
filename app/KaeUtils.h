#pragma once

#include <QByteArray>
#include <QString>
#include <QPoint>
#include <QVector>

class QThread;

// Reflected CRC-16 (polynomial 0xA001, no final XOR); with 0xFFFF it is CRC-16/MODBUS.
quint16 crc16(const QByteArray &data, quint16 init);
quint16 crc16(const char *data, qsizetype size, quint16 init);

int hexDigitValue(char c);
QString hexToDecString(const QString &hexText);

// Drops marker values, then cuts fraction of the values off each end when enough remain.
void trimSamples(const QVector<double> &in, QVector<double> &out, int marker, float fraction);

// Waits in a local event loop; events keep being processed.
void waitMs(int ms);
void sleepMs(int ms);
// Quits the thread's event loop and waits at most timeoutMs for it to end; false, logged at
// critical level under name, when it did not.
bool stopThread(QThread *thread, int timeoutMs, const char *name);

QString groupHexPairs(const QString &text);
int valueSpan(const QVector<int> &values);
int snapToDecade(int value, bool up);
bool fitLine(QVector<double> &out, const QVector<QPoint> &points);
double standardDeviation(const QVector<double> &values);
