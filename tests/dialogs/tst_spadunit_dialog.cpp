// SPAD unit mask dialogs against the simulated module's register memory.
#include "KaeDialogTestSupport.h"
#include "KaePromptScript.h"
#include "KaeRkx8154SpadUnitSetDlg.h"
#include "KaeRkx8162SpadUnitSetDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace KaeDialogTest;

namespace {
// Mask i lives at register Mask0 + 2 * i, two addresses apart, as setMasks and the write checks
// assume.
const quint16 Mask0 = 0x3E;          // spad_unit_mask_0 in both maps, one word per mask
// The combination-mode register of each map; init() sets both registers to 1.
const quint16 Comb8154 = 0x12;
const quint16 Comb8162 = 0x14;

// 16 columns selects the RKX8154 dialog; any other value gives the RKX8162 one.
std::unique_ptr<KaeSpadUnitSetDlg> makeDialog(int columns)
{
    if (columns == 16)
        return std::make_unique<KaeRkx8154SpadUnitSetDlg>();
    return std::make_unique<KaeRkx8162SpadUnitSetDlg>();
}

// The grid over a map whose masks are only 10 bits wide: no mapping fits.
class NarrowMaskDlg : public KaeSpadUnitSetDlg
{
public:
    // The result of InitData() is kept so the test can see whether the grid loaded.
    NarrowMaskDlg() : KaeSpadUnitSetDlg(REG_RKV8146, 8, false, nullptr) { loaded = InitData(); }
    bool loaded = true;
};

QCheckBox *box(const QDialog &dlg, const char *name)
{
    // Returns nullptr when no check box has that object name.
    return dlg.findChild<QCheckBox *>(QLatin1String(name));
}

QPushButton *okButton(const QDialog &dlg)
{
    return dlg.findChild<QPushButton *>(QStringLiteral("pushButton_OK"));
}

// The dialog's own "读取失败", when it says it.
QString loadStatus(const QDialog &dlg)
{
    const QLabel *label = dlg.findChild<QLabel *>(QStringLiteral("loadStatusLabel"));
    // An empty string means no failure is shown, either because the label is missing or because it
    // is hidden.
    return label && !label->isHidden() ? label->text() : QString();
}
} // namespace

class TestSpadUnitDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void unitButton_togglesItsBit_data();
    void unitButton_togglesItsBit();
    void load_checksTheUnitsOfTheMasks();
    void selectAllThenOk_writesEveryMask_data();
    void selectAllThenOk_writesEveryMask();
    void failedRead_disablesWrites_data();
    void failedRead_disablesWrites();
    void failedWrite_keepsDialogOpen();
    void silentModule_okNamesFailedAndUnsentMasks_data();
    void silentModule_okNamesFailedAndUnsentMasks();
    void combMode_readAndWritten();
    void clearingAUnit_unchecksSelectAllOnlyOn8154();
    void masksThatDoNotFit_loadNothing();

private:
    void setMasks(int count, quint16 value);
    // One simulated module is shared by every test here; init() puts its registers back to a known
    // state.
    KaeSimModule m_sim{KaeAddress::Rkx8154};
};

void TestSpadUnitDialog::initTestCase()
{
    QVERIFY(connectHub(m_sim));
}

void TestSpadUnitDialog::init()
{
    m_sim.clearFaults();
    // All eight masks start at zero and both mode registers at 1, so every unit starts off.
    setMasks(8, 0);
    m_sim.setRegister(Comb8154, 1);
    m_sim.setRegister(Comb8162, 1);
    m_sim.clearReceivedFrames();
}

void TestSpadUnitDialog::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestSpadUnitDialog::cleanupTestCase()
{
    disconnectHub();
}

void TestSpadUnitDialog::setMasks(int count, quint16 value)
{
    for (int i = 0; i < count; ++i)
        m_sim.setRegister(quint16(Mask0 + 2 * i), value);
}

