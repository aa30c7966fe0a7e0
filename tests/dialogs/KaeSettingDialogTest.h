#pragma once

// Shared set-up of the settings-dialog tests: the hub connected to the simulated module,
// the requests the dialogs sent, and a few widget helpers.

#include "KaeHubTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

namespace KaeSettingTest {

// Payloads of the requests with that code, oldest first.
inline QList<QByteArray> payloads(const KaeSimModule &sim, quint8 cmd)
{
    QList<QByteArray> out;
    for (const QByteArray &frame : sim.receivedFrames()) {
        if (frame.size() >= 7 && quint8(frame.at(3)) == cmd) {
            const int length = (quint8(frame.at(5)) << 8) | quint8(frame.at(6));
            out.append(frame.mid(7, length));
        }
    }
    return out;
}

// A record whose every byte differs from its neighbours, so that a shifted, cut or
// re-encoded field shows; floats come out as whatever those bytes make.
inline QByteArray awkwardRecord(int size, int seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 37 + seed) & 0xFF);
    return out;
}

// Rows of the "AndMode" box cases: the loaded spad_mode, clicks on the box, the mode sent.
inline void addSpadModeClickRows()
{
    QTest::addColumn<int>("loadedMode");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("sentMode");
    QTest::newRow("3, clicked back to as loaded") << 3 << 2 << 3;
    QTest::newRow("3, clicked back twice") << 3 << 4 << 3;
    QTest::newRow("3, ticked") << 3 << 1 << 0;
    QTest::newRow("0, cleared") << 0 << 1 << 1;
    QTest::newRow("0, clicked back to as loaded") << 0 << 2 << 0;
}

inline QDialogButtonBox *buttonBox(QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
}

inline QPushButton *button(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return buttonBox(dialog)->button(which);
}

// Presses a button box button the way a click does, even when it is disabled, to show
// that the dialog itself refuses.
inline void press(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    emit buttonBox(dialog)->clicked(button(dialog, which));
}

template<typename T>
T *child(QDialog &dialog, const char *name)
{
    T *w = dialog.findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning() << "no widget" << name;
    return w;
}

// Loads a record with the row's spad_mode, clicks "AndMode" and presses OK: the set request
// carries the loaded record with the mode the box shows.
template<typename Dialog, typename Record>
void checkSpadModeClicks(KaeSimModule &sim)
{
    QFETCH(int, loadedMode);
    QFETCH(int, clicks);
    QFETCH(int, sentMode);
    Record loaded;
    loaded.spad_set.spad_mode = loadedMode;
    sim.setSystemSetting(loaded.toBytes());
    Dialog dialog;
    auto *mode = child<QCheckBox>(dialog, "modeCheckBox");
    QCOMPARE(mode->isChecked(), loadedMode == 0);
    for (int i = 0; i < clicks; ++i)
        mode->click();
    button(dialog, QDialogButtonBox::Ok)->click();

    Record expected = loaded;
    expected.spad_set.spad_mode = sentMode;
    QCOMPARE(payloads(sim, KaeCode::SetSystemSetting), QList<QByteArray>{expected.toBytes()});
}

} // namespace KaeSettingTest
