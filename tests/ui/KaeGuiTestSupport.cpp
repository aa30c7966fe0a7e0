/*
 * Helpers shared by the GUI tests and the screenshot tool. A message-box answerer polls every 10
 * ms for the active modal QMessageBox, records what it showed and presses one of its buttons. A
 * port-event factory gives every new MainWindow a hand-driven source and remembers the last one
 * made. kaeGuiTestStartup runs the in-process start-up steps. The remaining functions count the
 * open descriptors of a path, build a synthetic histogram-plus-heat picture and count a signal's
 * connections.
 */
#include "KaeGuiTestSupport.h"

#include "KaeBll.h"
#include "KaeStartup.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>

KaeMessageBoxAnswerer::KaeMessageBoxAnswerer(QObject *parent)
    : QObject(parent)
{
    // Polling catches boxes opened with exec(), which blocks the test code until the box closes;
    // the timer keeps firing inside that nested event loop.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &KaeMessageBoxAnswerer::poll);
    m_timer.start();
}

QStringList KaeMessageBoxAnswerer::texts() const
{
    QStringList out;
    for (const Box &b : m_boxes)
        out << b.text;
    return out;
}

void KaeMessageBoxAnswerer::poll()
{
    // Only a visible QMessageBox that is the active modal widget counts; any other modal dialog is
    // left alone.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    Box seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.plainText = box->textFormat() == Qt::PlainText;
    seen.hasParent = box->parentWidget() != nullptr;
    m_boxes << seen;
    // The default button is used first, then the first button; a box with no buttons is rejected.
    QAbstractButton *button = box->defaultButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button)
        button->click();
    else
        box->reject();
}

namespace {
// A QPointer, so current() gives null once that source has been destroyed with its window.
QPointer<KaeTestPortSource> g_portSource;
}

KaeTestPortSource *KaeTestPortSource::current()
{
    return g_portSource.data();
}

void KaeTestPortSource::install()
{
    KaePortEventSource::setFactory([](QObject *parent) {
        auto *source = new KaeTestPortSource(parent);
        // Each new source replaces the previous one, so current() is the source of the window
        // built last.
        g_portSource = source;
        return source;
    });
}

void kaeGuiTestStartup()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    installFontFallbacks();
    startCommunicationThread();
    KaeBll::getInstance();
}

int kaeOpenFdCount(const QString &path)
{
    int count = 0;
    const QDir fdDir(QStringLiteral("/proc/self/fd"));
    // /proc/self/fd holds one symbolic link per open descriptor; QDir::System is what makes them
    // listed.
    const QStringList fds = fdDir.entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        // A device node gone meanwhile reads as "<path> (deleted)".
        const QString target = QFile::symLinkTarget(fdDir.filePath(fd));
        if (target == path || target.startsWith(path + QLatin1String(" (")))
            ++count;
    }
    return count;
}

QList<QByteArray> kaeHistHeatPicture(int peakBase)
{
    auto putLe16 = [](QByteArray &out, int offset, int value) {
        out[offset] = char(value & 0xFF);
        out[offset + 1] = char((value >> 8) & 0xFF);
    };
    QList<QByteArray> frames;
    for (int f = 0; f < 64; ++f) {
        // Each frame is 383 little-endian 16-bit bins (766 bytes) followed by 16 zone records of
        // 16 bytes each, 1022 bytes in all.
        QByteArray payload(383 * 2 + 16 * 16, '\0');
        for (int bin = 0; bin < 383; ++bin)
            putLe16(payload, bin * 2, bin == peakBase + f ? 3000 : 40 + (bin * 7 + f) % 25);
        for (int k = 0; k < 16; ++k) {
            // Frame f's records carry zones f to f + 15 modulo 64, so frame 0 starts with zone 0.
            const int zone = (f + k) % 64;
            const int base = 383 * 2 + k * 16;
            putLe16(payload, base + 3 * 2, 100 + 10 * zone);
            // zone / 8 goes to bits 12 and up and zone % 8 to bits 4 to 6; zone 9 gives 0x1010.
            putLe16(payload, base + 7 * 2, ((zone / 8) << 12) | ((zone % 8) << 4));
        }
        frames << payload;
    }
    return frames;
}

namespace {
// receivers() is protected; a member pointer taken in a derived class reaches it legally.
struct ReceiverPeek : QObject {
    static int count(const QObject *sender, const char *signal)
    {
        return (sender->*(&ReceiverPeek::receivers))(signal);
    }
};
} // namespace

int kaeReceiverCount(const QObject *sender, const char *signal)
{
    return ReceiverPeek::count(sender, signal);
}
