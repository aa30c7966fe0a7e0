/*
 * Checks the single, process-wide KaeRegisterFactory. Every call to Instance with a register type
 * returns that same object and switches the map that getRegister, getRegisters and
 * getRegisterNames answer from. The first case builds the factory from eight threads at once.
 * Later cases select each known type, then types without a map, then switch back and forth to show
 * each map keeps its register objects and values. QtTest runs the slots in declaration order. Each
 * case selects its own type before relying on it, because the previous case may leave another type
 * selected.
 */
#include "KaeRegisterFactory.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Critical message that Instance logs for a type with no map; %1 receives the type as a number.
const char TypeError[] =
    "static KaeRegisterFactory* KaeRegisterFactory::Instance(RegisterType) Register type error, m_type:  %1";

} // namespace

// The factory is one object for the whole process, so these cases run in order on shared state.
class TestRegisterFactory : public QObject
{
    Q_OBJECT
private slots:
    void firstInstance_fromManyThreads_buildsOneFactoryWithAllMaps();
    void instance_selectsTheMapOfItsType_data();
    void instance_selectsTheMapOfItsType();
    void typeWithoutMap_answersNoRegisterAndEmptyLists_data();
    void typeWithoutMap_answersNoRegisterAndEmptyLists();
    void missingOrMiscasedKey_givesNullAndAddsNothing();
    void switchingTypes_keepsTheSameObjectsAndValues();
};

void TestRegisterFactory::firstInstance_fromManyThreads_buildsOneFactoryWithAllMaps()
{
    constexpr int Threads = 8;
    // Every thread spins on this flag, so all eight reach their first Instance call together
    // rather than one after another.
    std::atomic<bool> go{false};
    std::vector<KaeRegisterFactory *> seen(Threads, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back(QThread::create([&go, &seen, i] {
            while (!go.load())
                QThread::yieldCurrentThread();
            // Each thread writes only its own slot. The threads are joined by wait() before any
            // slot is read.
            seen[size_t(i)] = KaeRegisterFactory::Instance(REG_RKX8154);
        }));
        threads.back()->start();
    }
    go.store(true);
    // A thread still running after 60 seconds fails the case instead of hanging the run.
    for (auto &t : threads)
        QVERIFY(t->wait(60000));
    for (KaeRegisterFactory *f : seen) {
        QVERIFY(f);
        QCOMPARE(f, seen.front());
    }

    KaeRegisterFactory *factory = KaeRegisterFactory::Instance(REG_RKX8154);
    QCOMPARE(factory, seen.front());
    // The address and reset are read here, before switchingTypes_keepsTheSameObjectsAndValues
    // changes a field of this register.
    const RegisterBase *ldd = factory->getRegister(QStringLiteral("laser_diode_driver"));
    QVERIFY(ldd);
    QCOMPARE(ldd->m_address, quint16(0x7C));
    QCOMPARE(ldd->value(), 0x0408u);
}

void TestRegisterFactory::instance_selectsTheMapOfItsType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("address");
    // Each row gives the register count of one type's map and one of its keys with that key's byte
    // address.
    QTest::newRow("RKX8162") << int(REG_RKX8162) << 75 << "fps_cycles" << 0x0C;
    QTest::newRow("RKV8146") << int(REG_RKV8146) << 98 << "z_arix_max" << 0xB6;
    QTest::newRow("RKX8154") << int(REG_RKX8154) << 109 << "laser_diode_driver" << 0x7C;
    QTest::newRow("VNQ8203") << int(REG_VNQ8203) << 57 << "vnqint" << 0x7E;
}

void TestRegisterFactory::instance_selectsTheMapOfItsType()
{
    QFETCH(int, type);
    QFETCH(int, count);
    QFETCH(QString, key);
    QFETCH(int, address);
    KaeRegisterFactory *factory = KaeRegisterFactory::Instance(RegisterType(type));
    const QStringList names = factory->getRegisterNames();
    const QList<RegisterBase *> regs = factory->getRegisters();
    QCOMPARE(names.size(), count);
    QCOMPARE(regs.size(), count);
    // Names come back sorted, and getRegisters lists the objects in that same order, so index i of
    // both lists is the same register.
    QVERIFY(std::is_sorted(names.cbegin(), names.cend()));
    for (int i = 0; i < count; ++i)
        QCOMPARE(regs.at(i), factory->getRegister(names.at(i)));
    const RegisterBase *reg = factory->getRegister(key);
    QVERIFY(reg);
    QCOMPARE(int(reg->m_address), address);
}

