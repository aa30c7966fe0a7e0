/*
 * Turns one table row into a register whose value is always masked to its fields' bits. The
 * constructor collects each field's unshifted mask, ORs the shifted masks into one, builds the
 * "key.field" names, and then applies the row's reset value through setValue. setField and field
 * find a field by bare name with a linear search.
 */
#include "KaeTableRegister.h"

KaeTableRegister::KaeTableRegister(const KaeRegisterRow &row)
{
    m_address = row.address;
    m_width = row.words;
    const QString key = QString::fromLatin1(row.key);
    m_fields.reserve(row.fields.size());
    for (const KaeRegisterField &f : row.fields) {
        Q_ASSERT(f.width > 0 && f.lo + f.width <= 16 * row.words);
        const Field field{QString::fromLatin1(f.name), f.lo, kaeLowBits(f.width)};
        m_fieldNames.append(key + QLatin1Char('.') + field.name);
        m_mask |= field.mask << field.lo;
        m_fields.append(field);
    }
    setValue(row.reset);
}

quint32 KaeTableRegister::value() const
{
    return m_value;
}

void KaeTableRegister::setValue(quint32 value)
{
    m_value = value & m_mask;
}

const KaeTableRegister::Field *KaeTableRegister::find(const QString &name) const
{
    for (const Field &f : m_fields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

void KaeTableRegister::setField(const QString &name, quint32 value)
{
    // Example: a field with lo 4 and width 3 has mask 0x7; setField(name, 0xF) clears bits 4 to 6
    // and ORs in 0x7 << 4 = 0x70. An unknown name changes nothing.
    if (const Field *f = find(name))
        m_value = (m_value & ~(f->mask << f->lo)) | ((value & f->mask) << f->lo);
}

quint32 KaeTableRegister::field(const QString &name) const
{
    const Field *f = find(name);
    return f ? (m_value >> f->lo) & f->mask : 0;
}
