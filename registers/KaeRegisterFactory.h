#pragma once

#include "KaeRegisterSuite.h"
#include "RegisterBase.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

// The chip whose register map applies. Fixed to int so that any int cast to it is a
// valid value (the factory takes any number and answers nothing for unknown ones).
enum RegisterType : int {
    REG_RKX8162 = 0,
    REG_RKV8146 = 1,
    REG_RKX8154 = 2,
    REG_VNQ8203 = 3,
    REG_NONE = 4,   // a product without a register map: no register, empty lists
};

// Hands out the register objects of the current chip. One instance for the whole run;
// all four chip maps are built on first use.
class KaeRegisterFactory
{
public:
    // Creates the factory on first use (from any thread), makes type the current map.
    static KaeRegisterFactory *Instance(RegisterType type);

    // Lookups in the current map; a type without a map gives null and empty lists.
    RegisterBase *getRegister(const QString &key) const;
    QList<RegisterBase *> getRegisters() const;
    QStringList getRegisterNames() const;

    virtual ~KaeRegisterFactory();

private:
    KaeRegisterFactory();
    Q_DISABLE_COPY(KaeRegisterFactory)

    static const KaeRegisterSuite *currentSuite();

    static QMap<int, KaeRegisterSuite *> m_suites;
    static std::atomic<int> m_type;
    static std::atomic<KaeRegisterFactory *> m_instance;
    static QMutex m_mutex;
};