void TestSpadUnitDialog::unitButton_togglesItsBit_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("label");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("bit");
    // For the RKX8154 rows, label u also maps to bit u % 16 of mask u / 16, e.g. 127 is bit 15 of
    // mask 7 and 64 is bit 0 of mask 4.
    QTest::newRow("8154 top left") << 16 << 0 << 0 << 42 << 2 << 10;
    QTest::newRow("8154 bottom left") << 16 << 7 << 0 << 0 << 0 << 0;
    QTest::newRow("8154 top right") << 16 << 0 << 15 << 127 << 7 << 15;
    QTest::newRow("8154 bottom, column 8") << 16 << 7 << 8 << 64 << 4 << 0;
    QTest::newRow("8154 second row from bottom, column 1") << 16 << 6 << 1 << 3 << 0 << 3;
    // the RKX8162 map's four 16-bit masks: unit u is bit u % 16 of mask u / 16
    QTest::newRow("8162 top left") << 8 << 0 << 0 << 42 << 2 << 10;
    QTest::newRow("8162 bottom, fifth") << 8 << 7 << 4 << 16 << 1 << 0;
    QTest::newRow("8162 top right") << 8 << 0 << 7 << 63 << 3 << 15;
    QTest::newRow("8162 bottom left") << 8 << 7 << 0 << 0 << 0 << 0;
}

void TestSpadUnitDialog::unitButton_togglesItsBit()
{
    QFETCH(int, columns);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, label);
    QFETCH(int, mask);
    QFETCH(int, bit);
    std::unique_ptr<KaeSpadUnitSetDlg> dlg = makeDialog(columns);
    QPushButton *unit = dlg->unitButton(row, column);
    QVERIFY(unit);
    QCOMPARE(unit->text(), QString::number(label));
    unit->click();
    // Clearing the log here means only the frames sent by Ok are counted.
    m_sim.clearReceivedFrames();
    okButton(*dlg)->click();

    // There is one mask per two columns: 16 columns give 8 masks, and 8 columns give 4.
    const int masks = columns / 2;
    QCOMPARE(writeFrames(m_sim).size(), masks);
    // Ok writes every mask. Only the clicked unit's mask has a bit set, and that bit is the only
    // one set in it.
    for (int i = 0; i < masks; ++i)
        QCOMPARE(int(m_sim.registerValue(quint16(Mask0 + 2 * i))), i == mask ? 1 << bit : 0);
}

void TestSpadUnitDialog::load_checksTheUnitsOfTheMasks()
{
    // 0x00FF sets bits 0 to 7 of mask 0, which are units 0 to 7.
    m_sim.setRegister(Mask0, 0x00FF);
    KaeRkx8154SpadUnitSetDlg dlg;
    QStringList checked;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 16; ++column) {
            if (dlg.unitButton(row, column)->isChecked())
                checked << dlg.unitButton(row, column)->text();
        }
    }
    checked.sort();
    QCOMPARE(checked, QStringList({"0", "1", "2", "3", "4", "5", "6", "7"}));
    // Unit 8 is bit 8 of mask 0, which is clear, so its button stays unchecked.
    QVERIFY(!dlg.unitButton(5, 0)->isChecked());   // unit 8
    QVERIFY(okButton(dlg)->isEnabled());
    QCOMPARE(loadStatus(dlg), QString());
}

void TestSpadUnitDialog::selectAllThenOk_writesEveryMask_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArray>("data");   // data bytes of every write
    QTest::newRow("RKX8154") << 16 << QByteArray::fromHex("ffff");
    QTest::newRow("RKX8162") << 8 << QByteArray::fromHex("ffff");
}

void TestSpadUnitDialog::selectAllThenOk_writesEveryMask()
{
    QFETCH(int, columns);
    QFETCH(QByteArray, data);
    std::unique_ptr<KaeSpadUnitSetDlg> dlg = makeDialog(columns);
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    box(*dlg, "checkBox_selectAll")->click();
    okButton(*dlg)->click();

    const QList<QByteArray> writes = writeFrames(m_sim);
    QCOMPARE(writes.size(), columns / 2);
    for (int i = 0; i < writes.size(); ++i) {
        // Byte 7 of each write frame holds the register address and bytes 9 and 10 hold the data.
        // Masks go out in order, starting from Mask0.
        QCOMPARE(quint8(writes.at(i).at(7)), quint8(Mask0 + 2 * i));
        QCOMPARE(writes.at(i).mid(9, 2), data);
    }
    QCOMPARE(finished.count(), 1);
    // Result 1 is QDialog::Accepted.
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
}

