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
// Register addresses in the simulated module's map. init() sets each one before every test, so
// every expected text and unchanged value in the data rows is derived from those settings.
const quint16 LaserCycles = 0x08;
// The frame count spans two 16-bit words, so it is set and read with the 32-bit accessors.
const quint16 CountPerFrame = 0x0C;   // two words
const quint16 SubFix = 0x9A;
const quint16 CalNum = 0x98;
// Prompt texts the tests expect. Most checks compare them whole. After a failed read, a failed
// write may also carry a wait message appended to SetFailed.
const QString SetOk = QStringLiteral("设置成功");
const QString SetFailed = QStringLiteral("设置失败");
const QString Refused = QStringLiteral("参数错误");
const QString ReadFailed = QStringLiteral("读取失败");

// The four rows: editor, its Set button, and a value the row accepts.
struct Row {
    // objectName of the row's editor, looked up with field() so the combo box and the line edits
    // are handled alike.
    const char *editor;
    const char *button;
    // A value that the row's checks accept, typed only when a write is meant to go through.
    const char *input;
};
// The order matters: failedWrite_keepsTypedValue picks a row by its index 0 to 3.
const Row Rows[] = {
    {"m_laserFreqComboBox", "m_setLaserFreqPushButton", "1000000"},
    {"m_fpsLineEdit", "m_setFpsPushButton", "30"},
    {"m_tdcSubfixLineEdit", "m_setTdcSubfixPushButton", "50"},
    {"m_calNumLineEdit", "m_setCalNumPushButton", "63"},
};

// Returns null when no child has that name. Unlike the support header's helper it logs nothing, so
// a renamed widget shows up as a crash at its first use.
template <typename T> T *child(const QDialog &dlg, const char *name)
{
    return dlg.findChild<T *>(QLatin1String(name));
}

// The text field of a row: the line edit, or the editable combo box's.
QLineEdit *field(const QDialog &dlg, const char *name)
{
    // The frequency editor is a combo box, so its text lives in the combo's own line edit. That
    // line edit exists only while the combo is editable, which these tests rely on.
    if (auto *combo = child<QComboBox>(dlg, name))
        return combo->lineEdit();
    return child<QLineEdit>(dlg, name);
}
} // namespace

class Test8154PrefsDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void load_showsFrequencyAndFrameRate_data();
    void load_showsFrequencyAndFrameRate();
    void load_failedReadLeavesRowEmptyAndEditable_data();
    void load_failedReadLeavesRowEmptyAndEditable();
    void setFrequency_data();
    void setFrequency();
    void setFrameRate_data();
    void setFrameRate();
    void hiddenFields_refusedBeyondWidth_data();
    void hiddenFields_refusedBeyondWidth();
    void failedWrite_keepsTypedValue_data();
    void failedWrite_keepsTypedValue();

private:
    // One simulated module serves every test function. init() restores its registers and clears
    // its received frames, so tests do not depend on one another's order.
    KaeSimModule m_sim{KaeAddress::Rkx8154};
};

void Test8154PrefsDialog::initTestCase()
{
    // Starts the communication thread and the simulator, opens the port and waits up to 3 s for
    // the version reply. If this fails, the whole test case fails.
    QVERIFY(connectHub(m_sim));
}

void Test8154PrefsDialog::init()
{
    m_sim.clearFaults();
    // The display these values give is traced in load_showsFrequencyAndFrameRate_data: 100 cycles
    // give "1000000". 33333 counts per frame give "30".
    m_sim.setRegister(LaserCycles, 100);
    m_sim.setRegister32(CountPerFrame, 33333);
    // Only the high byte 0x32, which is 50, is shown. The low byte 0x2E must survive every write
    // to this register (see hiddenFields_refusedBeyondWidth_data).
    m_sim.setRegister(SubFix, 0x322E);
    m_sim.setRegister(CalNum, 0x3F);
    // Cleared last, so writeFrames() and readCount() see only what the test itself sends.
    m_sim.clearReceivedFrames();
}

void Test8154PrefsDialog::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void Test8154PrefsDialog::cleanupTestCase()
{
    // Closes the port and drops the hub singleton, so a later test case starts from a fresh hub.
    disconnectHub();
}

