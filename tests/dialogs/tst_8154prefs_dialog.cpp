// RKX8154 preferences against the simulated module's register memory.
#include "Kae8154PreferencesDialog.h"
#include "KaeDialogTestSupport.h"
#include "KaePromptScript.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace KaeDialogTest;

namespace {
const quint16 LaserCycles = 0x08;
const quint16 CountPerFrame = 0x0C;   // two words
const quint16 SubFix = 0x9A;
const quint16 CalNum = 0x98;
const QString SetOk = QStringLiteral("设置成功");
const QString SetFailed = QStringLiteral("设置失败");
const QString Refused = QStringLiteral("参数错误");

template <typename T> T *child(const QDialog &dlg, const char *name)
{
    return dlg.findChild<T *>(QLatin1String(name));
}
} // namespace

class Test8154PrefsDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void load_showsFrequencyAndFrameRate_data();
    void load_showsFrequencyAndFrameRate();
    void load_failedReadGreysRows();
    void setFrequency_data();
    void setFrequency();
    void setFrameRate_data();
    void setFrameRate();
    void hiddenFields_refusedBeyondWidth_data();
    void hiddenFields_refusedBeyondWidth();
    void failedWrite_reloadsChipValue();

private:
    KaeSimModule m_sim{KaeAddress::Rkx8154};
};

void Test8154PrefsDialog::initTestCase()
{
    QVERIFY(connectHub(m_sim));
}

void Test8154PrefsDialog::init()
{
    m_sim.clearFaults();
    m_sim.setRegister(LaserCycles, 100);
    m_sim.setRegister32(CountPerFrame, 33333);
    m_sim.setRegister(SubFix, 0x322E);
    m_sim.setRegister(CalNum, 0x3F);
    m_sim.clearReceivedFrames();
}

void Test8154PrefsDialog::cleanupTestCase()
{
    disconnectHub();
}

void Test8154PrefsDialog::load_showsFrequencyAndFrameRate_data()
{
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("freq");
    QTest::addColumn<QString>("fps");
    QTest::newRow("1 MHz, 30 fps") << 100 << 33333 << "1000000" << "30";
    QTest::newRow("3 cycles") << 3 << 33333 << "33333333" << "1000";
    QTest::newRow("product above 32 bits") << 0xFFFF << 0x3FFFF << "1525" << "0";
    QTest::newRow("zero cycles") << 0 << 33333 << "" << "";
}

void Test8154PrefsDialog::load_showsFrequencyAndFrameRate()
{
    QFETCH(int, cycles);
    QFETCH(int, count);
    QFETCH(QString, freq);
    QFETCH(QString, fps);
    m_sim.setRegister(LaserCycles, quint16(cycles));
    m_sim.setRegister32(CountPerFrame, quint32(count));
    Kae8154PreferencesDialog dlg;
    QCOMPARE(child<QComboBox>(dlg, "m_laserFreqComboBox")->currentText(), freq);
    QCOMPARE(child<QLineEdit>(dlg, "m_fpsLineEdit")->text(), fps);
    QCOMPARE(child<QLineEdit>(dlg, "m_tdcSubfixLineEdit")->text(), QStringLiteral("50"));
    QCOMPARE(child<QLineEdit>(dlg, "m_calNumLineEdit")->text(), QStringLiteral("63"));
    QVERIFY(child<QPushButton>(dlg, "m_setFpsPushButton")->isEnabled());
}

