// The RKV8146 system-setting dialog and its stream-option panels against the simulated
// module (address 4; no product of the device table reaches it, so the dialog is opened
// directly).
#include "KaeDialogTestSupport.h"
#include "KaeSettingDialogTest.h"

#include "KaeProtocol.h"

#include "Kae8146Data.h"
#include "KaeConfig.h"
#include "KaePromptScript.h"
#include "KaeRkv8146SystemSettingDlg.h"
#include "KaeSystemSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>

using namespace KaeHubTest;
using namespace KaeSettingTest;

namespace {

// Decodes the first SetSystemSetting payload the simulator received. value(0) gives an empty array
// when nothing was sent, so a missing write also reaches the warning, reported with size 0.
rkv8146_par_config sentRecord(const KaeSimModule &sim)
{
    rkv8146_par_config sent;
    const QByteArray payload = payloads(sim, KaeCode::SetSystemSetting).value(0);
    if (!rkv8146_par_config::fromBytes(payload, &sent))
        qWarning() << "no whole record sent:" << payload.size();
    return sent;
}

// Returns the combo box's item texts in index order, so a whole list of choices can be compared in
// one QCOMPARE.
QStringList comboTexts(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

// Each slot builds its own dialog. init() restores a default record and an empty frame log before
// every slot, so one test never sees another's frames or faults.
class TestRkv8146Settings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void loadThenOk_writesBackTheSameBytes_data();
    void loadThenOk_writesBackTheSameBytes();
    void failedLoad_saysSoAndNeverWrites_data();
    void failedLoad_saysSoAndNeverWrites();
    void textEditors_storeOrRefuse_data();
    void textEditors_storeOrRefuse();
    void permanentSave_marker();
    void ok_buttonsDisabledDuringTheWait();
    void failedSet_isReportedAndDialogStays();
    void failedSet_thenOk_sendsWhatTheFormShows();
    void selectAll_onPartialGrid_keepsHighBits();
    void spadMode_sentAsTheBoxShows_data();
    void spadMode_sentAsTheBoxShows();

    void returnInAPanel_neverPressesOk_data();
    void returnInAPanel_neverPressesOk();
    void heatMask_evaluation();
    void heatMask_moreThanFourItems();
    void heatPanel_refusals();
    void zqPanel_data();
    void zqPanel();
    void linePanel();
    void panels_storeAllOrNothing_data();
    void panels_storeAllOrNothing();
    void kb_queryAndWrite();

private:
    // Created at the hub's address before connectHub runs. init() re-addresses it to the RKV8146
    // for every test, and kb_queryAndWrite moves it back for the board exchanges.
    const std::unique_ptr<KaeSimModule> m_sim = std::make_unique<KaeSimModule>(KaeAddress::Rkx8154);
    // Fetched only after the connection succeeds. The panel tests preset and read the hub's stored
    // stream settings through it directly.
    KaeBll *m_hub = nullptr;
};

void TestRkv8146Settings::initTestCase()
{
    // A failed QVERIFY in initTestCase skips every test, since all of them reach the simulator
    // through the connected hub.
    QVERIFY(KaeDialogTest::connectHub(*m_sim));
    m_hub = KaeBll::getInstance();
}

void TestRkv8146Settings::init()
{
    // Faults, address, default record and frame log are all reset, so payloads() returns only
    // frames sent by the current test.
    m_sim->clearFaults();
    m_sim->setDeviceAddress(KaeAddress::Rkv8146);
    m_sim->setSystemSetting(rkv8146_par_config().toBytes());
    m_sim->clearReceivedFrames();
}

void TestRkv8146Settings::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestRkv8146Settings::cleanupTestCase()
{
    KaeDialogTest::disconnectHub();
}

// The three records would change if the dialog narrowed, clamped or rewrote any field: a distinct
// value in every byte, every bit set, and fields set beyond narrow editor ranges.
void TestRkv8146Settings::loadThenOk_writesBackTheSameBytes_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("every byte different") << awkwardRecord(rkv8146_par_config::Size, 5);
    QTest::newRow("all ones") << QByteArray(rkv8146_par_config::Size, '\xff');
    rkv8146_par_config r;
    r.config_boot = 7;                  // neither 0 nor the marker
    r.ldd_mode = 9;
    r.tdc_en = 0xABCD;
    r.sa_fpt_range = 200;               // above the old 0..99 boxes
    r.spad_vol_integer = 250;
    r.spad_vol_fraction = 65000;
    // 4000000000 does not fit a signed 32-bit int, so it survives only if the frequency is carried
    // unsigned end to end.
    r.fre = 4000000000u;
    r.spad_set.spad_mode = 3;
    r.spad_set.spad_uint_deal[7] = 0xFC01;
    QTest::newRow("values the old editors cut") << r.toBytes();
}

