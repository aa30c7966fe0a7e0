// The RKX8173/RKX8186 system-setting dialogs against the simulated module (address 3).
#include "KaeDialogTestSupport.h"
#include "KaeSettingDialogTest.h"

#include "KaeProtocol.h"

#include "KaePromptScript.h"
#include "KaeRkx8173SystemSettingDlg.h"
#include "KaeRkx8186SystemSettingDlg.h"
#include "KaeSystemSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <memory>

using namespace KaeHubTest;
using namespace KaeSettingTest;

namespace {

// Any product other than 8173 gets the RKX8186 dialog. The dialog reads the module's record while
// it is being built, so callers can check isLoaded() right after this returns.
std::unique_ptr<KaeRkxSystemSettingDlg> open(int product)
{
    if (product == 8173)
        return std::make_unique<KaeRkx8173SystemSettingDlg>();
    return std::make_unique<KaeRkx8186SystemSettingDlg>();
}

// The record length for the product, with the same fallback to RKX8186 as open(); callers pass it
// to awkwardRecord and compare whole byte arrays against it.
int sizeOf(int product)
{
    return product == 8173 ? rkx8173_par_config::Size : rkx8186_par_config::Size;
}

// The unit grid is built from the loaded record: a dialog that did not load has no buttons.
constexpr char NotLoaded[] = "the dialog did not load the module's settings";

// Finds a unit by its visible label, not by its position in the grid. It returns nullptr when no
// push button under "widget_btns" has that text, so every caller has to check the result before
// clicking it.
QPushButton *unitButton(QDialog &dialog, const QString &label)
{
    for (QPushButton *b : child<QWidget>(dialog, "widget_btns")->findChildren<QPushButton *>()) {
        if (b->text() == label)
            return b;
    }
    return nullptr;
}

} // namespace

class TestRkxSettings : public QObject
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
    void editors_fitTheirFields();
    void edits_reachTheirFields();
    void unitLabel_isWordAndBit_data();
    void unitLabel_isWordAndBit();
    void selectAll_onPartialGrid();
    void spadMode_sentAsTheBoxShows_data();
    void spadMode_sentAsTheBoxShows();
    void failedSet_isReportedAndDialogStays_data();
    void failedSet_isReportedAndDialogStays();
    void failedSet_thenOk_sendsWhatTheFormShows_data();
    void failedSet_thenOk_sendsWhatTheFormShows();
    void restoreDefaults_closesOnlyOnSuccess();

private:
    // One simulated module serves every test in this class. init() resets its faults, its stored
    // record and its frame log, so tests do not depend on the order they run in.
    const std::unique_ptr<KaeSimModule> m_sim = std::make_unique<KaeSimModule>(KaeAddress::Rkx8154);
};

void TestRkxSettings::initTestCase()
{
    // Connects the hub to the simulated module once; each test's dialogs then talk to it through
    // that connection.
    QVERIFY(KaeDialogTest::connectHub(*m_sim));
}

void TestRkxSettings::init()
{
    m_sim->clearFaults();
    // An empty record, so a test that forgets to load one cannot pick up the previous test's
    // bytes.
    m_sim->setSystemSetting(QByteArray());
    // payloads() reads this log, so after clearing it only the frames sent by the current test are
    // counted.
    m_sim->clearReceivedFrames();
}

void TestRkxSettings::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestRkxSettings::cleanupTestCase()
{
    KaeDialogTest::disconnectHub();
}

void TestRkxSettings::loadThenOk_writesBackTheSameBytes_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("extraReplyBytes");
    // Each product gets the same four rows, sized by sizeOf(). A row passes only if Ok sends the
    // loaded bytes back unchanged.
    for (int product : {8173, 8186}) {
        const QByteArray name = QByteArray::number(product);
        QTest::newRow(name + " every byte different") << product << awkwardRecord(sizeOf(product), 11) << 0;
        // Every byte 0xff makes the float fields NaN and puts tdc_en outside the combo box's
        // options; the editors must still write these bytes back as they were read.
        QTest::newRow(name + " all ones (NaN floats, tdc_en 0xff)") << product << QByteArray(sizeOf(product), '\xff') << 0;
        // The module answers with 30 bytes past the record, and the expected write is still only
        // the record itself.
        QTest::newRow(name + " longer reply") << product << awkwardRecord(sizeOf(product), 7) << 30;
        // tdc_en 2 (not an option), ldd_mode 5, zoom_cscal_deno 2.75, fps above 2^31
        QByteArray r = awkwardRecord(sizeOf(product), 3);
        r[17] = 2;
        r[6] = 5;
        r.replace(1, 4, le32f(2.75f));
        // Read in either byte order, the four bytes fd ff ff ff give a value above 2^31, which
        // does not fit in a signed 32-bit int.
        r.replace(32, 4, QByteArray::fromHex("fdffffff"));
        QTest::newRow(name + " values the old editors cut") << product << r << 0;
    }
}

