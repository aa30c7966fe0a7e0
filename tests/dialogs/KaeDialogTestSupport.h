#pragma once

// Shared set-up of the register dialog tests: the communication thread running as main starts
// it, the hub connected to the simulated module as an RKX8173M (RKX8154 map, address 3).

#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeConfig.h"
#include "KaeHubTestSupport.h"
#include "KaeProtocol.h"
#include "KaeRegisterFactory.h"
#include "KaeSimModule.h"
#include "RegisterBase.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>

namespace KaeDialogTest {

inline bool connectHub(KaeSimModule &sim)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    if (!comm->isRunning()) {
        comm->moveToThread(comm);
        comm->start();
    }
    if (!sim.start())
        return false;
    KaeBll *hub = KaeBll::getInstance();
    hub->setCurrentDevice(QStringLiteral("RKX8173M"));
    sim.setDeviceAddress(KaeAddress::Rkx8154);
    if (!hub->openSerial(sim.portName()))
        return false;
    QSignalSpy version(hub, &KaeBll::sigGetVersion);
    hub->queryVersion();
    return version.wait(3000) && hub->isConnected();
}

inline void disconnectHub()
{
    KaeBll::getInstance()->closeSerial();
    KaeBll::resetInstanceForTests();
}

// Register writes the module accepted or refused since the last clearReceivedFrames().
inline QList<QByteArray> writeFrames(const KaeSimModule &sim)
{
    QList<QByteArray> writes;
    const QList<QByteArray> frames = sim.receivedFrames();
    for (const QByteArray &frame : frames) {
        if (frame.size() > 3 && quint8(frame.at(3)) == KaeCode::WriteRegister)
            writes << frame;
    }
    return writes;
}

inline int readCount(const KaeSimModule &sim)
{
    return KaeHubTest::requestCount(sim, KaeCode::ReadRegister);
}

// The value a register write frame carries: its data bytes, little-endian.
inline quint32 writtenValue(const QByteArray &frame)
{
    const int count = quint8(frame.at(8));
    quint32 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | quint8(frame.at(9 + i));
    return value;
}

inline RegisterBase *rkx8154(const char *key)
{
    return KaeRegisterFactory::Instance(REG_RKX8154)->getRegister(QLatin1String(key));
}

inline void writeConfig(const QByteArray &text)
{
    QFile file(QStringLiteral("config.ini"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    file.close();
    KaeConfig::load(QStringLiteral("config.ini"));
}

} // namespace KaeDialogTest