// The dialog loads in its constructor, since isLoaded() is checked straight after. Accepting with
// no edits must send the loaded bytes unchanged, exactly once, and end in Accepted.
void TestRkv8146Settings::loadThenOk_writesBackTheSameBytes()
{
    QFETCH(QByteArray, record);
    m_sim->setSystemSetting(record);
    KaeRkv8146SystemSettingDlg dialog;
    QVERIFY(dialog.isLoaded());
    button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(payloads(*m_sim, KaeCode::SetSystemSetting), QList<QByteArray>{record});
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestRkv8146Settings::failedLoad_saysSoAndNeverWrites_data()
{
    QTest::addColumn<bool>("shortReply");
    QTest::newRow("no reply") << false;
    QTest::newRow("short reply") << true;
}

// A dropped and a truncated GetSystemSetting reply must both leave the dialog unloaded, with the
// failure label shown and Ok disabled. Select-all followed by Ok must still produce no
// SetSystemSetting frame.
void TestRkv8146Settings::failedLoad_saysSoAndNeverWrites()
{
    QFETCH(bool, shortReply);
    if (shortReply)
        m_sim->setShortReply(KaeCode::GetSystemSetting, true);
    else
        m_sim->setDropReplies(KaeCode::GetSystemSetting, true);
    KaeRkv8146SystemSettingDlg dialog;
    QVERIFY(!dialog.isLoaded());
    QCOMPARE(child<QLabel>(dialog, "loadStatusLabel")->text(), QStringLiteral("读取失败"));
    QVERIFY(!child<QLabel>(dialog, "loadStatusLabel")->isHidden());
    QVERIFY(!button(dialog, QDialogButtonBox::Ok)->isEnabled());
    child<QCheckBox>(dialog, "selectAllCheckBox")->click();
    press(dialog, QDialogButtonBox::Ok);
    QVERIFY(payloads(*m_sim, KaeCode::SetSystemSetting).isEmpty());

    // The stream panels do not depend on the record.
    child<QLineEdit>(dialog, "m_8146LineZoneLineEdit")->setText(QStringLiteral("0"));
    child<QPushButton>(dialog, "m_8146LineConfirmPushButton")->click();
    QCOMPARE(m_hub->get8146LineZone(), 0);
}

// The rows set tdc_en's hex forms (with or without 0x, either case, up to 0xFFFF) against the
// integer part's decimal limit of 255 and the fraction's refusal of 65536.
void TestRkv8146Settings::textEditors_storeOrRefuse_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");  // -1: refused
    QTest::newRow("tdc_en upper case") << "tdc_enLineEdit" << "3FF" << 0x3FF;
    QTest::newRow("tdc_en 16 bits") << "tdc_enLineEdit" << "0xffff" << 0xFFFF;
    QTest::newRow("tdc_en above 16 bits") << "tdc_enLineEdit" << "10000" << -1;
    QTest::newRow("tdc_en not hex") << "tdc_enLineEdit" << "3fg" << -1;
    QTest::newRow("tdc_en empty") << "tdc_enLineEdit" << "" << -1;
    QTest::newRow("tdc_en signed") << "tdc_enLineEdit" << "-1" << -1;
    QTest::newRow("integer 255") << "m_spadVolIntegerLineEdit" << "255" << 255;
    QTest::newRow("integer above 8 bits") << "m_spadVolIntegerLineEdit" << "300" << -1;
    QTest::newRow("integer hex") << "m_spadVolIntegerLineEdit" << "0x1c" << -1;
    QTest::newRow("fraction above 16 bits") << "m_spadVolFractionLineEdit" << "65536" << -1;
    QTest::newRow("fraction with blank inside") << "m_spadVolFractionLineEdit" << "1 2" << -1;
}

