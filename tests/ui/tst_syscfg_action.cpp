// The main window's system-configuration action: the settings dialog of the current
// product, with the stream stopped around it.
#include "KaeGuiTestSupport.h"

#include "KaeBll.h"
#include "KaePromptScript.h"
#include "KaeProtocol.h"
#include "KaeSimModule.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Collects the byte at index 3 of each frame the simulator received, in arrival order, so the
// tests can check which requests were sent and in what sequence.
QList<quint8> requestCodes(const KaeSimModule &sim)
{
    QList<quint8> codes;
    for (const QByteArray &frame : sim.receivedFrames())
        codes.append(quint8(frame.at(3)));
    return codes;
}

} // namespace

// Each test gets a fresh prompt script, simulator and shown main window from init(); cleanup()
// closes the link and destroys them in reverse order of creation.
class TestSysCfgAction : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensTheProductsDialog_streamStoppedAround_data();
    void opensTheProductsDialog_streamStoppedAround();
    void otherProduct_isRefusedAndTheStreamRestarts();
    void notConnected_asksForTheConnection();

private:
    void connectAs(const QString &product);

    std::unique_ptr<KaePromptScript> m_prompts;
    std::unique_ptr<KaeSimModule> m_sim;
    std::unique_ptr<MainWindow> m_window;
};

void TestSysCfgAction::initTestCase()
{
    kaeGuiTestStartup();
    KaeTestPortSource::install();
}

void TestSysCfgAction::init()
{
    m_prompts = std::make_unique<KaePromptScript>();
    m_sim = std::make_unique<KaeSimModule>(3);
    QVERIFY(m_sim->start());
    // Adds the simulator's port to the ports KaeBll offers, so the window can connect to it.
    KaeBll::setExtraPorts({m_sim->portName()});
    m_window = std::make_unique<MainWindow>();
    m_window->show();
}

void TestSysCfgAction::cleanup()
{
    // The stream is stopped and the serial port closed while the window and simulator still exist.
    KaeBll::getInstance()->stopStream(false);
    KaeBll::getInstance()->closeSerial();
    m_window.reset();
    m_sim.reset();
    m_prompts.reset();
}

// Selects the product, sets the simulator to match and connects. VNQ8215 gets address Vnq8203 and
// every other product Rkx8154. The version is the first six characters plus "_V1.0", e.g.
// "RKX8173M" gives "RKX817_V1.0". The port is added to the list if missing, then the method waits
// up to 5 s each for the connection and for streaming.
void TestSysCfgAction::connectAs(const QString &product)
{
    auto *productBox = m_window->findChild<QComboBox *>(QStringLiteral("comboBox_product"));
    auto *port = m_window->findChild<QComboBox *>(QStringLiteral("cmb_serial_port"));
    productBox->setCurrentText(product);
    m_sim->setDeviceAddress(product == QLatin1String("VNQ8215") ? KaeAddress::Vnq8203 : KaeAddress::Rkx8154);
    m_sim->setVersion(product.left(6).toLatin1() + "_V1.0");
    if (port->findText(m_sim->portName()) < 0)
        port->addItem(m_sim->portName());
    port->setCurrentText(m_sim->portName());
    m_window->findChild<QPushButton *>(QStringLiteral("btn_serial_connect"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(KaeBll::getInstance()->isConnected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
}

void TestSysCfgAction::opensTheProductsDialog_streamStoppedAround_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("dialogClass");
    QTest::newRow("RKX8173M") << "RKX8173M" << "KaeRkx8173SystemSettingDlg";
    QTest::newRow("RKX8186M") << "RKX8186M" << "KaeRkx8186SystemSettingDlg";
}

void TestSysCfgAction::opensTheProductsDialog_streamStoppedAround()
{
    QFETCH(QString, product);
    QFETCH(QString, dialogClass);
    connectAs(product);
    QVERIFY(m_prompts->requests.isEmpty());
    // Clears earlier frames so that requestCodes sees only what the action sends.
    m_sim->clearReceivedFrames();

    QString opened;
    bool streamingWhileOpen = true;
    // Closes the dialog once it runs modally.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        // Polled every 20 ms. It records the dialog's class and whether the stream ran while it
        // was open, then rejects it so trigger() returns without any setting being stored.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened = QLatin1String(modal->metaObject()->className());
            streamingWhileOpen = m_sim->streaming();
            static_cast<QDialog *>(modal)->reject();
        }
    });
    closer.start(20);
    // trigger() returns only after the modal dialog ends, which is why the timer is started before
    // it.
    m_window->findChild<QAction *>(QStringLiteral("actionSystemCfg"))->trigger();
    closer.stop();

    QCOMPARE(opened, dialogClass);
    QVERIFY(!streamingWhileOpen);
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
    const QList<quint8> codes = requestCodes(*m_sim);
    // The stream is stopped before the settings are read, and the rejected dialog sends no
    // SetSystemSetting.
    QCOMPARE(codes.value(0), KaeCode::StopStream);
    QCOMPARE(codes.value(1), KaeCode::GetSystemSetting);
    QVERIFY(!codes.contains(KaeCode::SetSystemSetting));
}

void TestSysCfgAction::otherProduct_isRefusedAndTheStreamRestarts()
{
    connectAs(QStringLiteral("VNQ8215"));
    m_prompts->requests.clear();
    m_sim->clearReceivedFrames();
    m_window->findChild<QAction *>(QStringLiteral("actionSystemCfg"))->trigger();
    // For VNQ8215 only the refusal prompt is shown, yet the stream is still stopped first and must
    // restart afterwards.
    QCOMPARE(m_prompts->texts(), QStringList{QStringLiteral("当前产品型号系统配置功能暂未实现！")});
    QCOMPARE(requestCodes(*m_sim).value(0), KaeCode::StopStream);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->streaming(), 5000);
}

void TestSysCfgAction::notConnected_asksForTheConnection()
{
    m_window->findChild<QAction *>(QStringLiteral("actionSystemCfg"))->trigger();
    // Without a connection, only the prompt appears and no frame reaches the simulator.
    QCOMPARE(m_prompts->texts(), QStringList{QStringLiteral("请先连接串口！")});
    QVERIFY(m_sim->receivedFrames().isEmpty());
}

QTEST_MAIN(TestSysCfgAction)
#include "tst_syscfg_action.moc"