void Test8154PrefsDialog::load_showsFrequencyAndFrameRate_data()
{
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("freq");
    QTest::addColumn<QString>("fps");
    // The expected texts fit a 100000000 clock divided down with truncation: 100000000 / 100 =
    // 1000000 Hz, and 1000000 / 33333 = 30.0003, shown as "30".
    QTest::newRow("1 MHz, 30 fps") << 100 << 33333 << "1000000" << "30";
    // 100000000 / 3 = 33333333.3 gives "33333333"; 33333333 / 33333 = 1000.0 gives "1000".
    QTest::newRow("3 cycles") << 3 << 33333 << "33333333" << "1000";
    // 0xFFFF * 0x3FFFF, that is 65535 * 262143, is about 1.7e10, which is more than 32 bits hold.
    // The frequency 100000000 / 65535 = 1525.9 shows as "1525", and the frame rate, under 1, shows
    // as "0".
    QTest::newRow("product above 32 bits") << 0xFFFF << 0x3FFFF << "1525" << "0";
    // With no cycles there is nothing to divide by, so both fields stay empty.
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

void Test8154PrefsDialog::load_failedReadLeavesRowEmptyAndEditable_data()
{
    QTest::addColumn<int>("silent");
    QTest::addColumn<QStringList>("failed");
    // The frame rate is derived from both registers, so an unanswered laser_cycles read empties
    // both rows. An unanswered count read empties only the frame-rate row.
    QTest::newRow("laser_cycles") << int(LaserCycles) << QStringList{"m_laserFreqComboBox", "m_fpsLineEdit"};
    QTest::newRow("laser_cnts_perfrm") << int(CountPerFrame) << QStringList{"m_fpsLineEdit"};
    QTest::newRow("sub_fix") << int(SubFix) << QStringList{"m_tdcSubfixLineEdit"};
    QTest::newRow("cop_cal_num") << int(CalNum) << QStringList{"m_calNumLineEdit"};
}

void Test8154PrefsDialog::load_failedReadLeavesRowEmptyAndEditable()
{
    QFETCH(int, silent);
    QFETCH(QStringList, failed);
    // The module stops answering reads of this one register, while the others still load.
    m_sim.setSilentRegister(quint16(silent), true);
    KaePromptScript prompts;
    Kae8154PreferencesDialog dlg;
    for (const Row &row : Rows) {
        QLineEdit *edit = field(dlg, row.editor);
        const bool unread = failed.contains(QLatin1String(row.editor));
        // Even a row whose read failed must stay editable and settable, so the user can still
        // enter a value.
        QVERIFY2(edit->isEnabled() && child<QPushButton>(dlg, row.button)->isEnabled(), row.editor);
        QCOMPARE(edit->text().isEmpty(), unread);
        // Only the unread rows get the ReadFailed placeholder. The rows that loaded have none.
        QCOMPARE(edit->placeholderText(), unread ? ReadFailed : QString());
    }

    // Each field write reads its register first: nothing reaches a register that does not answer.
    for (const Row &row : Rows) {
        if (!failed.contains(QLatin1String(row.editor)))
            continue;
        field(dlg, row.editor)->setText(QLatin1String(row.input));
        child<QPushButton>(dlg, row.button)->click();
        // While the unanswered read is still owed nothing is asked, and the message says how long to wait.
        const QString said = prompts.texts().last();
        QVERIFY2(said == SetFailed || said.startsWith(SetFailed + QStringLiteral("：模组尚未应答上一次请求，请 ")),
                 qPrintable(said));
        // A failed or held-back write leaves the typed text in place instead of clearing it.
        QCOMPARE(field(dlg, row.editor)->text(), QLatin1String(row.input));
    }
    // Counted since init() cleared the frames: not one write went out for any unanswered row.
    QVERIFY(writeFrames(m_sim).isEmpty());

    // Once the module answers, the row writes what was typed.
    m_sim.setSilentRegister(quint16(silent), false);
    // Once the register answers again, the reads still owed are settled before the retry, so the
    // retry is not held behind them.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
    // Only the first listed row is retried. For laser_cycles that is the frequency row, so exactly
    // one write is expected.
    const QString first = failed.first();
    for (const Row &row : Rows) {
        if (first == QLatin1String(row.editor))
            child<QPushButton>(dlg, row.button)->click();
    }
    QCOMPARE(prompts.texts().last(), SetOk);
    QCOMPARE(writeFrames(m_sim).size(), 1);
}

void Test8154PrefsDialog::setFrequency_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("cycles");   // -1: refused, nothing written
    QTest::addColumn<QString>("message");
    QTest::newRow("1000000") << "1000000" << 100 << SetOk;
    // 100000000 / 50000 = 2000 cycles.
    QTest::newRow("50000") << "50000" << 2000 << SetOk;
    // 100000000 / 1526 = 65530.8, stored as 65530, which still fits 16 bits. The next row's 1525
    // would need 65573, which does not fit, so it is refused.
    QTest::newRow("lowest, 16 bits") << "1526" << 65530 << SetOk;
    // The surrounding spaces are accepted, and the highest frequency divides the clock once.
    QTest::newRow("highest") << " 100000000 " << 1 << SetOk;
    QTest::newRow("below 1526") << "1525" << -1 << Refused;
    QTest::newRow("above the clock") << "100000001" << -1 << Refused;
    QTest::newRow("zero") << "0" << -1 << Refused;
    QTest::newRow("negative") << "-1000" << -1 << Refused;
    QTest::newRow("empty item") << "" << -1 << Refused;
    // The exponent form is refused even though it denotes 1000000: the row takes plain digits
    // only.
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
    // A refused value leaves laser_cycles at the 100 set by init().
    QCOMPARE(int(m_sim.registerValue(LaserCycles)), cycles < 0 ? 100 : cycles);
}

