// The port watcher reports the difference between successive port lists.
#include <QtTest>

#include <memory>

#include "KaePortWatcher.h"
#include "KaeStartup.h"

// Each slot is a separate case; the watcher tests drive comparisons by hand through rescan() or
// wait on folder or timer notices, and the last two check the source factory and the parsing of
// --port options.
class TestPortWatcher : public QObject
{
    Q_OBJECT

private slots:
    void portsPresentAtStart_giveNoEvents();
    void givenList_isTheStartingPoint();
    void changedList_reportsRemovalsThenArrivals();
    void withoutUdev_deviceFolderChange_triggersComparison();
    void unwatchableFolder_comparesOnceASecond();
    void factory_replacesTheSource();
    void portOptions_nameExtraPaths_data();
    void portOptions_nameExtraPaths();
};

namespace {
// Turns signals into "+name" for an arrival and "-name" for a removal, kept in emission order so
// tests can check both content and sequence.
struct Recorder {
    QStringList events;
    void attach(KaePortEventSource *source)
    {
        QObject::connect(source, &KaePortEventSource::portArrived, [this](const QString &n) { events << "+" + n; });
        QObject::connect(source, &KaePortEventSource::portRemoved, [this](const QString &n) { events << "-" + n; });
    }
};
} // namespace