void TestRkv8146Settings::textEditors_storeOrRefuse()
{
    QFETCH(QString, editor);
    QFETCH(QString, text);
    QFETCH(int, stored);
    // A refusal must show exactly one prompt quoting the typed text, send nothing and leave the
    // dialog unfinished. An accepted value shows no prompt and appears in the matching field of
    // the sent record.
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    QSignalSpy finished(&dialog, &QDialog::finished);
    child<QLineEdit>(dialog, editor.toLatin1().constData())->setText(text);
    button(dialog, QDialogButtonBox::Ok)->click();
    if (stored < 0) {
        QCOMPARE(prompts.texts().size(), 1);
        QVERIFY(prompts.texts().at(0).contains(text));
        QVERIFY(payloads(*m_sim, KaeCode::SetSystemSetting).isEmpty());
        QCOMPARE(finished.count(), 0);
        return;
    }
    QVERIFY(prompts.texts().isEmpty());
    const rkv8146_par_config sent = sentRecord(*m_sim);
    // The editor name picks the field: a tdc prefix means tdc_en, Integer means the integer part,
    // and anything else means the fraction.
    const int value = editor.startsWith(QLatin1String("tdc")) ? sent.tdc_en
                      : editor.contains(QLatin1String("Integer")) ? sent.spad_vol_integer
                                                                 : sent.spad_vol_fraction;
    QCOMPARE(value, stored);
}

// The marker in config_boot checks the persistence box and a default record leaves it clear.
// Clicking the box makes Ok send the marker.
void TestRkv8146Settings::permanentSave_marker()
{
    rkv8146_par_config r;
    r.config_boot = rkv8146_par_config::PermanentSaveMarker;
    m_sim->setSystemSetting(r.toBytes());
    {
        KaeRkv8146SystemSettingDlg dialog;
        QVERIFY(child<QCheckBox>(dialog, "persistent_storeCheckBox")->isChecked());
    }
    m_sim->setSystemSetting(rkv8146_par_config().toBytes());
    KaeRkv8146SystemSettingDlg dialog;
    QVERIFY(!child<QCheckBox>(dialog, "persistent_storeCheckBox")->isChecked());
    child<QCheckBox>(dialog, "persistent_storeCheckBox")->click();
    button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(quint32(sentRecord(*m_sim).config_boot), rkv8146_par_config::PermanentSaveMarker);
}

void TestRkv8146Settings::ok_buttonsDisabledDuringTheWait()
{
    KaeRkv8146SystemSettingDlg dialog;
    // Starts true, so the check fails if the timer never ran while Ok was waiting.
    bool enabledDuringWait = true;
    // The lambda runs only if the first click is still inside its wait after 200 ms. It records
    // the button box state and clicks Ok again, and that second click must not add a second frame.
    QTimer::singleShot(200, &dialog, [&] {
        enabledDuringWait = buttonBox(dialog)->isEnabled();
        button(dialog, QDialogButtonBox::Ok)->click();
    });
    button(dialog, QDialogButtonBox::Ok)->click();
    QVERIFY(!enabledDuringWait);
    QCOMPARE(payloads(*m_sim, KaeCode::SetSystemSetting).size(), 1);
}

void TestRkv8146Settings::failedSet_isReportedAndDialogStays()
{
    KaeRkv8146SystemSettingDlg dialog;
    // The dialog treats a reply status of 2 here (and 1 in the next test) as a failed save. It
    // must prompt once, stay open and re-enable Ok for a retry.
    m_sim->setReplyStatus(KaeCode::SetSystemSetting, 2);
    KaePromptScript prompts;
    QSignalSpy finished(&dialog, &QDialog::finished);
    button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("保存失败")});
    QCOMPARE(finished.count(), 0);
    QVERIFY(button(dialog, QDialogButtonBox::Ok)->isEnabled());
}