void TestSpadUnitDialog::failedRead_disablesWrites_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("silent");
    QTest::addColumn<bool>("gridEnabled");
    // Mask0 + 6 is mask 3. When a mask read fails, the grid is disabled; when only the mode read
    // fails, the grid stays usable.
    QTest::newRow("RKX8154, a mask") << 16 << int(Mask0 + 6) << false;
    QTest::newRow("RKX8154, the combination mode") << 16 << int(Comb8154) << true;
    QTest::newRow("RKX8162, a mask") << 8 << int(Mask0 + 6) << false;
    QTest::newRow("RKX8162, the combination mode") << 8 << int(Comb8162) << true;
}

void TestSpadUnitDialog::failedRead_disablesWrites()
{
    QFETCH(int, columns);
    QFETCH(int, silent);
    QFETCH(bool, gridEnabled);
    m_sim.setSilentRegister(quint16(silent), true);
    std::unique_ptr<KaeSpadUnitSetDlg> dlg = makeDialog(columns);
    QCOMPARE(loadStatus(*dlg), QStringLiteral("读取失败：模组未在300 ms内应答！"));
    // Ok and the mode box are disabled whichever read failed.
    QVERIFY(!okButton(*dlg)->isEnabled());
    QVERIFY(!box(*dlg, "checkBox_Mode")->isEnabled());
    QCOMPARE(dlg->unitButton(0, 0)->isEnabled(), gridEnabled);
    QCOMPARE(box(*dlg, "checkBox_selectAll")->isEnabled(), gridEnabled);
    QVERIFY(writeFrames(m_sim).isEmpty());

    // Opened again while the module may still answer that read: nothing is read, and it says why.
    const int reads = readCount(m_sim);
    // The new dialog is built before the old one is freed, so the old read's reply is still owed.
    // readCount must then stay the same, because no new read is sent.
    dlg = makeDialog(columns);
    QCOMPARE(readCount(m_sim), reads);
    QVERIFY2(loadStatus(*dlg).startsWith(QStringLiteral("读取失败：模组尚未应答上一次请求，请 ")), qPrintable(loadStatus(*dlg)));
    QVERIFY(!okButton(*dlg)->isEnabled());
}

void TestSpadUnitDialog::failedWrite_keepsDialogOpen()
{
    KaePromptScript prompts;
    KaeRkx8154SpadUnitSetDlg dlg;
    QSignalSpy finished(&dlg, &QDialog::finished);
    // The write fails by status. The dialog stays open and shows one prompt starting with the
    // write-failure text.
    m_sim.setReplyStatus(KaeCode::WriteRegister, 1);
    okButton(dlg)->click();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(prompts.texts().size(), 1);
    QVERIFY(prompts.texts().at(0).startsWith(QStringLiteral("设置失败")));
}

void TestSpadUnitDialog::silentModule_okNamesFailedAndUnsentMasks_data()
{
    // Builds the comma-joined mask names from `from` to `to` - 1. They are escaped because they go
    // into a regular expression.
    const auto names = [](int from, int to) {
        QStringList list;
        for (int i = from; i < to; ++i)
            list << QStringLiteral("spad_unit_mask_%1").arg(i);
        return QRegularExpression::escape(list.join(QLatin1Char(',')));
    };
    QTest::addColumn<bool>("owedBefore");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("message");
    QTest::newRow("two writes unanswered stop the rest")
        << false << 2
        << QStringLiteral("^设置失败：%1；未发送：%2。模组2次未应答，其余请求未发送！$").arg(names(0, 2), names(2, 8));
    QTest::newRow("a write reply owed from before: none sent")
        << true << 0 << QStringLiteral("^设置失败；未发送：%1。模组尚未应答上一次请求，请 [1-5] 秒后重试！$").arg(names(0, 8));
}