void TestPortWatcher::portsPresentAtStart_giveNoEvents()
{
    QStringList ports{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")};
    // Given only a lister, the watcher takes the ports listed at construction as its baseline, so
    // rescans of an unchanged list emit nothing.
    KaePortWatcher watcher([&] { return ports; });
    Recorder rec;
    rec.attach(&watcher);
    watcher.rescan();
    watcher.rescan();
    QVERIFY(rec.events.isEmpty());
}

void TestPortWatcher::givenList_isTheStartingPoint()
{
    QStringList ports{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")};
    int enumerations = 0;
    // A given starting list replaces the first listing (the counter stays 0), so the first rescan
    // compares {ttyS0, ttyUSB0} against {ttyS0} and reports only +ttyUSB0.
    KaePortWatcher watcher([&] { ++enumerations; return ports; }, QStringList{QStringLiteral("ttyS0")});
    QCOMPARE(enumerations, 0);
    Recorder rec;
    rec.attach(&watcher);
    watcher.rescan();
    QCOMPARE(rec.events, QStringList{"+ttyUSB0"});
}

void TestPortWatcher::changedList_reportsRemovalsThenArrivals()
{
    QStringList ports{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0"), QStringLiteral("/dev/pts/9")};
    KaePortWatcher watcher([&] { return ports; });
    Recorder rec;
    rec.attach(&watcher);

    // Old {ttyS0, ttyUSB0, /dev/pts/9} against new {ttyS0, /dev/pts/9, ttyACM0, ttyUSB1}: ttyUSB0
    // leaves, and ttyACM0 and ttyUSB1 arrive after it in list order.
    ports = QStringList{QStringLiteral("ttyS0"), QStringLiteral("/dev/pts/9"), QStringLiteral("ttyACM0"), QStringLiteral("ttyUSB1")};
    watcher.rescan();
    QCOMPARE(rec.events, (QStringList{"-ttyUSB0", "+ttyACM0", "+ttyUSB1"}));

    // A name is reported once: only the next change counts.
    rec.events.clear();
    watcher.rescan();
    QVERIFY(rec.events.isEmpty());
    // The baseline is now the four-name list, so emptying it yields four removals and no arrivals.
    ports.clear();
    watcher.rescan();
    QCOMPARE(rec.events.size(), 4);
    QVERIFY(rec.events.contains("-ttyS0") && rec.events.contains("-/dev/pts/9"));
}

void TestPortWatcher::withoutUdev_deviceFolderChange_triggersComparison()
{
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    // QDir::System is included so device nodes, not just regular files, count as ports.
    const auto nodes = [&dev] { return QDir(dev.path()).entryList(QDir::Files | QDir::System); };
    QFile present(dev.filePath(QStringLiteral("ttyS0")));
    QVERIFY(present.open(QIODevice::WriteOnly));
    present.close();
    // With a folder path and no udev, the watcher rescans when that folder changes rather than on
    // a timer.
    KaePortWatcher watcher(nodes, nullptr, dev.path());
    if (watcher.usesUdev())
        QSKIP("udev runs here; its notices drive the watcher instead of the folder");
    QVERIFY(watcher.watchesFolder());
    QVERIFY(!watcher.polling()); // nothing runs between changes
    QSignalSpy arrived(&watcher, &KaePortEventSource::portArrived);
    QSignalSpy removed(&watcher, &KaePortEventSource::portRemoved);

    QFile added(dev.filePath(QStringLiteral("ttyUSB3")));
    QVERIFY(added.open(QIODevice::WriteOnly));
    added.close();
    // QSignalSpy::wait uses its default five-second limit; the folder notice must arrive within
    // it.
    QVERIFY(arrived.wait());
    QCOMPARE(arrived.first().first().toString(), QStringLiteral("ttyUSB3"));

    QVERIFY(present.remove());
    QVERIFY(removed.wait());
    QCOMPARE(removed.first().first().toString(), QStringLiteral("ttyS0"));
    // The removal rescan must not report ttyUSB3 again, since it is already in the baseline.
    QCOMPARE(arrived.count(), 1);
}

void TestPortWatcher::unwatchableFolder_comparesOnceASecond()
{
    QStringList ports{QStringLiteral("ttyS0")};
    // An empty folder path leaves nothing to watch, so the watcher falls back to a timer.
    KaePortWatcher watcher([&] { return ports; }, nullptr, QString());
    if (watcher.usesUdev())
        QSKIP("udev runs here; its notices drive the watcher instead of the clock");
    QVERIFY(!watcher.watchesFolder());
    QVERIFY(watcher.polling());
    QSignalSpy arrived(&watcher, &KaePortEventSource::portArrived);
    QSignalSpy removed(&watcher, &KaePortEventSource::portRemoved);
    ports = QStringList{QStringLiteral("ttyUSB3")};
    // Three seconds covers more than one one-second tick.
    QVERIFY(arrived.wait(3000));
    QCOMPARE(arrived.first().first().toString(), QStringLiteral("ttyUSB3"));
    // Removals come before arrivals in one comparison, so ttyS0's removal is already recorded when
    // the arrival is seen.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().toString(), QStringLiteral("ttyS0"));
}

void TestPortWatcher::factory_replacesTheSource()
{
    QObject owner;
    KaePortEventSource *made = nullptr;
    // The factory decides what create() builds; here it returns a plain source, not a watcher.
    KaePortEventSource::setFactory([&made](QObject *parent) {
        made = new KaePortEventSource(parent);
        return made;
    });
    KaePortEventSource *source = KaePortEventSource::create(&owner, {});
    QVERIFY(source == made);
    QCOMPARE(source->parent(), &owner);
    QVERIFY(!qobject_cast<KaePortWatcher *>(source));

    // An empty factory restores the default, which builds a KaePortWatcher.
    KaePortEventSource::setFactory({});
    source = KaePortEventSource::create(&owner, {});
    QVERIFY(qobject_cast<KaePortWatcher *>(source));
}

void TestPortWatcher::portOptions_nameExtraPaths_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ports");
    QTest::newRow("none") << QStringList{"KaeViewer"} << QStringList();
    QTest::newRow("separate value") << QStringList{"KaeViewer", "--port", "/dev/pts/3"} << QStringList{"/dev/pts/3"};
    QTest::newRow("joined, repeated") << QStringList{"KaeViewer", "--port=/dev/pts/3", "-x", "--port", "/tmp/p"}
                                      << QStringList{"/dev/pts/3", "/tmp/p"};
    QTest::newRow("missing value") << QStringList{"KaeViewer", "--port"} << QStringList();
    QTest::newRow("empty joined value") << QStringList{"KaeViewer", "--port="} << QStringList();
    // The first argument is taken as the program name, so a leading --port is skipped.
    QTest::newRow("program name is not an option") << QStringList{"--port", "/dev/pts/1"} << QStringList();
}

void TestPortWatcher::portOptions_nameExtraPaths()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ports);
    QCOMPARE(extraPortArguments(arguments), ports);
}

QTEST_GUILESS_MAIN(TestPortWatcher)
#include "tst_portwatcher.moc"
