#pragma once

#include "KaeRegisterRow.h"
#include "RegisterBase.h"

#include <QVector>

// A register built from one row of a chip's register table.
class KaeTableRegister : public RegisterBase
{
    Q_OBJECT
public:
    explicit KaeTableRegister(const KaeRegisterRow &row);

    quint32 value() const override;
    void setValue(quint32 value) override;
    void setField(const QString &name, quint32 value) override;
    quint32 field(const QString &name) const override;

    // Mask of all field bits: the value after setValue(0xFFFFFFFF).
    quint32 fieldMask() const { return m_mask; }

private:
    struct Field
    {
        QString name;
        quint8 lo;
        quint32 mask;   // unshifted, width bits set
    };
    const Field *find(const QString &name) const;

    QVector<Field> m_fields;
    quint32 m_mask = 0;
    quint32 m_value = 0;
};

// Mask of the lowest width bits; a width of 32 or more gives all ones.
constexpr quint32 kaeLowBits(uint width)
{
    return width >= 32 ? 0xFFFFFFFFu : (quint32(1) << width) - 1;
}