// The masks go out as one batch: against a module that answers no write it stops after two
// without an answer, and the message tells the masks that failed from those never sent.
void TestSpadUnitDialog::silentModule_okNamesFailedAndUnsentMasks()
{
    QFETCH(bool, owedBefore);
    QFETCH(int, sent);
    QFETCH(QString, message);
    KaePromptScript prompts;
    KaeRkx8154SpadUnitSetDlg dlg;
    QSignalSpy finished(&dlg, &QDialog::finished);
    // Replies are dropped before the mode click, so the reply to that click is still owed when Ok
    // is pressed.
    m_sim.setDropReplies(KaeCode::WriteRegister, true);
    if (owedBefore) {
        box(dlg, "checkBox_Mode")->click();
        QCOMPARE(writeFrames(m_sim).size(), 1);
        // Only the frames sent by Ok are counted after this.
        m_sim.clearReceivedFrames();
    }
    okButton(dlg)->click();

    const QList<QByteArray> writes = writeFrames(m_sim);
    QCOMPARE(writes.size(), sent);
    for (int i = 0; i < writes.size(); ++i)
        QCOMPARE(quint8(writes.at(i).at(7)), quint8(Mask0 + 2 * i));
    QCOMPARE(finished.count(), 0);
    // The last prompt is checked. If it does not match, every prompt is printed.
    QVERIFY2(QRegularExpression(message).match(prompts.texts().value(prompts.texts().size() - 1)).hasMatch(),
             qPrintable(prompts.texts().join(QLatin1Char('\n'))));
}

void TestSpadUnitDialog::combMode_readAndWritten()
{
    KaePromptScript prompts;
    m_sim.setRegister(Comb8154, 2);   // bit 0 clear: AND mode
    KaeRkx8154SpadUnitSetDlg dlg;
    QCheckBox *mode = box(dlg, "checkBox_Mode");
    // The mode box is checked when bit 0 of the register is clear.
    QVERIFY(mode->isChecked());

    mode->click();
    QCOMPARE(writeFrames(m_sim).size(), 1);
    // A click writes the mode register 0x12 immediately; the frame's bytes from offset 7 are 12 01
    // 01.
    QCOMPARE(writeFrames(m_sim).at(0).mid(7, 3), QByteArray::fromHex("120101"));

    m_sim.setReplyStatus(KaeCode::WriteRegister, 1);
    mode->click();
    QVERIFY(!mode->isChecked());   // the chip kept mode 1
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("设置失败")});
}

void TestSpadUnitDialog::clearingAUnit_unchecksSelectAllOnlyOn8154()
{
    // The same steps run for both dialogs. Only RKX8154 unchecks select-all when a unit is
    // cleared; RKX8162 keeps it checked.
    for (const int columns : {16, 8}) {
        std::unique_ptr<KaeSpadUnitSetDlg> dlg = makeDialog(columns);
        QCheckBox *all = box(*dlg, "checkBox_selectAll");
        all->click();
        QVERIFY(all->isChecked());
        dlg->unitButton(3, 3)->click();
        QCOMPARE(all->isChecked(), columns == 8);
    }
}

void TestSpadUnitDialog::masksThatDoNotFit_loadNothing()
{
    KaePromptScript prompts;
    NarrowMaskDlg dlg;
    // InitData() fails for masks this narrow. There is one prompt, no register is read, and both
    // Ok and the grid stay disabled.
    QVERIFY(!dlg.loaded);
    QCOMPARE(prompts.texts().size(), 1);
    QVERIFY(prompts.texts().at(0).contains(QStringLiteral("无法加载")));
    QCOMPARE(readCount(m_sim), 0);
    QVERIFY(!okButton(dlg)->isEnabled());
    QVERIFY(!dlg.unitButton(0, 0)->isEnabled());
}

QTEST_MAIN(TestSpadUnitDialog)
#include "tst_spadunit_dialog.moc"