// After a failed write, the retry must send the form as it now stands. Nothing from the refused
// attempt may stick, and fields no editor touched keep their loaded values.
void TestRkv8146Settings::failedSet_thenOk_sendsWhatTheFormShows()
{
    rkv8146_par_config loaded;
    loaded.cal_num = 10;
    loaded.sa_fpt_range = 200;
    loaded.tdc_en = 0xABCD;
    loaded.spad_set.spad_mode = 3;
    m_sim->setSystemSetting(loaded.toBytes());
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    QSignalSpy finished(&dialog, &QDialog::finished);
    auto *calNum = child<QSpinBox>(dialog, "cal_numSpinBox");
    auto *fraction = child<QLineEdit>(dialog, "m_spadVolFractionLineEdit");

    calNum->setValue(20);
    fraction->setText(QStringLiteral("321"));
    m_sim->setReplyStatus(KaeCode::SetSystemSetting, 1);
    button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("保存失败")});
    QCOMPARE(finished.count(), 0);

    m_sim->setReplyStatus(KaeCode::SetSystemSetting, 0);
    calNum->setValue(10);
    button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(finished.count(), 1);

    // Only the fraction differs from the loaded record, since cal_num went from 10 to 20 and back
    // to 10.
    rkv8146_par_config expected = loaded;
    expected.spad_vol_fraction = 321;
    const QList<QByteArray> sent = payloads(*m_sim, KaeCode::SetSystemSetting);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1), expected.toBytes());
}

// Each row holds ten unit bits (0x03FF). Rows 1 and 6 start with 10 and 5 of them clear, so
// select-all must click exactly 15 grid buttons, and bits above the unit bits must survive the
// write.
void TestRkv8146Settings::selectAll_onPartialGrid_keepsHighBits()
{
    rkv8146_par_config r;
    for (int i = 0; i < 10; ++i)
        r.spad_set.spad_uint_deal[i] = 0x03FF;
    r.spad_set.spad_uint_deal[1] = 0xFC00;  // high bits only: no unit of row 1
    r.spad_set.spad_uint_deal[6] = 0x8155;  // five units of row 6 and bit 15
    m_sim->setSystemSetting(r.toBytes());
    KaeRkv8146SystemSettingDlg dialog;
    auto *all = child<QCheckBox>(dialog, "selectAllCheckBox");
    QVERIFY(!all->isChecked());
    int toggles = 0;
    // Counts clicks on every grid button, so the total shows that select-all clicks only the
    // buttons still clear.
    for (QPushButton *b : child<QWidget>(dialog, "widget_btns")->findChildren<QPushButton *>())
        connect(b, &QPushButton::clicked, [&toggles] { ++toggles; });
    all->click();
    QCOMPARE(toggles, 15);
    QVERIFY(all->isChecked());
    // Clearing any one button must clear select-all. Checking select-all again sets that button
    // back, as the full grid sent at the end confirms.
    child<QWidget>(dialog, "widget_btns")->findChildren<QPushButton *>().value(0)->click();
    QVERIFY(!all->isChecked());
    child<QCheckBox>(dialog, "selectAllCheckBox")->click();
    QVERIFY(all->isChecked());
    button(dialog, QDialogButtonBox::Ok)->click();

    const rkv8146_par_config sent = sentRecord(*m_sim);
    for (int i = 0; i < 10; ++i) {
        // Each expected word is the full unit bits OR'd with its start value: 0xFC00|0x03FF =
        // 0xFFFF for row 1 and 0x8155|0x03FF = 0x83FF for row 6.
        const quint16 expected = i == 1 ? 0xFFFF : i == 6 ? 0x83FF : 0x03FF;
        QCOMPARE(quint16(sent.spad_set.spad_uint_deal[i]), expected);
    }
}

void TestRkv8146Settings::spadMode_sentAsTheBoxShows_data()
{
    addSpadModeClickRows();
}

void TestRkv8146Settings::spadMode_sentAsTheBoxShows()
{
    // Rows and checks come from the shared setting-dialog test support, instantiated with this
    // dialog and its record type.
    checkSpadModeClicks<KaeRkv8146SystemSettingDlg, rkv8146_par_config>(*m_sim);
}

// Each panel editor and the Zq mode box get a row expecting no save. The spin box row shows that
// Return still accepts the dialog from a system-setting editor.
void TestRkv8146Settings::returnInAPanel_neverPressesOk_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("pressesOk");
    for (const char *name : {"heat_maskLineEdit", "m_8146LineZoneLineEdit", "m_ZqZoneLineEdit",
                             "m_ZqSumCountLineEdit", "m_kLineEdit", "m_bLineEdit", "m_ZqSpadModeComboBox"})
        QTest::newRow(name) << name << false;
    QTest::newRow("a system setting still confirms") << "cal_numSpinBox" << true;
}

