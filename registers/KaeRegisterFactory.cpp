/*
 * Keeps one process-wide factory that owns a register suite for each of four chips, keyed by
 * RegisterType. The chosen type lives in a static atomic that every lookup reads. Instance creates
 * the factory once under the mutex and sets the current type on every call. getRegister,
 * getRegisters and getRegisterNames each hand the request to the suite of the current type, or
 * answer null or an empty list when that type has no suite.
 */
#include "KaeRegisterFactory.h"

#include <QDebug>
#include <QMutexLocker>

QMap<int, KaeRegisterSuite *> KaeRegisterFactory::m_suites;
std::atomic<int> KaeRegisterFactory::m_type{REG_RKX8162};
std::atomic<KaeRegisterFactory *> KaeRegisterFactory::m_instance{nullptr};
QMutex KaeRegisterFactory::m_mutex;

KaeRegisterFactory::KaeRegisterFactory()
{
    m_suites.insert(REG_RKX8162, new KaeRegisterRkx8162);
    m_suites.insert(REG_RKV8146, new KaeRegisterRkv8146);
    m_suites.insert(REG_RKX8154, new KaeRegisterRkx8154);
    m_suites.insert(REG_VNQ8203, new KaeRegisterVnq8203);
}

KaeRegisterFactory::~KaeRegisterFactory()
{
    qDeleteAll(m_suites);
    m_suites.clear();
    m_instance.store(nullptr, std::memory_order_release);
}

KaeRegisterFactory *KaeRegisterFactory::Instance(RegisterType type)
{
    // Double-checked creation: the acquire load pairs with the release store below,
    // so a thread that sees the pointer also sees the fully built suites.
    KaeRegisterFactory *factory = m_instance.load(std::memory_order_acquire);
    if (!factory) {
        QMutexLocker locker(&m_mutex);
        factory = m_instance.load(std::memory_order_relaxed);
        if (!factory) {
            factory = new KaeRegisterFactory;
            m_instance.store(factory, std::memory_order_release);
        }
    }
    // Set on every call, not only at creation, so the latest Instance call switches the map for
    // every holder of the factory.
    m_type.store(type, std::memory_order_relaxed);
    if (type > REG_VNQ8203) {
        qCritical() << "static KaeRegisterFactory* KaeRegisterFactory::Instance(RegisterType)"
                    << "Register type error, m_type: " << int(type);
    }
    return factory;
}

const KaeRegisterSuite *KaeRegisterFactory::currentSuite()
{
    // Types without a suite, REG_NONE among them, are absent from the map, so this yields null and
    // the callers fall back to empty results.
    return m_suites.value(m_type.load(std::memory_order_relaxed), nullptr);
}

RegisterBase *KaeRegisterFactory::getRegister(const QString &key) const
{
    const KaeRegisterSuite *suite = currentSuite();
    return suite ? suite->getRegister(key) : nullptr;
}

QList<RegisterBase *> KaeRegisterFactory::getRegisters() const
{
    const KaeRegisterSuite *suite = currentSuite();
    return suite ? suite->getRegisters() : QList<RegisterBase *>();
}

QStringList KaeRegisterFactory::getRegisterNames() const
{
    const KaeRegisterSuite *suite = currentSuite();
    return suite ? suite->getRegisterNames() : QStringList();
}