void TestRkxSettings::loadThenOk_writesBackTheSameBytes()
{
    QFETCH(int, product);
    QFETCH(QByteArray, record);
    QFETCH(int, extraReplyBytes);
    m_sim->setSystemSetting(record);
    // Passing 0 adds no bytes, which leaves the normal reply for the other rows.
    m_sim->setLongReply(KaeCode::GetSystemSetting, extraReplyBytes);
    auto dialog = open(product);
    QVERIFY(dialog->isLoaded());
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    button(*dialog, QDialogButtonBox::Ok)->click();

    // Exactly one SetSystemSetting frame is expected, and it must carry the loaded record byte for
    // byte. So no editor may change a value just by showing it.
    QCOMPARE(payloads(*m_sim, KaeCode::SetSystemSetting), QList<QByteArray>{record});
    QCOMPARE(finished.count(), 1);
    // A successful save closes the dialog once, and the result is Accepted.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

void TestRkxSettings::failedLoad_saysSoAndNeverWrites_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("shortReply");
    // Only RKX8173 is tried without any reply; a short reply is tried for both products.
    QTest::newRow("8173 no reply") << 8173 << false;
    QTest::newRow("8173 short reply") << 8173 << true;
    QTest::newRow("8186 short reply") << 8186 << true;
}

void TestRkxSettings::failedLoad_saysSoAndNeverWrites()
{
    QFETCH(int, product);
    QFETCH(bool, shortReply);
    // A short reply and no reply at all must both leave the dialog not loaded.
    if (shortReply)
        m_sim->setShortReply(KaeCode::GetSystemSetting, true);
    else
        m_sim->setDropReplies(KaeCode::GetSystemSetting, true);
    auto dialog = open(product);
    QVERIFY(!dialog->isLoaded());
    QVERIFY(!child<QLabel>(*dialog, "loadStatusLabel")->isHidden());
    // The status label has to be visible and must show exactly the read-failure text.
    QCOMPARE(child<QLabel>(*dialog, "loadStatusLabel")->text(), QStringLiteral("读取失败"));
    QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());

    // Ok is pressed even though it is disabled; no SetSystemSetting frame may reach the module
    // afterwards.
    press(*dialog, QDialogButtonBox::Ok);
    QVERIFY(payloads(*m_sim, KaeCode::SetSystemSetting).isEmpty());

    // Restoring the module's defaults does not depend on what was read.
    QVERIFY(button(*dialog, QDialogButtonBox::RestoreDefaults)->isEnabled());
    button(*dialog, QDialogButtonBox::RestoreDefaults)->click();
    // Exactly one reset request is sent, and no record is written with it.
    QCOMPARE(payloads(*m_sim, KaeCode::ResetSystemSetting).size(), 1);
    QVERIFY(payloads(*m_sim, KaeCode::SetSystemSetting).isEmpty());
}

