#pragma once

#include <QApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "KaePortWatcher.h"

// The first top-level widget of type T; null when there is none.
template <typename T>
T *topLevel()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (auto *t = qobject_cast<T *>(w))
            return t;
    }
    return nullptr;
}

// Answers modal message boxes while a test runs: records each box's text (and whether it
// was shown as plain text) and presses its default button.
class KaeMessageBoxAnswerer : public QObject
{
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        bool plainText = false;
        bool hasParent = false;
    };

    explicit KaeMessageBoxAnswerer(QObject *parent = nullptr);

    QList<Box> boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

private:
    void poll();

    QTimer m_timer;
    QList<Box> m_boxes;
};

// A port-event source the test drives by hand; MainWindow picks it up through the factory.
class KaeTestPortSource : public KaePortEventSource
{
    Q_OBJECT
public:
    using KaePortEventSource::KaePortEventSource;
    void arrive(const QString &name) { emit portArrived(name); }
    void remove(const QString &name) { emit portRemoved(name); }

    // The source of the window built last (factory installed by installTestPortSource).
    static KaeTestPortSource *current();
    static void install();
};

// The start-up steps a window needs in-process: quiet debug output, font fallbacks, the
// communication thread running, the hub created.
void kaeGuiTestStartup();

// The 64 payloads (code 0x08) of one histogram-plus-heat picture of the RKV8146 module, as the
// hub collects them: one frame per zone, only the first frame's first zone record at row 0,
// column 0. Frame f's histogram peaks at bin peakBase + f; zone z's heat word is 100 + 10 * z.
QList<QByteArray> kaeHistHeatPicture(int peakBase);

// Number of this process's open file descriptors that refer to path.
int kaeOpenFdCount(const QString &path);

// Number of connections to a signal (SIGNAL() form).
int kaeReceiverCount(const QObject *sender, const char *signal);
