#include <QtTest>

#include "KaeCommands.h"
#include "KaeProtocol.h"
#include "KaeCommunicationThread.h"
#include "KaeMessageCatcher.h"
#include "KaeSerialPortComm.h"
#include "KaeSimModule.h"

#include <atomic>

// Receives the link's signals in the test's thread, queued, the way the hub does.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void sigGetVersion(QString);
    void sigGetLineData(KaeLineData);
    void sigGetHistogramData(KaeHistogramData);
    void sigGetHeatData(KaeHeatChartData);
    void sigGet8203LineData(Kae8203LineData);
    void sigGet8203HistData(Kae8203HistData);
    void sigGet8146LineData(Kae8146LineData);
    void sigGet8146HeatData(Kae8146HeatData);
    void sigGet8146HistHeatData(Kae8146HistHeatData);
    void sigUpdateDataSuccess();
    void sigUpdateDataFailed();
    void sigCmdError(QString);
    void sigCmdAckError(uchar cmd);
    void sigGet8146Param(QByteArray);
    void sigGetCmdReturnData(uchar cmd, QByteArray cmdData);
    void sigLateBoardInfo(QByteArray);
    void sigUpdateFPS(int rate);
    void sigGetZqHistData(QVector<double>);
    void sigGetZqSumHistData(QVector<double>);
    void sigCmdDeleted(QString remark);
};

namespace {

constexpr int Baud = 921600;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

void connectRelay(KaeCommunicationThread *link, Relay *relay)
{
    using T = KaeCommunicationThread;
    QObject::connect(link, &T::sigGetVersion, relay, &Relay::sigGetVersion);
    QObject::connect(link, &T::sigGetLineData, relay, &Relay::sigGetLineData);
    QObject::connect(link, &T::sigGetHistogramData, relay, &Relay::sigGetHistogramData);
    QObject::connect(link, &T::sigGetHeatData, relay, &Relay::sigGetHeatData);
    QObject::connect(link, &T::sigGet8203LineData, relay, &Relay::sigGet8203LineData);
    QObject::connect(link, &T::sigGet8203HistData, relay, &Relay::sigGet8203HistData);
    QObject::connect(link, &T::sigGet8146LineData, relay, &Relay::sigGet8146LineData);
    QObject::connect(link, &T::sigGet8146HeatData, relay, &Relay::sigGet8146HeatData);
    QObject::connect(link, &T::sigGet8146HistHeatData, relay, &Relay::sigGet8146HistHeatData);
    QObject::connect(link, &T::sigUpdateDataSuccess, relay, &Relay::sigUpdateDataSuccess);
    QObject::connect(link, &T::sigUpdateDataFailed, relay, &Relay::sigUpdateDataFailed);
    QObject::connect(link, &T::sigCmdError, relay, &Relay::sigCmdError);
    QObject::connect(link, &T::sigCmdAckError, relay, &Relay::sigCmdAckError);
    QObject::connect(link, &T::sigGet8146Param, relay, &Relay::sigGet8146Param);
    QObject::connect(link, &T::sigGetCmdReturnData, relay, &Relay::sigGetCmdReturnData);
    QObject::connect(link, &T::sigLateBoardInfo, relay, &Relay::sigLateBoardInfo);
    QObject::connect(link, &T::sigUpdateFPS, relay, &Relay::sigUpdateFPS);
    QObject::connect(link, &T::sigGetZqHistData, relay, &Relay::sigGetZqHistData);
    QObject::connect(link, &T::sigGetZqSumHistData, relay, &Relay::sigGetZqSumHistData);
}

// Watches the frame-rate readings where the link makes them, in its own thread: how many line
// frames each reading's interval held and how long that interval was, from the open or the
// reading before. Opening through it starts the first interval.
class FrameRateProbe
{
public:
    struct Reading {
        int rate;
        int frames;
        qint64 ns;
        // Frames a second over the interval, and whether the reading is within one frame or 1 % of it.
        double perSecond() const { return frames * 1e9 / double(ns); }
        bool holds() const { return qAbs(rate - perSecond()) <= qMax(1.0, perSecond() / 100); }
    };

    explicit FrameRateProbe(KaeCommunicationThread *link)
        : m_link(link)
    {
        using T = KaeCommunicationThread;
        m_connections << QObject::connect(link, &T::sigGetLineData, [this] {
            QMutexLocker lock(&m_mutex);
            ++m_frames;
        });
        m_connections << QObject::connect(link, &T::sigUpdateFPS, [this](int rate) {
            QMutexLocker lock(&m_mutex);
            m_readings.append({rate, m_frames, m_interval.nsecsElapsed()});
            m_frames = 0;
            m_interval.restart();
        });
    }

    ~FrameRateProbe()
    {
        for (const QMetaObject::Connection &c : qAsConst(m_connections))
            QObject::disconnect(c);
        // No call of the handlers above is still running on the link's thread.
        QMetaObject::invokeMethod(m_link, [] {}, Qt::BlockingQueuedConnection);
    }

    bool open(const QString &port)
    {
        bool ok = false;
        QMetaObject::invokeMethod(m_link, [&] {
            ok = m_link->slotOpenSerial(port, Baud);
            QMutexLocker lock(&m_mutex);
            m_frames = 0;
            m_interval.start();
        }, Qt::BlockingQueuedConnection);
        return ok;
    }

    // Whether the readings, each its frames a second rounded, stand for frames cut in all over
    // their intervals; a reading of 0 stands for none.
    static bool standFor(const QVector<Reading> &readings, int frames)
    {
        double low = 0, high = 0;
        for (const Reading &r : readings) {
            if (r.rate == 0)
                continue;
            low += (r.rate - 0.5) * r.ns / 1e9;
            high += (r.rate + 0.5) * r.ns / 1e9;
        }
        return low <= frames && frames <= high;
    }

    QVector<Reading> readings() const
    {
        QMutexLocker lock(&m_mutex);
        return m_readings;
    }

    static QByteArray describe(const QVector<Reading> &readings)
    {
        QStringList out;
        for (const Reading &r : readings)
            out << QStringLiteral("%1 (%2 line frames in %3 ms)").arg(r.rate).arg(r.frames).arg(r.ns / 1e6);
        return out.join(QStringLiteral(", ")).toUtf8();
    }

private:
    KaeCommunicationThread *m_link;
    QList<QMetaObject::Connection> m_connections;
    mutable QMutex m_mutex;
    int m_frames = 0;
    QElapsedTimer m_interval;
    QVector<Reading> m_readings;
};

QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

class TestLinkThread : public QObject
{
    Q_OBJECT

private:
    KaeSimModule *m_sim = nullptr;
    KaeCommunicationThread *m_link = nullptr;
    Relay *m_relay = nullptr;

    void startLink(KaeCommunicationThread *link)
    {
        m_link = link;
        m_relay = new Relay;
        connectRelay(m_link, m_relay);
        if (!m_link->isRunning()) {
            m_link->moveToThread(m_link);
            m_link->start();
        }
    }