void TestRkxSettings::editors_fitTheirFields()
{
    // The RKX8186 default record gives the dialog something to load, so the editors' ranges can be
    // read.
    m_sim->setSystemSetting(rkx8186_par_config().toBytes());
    KaeRkx8186SystemSettingDlg dialog;
    // The maxima match unsigned field widths: 255 for 8-bit fields and 65535 for 16-bit ones. The
    // 32-bit field uses a QDoubleSpinBox because a QSpinBox is limited to the int range.
    QCOMPARE(child<QSpinBox>(dialog, "cal_numSpinBox")->maximum(), 255);
    QCOMPARE(child<QSpinBox>(dialog, "cscalSpinBox")->maximum(), 255);
    QCOMPARE(child<QSpinBox>(dialog, "cop_sa_rangeSpinBox")->maximum(), 65535);
    QCOMPARE(child<QSpinBox>(dialog, "vol_ref_offsetSpinBox")->maximum(), 65535);
    QCOMPARE(child<QDoubleSpinBox>(dialog, "freSpinBox")->maximum(), 4294967295.0);
    QCOMPARE(child<QDoubleSpinBox>(dialog, "zoom_cscal_denoSpinBox")->decimals(), 6);
    // The object name is checked exactly as the dialog sets it.
    QCOMPARE(dialog.objectName(), QStringLiteral("KaeRkx8186ParamsSettingDlg"));
}

void TestRkxSettings::edits_reachTheirFields()
{
    rkx8186_par_config loaded;
    // ldd_mode 5 and tdc_en 2 are values the check box and the combo box have no exact option for.
    loaded.ldd_mode = 5;
    loaded.tdc_en = 2;
    loaded.rkx8186_fit_par[3].k = 1.25e6f;
    m_sim->setSystemSetting(loaded.toBytes());
    KaeRkx8186SystemSettingDlg dialog;
    // A tdc_en the combo box does not list is shown as its raw value in hex.
    QCOMPARE(child<QComboBox>(dialog, "tdc_enComboBox")->currentText(), QStringLiteral("0x02"));
    // A loaded ldd_mode of 5 shows as unchecked. Clicking the box then makes it checked, and 1 is
    // sent.
    QVERIFY(!child<QCheckBox>(dialog, "ldd_modeCheckBox")->isChecked());

    // 4000000000 is above 2^31, so this value can only come through intact on the unsigned 32-bit
    // path.
    child<QDoubleSpinBox>(dialog, "fpsSpinBox")->setValue(4000000000.0);
    child<QDoubleSpinBox>(dialog, "zoom_cscal_denoSpinBox")->setValue(2.5);
    child<QSpinBox>(dialog, "ldd_pwSpinBox")->setValue(255);
    child<QSpinBox>(dialog, "vol_ref_offsetSpinBox")->setValue(0x1234);
    child<QComboBox>(dialog, "tdc_enComboBox")->setCurrentText(QStringLiteral("0x07"));
    child<QCheckBox>(dialog, "ldd_modeCheckBox")->click();
    // Clicking the mode box flips it; the flipped box is expected to send spad_mode 0.
    child<QCheckBox>(dialog, "modeCheckBox")->click();
    button(dialog, QDialogButtonBox::Ok)->click();

    rkx8186_par_config sent;
    // value(0) gives an empty array when nothing was sent, so fromBytes then fails the check
    // instead of the test crashing.
    QVERIFY(rkx8186_par_config::fromBytes(payloads(*m_sim, KaeCode::SetSystemSetting).value(0), &sent));
    QCOMPARE(quint32(sent.fps), 4000000000u);
    QCOMPARE(float(sent.zoom_cscal_deno), 2.5f);
    QCOMPARE(int(sent.ldd_pw), 255);
    QCOMPARE(int(sent.vol_ref_offset), 0x1234);
    QCOMPARE(int(sent.tdc_en), 7);
    QCOMPARE(int(sent.ldd_mode), 1);
    QCOMPARE(int(sent.spad_set.spad_mode), 0);
    // A field this test never touched keeps the value that was loaded.
    QCOMPARE(float(sent.rkx8186_fit_par[3].k), 1.25e6f);
}

void TestRkxSettings::unitLabel_isWordAndBit_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("bit");
    // The label is the unit's own number. The word is its row from the top and the bit is its
    // column from the left, e.g. "inside" is label 30 at word 4, bit 6, so spad_uint_deal[4] must
    // be 1 << 6 = 64.
    QTest::newRow("top left") << "42" << 0 << 0;
    QTest::newRow("top right") << "127" << 0 << 15;
    QTest::newRow("bottom left") << "0" << 7 << 0;
    QTest::newRow("bottom right") << "85" << 7 << 15;
    QTest::newRow("inside") << "30" << 4 << 6;
    QTest::newRow("row 2") << "55" << 2 << 7;
    QTest::newRow("row 3") << "100" << 3 << 10;
}