void Test8154PrefsDialog::setFrameRate_data()
{
    QTest::addColumn<int>("laserCycles");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("count");   // -1: nothing written
    QTest::addColumn<QString>("message");
    // 100000000 / (100 * 30) = 33333.3, stored as 33333.
    QTest::newRow("30 fps at 100") << 100 << "30" << 33333 << SetOk;
    // 100000000 / (100 * 4) = 250000, which is within the 18-bit limit of 262143.
    QTest::newRow("4 fps at 100, 18 bits") << 100 << "4" << 250000 << SetOk;
    // 100000000 / (100 * 3) = 333333 exceeds 262143, and so does 100000000 / (25 * 1) = 4000000 in
    // the next row.
    QTest::newRow("3 fps at 100, beyond 18 bits") << 100 << "3" << -1 << Refused;
    QTest::newRow("1 fps at 25, beyond 18 bits") << 25 << "1" << -1 << Refused;
    // 100000000 / (100 * 2000000) = 0.5, which comes to no count at all, so it is refused.
    QTest::newRow("count rounds to 0") << 100 << "2000000" << -1 << Refused;
    QTest::newRow("zero") << 100 << "0" << -1 << Refused;
    QTest::newRow("negative") << 100 << "-30" << -1 << Refused;
    // With laser_cycles 0 there is no frequency to derive a count from. The dialog reports this as
    // a failure rather than a refusal of the input.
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
    // A refused or failed value leaves the count at the 33333 set by init().
    QCOMPARE(int(m_sim.registerValue32(CountPerFrame)), count < 0 ? 33333 : count);
}

void Test8154PrefsDialog::hiddenFields_refusedBeyondWidth_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("expected");
    // 255 fills the high byte only, and the low byte 0x2E set by init() stays.
    QTest::newRow("sub-fix 255") << "m_tdcSubfixLineEdit" << "m_setTdcSubfixPushButton" << "255" << int(SubFix) << 0xFF2E;
    // 256 and -1 do not fit one byte, so the register keeps 0x322E.
    QTest::newRow("sub-fix 256") << "m_tdcSubfixLineEdit" << "m_setTdcSubfixPushButton" << "256" << int(SubFix) << 0x322E;
    QTest::newRow("sub-fix -1") << "m_tdcSubfixLineEdit" << "m_setTdcSubfixPushButton" << "-1" << int(SubFix) << 0x322E;
    // The calibration count is 7 bits wide: 127 is stored as 0x7F, while 128 is refused and 0x3F
    // stays.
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
    // A write happened exactly when the register left its init() value. This holds because no
    // accepted input in the data equals that value.
    const bool written = expected != (address == SubFix ? 0x322E : 0x3F);
    QCOMPARE(prompts.texts(), QStringList{written ? SetOk : Refused});
}

void Test8154PrefsDialog::failedWrite_keepsTypedValue_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::newRow("laser frequency") << 0 << "50000";
    QTest::newRow("frame rate") << 1 << "20";
    QTest::newRow("TDC sub-fix") << 2 << "7";
    QTest::newRow("calibration count") << 3 << "12";
}

void Test8154PrefsDialog::failedWrite_keepsTypedValue()
{
    QFETCH(int, row);
    QFETCH(QString, typed);
    KaePromptScript prompts;
    Kae8154PreferencesDialog dlg;
    QLineEdit *edit = field(dlg, Rows[row].editor);
    // Ensures the row was loaded, so the later comparison shows the typed text was kept rather
    // than reloaded.
    QVERIFY(!edit->text().isEmpty());
    // Snapshot of all register bytes, to prove the refused write changed nothing anywhere.
    const QMap<quint16, quint8> before = m_sim.registerMemory();
    // The module answers every register write with status 1 instead of accepting it.
    m_sim.setReplyStatus(KaeCode::WriteRegister, 1);
    edit->setText(typed);
    child<QPushButton>(dlg, Rows[row].button)->click();
    QCOMPARE(prompts.texts(), QStringList{SetFailed});
    QCOMPARE(edit->text(), typed);
    QVERIFY(edit->isEnabled());
    QCOMPARE(m_sim.registerMemory(), before);
}

QTEST_MAIN(Test8154PrefsDialog)
#include "tst_8154prefs_dialog.moc"