    bool startSim(quint8 address)
    {
        m_sim = new KaeSimModule(address);
        return m_sim->start();
    }

    bool open(const QString &port)
    {
        bool ok = false;
        if (!QMetaObject::invokeMethod(m_link, "slotOpenSerial", Qt::BlockingQueuedConnection,
                                       Q_RETURN_ARG(bool, ok), Q_ARG(QString, port), Q_ARG(int, Baud)))
            return false;
        return ok;
    }

    bool close()
    {
        bool ok = false;
        QMetaObject::invokeMethod(m_link, "slotCloseSerial", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(bool, ok));
        return ok;
    }

    void send(KaeAbsCommand *cmd)
    {
        QVERIFY(QMetaObject::invokeMethod(m_link, "slotSendCommand", Qt::QueuedConnection,
                                          Q_ARG(KaeAbsCommand *, cmd)));
    }

    QByteArray sendSync(KaeAbsCommand *cmd)
    {
        QByteArray reply;
        QMetaObject::invokeMethod(m_link, "slotSendCommandSync", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(QByteArray, reply), Q_ARG(KaeAbsCommand *, cmd));
        return reply;
    }

    QByteArray sendSyncRaw(const QByteArray &frame)
    {
        QByteArray reply;
        QMetaObject::invokeMethod(m_link, "slotSendCommandSync", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(QByteArray, reply), Q_ARG(QByteArray, frame));
        return reply;
    }

    KaeSyncReply request(const QByteArray &frame, int owedWaitMs = KaeCommunicationThread::OwedReplyWaitMs)
    {
        KaeSyncReply reply;
        const bool invoked = QMetaObject::invokeMethod(m_link, "slotRequestSync", Qt::BlockingQueuedConnection,
                                                       Q_RETURN_ARG(KaeSyncReply, reply), Q_ARG(QByteArray, frame),
                                                       Q_ARG(int, owedWaitMs));
        return invoked ? reply : KaeSyncReply{KaeSyncReply::NotSent, {}, 0};
    }

    KaeSyncReply request(KaeAbsCommand *cmd, int owedWaitMs = KaeCommunicationThread::OwedReplyWaitMs)
    {
        KaeSyncReply reply;
        const bool invoked = QMetaObject::invokeMethod(m_link, "slotRequestSync", Qt::BlockingQueuedConnection,
                                                       Q_RETURN_ARG(KaeSyncReply, reply), Q_ARG(KaeAbsCommand *, cmd),
                                                       Q_ARG(int, owedWaitMs));
        return invoked ? reply : KaeSyncReply{KaeSyncReply::NotSent, {}, 0};
    }

    int owedMs()
    {
        int owed = 0;
        QMetaObject::invokeMethod(m_link, "slotOwedReplyMs", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, owed));
        return owed;
    }

    // A blocking request while frames stream: its reply can queue behind them past the link's
    // short synchronous window on a busy machine, so it is asked again within a generous bound.
    template <typename Send>
    static QByteArray answered(Send send)
    {
        const QDeadlineTimer deadline(20000);
        QByteArray reply = send();
        while (reply.isEmpty() && !deadline.hasExpired())
            reply = send();
        return reply;
    }

    // Reports the request's deletion (on the link's thread) to the test's thread.
    template <typename Cmd>
    Cmd *tracked(Cmd *cmd)
    {
        const QString remark = cmd->getRemark();
        Relay *relay = m_relay;
        connect(cmd, &QObject::destroyed, relay, [relay, remark] { emit relay->sigCmdDeleted(remark); });
        return cmd;
    }

private slots:
    void init()
    {
        startLink(new KaeCommunicationThread);
    }

    void cleanup()
    {
        if (m_link && m_link != KaeCommunicationThread::instance()) {
            close();
            m_link->quit();
            QVERIFY(m_link->wait(5000));
            delete m_link;
        }
        m_link = nullptr;
        delete m_relay;
        m_relay = nullptr;
        delete m_sim;
        m_sim = nullptr;
    }

    void cleanupTestCase()
    {
        KaeCommunicationThread *shared = KaeCommunicationThread::instance();
        if (shared->isRunning()) {
            QMetaObject::invokeMethod(shared, "slotCloseSerial", Qt::BlockingQueuedConnection);
            shared->quit();
            shared->wait(5000);
        }
    }