void TestRkxSettings::unitLabel_isWordAndBit()
{
    QFETCH(QString, label);
    QFETCH(int, word);
    QFETCH(int, bit);
    rkx8173_par_config loaded;
    // Every word starts at zero, so after one click only the clicked bit can be set.
    for (int i = 0; i < 8; ++i)
        loaded.spad_set.spad_uint_deal[i] = 0;
    m_sim->setSystemSetting(loaded.toBytes());
    KaeRkx8173SystemSettingDlg dialog;
    QVERIFY2(dialog.isLoaded(), NotLoaded);
    QPushButton *unit = unitButton(dialog, label);
    QVERIFY2(unit, qPrintable(QStringLiteral("no unit button ") + label));
    unit->click();
    button(dialog, QDialogButtonBox::Ok)->click();

    rkx8173_par_config sent;
    QVERIFY(rkx8173_par_config::fromBytes(payloads(*m_sim, KaeCode::SetSystemSetting).value(0), &sent));
    // Each word must be zero except the clicked word, which must hold exactly 1 << bit.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(int(sent.spad_set.spad_uint_deal[i]), i == word ? 1 << bit : 0);
}

void TestRkxSettings::selectAll_onPartialGrid()
{
    rkx8173_par_config loaded;
    for (int i = 0; i < 8; ++i)
        loaded.spad_set.spad_uint_deal[i] = 0xFFFF;
    // Word 5 lacks only bit 15, and 0x0F0F leaves eight bits of word 2 clear. So nine units are
    // off, and select-all starts unchecked.
    loaded.spad_set.spad_uint_deal[5] = 0x7FFF;
    loaded.spad_set.spad_uint_deal[2] = 0x0F0F;
    m_sim->setSystemSetting(loaded.toBytes());
    KaeRkx8173SystemSettingDlg dialog;
    QVERIFY2(dialog.isLoaded(), NotLoaded);
    auto *all = child<QCheckBox>(dialog, "selectAllCheckBox");
    QPushButton *lastOfRow5 = unitButton(dialog, QStringLiteral("93"));  // row 5, column 15: the one missing of row 5
    QPushButton *unit0 = unitButton(dialog, QStringLiteral("0"));
    QVERIFY2(lastOfRow5 && unit0, "no unit buttons 93 and 0");
    QVERIFY(!all->isChecked());

    // Turning on unit 93 completes row 5, but row 2 still has eight units off, so select-all stays
    // unchecked.
    lastOfRow5->click();
    QVERIFY(!all->isChecked());
    int toggles = 0;
    for (QPushButton *b : child<QWidget>(dialog, "widget_btns")->findChildren<QPushButton *>())
        connect(b, &QPushButton::clicked, [&toggles] { ++toggles; });
    all->click();
    QVERIFY(all->isChecked());
    // Select-all clicks only the units that are off, and leaves the ones already on as they are.
    QCOMPARE(toggles, 8);  // the eight of row 2 that were off

    unit0->click();
    // Clearing any unit unchecks select-all, and turning it back on checks select-all again.
    QVERIFY(!all->isChecked());
    unit0->click();
    QVERIFY(all->isChecked());
    button(dialog, QDialogButtonBox::Ok)->click();

    rkx8173_par_config sent;
    QVERIFY(rkx8173_par_config::fromBytes(payloads(*m_sim, KaeCode::SetSystemSetting).value(0), &sent));
    // After these steps every one of the eight words must be sent as 0xFFFF.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(int(sent.spad_set.spad_uint_deal[i]), 0xFFFF);
}

void TestRkxSettings::spadMode_sentAsTheBoxShows_data()
{
    addSpadModeClickRows();
}

void TestRkxSettings::spadMode_sentAsTheBoxShows()
{
    // Only the RKX8173 dialog and its record type are run through the shared spad-mode rows.
    checkSpadModeClicks<KaeRkx8173SystemSettingDlg, rkx8173_par_config>(*m_sim);
}

void TestRkxSettings::failedSet_isReportedAndDialogStays_data()
{
    QTest::addColumn<bool>("noReply");
    QTest::newRow("error status") << false;
    QTest::newRow("no reply") << true;
}