void TestRegisterFactory::typeWithoutMap_answersNoRegisterAndEmptyLists_data()
{
    QTest::addColumn<int>("type");
    // REG_NONE and an out-of-range number both log the critical message and leave the same factory
    // selected on no map.
    QTest::newRow("none") << int(REG_NONE);
    QTest::newRow("far out") << 99;
}

void TestRegisterFactory::typeWithoutMap_answersNoRegisterAndEmptyLists()
{
    QFETCH(int, type);
    KaeRegisterFactory *known = KaeRegisterFactory::Instance(REG_RKX8154);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QString::fromLatin1(TypeError).arg(type)));
    KaeRegisterFactory *factory = KaeRegisterFactory::Instance(RegisterType(type));
    QCOMPARE(factory, known);
    // The lookups run twice, including one with the empty key. This shows that failed getRegister
    // calls leave both lists empty rather than adding entries.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(!factory->getRegister(QStringLiteral("mcr")));
        QVERIFY(!factory->getRegister(QString()));
        QVERIFY(factory->getRegisters().isEmpty());
        QVERIFY(factory->getRegisterNames().isEmpty());
    }
    // The lookups left every real map as it was.
    QCOMPARE(KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames().size(), 109);
    // These Instance calls also reselect real types; the next case selects RKX8154 itself before
    // looking anything up.
    QCOMPARE(KaeRegisterFactory::Instance(REG_RKX8162)->getRegisterNames().size(), 75);
}

void TestRegisterFactory::missingOrMiscasedKey_givesNullAndAddsNothing()
{
    KaeRegisterFactory *factory = KaeRegisterFactory::Instance(REG_RKX8154);
    QVERIFY(factory->getRegister(QStringLiteral("laser_diode_driver")));
    // Keys match exactly, so these all miss and none becomes a new key: a different letter case, a
    // field name, a key of another chip, and a trailing blank.
    for (const char *key : {"Laser_diode_driver", "tdc_sub_fix", "vnqint", "laser_diode_driver "}) {
        QVERIFY2(!factory->getRegister(QString::fromLatin1(key)), key);
        QVERIFY(!factory->getRegisterNames().contains(QString::fromLatin1(key)));
    }
    QCOMPARE(factory->getRegisterNames().size(), 109);
}

void TestRegisterFactory::switchingTypes_keepsTheSameObjectsAndValues()
{
    KaeRegisterFactory *factory = KaeRegisterFactory::Instance(REG_RKX8154);
    RegisterBase *ldd = factory->getRegister(QStringLiteral("laser_diode_driver"));
    RegisterBase *mcr8154 = factory->getRegister(QStringLiteral("mcr"));
    QVERIFY(ldd && mcr8154);
    QCOMPARE(factory->getRegister(QStringLiteral("laser_diode_driver")), ldd);
    // ldd_bias sits at bit 11: 5 << 11 is 0x2800, which on top of the 0x0408 reset gives 0x2C08.
    ldd->setField(QStringLiteral("ldd_bias"), 5);
    const quint32 stored = ldd->value();
    QCOMPARE(stored, 0x2C08u);

    // Instance is called only for its side effect: the factory pointer obtained earlier now
    // answers from the VNQ8203 map.
    KaeRegisterFactory::Instance(REG_VNQ8203);
    QVERIFY(!factory->getRegister(QStringLiteral("laser_diode_driver")));
    RegisterBase *vnqint = factory->getRegister(QStringLiteral("vnqint"));
    QVERIFY(vnqint);
    QCOMPARE(vnqint->value(), 0x1F00u);

    KaeRegisterFactory::Instance(REG_RKX8162);
    RegisterBase *mcr8162 = factory->getRegister(QStringLiteral("mcr"));
    // Each type has its own mcr object, so a key shared by two chips does not share a register.
    QVERIFY(mcr8162 && mcr8162 != mcr8154);

    KaeRegisterFactory::Instance(REG_RKX8154);
    // Switching back finds the very same objects, with the changed field still stored, so a switch
    // does not rebuild a map.
    QCOMPARE(factory->getRegister(QStringLiteral("laser_diode_driver")), ldd);
    QCOMPARE(ldd->value(), stored);
    QCOMPARE(factory->getRegister(QStringLiteral("mcr")), mcr8154);
    KaeRegisterFactory::Instance(REG_VNQ8203);
    QCOMPARE(factory->getRegister(QStringLiteral("vnqint")), vnqint);
}

QTEST_GUILESS_MAIN(TestRegisterFactory)
#include "tst_registerfactory.moc"
