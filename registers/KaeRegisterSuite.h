#pragma once

#include "KaeRegisterRow.h"
#include "RegisterBase.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Every register object of one chip, by key. Owns the objects.
class KaeRegisterSuite
{
public:
    KaeRegisterSuite();
    virtual ~KaeRegisterSuite();

    // Exact, case-sensitive key; null when absent. Never adds an entry.
    virtual RegisterBase *getRegister(const QString &key) const;
    virtual QList<RegisterBase *> getRegisters() const;   // in key order
    virtual QStringList getRegisterNames() const;         // sorted keys

protected:
    // One register object per row, stored under the row's key.
    void addRows(const QVector<KaeRegisterRow> &rows);

    QMap<QString, RegisterBase *> m_registers;

private:
    Q_DISABLE_COPY(KaeRegisterSuite)
};

class KaeRegisterRkx8162 : public KaeRegisterSuite
{
public:
    KaeRegisterRkx8162();
};

class KaeRegisterRkv8146 : public KaeRegisterSuite
{
public:
    KaeRegisterRkv8146();
};

class KaeRegisterRkx8154 : public KaeRegisterSuite
{
public:
    KaeRegisterRkx8154();
};

class KaeRegisterVnq8203 : public KaeRegisterSuite
{
public:
    KaeRegisterVnq8203();
};