    void openAndClose_fullDevicePathAndReopen()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(m_sim->portName().startsWith("/dev/"));
        QVERIFY(!open("/dev/kae-no-such-port"));
        QVERIFY(open(m_sim->portName()));
        QVERIFY(open(m_sim->portName()));   // an open port is closed and opened again
        QVERIFY(close());
        QVERIFY(close());
        QVERIFY(open(m_sim->portName()));

        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        send(new KaeQueryVersionCommand(KaeAddress::Rkx8154));
        QVERIFY(version.wait());
        QCOMPARE(version.at(0).at(0).toString(), QString("KAE-SIM V1.0.0"));
    }

    void sharedInstance_worksLikeASeparateOne()
    {
        delete m_link;   // stops the one init() made; the shared instance is used instead
        delete m_relay;
        startLink(KaeCommunicationThread::instance());
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QCOMPARE(sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)), QByteArray(1, '\0'));
        QVERIFY(close());
    }

    void queuedRequest_deletedOnItsReply()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setVersion(QByteArray("V1.2\0\0\0", 7));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        send(tracked(new KaeQueryVersionCommand(KaeAddress::Rkx8154)));
        QVERIFY(version.wait());
        QCOMPARE(version.at(0).at(0).toString(), QString("V1.2"));
        QTRY_COMPARE(deleted.count(), 1);
        QVERIFY(m_sim->waitForRequest(KaeCode::QueryVersion, 1000));
        QCOMPARE(m_sim->receivedFrames().last(), hex("A5 03 20 0A 00 00 00 26 6C"));
    }

    void syncRequests_returnReplyPayload()
    {
        QVERIFY(startSim(KaeAddress::Rkv8146));
        QVERIFY(open(m_sim->portName()));
        QByteArray board(523, 0);
        for (int i = 0; i < board.size(); ++i)
            board[i] = char(i * 7);
        m_sim->setBoardInfo(board);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        QCOMPARE(sendSync(tracked(new KaeGetBoardInfoCommand(KaeAddress::Rkv8146, 523))), board);
        QTRY_COMPARE(deleted.count(), 1);   // the reply also ends the pending entry

        m_sim->setRegister(0x10, 0xBEEF);
        QCOMPARE(sendSyncRaw(KaeSimModule::rawFrame(KaeAddress::Rkv8146, KaeCode::ReadRegister, hex("10 02"))), hex("00 02 EF BE"));
        QCOMPARE(sendSyncRaw(KaeSimModule::rawFrame(KaeAddress::Rkv8146, KaeCode::WriteRegister, hex("20 02 34 12"))), hex("00"));
        QCOMPARE(m_sim->registerValue(0x20), quint16(0x1234));
        QCOMPARE(m_sim->receivedFrames().last(), KaeSimModule::rawFrame(KaeAddress::Rkv8146, KaeCode::WriteRegister, hex("20 02 34 12")));

        QVERIFY(sendSyncRaw(hex("A5 04")).isEmpty());   // too short to carry a code: not sent
        QVERIFY(sendSync(nullptr).isEmpty());
    }

    void syncReply_matchedByCodeFromAnyAddress()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        // The module answers from its own address, not the one the request named.
        QCOMPARE(sendSync(new KaeStopStreamCommand(KaeAddress::Rkv8146)), hex("00"));

        // Even from an address no product uses.
        m_sim->setDeviceAddress(5);
        m_sim->setReplyStatus(KaeCode::ResetSystemSetting, 7);
        QCOMPARE(sendSync(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)), hex("07"));
    }

    void syncTimeout_lateReplyIsNotTakenLater()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy returned(m_relay, &Relay::sigGetCmdReturnData);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        QSignalSpy ackError(m_relay, &Relay::sigCmdAckError);
        m_sim->setReplyDelayMs(KaeCode::StopStream, 600);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(sendSync(tracked(new KaeStopStreamCommand(KaeAddress::Rkx8154))).isEmpty());
        QVERIFY(clock.elapsed() >= 290);
        // The late reply ends the pending request without an acknowledgement error and
        // is not handed to anyone as a blocking reply.
        QTRY_COMPARE(deleted.count(), 1);
        QCOMPARE(returned.count(), 0);
        QCOMPARE(ackError.count(), 0);

        // A later request with another code gets its own reply.
        m_sim->setReplyDelayMs(KaeCode::StopStream, 0);
        QCOMPARE(sendSync(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)), hex("00"));
    }

    // Replies carry no address and come in the order of their requests: a reply after its request
    // stopped waiting is that request's, never the answer of the next one with its code.
    void lateReply_neverAnswersALaterRequest_data()
    {
        QTest::addColumn<bool>("objects");
        QTest::addColumn<int>("busyMs");   // 0: the first request is never answered
        QTest::newRow("register reads, module busy past the first wait") << false << 500;
        QTest::newRow("register reads, first never answered") << false << 0;
        QTest::newRow("request objects, module busy past the first wait") << true << 500;
    }

    void lateReply_neverAnswersALaterRequest()
    {
        QFETCH(bool, objects);
        QFETCH(int, busyMs);
        QVERIFY(startSim(objects ? KaeAddress::Rkv8146 : KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        // Two requests of one code whose replies tell them apart.
        const QByteArray frameB = KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("7c 02"));
        const auto readA = [&] {
            return objects ? sendSync(new Kae8146GetSystemSettingCommand(70))
                           : sendSyncRaw(KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("10 02")));
        };
        const auto readB = [&] {
            return objects ? sendSync(new Kae8146GetSystemSettingCommand(20)) : sendSyncRaw(frameB);
        };
        const QByteArray ownA = objects ? QByteArray(70, char(0x11)) : hex("00 02 10 11");
        const QByteArray ownB = objects ? QByteArray(20, char(0x11)) : hex("00 02 7c 7d");
        m_sim->setSystemSetting(QByteArray(70, char(0x11)));
        m_sim->setRegister(0x10, 0x1110);
        m_sim->setRegister(0x7C, 0x7d7c);

        if (busyMs > 0)
            m_sim->setBusyMs(busyMs);
        else
            m_sim->setSilentRegister(0x10, true);
        const QByteArray first = readA();
        QVERIFY2(first.isEmpty() || first == ownA, first.toHex().constData());
        if (busyMs > 0) {
            // A busy module answers within the later request's wait: that one gets its own reply.
            QCOMPARE(readB(), ownB);
        } else {
            // A silent one may still answer: the later request is not sent while it may.
            QVERIFY(readB().isEmpty());
            QVERIFY(!m_sim->receivedFrames().contains(frameB));
            QTRY_COMPARE_WITH_TIMEOUT(owedMs(), 0, 15000);
        }

        // Once the module is quiet again each request gets its own reply.
        m_sim->clearFaults();
        QCOMPARE(readA(), ownA);
        QCOMPARE(readB(), ownB);
    }

    void lateReplies_acrossCloseAndOpen_neverAnswerTheNewConnection_data()
    {
        QTest::addColumn<bool>("anotherPortBetween");
        QTest::newRow("the same port again") << false;
        QTest::newRow("another port opened between") << true;
    }

    // The module goes on answering what it was asked across the tool's close and open of its port,
    // also when another port was used meanwhile: on the new connection a reply owed from the old
    // one answers nothing, and a read gives its own value or fails.
    void lateReplies_acrossCloseAndOpen_neverAnswerTheNewConnection()
    {
        QFETCH(bool, anotherPortBetween);
        QVERIFY(startSim(KaeAddress::Rkx8154));
        KaeSimModule other(KaeAddress::Rkx8154);
        QVERIFY(other.start());
        QVERIFY(open(m_sim->portName()));
        const QMap<quint8, quint16> registers = {{0x08, 0x1234}, {0x0A, 0x0056}, {0x00, 0x0107}};
        for (auto it = registers.cbegin(); it != registers.cend(); ++it)
            m_sim->setRegister(it.key(), it.value());
        const auto frame = [](quint8 address) {
            return KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister,
                                          QByteArray(1, char(address)) + char(2));
        };
        const auto own = [&](quint8 address) { return hex("00 02") + QByteArray::fromHex(QByteArray::number(
                                                           qToBigEndian(registers.value(address)), 16).rightJustified(4, '0')); };
        QCOMPARE(own(0x00), hex("00 02 07 01"));

        // Late by 3 s, the replies asked for meanwhile following it in order, 30 ms apart.
        m_sim->setBusyMs(3000, 30);
        QVERIFY(request(frame(0x08)).payload.isEmpty());
        QVERIFY(close());
        if (anotherPortBetween) {
            QVERIFY(open(other.portName()));
            QCOMPARE(request(frame(0x0A)).outcome, KaeSyncReply::Answered);   // that module owes nothing
            QVERIFY(close());
        }
        QVERIFY(open(m_sim->portName()));
        // The first read on its own bound, the second waiting as long as the owed reply may come.
        const QList<QPair<quint8, int>> reads = {{0x0A, KaeCommunicationThread::OwedReplyWaitMs},
                                                 {0x00, int(KaeAbsCommand::AckTimeoutMs)}};
        for (const auto &[address, bound] : reads) {
            const KaeSyncReply reply = request(frame(address), bound);
            QVERIFY2(reply.payload.isEmpty() || reply.payload == own(address), reply.payload.toHex().constData());
            if (reply.outcome == KaeSyncReply::Owed)
                QVERIFY(!m_sim->receivedFrames().contains(frame(address)));
        }

        // Once the module's queued replies are through, a read gets its own.
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        send(new KaeQueryVersionCommand(KaeAddress::Rkx8154));
        QVERIFY(version.wait(15000));
        QCOMPARE(request(frame(0x00)).payload, own(0x00));
    }

    void lostPort_moduleUnderItsNameOwesNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("the link finds the loss") << 0;
        QTest::newRow("the link finds the loss during the wait") << 1;
        QTest::newRow("closed, then the device node goes") << 2;
    }

    // A pulled module answers nothing it was asked: whichever path notices that its port went, a
    // module plugged in under the same name (a replugged adapter) is asked at once.
    void lostPort_moduleUnderItsNameOwesNothing()
    {
        QFETCH(int, how);
        QVERIFY(startSim(KaeAddress::Rkx8154));
        const QString link = QDir::current().absoluteFilePath(QStringLiteral("ttyKAE0"));
        QVERIFY(QFile::link(m_sim->portName(), link));
        const auto removeLink = qScopeGuard([link] { QFile::remove(link); });
        QVERIFY(open(link));
        m_sim->setDropReplies(KaeCode::ReadRegister, true);
        const QByteArray read = KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("7c 02"));
        QSignalSpy lost(m_link, &KaeCommunicationThread::sigPortLost);
        if (how == 1) {
            // The module goes while the request waits for its answer.
            std::atomic<bool> done{false};
            KaeCommunicationThread *linkThread = m_link;
            QVERIFY(QMetaObject::invokeMethod(m_link, [linkThread, read, &done] {
                linkThread->slotRequestSync(read, KaeCommunicationThread::OwedReplyWaitMs);
                done = true;
            }, Qt::QueuedConnection));
            QVERIFY(m_sim->waitForRequest(KaeCode::ReadRegister, 5000));
            m_sim->unplug();
            QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        } else {
            QCOMPARE(request(read).outcome, KaeSyncReply::NoReply);
            QVERIFY(owedMs() > 0);
            if (how == 2) {
                QVERIFY(close());
                m_sim->unplug();
                QVERIFY(QMetaObject::invokeMethod(m_link, "slotForgetPort", Qt::BlockingQueuedConnection,
                                                  Q_ARG(QString, link)));
            } else {
                m_sim->unplug();
            }
        }
        if (how != 2)
            QVERIFY(lost.count() > 0 || lost.wait(10000));
        QCOMPARE(owedMs(), 0);

        KaeSimModule next(KaeAddress::Rkx8154);
        QVERIFY(next.start());
        next.setRegister(0x7C, 0x7d7c);
        QVERIFY(QFile::remove(link) && QFile::link(next.portName(), link));
        QVERIFY(open(link));
        const KaeSyncReply reply = request(read);
        QCOMPARE(reply.outcome, KaeSyncReply::Answered);
        QCOMPARE(reply.payload, hex("00 02 7c 7d"));
        QVERIFY(close());
    }

    void queuedRequestsReply_neverAnswersABlockingOne_data()
    {
        QTest::addColumn<bool>("owedFromTheLastConnection");
        QTest::newRow("module busy") << false;
        QTest::newRow("a late reply of the last connection before it") << true;
    }

    // A queued request's reply is its own: a blocking request of its code goes out after it. A late
    // reply of the connection before ends only its own request, not this connection's queued one.
    void queuedRequestsReply_neverAnswersABlockingOne()
    {
        QFETCH(bool, owedFromTheLastConnection);
        QVERIFY(startSim(KaeAddress::Rkv8146));
        QVERIFY(open(m_sim->portName()));
        m_sim->setSystemSetting(QByteArray(70, char(0x11)));
        if (owedFromTheLastConnection) {
            m_sim->setBusyMs(1500, 30);
            QCOMPARE(request(new Kae8146GetSystemSettingCommand(70)).outcome, KaeSyncReply::NoReply);
            QVERIFY(close());
            QVERIFY(open(m_sim->portName()));
        } else {
            m_sim->setBusyMs(200);
        }
        QSignalSpy param(m_relay, &Relay::sigGet8146Param);
        send(new Kae8146GetSystemSettingCommand(70));
        const KaeSyncReply reply = request(new Kae8146GetSystemSettingCommand(20), int(KaeAbsCommand::AckTimeoutMs));
        QCOMPARE(reply.outcome, KaeSyncReply::Answered);
        QCOMPARE(reply.payload, QByteArray(20, char(0x11)));
        QTRY_COMPARE(param.count(), 1);
        QCOMPARE(param.at(0).at(0).toByteArray().size(), 70);
    }

    // The board information is the same whichever request of one connection the module answers:
    // asking it again is not held behind an unanswered one. Another size, or a request of an
    // earlier connection, still holds it.
    void boardInfoAskedAgain_heldOnlyBehindAnotherAnswer()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        const QByteArray record(100, char(0x22));
        m_sim->setBoardInfo(record);
        m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
        QCOMPARE(request(new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 100)).outcome, KaeSyncReply::NoReply);
        m_sim->setDropReplies(KaeCode::GetBoardInfo, false);
        m_sim->clearReceivedFrames();

        QCOMPARE(request(new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 8), 0).outcome, KaeSyncReply::Owed);
        const KaeSyncReply again = request(new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 100), 0);
        QCOMPARE(again.outcome, KaeSyncReply::Answered);
        QCOMPARE(again.payload, record);
        QCOMPARE(m_sim->receivedFrames().size(), 1);

        QVERIFY(close());
        QVERIFY(open(m_sim->portName()));
        QCOMPARE(request(new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 100), 0).outcome, KaeSyncReply::Owed);
        QCOMPARE(m_sim->receivedFrames().size(), 1);
    }

    // A module that answers nothing: a request that finds its code's reply still owed gives up
    // within its bound and sends nothing; with a bound past the owed reply's deadline it goes out
    // once that has passed.
    void silentModule_requestWithReplyOwed_sendsNothingWithinItsBound()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        m_sim->setDropReplies(KaeCode::ReadRegister, true);
        const QByteArray readA = KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("10 02"));
        const QByteArray readB = KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("7c 02"));
        const auto reads = [&] { return m_sim->receivedFrames().count(readA) + m_sim->receivedFrames().count(readB); };

        QCOMPARE(request(readA).outcome, KaeSyncReply::NoReply);
        const KaeSyncReply owed = request(readB);
        QCOMPARE(owed.outcome, KaeSyncReply::Owed);
        QVERIFY2(owed.owedMs > 0 && owed.owedMs <= int(KaeAbsCommand::AckTimeoutMs), QByteArray::number(owed.owedMs));
        QVERIFY(m_sim->waitForRequest(KaeCode::ReadRegister, 1000));
        QCOMPARE(reads(), 1);
        // Other codes are not held.
        QCOMPARE(request(KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::WriteRegister, hex("10 02 00 00"))).outcome,
                 KaeSyncReply::Answered);

        QCOMPARE(request(readB, int(KaeAbsCommand::AckTimeoutMs)).outcome, KaeSyncReply::NoReply);
        QCOMPARE(m_sim->receivedFrames().count(readB), 1);
        QCOMPARE(reads(), 2);
    }

    // A stop's reply answers any stop: one that got no answer never holds the next, which is sent
    // at once and may be answered by either reply.
    void ignoredStop_nextStopSentAtOnce()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        m_sim->setDropReplies(KaeCode::StopStream, true);
        QCOMPARE(request(new KaeStopStreamCommand(KaeAddress::Rkx8154)).outcome, KaeSyncReply::NoReply);
        m_sim->setDropReplies(KaeCode::StopStream, false);
        const KaeSyncReply second = request(new KaeStopStreamCommand(KaeAddress::Rkx8154));
        QCOMPARE(second.outcome, KaeSyncReply::Answered);
        QCOMPARE(second.payload, QByteArray(1, '\0'));
        QVERIFY(owedMs() > 0);   // the first stop's reply may still come, and is then dropped

        // A busy module: the second stop goes out before the module answers the first.
        m_sim->clearReceivedFrames();
        m_sim->setBusyMs(2000, 30);
        QCOMPARE(request(new KaeStopStreamCommand(KaeAddress::Rkx8154)).outcome, KaeSyncReply::NoReply);
        request(new KaeStopStreamCommand(KaeAddress::Rkx8154));
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->receivedFrames().size(), 2, 10000);
    }

    // A late reply ends the wait of the request held behind it: that one goes out on the reply,
    // not at the owed request's deadline. The deadline is told by another request's: one sent two
    // seconds before is reported unanswered at the first time-out sweep past its own deadline,
    // which comes before the held request's deadline.
    void lateReply_releasesTheRequestHeldBehindIt()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        m_sim->setDropReplies(KaeCode::ResetSystemSetting, true);
        QSignalSpy ackError(m_link, &KaeCommunicationThread::sigCmdAckError);   // direct: counted as emitted
        QSignalSpy ticks(m_relay, &Relay::sigUpdateFPS);
        send(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154));
        // Three frame-rate ticks, a second apart: more than two seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 15000);
        QCOMPARE(ackError.count(), 0);

        m_sim->setRegister(0x7C, 0x7d7c);
        m_sim->setBusyMs(600);
        QVERIFY(request(KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("10 02"))).payload.isEmpty());
        const KaeSyncReply held = request(KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("7c 02")),
                                          int(KaeAbsCommand::AckTimeoutMs));
        QCOMPARE(ackError.count(), 0);
        QCOMPARE(held.payload, hex("00 02 7c 7d"));
        QVERIFY(ackError.wait(15000));
    }

    // A board-information reply after the blocking wait is reported while its request is pending;
    // one that no request of this connection waits for is dropped.
    void lateBoardInfo_reportedOnlyWhileItsRequestIsPending()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy late(m_relay, &Relay::sigLateBoardInfo);
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        QSignalSpy ackError(m_relay, &Relay::sigCmdAckError);
        // The version reply follows the frames before it: once it is in, they have been handled.
        const auto handledSoFar = [&] {
            version.clear();
            send(new KaeQueryVersionCommand(KaeAddress::Rkx8154));
            return version.wait();
        };

        m_sim->sendFrame(KaeCode::GetBoardInfo, QByteArray(100, char(0x11)));
        QVERIFY(handledSoFar());
        QCOMPARE(late.count(), 0);

        const QByteArray record(100, char(0x22));
        m_sim->setBoardInfo(record);
        m_sim->setReplyDelayMs(KaeCode::GetBoardInfo, 1000);
        QVERIFY(sendSync(new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 100)).isEmpty());
        QVERIFY(late.wait(15000));
        QCOMPARE(late.count(), 1);
        QCOMPARE(late.at(0).at(0).toByteArray(), record);

        // Asked on one connection, answered on the next.
        m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
        QVERIFY(sendSync(new KaeGetBoardInfoCommand(KaeAddress::Rkx8154, 100)).isEmpty());
        QVERIFY(close());
        QVERIFY(open(m_sim->portName()));
        m_sim->sendFrame(KaeCode::GetBoardInfo, record);
        QVERIFY(handledSoFar());
        QCOMPARE(late.count(), 1);
        QCOMPARE(ackError.count(), 0);
    }

    void syncTimeout_lateReplyDropped_unsolicitedFrameDecoded()
    {
        QVERIFY(startSim(KaeAddress::Rkv8146));
        QVERIFY(open(m_sim->portName()));
        m_sim->setDropReplies(KaeCode::GetSystemSetting, true);
        QVERIFY(sendSync(new Kae8146GetSystemSettingCommand(70)).isEmpty());
        QSignalSpy param(m_relay, &Relay::sigGet8146Param);
        const KaeMessageCatcher criticals(QtCriticalMsg);
        m_sim->sendFrame(KaeCode::GetSystemSetting, QByteArray(70, char(0x11)));
        const QByteArray setting(70, char(0x22));
        m_sim->sendFrame(KaeCode::GetSystemSetting, setting);
        QVERIFY(param.wait());
        QCOMPARE(param.count(), 1);
        QCOMPARE(param.at(0).at(0).toByteArray(), setting);
        QCOMPARE(owedMs(), 0);
        QCOMPARE(criticals.texts(), QStringList());
    }

    void replyNoRequestAwaits_droppedWithoutWarningLine_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("cmd");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("register read") << int(KaeAddress::Rkx8154) << int(KaeCode::ReadRegister) << hex("00 02 10 11");
        QTest::newRow("register write") << int(KaeAddress::Rkx8154) << int(KaeCode::WriteRegister) << hex("00");
        QTest::newRow("stored settings") << int(KaeAddress::Rkx8154) << int(KaeCode::GetSystemSetting) << QByteArray(57, '\x11');
        QTest::newRow("exposure") << int(KaeAddress::Vnq8203) << int(KaeCode::SetExposure) << hex("00");
        QTest::newRow("stop") << int(KaeAddress::Rkv8146) << int(KaeCode::StopStream) << hex("00");
    }

    // A reply whose request stopped waiting more than 5 s ago (or that no request asked for) gets a
    // debug line, as a late one does.
    void replyNoRequestAwaits_droppedWithoutWarningLine()
    {
        QFETCH(int, address);
        QFETCH(int, cmd);
        QFETCH(QByteArray, payload);
        QVERIFY(startSim(quint8(address)));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        const KaeMessageCatcher alarms(QList<QtMsgType>{QtWarningMsg, QtCriticalMsg});
        m_sim->sendFrame(quint8(cmd), payload);
        send(new KaeQueryVersionCommand(quint8(address)));   // its answer follows on the wire
        QVERIFY(version.wait());
        QCOMPARE(alarms.texts(), QStringList());
    }

    void streamFrameWithAwaitedCode_isTheReply()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy line(m_relay, &Relay::sigGetLineData);
        const QByteArray reply = sendSync(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
        QCOMPARE(reply.size(), 14);
        QVERIFY(line.wait());   // the following frames are decoded
        QVERIFY(line.at(0).at(0).value<KaeLineData>().getSunParam() >= 1);
    }

    void pendingRequests_ackErrorsAndLateReplies()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        QSignalSpy ackError(m_relay, &Relay::sigCmdAckError);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        m_sim->setDropReplies(KaeCode::QueryVersion, true);
        m_sim->setReplyDelayMs(KaeCode::ResetSystemSetting, 4000);
        QElapsedTimer clock;
        clock.start();
        send(tracked(new KaeQueryVersionCommand(KaeAddress::Rkx8154)));              // older of two with one reply
        send(tracked(new KaeQueryVersionCommand(KaeAddress::Rkx8154)));              // never answered
        send(tracked(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)));        // answered after 4 s
        QVERIFY(m_sim->waitForRequest(KaeCode::ResetSystemSetting, 2000));
        m_sim->sendFrame(KaeCode::QueryVersion, "V");
        QTRY_COMPARE(deleted.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 2, 6000);
        QCOMPARE(ackError.count(), 0);                             // reset answered in time
        QTRY_COMPARE_WITH_TIMEOUT(ackError.count(), 1, 8000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 5000 && elapsed <= 8000, qPrintable(QString::number(elapsed)));
        QCOMPARE(ackError.at(0).at(0).value<uchar>(), uchar(KaeCode::QueryVersion));
        QCOMPARE(error.count(), 1);
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d:\\d\\d:query version command:ack error$")
                    .match(error.at(0).at(0).toString()).hasMatch());
        QTRY_COMPARE(deleted.count(), 3);
    }

    void closeAndFailedWrite_dropRequestsWithoutAckError()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        m_sim->setDropReplies(KaeCode::ResetSystemSetting, true);
        for (int i = 0; i < 3; ++i)
            send(tracked(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)));
        QVERIFY(close());   // queued sends ran before the close
        QTRY_COMPARE(deleted.count(), 3);
        QCOMPARE(error.count(), 0);

        send(tracked(new KaeStopStreamCommand(KaeAddress::Rkx8154)));   // port closed: nothing written
        QTRY_COMPARE(deleted.count(), 4);
        QTRY_COMPARE(error.count(), 1);
        QVERIFY(error.at(0).at(0).toString().endsWith(":stop stream command:send error"));
    }

    void streams_decodedPerAddress_data()
    {
        QTest::addColumn<quint8>("address");
        QTest::addColumn<quint8>("cmd");
        QTest::newRow("3 line") << KaeAddress::Rkx8154 << KaeCode::StreamLine;
        QTest::newRow("3 histogram") << KaeAddress::Rkx8154 << KaeCode::StreamHistogram;
        QTest::newRow("3 heat") << KaeAddress::Rkx8154 << KaeCode::StreamHeat;
        QTest::newRow("2 line") << KaeAddress::Vnq8203 << KaeCode::StreamLine;
        QTest::newRow("2 histogram") << KaeAddress::Vnq8203 << KaeCode::StreamHistogram;
        QTest::newRow("4 line") << KaeAddress::Rkv8146 << KaeCode::StreamLine;
        QTest::newRow("4 histogram") << KaeAddress::Rkv8146 << KaeCode::StreamHistogram;
        QTest::newRow("4 hist heat") << KaeAddress::Rkv8146 << KaeCode::StreamHistHeat;
        QTest::newRow("4 heat") << KaeAddress::Rkv8146 << KaeCode::StreamHeat;
    }

    void streams_decodedPerAddress()
    {
        QFETCH(quint8, address);
        QFETCH(quint8, cmd);
        QVERIFY(startSim(address));
        m_sim->setStreamIntervalMs(5);
        QVERIFY(open(m_sim->portName()));
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        KaeAbsCommand *start = nullptr;
        const char *signal = nullptr;
        if (address == KaeAddress::Rkv8146) {
            switch (cmd) {
            case KaeCode::StreamLine:
                start = new Kae8146StartStreamLineCommand(Kae8146LineData::getSpadMode(), Kae8146LineData::getMask());
                signal = SIGNAL(sigGet8146LineData(Kae8146LineData));
                break;
            case KaeCode::StreamHistogram:
                KaeZqHistData::resetFirstFlag();
                start = new Kae8146StartStreamHistogramCommand(KaeZqHistData::getSpadMode());
                signal = SIGNAL(sigGetZqSumHistData(QVector<double>));
                break;
            case KaeCode::StreamHistHeat:
                start = new Kae8146StartStreamHistHeatCommand();
                signal = SIGNAL(sigGet8146HistHeatData(Kae8146HistHeatData));
                break;
            default:
                // What the hub sets before a heat stream.
                Kae8146HeatData::setSpadMode(9);
                Kae8146HeatData::setMask(0x8800);
                Kae8146HeatData::setMainValue(0x0800);
                start = new Kae8146StartStreamHeatCommand(Kae8146HeatData::getSpadMode(), Kae8146HeatData::getMask());
                signal = SIGNAL(sigGet8146HeatData(Kae8146HeatData));
                break;
            }
        } else if (cmd == KaeCode::StreamLine) {
            start = new KaeStartStreamLineCommand(address);
            signal = address == KaeAddress::Rkx8154 ? SIGNAL(sigGetLineData(KaeLineData)) : SIGNAL(sigGet8203LineData(Kae8203LineData));
        } else if (cmd == KaeCode::StreamHistogram) {
            start = new KaeStartStreamHistogramCommand(address);
            signal = address == KaeAddress::Rkx8154 ? SIGNAL(sigGetHistogramData(KaeHistogramData)) : SIGNAL(sigGet8203HistData(Kae8203HistData));
        } else {
            start = new KaeStartStreamHeatCommand(address);
            signal = SIGNAL(sigGetHeatData(KaeHeatChartData));
        }
        QSignalSpy records(m_relay, signal);
        send(tracked(start));
        QTRY_VERIFY_WITH_TIMEOUT(records.count() >= 3, 10000);
        QTRY_COMPARE(deleted.count(), 1);   // the first stream frame answers the start request
        QCOMPARE(error.count(), 0);

        const QVariant first = records.at(0).at(0);
        if (address == KaeAddress::Rkx8154 && cmd == KaeCode::StreamLine)
            QCOMPARE(first.value<KaeLineData>().getSunParam(), quint16(0));   // sequence number
        if (address == KaeAddress::Rkx8154 && cmd == KaeCode::StreamHistogram)
            QCOMPARE(first.value<KaeHistogramData>().getData().size(), 1024);
        if (address == KaeAddress::Rkx8154 && cmd == KaeCode::StreamHeat)
            QCOMPARE(first.value<KaeHeatChartData>().getData().size(), 128);
        if (address == KaeAddress::Vnq8203 && cmd == KaeCode::StreamLine)
            QCOMPARE(first.value<Kae8203LineData>().getData().size(), 6);
        if (address == KaeAddress::Vnq8203 && cmd == KaeCode::StreamHistogram)
            QCOMPARE(first.value<Kae8203HistData>().getData().size(), 256);
    }

    void shortStreamPayload_notDecodedButAnswersTheStart()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setShortReply(KaeCode::StreamLine, true);
        QVERIFY(open(m_sim->portName()));
        QSignalSpy line(m_relay, &Relay::sigGetLineData);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        send(tracked(new KaeStartStreamLineCommand(KaeAddress::Rkx8154)));
        QTRY_COMPARE(deleted.count(), 1);
        QTRY_VERIFY(m_sim->streamFramesSent() >= 3);
        // Flush the link's queue with a blocking round trip before looking for records.
        QCOMPARE(answered([this] { return sendSync(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)); }), hex("00"));
        QCoreApplication::processEvents();
        QCOMPARE(line.count(), 0);
    }

    void unknownAddress_stillEndsThePendingRequest()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        m_sim->setDropReplies(KaeCode::ResetSystemSetting, true);
        send(tracked(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)));
        QVERIFY(m_sim->waitForRequest(KaeCode::ResetSystemSetting, 2000));
        m_sim->injectBytes(KaeSimModule::frame(5, KaeCode::ResetSystemSetting, hex("00")));
        QTRY_COMPARE(deleted.count(), 1);
    }

    void streamKeepsFlowing_whileABlockingReadWaits()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setStreamIntervalMs(10);
        m_sim->setReplyDelayMs(KaeCode::ReadRegister, 200);
        QVERIFY(open(m_sim->portName()));
        QSignalSpy line(m_relay, &Relay::sigGetLineData);
        send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
        QVERIFY(line.wait());
        const quint32 before = m_sim->streamSequence();
        m_sim->setRegister(0x02, 0x0102);
        const QByteArray read = KaeSimModule::rawFrame(KaeAddress::Rkx8154, KaeCode::ReadRegister, hex("02 02"));
        QCOMPARE(answered([&] { return sendSyncRaw(read); }), hex("00 02 02 01"));
        QVERIFY(m_sim->streamSequence() > before + 5);
        QTRY_VERIFY(line.count() > 5);
    }

    void firmwareReplies_statusDecides_emptyIsSuccess()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy ok(m_relay, &Relay::sigUpdateDataSuccess);
        QSignalSpy failed(m_relay, &Relay::sigUpdateDataFailed);
        send(new KaeReadyFirmwareUpdateCommand(KaeAddress::Rkx8154));
        send(new KaeFirmwareUpdateCommand(KaeAddress::Rkx8154, 0, 1, hex("01 02 03")));
        QVERIFY(ok.wait());
        m_sim->setReplyStatus(KaeCode::FirmwarePacket, 3);
        send(new KaeFirmwareUpdateCommand(KaeAddress::Rkx8154, 1, 1, hex("04")));
        QVERIFY(failed.wait());
        QCOMPARE(m_sim->firmwareImage(), hex("01 02 03"));

        // A module may acknowledge without a status byte: that is status 0.
        m_sim->clearFaults();
        m_sim->setShortReply(KaeCode::FirmwarePacket, true);
        send(new KaeFirmwareUpdateCommand(KaeAddress::Rkx8154, 1, 1, hex("04")));
        QTRY_COMPARE(ok.count(), 2);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(m_sim->firmwareImage(), hex("01 02 03 04"));
    }

    void crcError_reportedWithCodeAndFrameDropped()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        QSignalSpy ok(m_relay, &Relay::sigUpdateDataSuccess);
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        m_sim->corruptNextCrc(1);
        m_sim->sendFrame(KaeCode::FirmwarePacket, hex("00"));
        m_sim->sendFrame(KaeCode::QueryVersion, "after");
        QVERIFY(version.wait());
        QCOMPARE(version.at(0).at(0).toString(), QString("after"));
        QCOMPARE(error.count(), 1);
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d:\\d\\d::cmd:240:crc error$")
                    .match(error.at(0).at(0).toString()).hasMatch());
        QCOMPARE(ok.count(), 0);
    }

    // Nothing streams: a corrupted reply with a far-reaching head byte in its payload must not
    // hold back the replies that follow it.
    void corruptedReplyWithHeadInside_nextReplyNotHeldBack()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        m_sim->corruptNextCrc(1);
        m_sim->sendFrame(KaeCode::SetSystemSetting, hex("00 A5 03 20 0A 00 FF FF 00"));
        m_sim->sendFrame(KaeCode::QueryVersion, "after");
        QVERIFY(version.wait());
        QCOMPARE(texts(version), QStringList{"after"});
        QCOMPARE(error.count(), 1);
        QCOMPARE(sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)), hex("00"));
    }

    void falseHeadAndJunkOnTheWire_loseNoFrame()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setWriteChunkSize(7);
        QVERIFY(open(m_sim->portName()));
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        m_sim->injectBytes(hex("00 FF 13 A5 03 20 0A 00 00 30"));   // a false head reaching far
        m_sim->sendFrame(KaeCode::QueryVersion, "one");
        m_sim->sendFrame(KaeCode::QueryVersion, "two");
        m_sim->sendFrame(KaeCode::QueryVersion, "three");
        m_sim->injectBytes(QByteArray(64, '\0'));
        QTRY_COMPARE(version.count(), 3);
        QCOMPARE(texts(version), (QStringList{"one", "two", "three"}));
        QCOMPARE(error.count(), 0);   // given up once the frames behind it confirm them, not cut
    }

    // A connect while the module streams starts behind a false head that announces 64 KiB.
    void falseHeadBeforeAStream_framesFlowAtOnce()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy line(m_relay, &Relay::sigGetLineData);
        m_sim->falseHeadBeforeNext(1);
        send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
        QTRY_VERIFY(line.count() >= 3);
    }

    // The reply of a blocking request behind a false head, with silence after it.
    void falseHeadBeforeASyncReply_replyReturned()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        m_sim->falseHeadBeforeNext(1);
        QCOMPARE(sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)), hex("00"));
    }

    // Random junk before every frame of a histogram stream: every frame sent is decoded.
    void junkBetweenStreamFrames_everyFrameDecoded()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy histogram(m_relay, &Relay::sigGetHistogramData);
        m_sim->setJunkPercent(10);
        send(new KaeStartStreamHistogramCommand(KaeAddress::Rkx8154));
        QTRY_VERIFY(histogram.count() >= 20);
        m_sim->clearFaults();
        QCOMPARE(answered([this] { return sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)); }), hex("00"));
        QTRY_COMPARE(histogram.count(), m_sim->streamFramesSent());
    }

    // A flood of head bytes neither stops the frames behind it nor a close during it.
    void headByteFlood_framesBehindItOutAndCloseReturns()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        QVERIFY(open(m_sim->portName()));
        QSignalSpy version(m_relay, &Relay::sigGetVersion);
        m_sim->floodHeadBytes(200000);
        m_sim->sendFrame(KaeCode::QueryVersion, "after");
        m_sim->sendFrame(KaeCode::QueryVersion, "again");
        QTRY_COMPARE_WITH_TIMEOUT(texts(version), (QStringList{"after", "again"}), 60000);
        m_sim->floodHeadBytes(2000000);
        QVERIFY(close());
        QVERIFY(open(m_sim->portName()));
        m_sim->sendFrame(KaeCode::QueryVersion, "reopened");   // behind what is left of the flood
        // Under the sanitizers the rest of the flood takes tens of seconds on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(version.count(), 3, 120000);
        QCOMPARE(version.at(2).at(0).toString(), QString("reopened"));
    }

    // 25 frames within one tick, one with a bad CRC: the readings that follow stand for 25 in all.
    void frameRate_countsEveryCutFrame()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        FrameRateProbe probe(m_link);
        QVERIFY(probe.open(m_sim->portName()));
        QTRY_VERIFY_WITH_TIMEOUT(!probe.readings().isEmpty(), 15000);
        const int before = probe.readings().size();
        QByteArray burst;
        for (int i = 0; i < 25; ++i) {
            QByteArray f = KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::SetSystemSetting, QByteArray(1, char(i)));
            if (i == 12) {
                // A head byte inside the bad frame is searched again but is no frame of its own.
                f = KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::SetSystemSetting, hex("A5 03 20 0C 00 00 00 00 00"));
                f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x01);
            }
            burst += f;
        }
        m_sim->injectBytes(burst);
        QTRY_VERIFY_WITH_TIMEOUT(probe.readings().size() >= before + 3, 20000);
        const QVector<FrameRateProbe::Reading> readings = probe.readings().mid(before);
        QVERIFY2(FrameRateProbe::standFor(readings, 25), FrameRateProbe::describe(readings));
    }

    // Closed part-way through a second and opened again: the first reading counts only the frames
    // of the new connection.
    void frameRate_afterReopen_countsOnlyTheNewConnection()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setStreamIntervalMs(20);
        QVERIFY(open(m_sim->portName()));
        QSignalSpy fps(m_relay, &Relay::sigUpdateFPS);
        QSignalSpy line(m_relay, &Relay::sigGetLineData);
        send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
        QVERIFY(fps.wait(5000));
        line.clear();
        QTRY_VERIFY_WITH_TIMEOUT(line.count() >= 10, 10000);
        QVERIFY(!answered([this] { return sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)); }).isEmpty());
        QVERIFY(close());

        FrameRateProbe probe(m_link);
        QVERIFY(probe.open(m_sim->portName()));
        send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
        QTRY_VERIFY_WITH_TIMEOUT(!probe.readings().isEmpty(), 15000);
        const FrameRateProbe::Reading first = probe.readings().at(0);
        QVERIFY2(first.holds(), FrameRateProbe::describe({first}));
    }

    // Each reading is the frames a second of its own interval, whenever the tick comes: also the
    // first after an open, which a coarse timer moves by up to 50 ms to a round point of its
    // clock. Several connections, each opened at another point of that clock.
    void frameRate_isFramesPerSecondOfItsInterval()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setStreamIntervalMs(5);   // 200 frames a second: 1 % is two frames
        FrameRateProbe probe(m_link);
        for (int connection = 0; connection < 3; ++connection) {
            const int before = probe.readings().size();
            QVERIFY(probe.open(m_sim->portName()));
            send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
            QTRY_VERIFY_WITH_TIMEOUT(probe.readings().size() >= before + 2, 10000);
            QVERIFY(!answered([this] { return sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)); }).isEmpty());
            QVERIFY(close());
            const QVector<FrameRateProbe::Reading> readings = probe.readings().mid(before, 2);
            QVERIFY(readings.at(1).frames > 0);
            for (const FrameRateProbe::Reading &r : readings)
                QVERIFY2(r.holds(), FrameRateProbe::describe(readings));
        }
    }

    void deviceGone_reportedOnceClosedAndReopenable()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        m_sim->setStreamIntervalMs(5);
        QVERIFY(open(m_sim->portName()));
        QSignalSpy error(m_relay, &Relay::sigCmdError);
        QSignalSpy deleted(m_relay, &Relay::sigCmdDeleted);
        QSignalSpy line(m_relay, &Relay::sigGetLineData);
        send(new KaeStartStreamLineCommand(KaeAddress::Rkx8154));
        QVERIFY(line.wait());
        m_sim->setDropReplies(KaeCode::ResetSystemSetting, true);
        send(tracked(new KaeResetSystemSettingCommand(KaeAddress::Rkx8154)));
        QVERIFY(m_sim->waitForRequest(KaeCode::ResetSystemSetting, 2000));
        const QString lostPort = m_sim->portName();
        m_sim->unplug();
        QVERIFY(error.wait());
        QCOMPARE(error.at(0).at(0).toString().endsWith(lostPort + ":port lost"), true);
        QTRY_COMPARE(deleted.count(), 1);   // pending requests go with the port
        QCOMPARE(error.count(), 1);
        // The CPU use of the settled link is measured by bench_link ("after unplug").

        QVERIFY(m_sim->replug());
        QVERIFY(open(m_sim->portName()));
        QCOMPARE(sendSync(new KaeStopStreamCommand(KaeAddress::Rkx8154)), hex("00"));
        QVERIFY(close());
        QCOMPARE(error.count(), 1);   // the lost port was reported once
    }

    void transport_reopenFailAndOneSignalPerChunk()
    {
        QVERIFY(startSim(KaeAddress::Rkx8154));
        KaeSerialPortComm comm("unknown", 115200);
        QSignalSpy recv(&comm, &KaeAbsComm::sigRecv);
        QCOMPARE(comm.sendData(hex("A5 03 20 0A 00 00 00 26 6C")), 0);
        QVERIFY(!comm.openSerial("/dev/kae-no-such-port", 57600));
        QCOMPARE(comm.portName(), QString("/dev/kae-no-such-port"));
        QCOMPARE(comm.baudRate(), quint32(57600));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(comm.openSerial(m_sim->portName(), Baud));
            QVERIFY(comm.openSerial(m_sim->portName(), Baud));
            QVERIFY(comm.closeSerial());
        }
        QVERIFY(comm.openSerial(m_sim->portName(), Baud));
        const QByteArray chunk = KaeSimModule::frame(KaeAddress::Rkx8154, KaeCode::QueryVersion, "x") + hex("A5 03 20");
        m_sim->injectBytes(chunk);
        QTRY_COMPARE(recv.count(), 1);
        QCOMPARE(recv.at(0).at(0).toByteArray(), chunk);
        QCOMPARE(comm.sendData(hex("A5 03 20 0A 00 00 00 26 6C")), 9);
        QVERIFY(m_sim->waitForRequest(KaeCode::QueryVersion, 2000));
        QVERIFY(comm.closeSerial());
    }
};

QTEST_GUILESS_MAIN(TestLinkThread)
#include "tst_link_thread.moc"
