// The main window's entries for the register dialogs: checks, stream pause and the dialog opened.
#include "KaeDialogTestSupport.h"
#include "KaeGuiTestSupport.h"
#include "KaePromptScript.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace KaeDialogTest;

namespace {
// Text of the connect button while connected; connectAs and the timeouts below compare against it.
const QString DisconnectText = QStringLiteral("断开设备");

// What trigger saw of the modal dialog an action opened.
struct Opened {
    QString dialog;          // class of the modal dialog, empty when none opened
    // True when the module stopped streaming within 2 s of the dialog appearing.
    bool streamStopped = false;
    bool hasParent = false;
};
} // namespace

class TestRegisterMenus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void notConnected_refusesEveryEntry();
    void registerEnables_emptyListWarns();
    void rkx8173m_opensTheDialogs_data();
    void rkx8173m_opensTheDialogs();
    void vnq8215_refusesTheRkx8154Entries();

private:
    void connectAs(const QString &product, quint8 address);
    // Triggers the action and closes the modal dialog it opens, noting what it saw.
    Opened trigger(const char *action);

    KaeSimModule m_sim{KaeAddress::Rkx8154};
    std::unique_ptr<MainWindow> m_window;
};

void TestRegisterMenus::initTestCase()
{
    kaeGuiTestStartup();
    KaeTestPortSource::install();
    // Streaming every 20 ms lets the tests see the stream stop and restart quickly.
    m_sim.setStreamIntervalMs(20);
    QVERIFY(m_sim.start());
    // The sim's port is passed to KaeBll before MainWindow is built.
    KaeBll::setExtraPorts({m_sim.portName()});
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestRegisterMenus::cleanupTestCase()
{
    // The stream and the serial port are closed through KaeBll before the window is destroyed.
    KaeBll::getInstance()->stopStream(false);
    KaeBll::getInstance()->closeSerial();
    m_window.reset();
}

void TestRegisterMenus::connectAs(const QString &product, quint8 address)
{
    auto *button = m_window->findChild<QPushButton *>(QStringLiteral("btn_serial_connect"));
    // A connected window is disconnected first, so each call makes a fresh connection with the new
    // product and address.
    if (button->text() == DisconnectText)
        button->click();
    m_sim.setDeviceAddress(address);
    // The version reply starts with the first six characters of the product: RKX8173M gives
    // RKX817_V1.0.0.
    m_sim.setVersion(product.left(6).toLatin1() + "_V1.0.0");
    m_window->findChild<QComboBox *>(QStringLiteral("comboBox_product"))->setCurrentText(product);
    auto *port = m_window->findChild<QComboBox *>(QStringLiteral("cmb_serial_port"));
    // The port list may not hold the sim's port, so it is added before it is selected.
    if (port->findText(m_sim.portName()) < 0)
        port->addItem(m_sim.portName());
    port->setCurrentText(m_sim.portName());
    button->click();
    // Connecting and the start of streaming each get up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), DisconnectText, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.streaming(), 5000);
}

Opened TestRegisterMenus::trigger(const char *action)
{
    Opened opened;
    QTimer poll;
    poll.setInterval(10);
    // The action may hold trigger() inside a modal dialog's event loop, so the dialog is inspected
    // from a 10 ms timer that fires inside that loop.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Only the first dialog is recorded; ticks with no modal dialog do nothing.
        if (!dialog || !opened.dialog.isEmpty())
            return;
        opened.dialog = QString::fromLatin1(dialog->metaObject()->className());
        opened.hasParent = dialog->parentWidget() != nullptr;
        // qWaitFor keeps processing events while it waits up to 2 s for streaming to stop, and
        // gives false if streaming goes on.
        opened.streamStopped = QTest::qWaitFor([this] { return !m_sim.streaming(); }, 2000);
        // Rejecting ends the modal loop so trigger() can return.
        dialog->reject();
    });
    poll.start();
    // If the action shows no dialog, trigger returns when its slots finish, with opened.dialog
    // still empty; the local timer stops polling once it is destroyed.
    m_window->findChild<QAction *>(QLatin1String(action))->trigger();
    return opened;
}

