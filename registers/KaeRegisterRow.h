#pragma once

#include <QVector>
#include <QtGlobal>

// One field of a register: bare name, lowest bit in the register value, width in bits.
struct KaeRegisterField
{
    const char *name;
    quint8 lo;
    quint8 width;
};

// One row of a chip's register table: everything a register object is built from.
struct KaeRegisterRow
{
    const char *key;
    quint16 address;               // byte address of the first 16-bit word
    quint16 words;                 // width in 16-bit words, 1 or 2
    quint32 reset;                 // value of a freshly built register
    QVector<KaeRegisterField> fields;  // least significant field first
    const char *arrayClass = nullptr;  // set on the instances of a repeated layout
};