void TestRkv8146Settings::returnInAPanel_neverPressesOk()
{
    QFETCH(QString, widget);
    QFETCH(bool, pressesOk);
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    // Focus and key events need the dialog shown and exposed.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget *editor = child<QWidget>(dialog, widget.toLatin1().constData());
    editor->setFocus();

    QTest::keyClick(editor, Qt::Key_Return);
    // Keypad Enter is tried only where Return must do nothing, because after an accepted Return
    // the dialog is already hidden.
    if (!pressesOk)
        QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);

    // Accepting sends one frame and hides the dialog. A key that must not confirm leaves the
    // dialog visible with nothing sent.
    QCOMPARE(payloads(*m_sim, KaeCode::SetSystemSetting).size(), pressesOk ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !pressesOk);
}

void TestRkv8146Settings::heatMask_evaluation()
{
    KaeRkv8146SystemSettingDlg dialog;
    auto *mask = child<QLineEdit>(dialog, "heat_maskLineEdit");
    // Typing 800 ends as 0x8800. Bit 15 is the checked, disabled recal_cal_mp_sp_wt_fraction box
    // and is forced on, and bit 11 checks recal_cal_mp_wt_integer. The main-value combo then lists
    // just those two.
    mask->setText(QStringLiteral("800"));
    // setText never emits editingFinished, so the signal is raised by hand to commit the typed
    // mask.
    emit mask->editingFinished();
    QCOMPARE(mask->text(), QStringLiteral("0x8800"));
    QVERIFY(child<QCheckBox>(dialog, "recal_cal_mp_sp_wt_fraction")->isChecked());
    QVERIFY(!child<QCheckBox>(dialog, "recal_cal_mp_sp_wt_fraction")->isEnabled());
    QVERIFY(child<QCheckBox>(dialog, "recal_cal_mp_wt_integer")->isChecked());
    QCOMPARE(comboTexts(child<QComboBox>(dialog, "heat_main_valueComboBox")),
             (QStringList{"recal_cal_mp_sp_wt_fraction", "recal_cal_mp_wt_integer"}));

    // cal_sunbase is bit 0, turning 0x8800 into 0x8801. Clearing recal_cal_mp_wt_integer then
    // drops bit 11 to give 0x8001, and the combo follows the boxes at each step.
    child<QCheckBox>(dialog, "cal_sunbase")->click();
    QCOMPARE(mask->text(), QStringLiteral("0x8801"));
    child<QCheckBox>(dialog, "recal_cal_mp_wt_integer")->click();
    QCOMPARE(mask->text(), QStringLiteral("0x8001"));
    QCOMPARE(comboTexts(child<QComboBox>(dialog, "heat_main_valueComboBox")),
             (QStringList{"recal_cal_mp_sp_wt_fraction", "cal_sunbase"}));
}

void TestRkv8146Settings::heatMask_moreThanFourItems()
{
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    auto *mask = child<QLineEdit>(dialog, "heat_maskLineEdit");
    // 0x8f00 sets bits 15 and 11 through 8, which is five items. The dialog prompts once and drops
    // bit 8, leaving four items in 0x8e00.
    mask->setText(QStringLiteral("0x8f00"));
    emit mask->editingFinished();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("mask设置错误，最多选择4项.")});
    QCOMPARE(mask->text(), QStringLiteral("0x8e00"));

    // A fifth box is unchecked again without a word.
    child<QCheckBox>(dialog, "cal_mp_va")->click();
    QVERIFY(!child<QCheckBox>(dialog, "cal_mp_va")->isChecked());
    QCOMPARE(mask->text(), QStringLiteral("0x8e00"));
    QCOMPARE(prompts.texts().size(), 1);
}

