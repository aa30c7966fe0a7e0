#pragma once

// Shared set-up of the hub's integration tests: the communication thread on its own thread
// (as main starts it) and a connection to the simulated module over its pseudo-terminal.

#include "KaeBll.h"
#include "KaeCommunicationThread.h"
#include "KaeProtocol.h"
#include "KaeSimModule.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace KaeHubTest {

// The chart names as the user sees them.
inline const QString LineChart = QStringLiteral("折线图");
inline const QString HistogramChart = QStringLiteral("直方图");
inline const QString HeatChart = QStringLiteral("热力图");
inline const QString HistHeatChart = QStringLiteral("直方热力图");

// Requests with that code the module accepted since its frames were last cleared.
inline int requestCount(const KaeSimModule &sim, quint8 code)
{
    const QList<QByteArray> frames = sim.receivedFrames();
    return int(std::count_if(frames.cbegin(), frames.cend(), [code](const QByteArray &f) { return quint8(f.at(3)) == code; }));
}

// How much longer the module may answer an earlier blocking request that stopped waiting.
inline int owedReplyMs()
{
    int owed = 0;
    QMetaObject::invokeMethod(KaeCommunicationThread::instance(), "slotOwedReplyMs", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(int, owed));
    return owed;
}

// A reply still owed holds the next request of its code, on this connection and the next one to
// the same port: a test that left one waits it out in cleanup().
inline bool waitForNoOwedReplies(int timeoutMs = 15000)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (int owed = owedReplyMs(); owed > 0; owed = owedReplyMs()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(qMin(owed, 100));
    }
    return true;
}

inline void startCommunicationThread()
{
    KaeCommunicationThread *comm = KaeCommunicationThread::instance();
    if (!comm->isRunning()) {
        comm->moveToThread(comm);
        comm->start();
    }
}

// The hub tests' initTestCase: the communication thread running and a simulated module
// (RKX8154 address) started, its port among the hub's serial ports.
inline void initHubTestCase(KaeSimModule *&sim)
{
    startCommunicationThread();
    sim = new KaeSimModule(KaeAddress::Rkx8154);
    QVERIFY(sim->start());
    KaeBll::setExtraPorts({sim->portName()});
}

inline quint8 addressOf(const QString &device)
{
    return device == QLatin1String("VNQ8215") ? KaeAddress::Vnq8203 : KaeAddress::Rkx8154;
}

// Opens the simulator's port as the given product and waits for the version answer.
inline bool connectTo(KaeBll *hub, KaeSimModule &sim, const QString &device)
{
    hub->setCurrentDevice(device);
    sim.setDeviceAddress(addressOf(device));
    if (!hub->openSerial(sim.portName()))
        return false;
    QSignalSpy version(hub, &KaeBll::sigGetVersion);
    hub->queryVersion();
    return version.wait(3000) && hub->isConnected();
}

// Stops the stream, asking again as a user would while the module's answer is still queued
// behind the frames streamed before it: the link waits for it only a short synchronous window.
// False when no answer came within timeoutMs.
inline bool stopStreamAnswered(KaeBll *hub, bool block = false, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!hub->stopStream(block)) {
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

inline void disconnectFrom(KaeBll *hub)
{
    stopStreamAnswered(hub);
    hub->closeSerial();
}

inline QTimer *timer(KaeBll *hub, const char *name)
{
    return hub->findChild<QTimer *>(QLatin1String(name));
}

inline QByteArray le16(quint16 v)
{
    QByteArray out(2, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

inline QByteArray le32f(float v)
{
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

inline QByteArray be32f(float v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// A 100-byte board-information record: k, b (little-endian floats), serial number.
inline QByteArray boardInfoBytes(float k, float b, const QByteArray &sn = "SN1234567")
{
    QByteArray out = le32f(k) + le32f(b) + sn.left(9);
    out.append(QByteArray(100 - out.size(), '\0'));
    return out;
}

} // namespace KaeHubTest
