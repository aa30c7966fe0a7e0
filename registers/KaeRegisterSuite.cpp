/*
 * Builds each chip's register objects from its static table. Every subclass constructor passes its
 * table's rows to addRows, which creates one KaeTableRegister per row and stores it under the
 * row's Latin-1 key. The suite owns these objects and deletes them when it is destroyed; lookups
 * read the key-sorted map.
 */
#include "KaeRegisterSuite.h"

#include "KaeTableRegister.h"
#include "RKV8146/Rkv8146RegisterTable.h"
#include "RKX8154/Rkx8154RegisterTable.h"
#include "RKX8162/Rkx8162RegisterTable.h"
#include "VNQ8203/Vnq8203RegisterTable.h"

KaeRegisterSuite::KaeRegisterSuite() = default;

KaeRegisterSuite::~KaeRegisterSuite()
{
    qDeleteAll(m_registers);
    m_registers.clear();
}

RegisterBase *KaeRegisterSuite::getRegister(const QString &key) const
{
    return m_registers.value(key, nullptr);
}

QList<RegisterBase *> KaeRegisterSuite::getRegisters() const
{
    return m_registers.values();
}

QStringList KaeRegisterSuite::getRegisterNames() const
{
    return m_registers.keys();
}

void KaeRegisterSuite::addRows(const QVector<KaeRegisterRow> &rows)
{
    for (const KaeRegisterRow &row : rows) {
        const QString key = QString::fromLatin1(row.key);
        // A table must not repeat a key; debug builds stop here when one does.
        Q_ASSERT(!m_registers.contains(key));
        m_registers.insert(key, new KaeTableRegister(row));
    }
}

KaeRegisterRkx8162::KaeRegisterRkx8162()
{
    addRows(RKX8162::registerTable());
}

KaeRegisterRkv8146::KaeRegisterRkv8146()
{
    addRows(RKV8146::registerTable());
}

KaeRegisterRkx8154::KaeRegisterRkx8154()
{
    addRows(RKX8154::registerTable());
}

KaeRegisterVnq8203::KaeRegisterVnq8203()
{
    addRows(VNQ8203::registerTable());
}
