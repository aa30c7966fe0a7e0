// Register-enables dialog against the simulated module's register memory.
#include "KaeDialogTestSupport.h"
#include "KaePromptScript.h"
#include "KaeRegisterEnablesDlg.h"

#include <QCheckBox>
#include <QtTest>

using namespace KaeDialogTest;

namespace {
const quint16 Ldd = 0x7C;   // laser_diode_driver, read as 0x0408: ldd_pw 2, ldd_trim 4

// Returns the dialog's check box whose label equals text, or nullptr when no box has that label.
QCheckBox *box(const QDialog &dlg, const QString &text)
{
    const QList<QCheckBox *> boxes = dlg.findChildren<QCheckBox *>();
    for (QCheckBox *b : boxes) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

class TestRegEnablesDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void twoFieldsOfOneRegister_secondWriteCarriesBoth();
    void multiBitField_onAgainWritesOne();
    void malformedEntries_getNoBox();
    void failedRead_greysTheBoxes();
    void failedWrite_boxReturnsToChipValue();

private:
    // One simulated module shared by all tests; it is connected once and reset in init.
    KaeSimModule m_sim{KaeAddress::Rkx8154};
};

void TestRegEnablesDialog::initTestCase()
{
    QVERIFY(connectHub(m_sim));
}

void TestRegEnablesDialog::init()
{
    m_sim.clearFaults();
    // The dialog reads the register when it is built, so 0x0408 here decides which boxes start
    // checked.
    m_sim.setRegister(Ldd, 0x0408);
    m_sim.clearReceivedFrames();
}

void TestRegEnablesDialog::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestRegEnablesDialog::cleanupTestCase()
{
    disconnectHub();
}

void TestRegEnablesDialog::twoFieldsOfOneRegister_secondWriteCarriesBoth()
{
    // writeConfig sets the list the dialog builds its boxes from; both fields here belong to one
    // register.
    writeConfig("[Registers]\nfields=laser_diode_driver.ldd_en,laser_diode_driver.ldd_mode\n");
    KaeRegisterEnablesDlg dlg;
    QCheckBox *en = box(dlg, QStringLiteral("laser_diode_driver.ldd_en"));
    QCheckBox *mode = box(dlg, QStringLiteral("laser_diode_driver.ldd_mode"));
    QVERIFY(en && mode);
    // ldd_en and ldd_mode are bits 0 and 1, and both are clear in 0x0408.
    QVERIFY(!en->isChecked() && !mode->isChecked());
    // The reads made while the dialog was built are dropped, leaving only the clicks' writes.
    m_sim.clearReceivedFrames();

    en->click();
    mode->click();
    const QList<QByteArray> writes = writeFrames(m_sim);
    QCOMPARE(writes.size(), 2);
    // Each click writes the whole register: 0x0408 | 0x1 = 0x0409, then the second write keeps bit
    // 0 and adds bit 1, giving 0x040B.
    QCOMPARE(writtenValue(writes.at(0)), quint32(0x0409));
    QCOMPARE(writtenValue(writes.at(1)), quint32(0x040B));
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x040B));
}

void TestRegEnablesDialog::multiBitField_onAgainWritesOne()
{
    writeConfig("[Registers]\nfields=laser_diode_driver.ldd_pw\n");
    KaeRegisterEnablesDlg dlg;
    QCheckBox *pw = box(dlg, QStringLiteral("laser_diode_driver.ldd_pw"));
    // A multi-bit field shows as checked when it is non-zero; ldd_pw holds 2.
    QVERIFY(pw && pw->isChecked());
    pw->click();
    // Unchecking clears the whole field: 0x0408 loses 0x8 and becomes 0x0400.
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x0400));
    pw->click();
    // Checking again writes 1 into the field, not the earlier 2: 1 << 2 gives 0x0404.
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x0404));
}

void TestRegEnablesDialog::malformedEntries_getNoBox()
{
    // Only ldd_en and boost.boost_en get boxes; the entry with a leading space, the three-part
    // name, the name without a dot and the unknown register are all left out.
    writeConfig("[Registers]\nfields=laser_diode_driver.ldd_en, laser_diode_driver.ldd_mode,a.b.c,nodot,"
                "no_such_register.x,boost.boost_en\n");
    KaeRegisterEnablesDlg dlg;
    QStringList texts;
    for (const QCheckBox *b : dlg.findChildren<QCheckBox *>())
        texts << b->text();
    QCOMPARE(texts, QStringList({"laser_diode_driver.ldd_en", "boost.boost_en"}));
}

void TestRegEnablesDialog::failedRead_greysTheBoxes()
{
    writeConfig("[Registers]\nfields=laser_diode_driver.ldd_en,boost.boost_en\n");
    // The module does not answer reads of laser_diode_driver.
    m_sim.setSilentRegister(Ldd, true);
    KaeRegisterEnablesDlg dlg;
    QCheckBox *en = box(dlg, QStringLiteral("laser_diode_driver.ldd_en"));
    QCheckBox *boost = box(dlg, QStringLiteral("boost.boost_en"));
    QVERIFY(en && boost);
    // Only the box whose register could not be read is disabled; the other register's box stays
    // usable.
    QVERIFY(!en->isEnabled());
    QVERIFY(boost->isEnabled());
    QVERIFY(writeFrames(m_sim).isEmpty());
}

void TestRegEnablesDialog::failedWrite_boxReturnsToChipValue()
{
    writeConfig("[Registers]\nfields=laser_diode_driver.ldd_en,laser_diode_driver.ldd_mode\n");
    KaePromptScript prompts;
    KaeRegisterEnablesDlg dlg;
    QCheckBox *en = box(dlg, QStringLiteral("laser_diode_driver.ldd_en"));
    QCheckBox *mode = box(dlg, QStringLiteral("laser_diode_driver.ldd_mode"));
    // Writes are refused only after the dialog is built, so its initial reads still succeed.
    m_sim.setReplyStatus(KaeCode::WriteRegister, 1);
    en->click();
    // The refused box is unchecked again, and one prompt reports the failure.
    QVERIFY(!en->isChecked());
    QCOMPARE(prompts.texts(), QStringList({QStringLiteral("设置失败")}));
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x0408));

    // the refused bit does not ride along with the next write
    m_sim.clearFaults();
    m_sim.clearReceivedFrames();
    mode->click();
    QCOMPARE(writeFrames(m_sim).size(), 1);
    // 0x0408 | 0x2 = 0x040A: bit 0 from the refused click is not in the written value.
    QCOMPARE(writtenValue(writeFrames(m_sim).at(0)), quint32(0x040A));
}

QTEST_MAIN(TestRegEnablesDialog)
#include "tst_regenables_dialog.moc"