void TestRkv8146Settings::heatPanel_refusals()
{
    // The stored heat mode 9, mask 0x8800 and main value 0x0800 must show as the main value's name
    // in the combo, with a mode list of 13 entries that lacks mat4x2_16mod_seg.
    m_hub->set8146HeatSpadMode(9);
    m_hub->set8146HeatMask(0x8800);
    m_hub->set8146HeatMainValue(0x0800);
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    auto *modes = child<QComboBox>(dialog, "heatmap_spad_modeComboBox");
    QCOMPARE(modes->findText(QStringLiteral("mat4x2_16mod_seg")), -1);
    QCOMPARE(modes->count(), 13);
    QCOMPARE(child<QComboBox>(dialog, "heat_main_valueComboBox")->currentText(),
             QStringLiteral("recal_cal_mp_wt_integer"));

    auto *mask = child<QLineEdit>(dialog, "heat_maskLineEdit");
    auto *ok = child<QPushButton>(dialog, "m_8146HeatDataPushButton");
    // Four masks are refused: one not hex, zero, one wider than 16 bits, and 0x0400, which lacks
    // the 0x0800 main value. Each gives one prompt, and the stored mask stays 0x8800.
    for (const QString &bad : {QStringLiteral("zz"), QStringLiteral("0"), QStringLiteral("0x18000")}) {
        mask->setText(bad);
        ok->click();
    }
    mask->setText(QStringLiteral("0x0400"));  // the main value is not in it
    ok->click();
    QCOMPARE(prompts.texts(), QVector<QString>(4, QStringLiteral("参数有误，保存失败")).toList());
    QCOMPARE(m_hub->get8146HeatMask(), 0x8800);

    // The mask is committed before the main value is picked, because the combo lists only items of
    // the committed mask. The accepted set then stores mode 5, mask 0x8c00 and main value 0x0400,
    // with no new prompt.
    modes->setCurrentText(QStringLiteral("mat4x4_16mod_glob"));
    mask->setText(QStringLiteral("0x8c00"));
    emit mask->editingFinished();
    child<QComboBox>(dialog, "heat_main_valueComboBox")->setCurrentText(QStringLiteral("recal_cal_mp_va"));
    ok->click();
    QCOMPARE(prompts.texts().size(), 4);
    QCOMPARE(m_hub->get8146HeatSpadMode(), 5);
    QCOMPARE(m_hub->get8146HeatMask(), 0x8c00);
    QCOMPARE(m_hub->get8146HeatMainValue(), 0x0400);
}

void TestRkv8146Settings::zqPanel_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("sumCount");
    QTest::addColumn<bool>("stored");
    // mode mat8x8_4to4mod_seg: 64 zones, windows of 1535 bins
    QTest::newRow("last zone, whole window") << "63" << "1535" << true;
    QTest::newRow("zone 64") << "64" << "16" << false;
    QTest::newRow("zone -1") << "-1" << "16" << false;
    QTest::newRow("zone not a number") << "1x" << "16" << false;
    QTest::newRow("sum count 0") << "5" << "0" << false;
    QTest::newRow("sum count beyond the window") << "5" << "1536" << false;
    QTest::newRow("absurd sum count") << "5" << "2000000000" << false;
}

void TestRkv8146Settings::zqPanel()
{
    QFETCH(QString, zone);
    QFETCH(QString, sumCount);
    QFETCH(bool, stored);
    // These presets differ from every row's values, so a refusal shows as zone 1 and sum count 2
    // left in place.
    m_hub->setZqHistSpadMode(9);
    m_hub->setZqHistZone(1);
    m_hub->setZqHistSumCount(2);
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    child<QComboBox>(dialog, "m_ZqSpadModeComboBox")->setCurrentText(QStringLiteral("mat8x8_4to4mod_seg"));
    child<QLineEdit>(dialog, "m_ZqZoneLineEdit")->setText(zone);
    child<QLineEdit>(dialog, "m_ZqSumCountLineEdit")->setText(sumCount);
    child<QPushButton>(dialog, "m_ZqHistConfirmPushButton")->click();

    QCOMPARE(m_hub->getZqHistZone(), stored ? zone.toInt() : 1);
    QCOMPARE(m_hub->getZqHistSumCount(), stored ? sumCount.toInt() : 2);
    // The histogram data's static sum count must match the hub's after either outcome.
    QCOMPARE(KaeZqHistData::getSumCount(), m_hub->getZqHistSumCount());
    QCOMPARE(prompts.texts(), stored ? QStringList() : QStringList{QStringLiteral("参数有误，保存失败")});
}