void TestRegisterMenus::notConnected_refusesEveryEntry()
{
    // Before any connection, each of the four entries must open nothing and show only the
    // connect-first prompt; a new prompt script per action keeps their texts apart.
    for (const char *action : {"actionRegisterConf", "actionRegistersEnables", "PerferencesActrion", "actionSpadSetUnit"}) {
        KaePromptScript prompts;
        QCOMPARE(trigger(action).dialog, QString());
        QCOMPARE(prompts.texts(), QStringList{QStringLiteral("请先连接串口！")});
    }
}

// Runs before any test configures the list (the store keeps no empty value).
void TestRegisterMenus::registerEnables_emptyListWarns()
{
    connectAs(QStringLiteral("RKX8173M"), KaeAddress::Rkx8154);
    KaePromptScript prompts;
    QCOMPARE(trigger("actionRegistersEnables").dialog, QString());
    QCOMPARE(prompts.requests.size(), 1);
    QCOMPARE(prompts.requests.at(0).title, QStringLiteral("警告"));
    QCOMPARE(prompts.requests.at(0).text, QStringLiteral("寄存器配置为空，请先配置寄存器自定义开关项"));
    // A refused entry leaves streaming running.
    QVERIFY(m_sim.streaming());
}

void TestRegisterMenus::rkx8173m_opensTheDialogs_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("stopsStream");
    QTest::addColumn<bool>("hasParent");
    QTest::newRow("register configuration") << "actionRegisterConf" << "KaeRegisterConfDlg" << false << true;
    QTest::newRow("register enables") << "actionRegistersEnables" << "KaeRegisterEnablesDlg" << true << true;
    // Preferences is the only one of the four dialogs opened without a parent, and register
    // configuration is the only one not required to stop the stream.
    QTest::newRow("preferences") << "PerferencesActrion" << "Kae8154PreferencesDialog" << true << false;
    QTest::newRow("SPAD units") << "actionSpadSetUnit" << "KaeRkx8154SpadUnitSetDlg" << true << true;
}

void TestRegisterMenus::rkx8173m_opensTheDialogs()
{
    QFETCH(QString, action);
    QFETCH(QString, dialog);
    QFETCH(bool, stopsStream);
    QFETCH(bool, hasParent);
    // One configured field makes the enables entry open its dialog instead of warning.
    writeConfig("[Registers]\nfields=laser_diode_driver.ldd_en\n");
    connectAs(QStringLiteral("RKX8173M"), KaeAddress::Rkx8154);
    KaePromptScript prompts;
    const Opened opened = trigger(action.toLatin1().constData());
    QCOMPARE(opened.dialog, dialog);
    QCOMPARE(opened.hasParent, hasParent);
    if (stopsStream)
        QVERIFY(opened.streamStopped);
    // Streaming must resume within 5 s after the dialog is rejected, and no prompt may have been
    // shown.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.streaming(), 5000);
    QVERIFY(prompts.texts().isEmpty());
}

void TestRegisterMenus::vnq8215_refusesTheRkx8154Entries()
{
    connectAs(QStringLiteral("VNQ8215"), KaeAddress::Vnq8203);
    KaePromptScript prompts;
    // For this product, preferences opens nothing and shows no prompt, while the SPAD entry shows
    // a not-implemented prompt.
    QCOMPARE(trigger("PerferencesActrion").dialog, QString());
    QVERIFY(prompts.texts().isEmpty());
    QCOMPARE(trigger("actionSpadSetUnit").dialog, QString());
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("此型号spadUnit set功能暂未实现!")});
    // Streaming must be running again before register configuration, which still opens for this
    // product.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.streaming(), 5000);
    QCOMPARE(trigger("actionRegisterConf").dialog, QStringLiteral("KaeRegisterConfDlg"));
}

QTEST_MAIN(TestRegisterMenus)
#include "tst_register_menus.moc"