void TestRkxSettings::failedSet_isReportedAndDialogStays()
{
    QFETCH(bool, noReply);
    m_sim->setSystemSetting(rkx8173_par_config().toBytes());
    // The dialog is built before the fault is set, so the record still loads normally and only the
    // save fails.
    KaeRkx8173SystemSettingDlg dialog;
    // Both a dropped reply and an error status must be reported the same way.
    if (noReply)
        m_sim->setDropReplies(KaeCode::SetSystemSetting, true);
    else
        m_sim->setReplyStatus(KaeCode::SetSystemSetting, 1);
    KaePromptScript prompts;
    QSignalSpy finished(&dialog, &QDialog::finished);
    button(dialog, QDialogButtonBox::Ok)->click();
    // One prompt, with the save-failure text, is expected for either fault.
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("保存失败")});
    QCOMPARE(finished.count(), 0);
    QVERIFY(buttonBox(dialog)->isEnabled());
    // The dialog stays open with its buttons enabled, so the user can press Ok again.
    QVERIFY(button(dialog, QDialogButtonBox::Ok)->isEnabled());
}

void TestRkxSettings::failedSet_thenOk_sendsWhatTheFormShows_data()
{
    QTest::addColumn<int>("product");
    QTest::newRow("8173") << 8173;
    QTest::newRow("8186") << 8186;
}

void TestRkxSettings::failedSet_thenOk_sendsWhatTheFormShows()
{
    QFETCH(int, product);
    // These are byte offsets of cal_num and ldd_drv in the record; the same offsets are used for
    // both products.
    constexpr int CalNum = 5;
    constexpr int LddDrv = 8;
    QByteArray loaded = awkwardRecord(sizeOf(product), 19);
    loaded[CalNum] = 10;
    loaded[LddDrv] = 1;
    m_sim->setSystemSetting(loaded);
    auto dialog = open(product);
    KaePromptScript prompts;
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    auto *calNum = child<QSpinBox>(*dialog, "cal_numSpinBox");
    auto *lddDrv = child<QSpinBox>(*dialog, "ldd_drvSpinBox");

    calNum->setValue(20);
    lddDrv->setValue(7);
    m_sim->setReplyStatus(KaeCode::SetSystemSetting, 1);
    // The first save fails with cal_num 20 and ldd_drv 7 on the form.
    button(*dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("保存失败")});
    QCOMPARE(finished.count(), 0);

    m_sim->setReplyStatus(KaeCode::SetSystemSetting, 0);
    // cal_num goes back to its loaded value of 10, while ldd_drv stays at 7.
    calNum->setValue(10);
    button(*dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(finished.count(), 1);

    QByteArray expected = loaded;
    expected[LddDrv] = 7;
    const QList<QByteArray> sent = payloads(*m_sim, KaeCode::SetSystemSetting);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).at(CalNum), char(20));
    // The second frame must match the form at that moment, which is the loaded record with only
    // ldd_drv changed to 7. Nothing from the failed attempt may remain, e.g. cal_num must be 10
    // rather than 20.
    QCOMPARE(sent.at(1), expected);
}

void TestRkxSettings::restoreDefaults_closesOnlyOnSuccess()
{
    m_sim->setSystemSetting(rkx8173_par_config().toBytes());
    KaeRkx8173SystemSettingDlg dialog;
    KaePromptScript prompts;
    QSignalSpy finished(&dialog, &QDialog::finished);

    m_sim->setReplyStatus(KaeCode::ResetSystemSetting, 1);
    button(dialog, QDialogButtonBox::RestoreDefaults)->click();
    // A failed reset shows its own prompt and leaves the dialog open.
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("恢复默认失败")});
    QCOMPARE(finished.count(), 0);

    m_sim->setReplyStatus(KaeCode::ResetSystemSetting, 0);
    button(dialog, QDialogButtonBox::RestoreDefaults)->click();
    QCOMPARE(finished.count(), 1);
    // Both reset attempts reach the module, and a reset never writes the record itself.
    QCOMPARE(payloads(*m_sim, KaeCode::ResetSystemSetting).size(), 2);
    QVERIFY(payloads(*m_sim, KaeCode::SetSystemSetting).isEmpty());
}

QTEST_MAIN(TestRkxSettings)
#include "tst_rkx_settings.moc"