void TestRkv8146Settings::linePanel()
{
    // Under mat1x1_16mod_glob the line panel refuses zones 1, -1 and empty, with one prompt each,
    // leaving zone 3 and mask 0x2. Zone 0 is accepted and stores mode 0, with the cal_mp_va choice
    // as mask 0x4.
    m_hub->set8146LineZone(3);
    m_hub->set8146LineMask(0x2);
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    child<QComboBox>(dialog, "m_8146LineSpadModeComboBox")->setCurrentText(QStringLiteral("mat1x1_16mod_glob"));
    child<QComboBox>(dialog, "m_lineMaskComboBox")->setCurrentText(QStringLiteral("cal_mp_va"));
    auto *zone = child<QLineEdit>(dialog, "m_8146LineZoneLineEdit");
    for (const QString &bad : {QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("")}) {
        zone->setText(bad);
        child<QPushButton>(dialog, "m_8146LineConfirmPushButton")->click();
    }
    // The line panel's refusal text has an ASCII comma, unlike the full-width comma of the Zq and
    // heat panels, so each is compared exactly.
    QCOMPARE(prompts.texts(), QVector<QString>(3, QStringLiteral("参数有误,保存失败")).toList());
    QCOMPARE(m_hub->get8146LineZone(), 3);
    QCOMPARE(m_hub->get8146LineMask(), 0x2);

    zone->setText(QStringLiteral("0"));
    child<QPushButton>(dialog, "m_8146LineConfirmPushButton")->click();
    QCOMPARE(m_hub->get8146LineZone(), 0);
    QCOMPARE(m_hub->get8146LineSpadMode(), 0);
    QCOMPARE(m_hub->get8146LineMask(), 0x4);
}

// Each row confirms one panel with values that break a limit of the newly chosen mode or mask. It
// expects exactly one refusal and no stored value changed.
void TestRkv8146Settings::panels_storeAllOrNothing_data()
{
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QVariantMap>("edits");  // object name: text to type or item to choose
    QTest::addColumn<QString>("refusal");
    const QString zqRefusal = QStringLiteral("参数有误，保存失败");
    QTest::newRow("Zq: sum count beyond the new mode's window")
        << "m_ZqHistConfirmPushButton"
        << QVariantMap{{"m_ZqSpadModeComboBox", "mat4x4_4to4mod_glob"}, {"m_ZqZoneLineEdit", "1"},
                       {"m_ZqSumCountLineEdit", "6000"}}
        << zqRefusal;
    QTest::newRow("Zq: zone beyond the new mode")
        << "m_ZqHistConfirmPushButton"
        << QVariantMap{{"m_ZqSpadModeComboBox", "mat2x2_4to4mod_glob"}, {"m_ZqZoneLineEdit", "4"},
                       {"m_ZqSumCountLineEdit", "100"}}
        << zqRefusal;
    QTest::newRow("line: zone beyond the new mode")
        << "m_8146LineConfirmPushButton"
        << QVariantMap{{"m_8146LineSpadModeComboBox", "mat1x1_16mod_glob"}, {"m_8146LineZoneLineEdit", "1"},
                       {"m_lineMaskComboBox", "cal_mp_va"}}
        << QStringLiteral("参数有误,保存失败");
    // The main value preset by the test, 0x0800, lies outside the typed mask 0x8400.
    QTest::newRow("heat: main value outside the mask")
        << "m_8146HeatDataPushButton"
        << QVariantMap{{"heatmap_spad_modeComboBox", "mat4x4_16mod_glob"}, {"heat_maskLineEdit", "0x8400"}}
        << zqRefusal;
}