void Test8154PrefsDialog::load_failedReadGreysRows()
{
    m_sim.setSilentRegister(CountPerFrame, true);
    Kae8154PreferencesDialog dlg;
    QVERIFY(child<QPushButton>(dlg, "m_setLaserFreqPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>(dlg, "m_setFpsPushButton")->isEnabled());
    QVERIFY(!child<QLineEdit>(dlg, "m_fpsLineEdit")->isEnabled());
    QVERIFY(writeFrames(m_sim).isEmpty());
}

void Test8154PrefsDialog::setFrequency_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("cycles");   // -1: refused, nothing written
    QTest::addColumn<QString>("message");
    QTest::newRow("1000000") << "1000000" << 100 << SetOk;
    QTest::newRow("50000") << "50000" << 2000 << SetOk;
    QTest::newRow("lowest, 16 bits") << "1526" << 65530 << SetOk;
    QTest::newRow("highest") << " 100000000 " << 1 << SetOk;
    QTest::newRow("below 1526") << "1525" << -1 << Refused;
    QTest::newRow("above the clock") << "100000001" << -1 << Refused;
    QTest::newRow("zero") << "0" << -1 << Refused;
    QTest::newRow("negative") << "-1000" << -1 << Refused;
    QTest::newRow("empty item") << "" << -1 << Refused;
    QTest::newRow("not a number") << "1e6" << -1 << Refused;
}

void Test8154PrefsDialog::setFrequency()
{
    QFETCH(QString, input);
    QFETCH(int, cycles);
    QFETCH(QString, message);
    KaePromptScript prompts;
    Kae8154PreferencesDialog dlg;
    child<QComboBox>(dlg, "m_laserFreqComboBox")->setCurrentText(input);
    child<QPushButton>(dlg, "m_setLaserFreqPushButton")->click();
    QCOMPARE(prompts.texts(), QStringList{message});
    QCOMPARE(writeFrames(m_sim).size(), cycles < 0 ? 0 : 1);
    QCOMPARE(int(m_sim.registerValue(LaserCycles)), cycles < 0 ? 100 : cycles);
}

void Test8154PrefsDialog::setFrameRate_data()
{
    QTest::addColumn<int>("laserCycles");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("count");   // -1: nothing written
    QTest::addColumn<QString>("message");
    QTest::newRow("30 fps at 100") << 100 << "30" << 33333 << SetOk;
    QTest::newRow("4 fps at 100, 18 bits") << 100 << "4" << 250000 << SetOk;
    QTest::newRow("3 fps at 100, beyond 18 bits") << 100 << "3" << -1 << Refused;
    QTest::newRow("1 fps at 25, beyond 18 bits") << 25 << "1" << -1 << Refused;
    QTest::newRow("count rounds to 0") << 100 << "2000000" << -1 << Refused;
    QTest::newRow("zero") << 100 << "0" << -1 << Refused;
    QTest::newRow("negative") << 100 << "-30" << -1 << Refused;
    QTest::newRow("laser_cycles 0") << 0 << "30" << -1 << SetFailed;
}

void Test8154PrefsDialog::setFrameRate()
{
    QFETCH(int, laserCycles);
    QFETCH(QString, input);
    QFETCH(int, count);
    QFETCH(QString, message);
    m_sim.setRegister(LaserCycles, quint16(laserCycles));
    KaePromptScript prompts;
    Kae8154PreferencesDialog dlg;
    child<QLineEdit>(dlg, "m_fpsLineEdit")->setText(input);
    child<QPushButton>(dlg, "m_setFpsPushButton")->click();
    QCOMPARE(prompts.texts(), QStringList{message});
    QCOMPARE(writeFrames(m_sim).size(), count < 0 ? 0 : 1);
    QCOMPARE(int(m_sim.registerValue32(CountPerFrame)), count < 0 ? 33333 : count);
}

void Test8154PrefsDialog::hiddenFields_refusedBeyondWidth_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("expected");
    QTest::newRow("sub-fix 255") << "m_tdcSubfixLineEdit" << "m_setTdcSubfixPushButton" << "255" << int(SubFix) << 0xFF2E;
    QTest::newRow("sub-fix 256") << "m_tdcSubfixLineEdit" << "m_setTdcSubfixPushButton" << "256" << int(SubFix) << 0x322E;
    QTest::newRow("sub-fix -1") << "m_tdcSubfixLineEdit" << "m_setTdcSubfixPushButton" << "-1" << int(SubFix) << 0x322E;
    QTest::newRow("cal num 127") << "m_calNumLineEdit" << "m_setCalNumPushButton" << "127" << int(CalNum) << 0x7F;
    QTest::newRow("cal num 128") << "m_calNumLineEdit" << "m_setCalNumPushButton" << "128" << int(CalNum) << 0x3F;
}

void Test8154PrefsDialog::hiddenFields_refusedBeyondWidth()
{
    QFETCH(QString, edit);
    QFETCH(QString, button);
    QFETCH(QString, input);
    QFETCH(int, address);
    QFETCH(int, expected);
    KaePromptScript prompts;
    Kae8154PreferencesDialog dlg;
    dlg.findChild<QLineEdit *>(edit)->setText(input);
    dlg.findChild<QPushButton *>(button)->click();
    QCOMPARE(int(m_sim.registerValue(quint16(address))), expected);
    const bool written = expected != (address == SubFix ? 0x322E : 0x3F);
    QCOMPARE(prompts.texts(), QStringList{written ? SetOk : Refused});
}

void Test8154PrefsDialog::failedWrite_reloadsChipValue()
{
    KaePromptScript prompts;
    Kae8154PreferencesDialog dlg;
    QComboBox *freq = child<QComboBox>(dlg, "m_laserFreqComboBox");
    m_sim.setReplyStatus(KaeCode::WriteRegister, 1);
    freq->setCurrentText(QStringLiteral("50000"));
    child<QPushButton>(dlg, "m_setLaserFreqPushButton")->click();
    QCOMPARE(prompts.texts(), QStringList{SetFailed});
    QCOMPARE(freq->currentText(), QStringLiteral("1000000"));
    QCOMPARE(m_sim.registerValue(LaserCycles), quint16(100));
}

QTEST_MAIN(Test8154PrefsDialog)
#include "tst_8154prefs_dialog.moc"
