#pragma once

#include <QByteArray>

// Stream payloads of the simulated module: plain functions of a sequence number (and, for
// address 4, of the SPAD mode and item mask the start request carried).
namespace KaeSimPayloads {

QByteArray line3(quint32 seq);          // 14 bytes, 7 LE words; last word = seq
QByteArray histogram3(quint32 seq);     // 2048 bytes, 4 interleaved channels; word 0 = seq % 256
QByteArray heat3(quint32 seq);          // 256 bytes, 16 x 8 LE words; word 0 = seq % 256
QByteArray line2(quint32 seq);          // 10 bytes big-endian; word at offset 6 = seq
QByteArray histogram2(quint32 seq);     // 256 one-byte bins; bin 0 = seq % 256

QByteArray line4(quint32 seq, int spadMode);
QByteArray histogram4(quint32 seq, int spadMode);   // frame index = seq modulo the frames of a picture
QByteArray histHeat4(quint32 seq);                  // 1022 bytes; four frames make an 8 x 8 picture
QByteArray heat4(quint32 seq, int spadMode, int mask);

// Moving distance shared by the line payloads, so a chart shows a smooth wave.
quint16 distance(quint32 seq);

} // namespace KaeSimPayloads