void TestRkv8146Settings::panels_storeAllOrNothing()
{
    QFETCH(QString, confirm);
    QFETCH(QVariantMap, edits);
    QFETCH(QString, refusal);
    m_hub->set8146HeatSpadMode(9);
    m_hub->set8146HeatMask(0x8800);
    m_hub->set8146HeatMainValue(0x0800);
    m_hub->setZqHistSpadMode(0);
    m_hub->setZqHistZone(0);
    m_hub->setZqHistSumCount(6000);
    m_hub->set8146LineSpadMode(9);
    m_hub->set8146LineZone(3);
    m_hub->set8146LineMask(0x2);
    // Snapshots all thirteen stored values, including those held by KaeZqHistData and
    // Kae8146LineData, so a partial store by any panel shows as a difference.
    const auto stored = [this] {
        return QList<int>{m_hub->get8146HeatSpadMode(), m_hub->get8146HeatMask(), m_hub->get8146HeatMainValue(),
                          m_hub->getZqHistSpadMode(), m_hub->getZqHistZone(), m_hub->getZqHistSumCount(),
                          m_hub->get8146LineSpadMode(), m_hub->get8146LineZone(), m_hub->get8146LineMask(),
                          KaeZqHistData::getSpadMode(), KaeZqHistData::getSumCount(),
                          Kae8146LineData::getSpadMode(), Kae8146LineData::getMask()};
    };
    const QList<int> before = stored();
    KaeRkv8146SystemSettingDlg dialog;
    KaePromptScript prompts;
    // QVariantMap visits keys in sorted order. For the Zq and line rows the mode box is set before
    // the zone is typed, while for the heat row the mask is typed before the mode is chosen.
    for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
        QWidget *w = child<QWidget>(dialog, it.key().toLatin1().constData());
        // Any widget that is not a combo box is taken to be a line edit.
        if (auto *box = qobject_cast<QComboBox *>(w))
            box->setCurrentText(it.value().toString());
        else
            static_cast<QLineEdit *>(w)->setText(it.value().toString());
    }
    child<QPushButton>(dialog, confirm.toLatin1().constData())->click();

    QCOMPARE(prompts.texts(), QStringList{refusal});
    QCOMPARE(stored(), before);
}

void TestRkv8146Settings::kb_queryAndWrite()
{
    // The dialog is built while the simulator still answers at the module's address, so its record
    // load completes before the switch.
    KaeRkv8146SystemSettingDlg dialog;
    m_sim->setDeviceAddress(KaeAddress::Rkx8154);  // the board exchanges use the hub's address
    KaePromptScript prompts;
    auto *k = child<QLineEdit>(dialog, "m_kLineEdit");
    auto *b = child<QLineEdit>(dialog, "m_bLineEdit");
    k->setText(QStringLiteral("5"));
    b->setText(QStringLiteral("6"));

    // With the query unanswered, the dialog prompts once and clears both fields. The write then
    // attempted with empty fields adds a second prompt and sends nothing.
    m_sim->setDropReplies(KaeCode::GetBoardInfo, true);
    child<QPushButton>(dialog, "m_kbQueryPushButton")->click();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("查询失败")});
    QVERIFY(k->text().isEmpty() && b->text().isEmpty());
    child<QPushButton>(dialog, "m_kbWritePushButton")->click();
    m_sim->setDropReplies(KaeCode::GetBoardInfo, false);
    // The unanswered query holds the next one until its reply could no longer come.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());

    // The reply carries k's value first and b's second, and the fields must show 1.5 and -2.25.
    m_sim->setBoardInfo(be32f(1.5f) + be32f(-2.25f));
    child<QPushButton>(dialog, "m_kbQueryPushButton")->click();
    QCOMPARE(k->text(), QStringLiteral("1.5"));
    QCOMPARE(b->text(), QStringLiteral("-2.25"));

    // A k of 0, an infinite k and a NaN b are each refused with one prompt. The 2 earlier prompts
    // plus these 3 make 5, and no SetBoardInfo frame is sent.
    for (const auto &bad : {qMakePair(QStringLiteral("0"), QStringLiteral("1")),
                            qMakePair(QStringLiteral("inf"), QStringLiteral("1")),
                            qMakePair(QStringLiteral("1"), QStringLiteral("nan"))}) {
        k->setText(bad.first);
        b->setText(bad.second);
        child<QPushButton>(dialog, "m_kbWritePushButton")->click();
    }
    QVERIFY(payloads(*m_sim, KaeCode::SetBoardInfo).isEmpty());
    QCOMPARE(prompts.texts().size(), 5);

    // A valid pair is written in the same encoding the query read and ends with a success prompt.
    k->setText(QStringLiteral("1.5"));
    b->setText(QStringLiteral("-2.25"));
    child<QPushButton>(dialog, "m_kbWritePushButton")->click();
    QCOMPARE(prompts.texts().last(), QStringLiteral("保存成功"));
    QCOMPARE(m_sim->lastBoardInfoWrite(), be32f(1.5f) + be32f(-2.25f));
}

// QTEST_MAIN supplies main() with the application object the dialogs need.
QTEST_MAIN(TestRkv8146Settings)
#include "tst_rkv8146_settings.moc"
