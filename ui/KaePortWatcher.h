#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

// Where the main window learns that a serial port came or went. Names are those of the
// port list. The main window takes its source from create(), so tests can install their own.
class KaePortEventSource : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<KaePortEventSource *(QObject *parent)>;

    explicit KaePortEventSource(QObject *parent = nullptr);

    // The installed factory's source, or else a KaePortWatcher over KaeBll::getSerialList that
    // starts from listed, the port list the caller has just enumerated.
    static KaePortEventSource *create(QObject *parent, const QStringList &listed);
    // An empty factory restores the platform watcher.
    static void setFactory(Factory factory);

signals:
    void portArrived(const QString &name);
    void portRemoved(const QString &name);
};

// Reports the difference between successive enumerations of the port list: a removal once a
// name has left it, an arrival once a name is in it, nothing for the ports listed at start.
// A udev monitor (tty subsystem) triggers the comparison where udev runs; otherwise a change
// of the device folder does (inotify), so nothing is enumerated while no device node comes or
// goes. Only where neither works is the list compared once a second. Extra device paths are
// listed while their device node exists, so one whose node has gone counts as removed.
class KaePortWatcher : public KaePortEventSource
{
    Q_OBJECT
public:
    using Enumerator = std::function<QStringList()>;

    // deviceFolder: where port device nodes appear without udev; empty to poll instead.
    explicit KaePortWatcher(Enumerator enumerate, QObject *parent = nullptr,
                            const QString &deviceFolder = QStringLiteral("/dev"));
    // Starts from listed instead of enumerating (an enumeration costs milliseconds).
    KaePortWatcher(Enumerator enumerate, const QStringList &listed, QObject *parent = nullptr,
                   const QString &deviceFolder = QStringLiteral("/dev"));
    ~KaePortWatcher() override;

    bool usesUdev() const { return m_monitor != nullptr; }
    bool watchesFolder() const { return m_folderWatcher != nullptr; }
    bool polling() const { return m_pollTimer.isActive(); }

    // Compare the enumeration with the last one and report what changed.
    void rescan();

private:
    bool startUdev();
    void stopUdev();
    void onUdevReadable();
    bool watchFolder(const QString &folder);
    void rescanAndSettle();

    Enumerator m_enumerate;
    QStringList m_known;
    QTimer m_pollTimer;
    QTimer m_settleTimer;
    int m_settleStep = 0;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QFileSystemWatcher *m_folderWatcher = nullptr;
};
