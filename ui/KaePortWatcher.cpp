/*
 * Provides the port-event source the main window uses, and the default watcher that reports ports
 * by comparing successive enumerations. The watcher chooses one trigger in this order: a udev
 * netlink monitor on the tty subsystem, then a QFileSystemWatcher on the device folder, and only
 * then a one-second poll. A udev or folder event runs rescan at once, then again at 150, 600 and
 * 1500 ms through a single-shot timer; a new event restarts that sequence. m_known holds the last
 * enumeration, and rescan reports the difference from it.
 */
#include "KaePortWatcher.h"

#include "KaeBll.h"

#include <QDebug>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <iterator>

#ifdef KAE_HAVE_UDEV
#include <libudev.h>
#endif

namespace {

// Kept in a function-local static, so it exists on first use. An empty std::function tests false,
// so create falls back to the watcher.
KaePortEventSource::Factory &factorySlot()
{
    static KaePortEventSource::Factory factory;
    return factory;
}

// udev and the device folder can run ahead of the port list; these follow-up comparisons
// catch a port that is listed (or unlisted) a little later.
const int SettleDelaysMs[] = {150, 600, 1500};
// Used only when neither udev nor the device folder can be watched.
const int PollIntervalMs = 1000;

} // namespace

KaePortEventSource::KaePortEventSource(QObject *parent)
    : QObject(parent)
{
}

KaePortEventSource *KaePortEventSource::create(QObject *parent, const QStringList &listed)
{
    // An installed factory's source does not get listed.
    if (factorySlot())
        return factorySlot()(parent);
    return new KaePortWatcher(&KaeBll::getSerialList, listed, parent);
}

void KaePortEventSource::setFactory(Factory factory)
{
    factorySlot() = std::move(factory);
}

// Enumerates once at construction when an enumerator is given; otherwise the watcher starts from
// an empty list.
KaePortWatcher::KaePortWatcher(Enumerator enumerate, QObject *parent, const QString &deviceFolder)
    : KaePortWatcher(enumerate, enumerate ? enumerate() : QStringList(), parent, deviceFolder)
{
}

KaePortWatcher::KaePortWatcher(Enumerator enumerate, const QStringList &listed, QObject *parent,
                               const QString &deviceFolder)
    : KaePortEventSource(parent)
    , m_enumerate(std::move(enumerate))
    , m_known(listed)
{

    m_pollTimer.setInterval(PollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &KaePortWatcher::rescan);

    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        rescan();
        // Each restart waits only for the gap to the next delay. The first rescan fires at 150 ms,
        // then the timer is set for 450 ms and then 900 ms. After the third rescan m_settleStep is
        // 3, and the timer is not restarted.
        if (++m_settleStep < int(std::size(SettleDelaysMs))) {
            m_settleTimer.start(SettleDelaysMs[m_settleStep] - SettleDelaysMs[m_settleStep - 1]);
        }
    });

    const bool udevRunning = startUdev();
    // The folder is watched only when udev could not start, and polling starts only when both have
    // failed.
    if (!udevRunning && !watchFolder(deviceFolder))
        m_pollTimer.start();
    qDebug() << Q_FUNC_INFO << "port watcher: udev" << udevRunning << "folder" << watchesFolder() << "polling"
             << m_pollTimer.isActive();
}

KaePortWatcher::~KaePortWatcher()
{
    stopUdev();
}

void KaePortWatcher::rescan()
{
    // With no enumerator there is nothing to compare against, and no signals are sent.
    if (!m_enumerate)
        return;
    const QStringList now = m_enumerate();
    const QStringList before = m_known;
    // m_known is updated before any signal, so a slot that calls rescan compares against the new
    // list. Removals are emitted before arrivals.
    m_known = now;
    for (const QString &name : before) {
        if (!now.contains(name))
            emit portRemoved(name);
    }
    for (const QString &name : now) {
        if (!before.contains(name))
            emit portArrived(name);
    }
}

bool KaePortWatcher::startUdev()
{
#ifdef KAE_HAVE_UDEV
    // Without a running udev daemon the monitor would stay silent forever.
    if (!QFile::exists(QStringLiteral("/run/udev/control")))
        return false;
    m_udev = udev_new();
    if (!m_udev)
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor
        || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        // Whatever was already created is released, and the watcher falls back to the device
        // folder.
        stopUdev();
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        stopUdev();
        return false;
    }
    // The notifier is a child of this watcher. stopUdev deletes it before the monitor whose
    // descriptor it watches is released.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KaePortWatcher::onUdevReadable);
    return true;
#else
    return false;
#endif
}

void KaePortWatcher::stopUdev()
{
    delete m_notifier;
    m_notifier = nullptr;
#ifdef KAE_HAVE_UDEV
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
#endif
    // The pointers are reset, so a second call, such as the destructor after a failed start,
    // releases nothing twice.
    m_monitor = nullptr;
    m_udev = nullptr;
}

void KaePortWatcher::onUdevReadable()
{
#ifdef KAE_HAVE_UDEV
    bool changed = false;
    // Drains every queued device in one wakeup, so a burst of events leads to a single
    // rescanAndSettle.
    while (udev_device *dev = udev_monitor_receive_device(m_monitor)) {
        const char *action = udev_device_get_action(dev);
        if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0))
            changed = true;
        udev_device_unref(dev);
    }
    if (changed)
        rescanAndSettle();
#endif
}

bool KaePortWatcher::watchFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    m_folderWatcher = new QFileSystemWatcher(this);
    // addPath fails, for example, when the folder does not exist. The watcher is then dropped, so
    // watchesFolder() reports false.
    if (!m_folderWatcher->addPath(folder)) {
        delete m_folderWatcher;
        m_folderWatcher = nullptr;
        return false;
    }
    connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &KaePortWatcher::rescanAndSettle);
    return true;
}

void KaePortWatcher::rescanAndSettle()
{
    rescan();
    m_settleStep = 0;
    // Restarts the settle sequence from its first delay, even if an earlier sequence is still
    // running.
    m_settleTimer.start(SettleDelaysMs[0]);
}
